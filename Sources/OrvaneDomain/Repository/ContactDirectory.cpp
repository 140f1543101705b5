#include "OrvaneDomain/Repository/ContactDirectory.h"

#include "OrvaneCore/Text/Trim.h"
#include "OrvaneDomain/Repository/RepositoryRecords.h"
#include "OrvaneDomain/Repository/RepositorySql.h"

#include "OrvaneData/Store/DatabaseManager.h"

#include <QCollator>

#include <algorithm>
#include <cmath>

namespace orvane {

using namespace Qt::StringLiterals;
using RepositoryRecords::fetchAll;

namespace {

struct RecipientSuggestionRow {
    QString email;
    std::optional<QString> displayName;
    qint64 frequency = 0;
    QDateTime lastSeen;
};

QString trimmedWhitespace(const QString &text)
{
    return text::trimmedBy(text, [](char32_t c) { return QChar::isSpace(c); });
}

// Every occurrence of an address since the cutoff, as sender or as a To or Cc
// recipient, whose address, local part or (for senders) name holds the
// pattern; grouped by the address folded, so one correspondent written in
// two cases is one suggestion.
QString candidateQuery()
{
    const QString like = u" LIKE ?"_s + RepositorySql::likeEscapeClause();
    return u"WITH candidate_addresses AS (\n"
           "SELECT date, fromAddress AS address, COALESCE(fromName, '') AS displayName\n"
           "FROM messages\n"
           "WHERE date >= ?\n"
           "AND fromAddress IS NOT NULL\n"
           "AND TRIM(fromAddress) <> ''\n"
           "AND (\n"
           "orvane_fold_address(TRIM(fromAddress))"_s
        + like + u"\nOR LOWER(COALESCE(TRIM(fromName), ''))"_s + like
        + u"\nOR orvane_fold_address(SUBSTR(TRIM(fromAddress), 1, INSTR(TRIM(fromAddress) || '@', '@') - 1))"_s + like
        + u"\n)\n"
          "UNION ALL\n"
          "SELECT m.date, je.value AS address, '' AS displayName\n"
          "FROM messages m, json_each(m.toAddresses) je\n"
          "WHERE m.date >= ?\n"
          "AND je.value IS NOT NULL\n"
          "AND TRIM(je.value) <> ''\n"
          "AND (\n"
          "orvane_fold_address(TRIM(je.value))"_s
        + like + u"\nOR orvane_fold_address(SUBSTR(TRIM(je.value), 1, INSTR(TRIM(je.value) || '@', '@') - 1))"_s + like
        + u"\n)\n"
          "UNION ALL\n"
          "SELECT m.date, je.value AS address, '' AS displayName\n"
          "FROM messages m, json_each(m.ccAddresses) je\n"
          "WHERE m.date >= ?\n"
          "AND je.value IS NOT NULL\n"
          "AND TRIM(je.value) <> ''\n"
          "AND (\n"
          "orvane_fold_address(TRIM(je.value))"_s
        + like + u"\nOR orvane_fold_address(SUBSTR(TRIM(je.value), 1, INSTR(TRIM(je.value) || '@', '@') - 1))"_s + like
        + u"\n)\n"
          ")\n"
          "SELECT\n"
          "orvane_fold_address(TRIM(address)) AS addressFolded,\n"
          "TRIM(address) AS address,\n"
          "MAX(CASE WHEN TRIM(displayName) <> '' THEN TRIM(displayName) END) AS displayName,\n"
          "COUNT(*) AS frequency,\n"
          "MAX(date) AS lastSeen\n"
          "FROM candidate_addresses\n"
          "WHERE address IS NOT NULL\n"
          "AND TRIM(address) <> ''\n"
          "GROUP BY orvane_fold_address(TRIM(address))"_s;
}

// The pattern of the query's first sift. SQLite's LOWER and LIKE fold ASCII
// letters only (the addresses are folded in full, the names are not), so a
// letter beyond ASCII that has another case stands for any one character
// there ("_"), whatever case the row holds it in; the test in memory, which
// folds every letter, has the last word.
QString candidatePattern(const QString &needle)
{
    QString pattern(1, u'%');
    for (const char32_t c : needle.toUcs4()) {
        if (c >= 0x80 && (QChar::toUpper(c) != c || QChar::toLower(c) != c || QChar::toTitleCase(c) != c))
            pattern.append(u'_');
        else
            pattern.append(RepositorySql::escapeLike(QString::fromUcs4(&c, 1)));
    }
    pattern.append(u'%');
    return pattern;
}

} // namespace

// --- Contacts ---------------------------------------------------------------

orvane::Task<QList<Contact>> ContactDirectory::fetchContacts()
{
    return m_database.read(
        [](DatabaseConnection &db) { return fetchAll<Contact>(db, u"SELECT * FROM contacts"_s); });
}

orvane::Task<> ContactDirectory::upsertContact(QString id, QString email, std::optional<QString> name,
                                               std::optional<QString> companyName, std::optional<QString> title,
                                               qint64 messageCount, QDateTime firstSeenDate, QDateTime lastSeenDate,
                                               QDateTime createdAt, std::optional<QDateTime> updatedAt)
{
    const QDateTime stamp = updatedAt.value_or(RecordClock::now());
    return m_database.write([=](DatabaseConnection &db) {
        db.execute(u"INSERT INTO contacts\n"
                   "(id, email, name, companyName, title,\n"
                   "firstSeenDate, lastSeenDate, messageCount,\n"
                   "createdAt, updatedAt)\n"
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
                   "ON CONFLICT(id) DO UPDATE SET\n"
                   "email       = excluded.email,\n"
                   "name        = excluded.name,\n"
                   "companyName = excluded.companyName,\n"
                   "title       = excluded.title,\n"
                   "updatedAt   = excluded.updatedAt"_s,
                   {id, email, name, companyName, title, firstSeenDate, lastSeenDate, messageCount, createdAt,
                    stamp});
    });
}

orvane::Task<> ContactDirectory::deleteContact(QString id)
{
    return m_database.write(
        [id](DatabaseConnection &db) { db.execute(u"DELETE FROM contacts WHERE id = ?"_s, {id}); });
}

// --- Recipient suggestions ---------------------------------------------------

orvane::Task<QList<RecipientSuggestion>> ContactDirectory::recipientSuggestions(QString prefix, int limit)
{
    const QString trimmed = trimmedWhitespace(prefix);
    if (trimmed.isEmpty())
        co_return QList<RecipientSuggestion>();
    const QString needle = trimmed.toLower();
    const QString pattern = candidatePattern(needle);
    QDateTime cutoff = QDateTime::currentDateTime().addDays(-90);
    if (!cutoff.isValid())
        cutoff = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);

    auto rowsTask = m_database.read(
        [=](DatabaseConnection &db) {
            std::vector<RecipientSuggestionRow> result;
            for (const Row &row : db.fetchAll(candidateQuery(), {cutoff, pattern, pattern, pattern, cutoff, pattern,
                                                                 pattern, cutoff, pattern, pattern})) {
                result.push_back(RecipientSuggestionRow{row.text(u"address"_s), row.optionalText(u"displayName"_s),
                                                        row.integer(u"frequency"_s), row.date(u"lastSeen"_s)});
            }
            return result;
        });
    const std::vector<RecipientSuggestionRow> rows = co_await std::move(rowsTask);

    QList<RecipientSuggestion> suggestions;
    for (const RecipientSuggestionRow &row : rows) {
        const QString emailLower = row.email.toLower();
        const QString local = emailLower.split(u'@', Qt::SkipEmptyParts).value(0, emailLower);
        const QString nameLower = row.displayName ? row.displayName->toLower() : QString();
        if (!emailLower.contains(needle) && !local.contains(needle) && !nameLower.contains(needle))
            continue;
        const double ageDays =
            std::max(0.0, double(row.lastSeen.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0 / 86400.0);
        const double recency = std::exp(-ageDays / 30.0);
        const double score = std::log(double(row.frequency) + 1.0) * recency;
        std::optional<QString> displayName;
        if (row.displayName && !row.displayName->isEmpty())
            displayName = row.displayName;
        suggestions.append(RecipientSuggestion{displayName, row.email, RecipientSuggestion::Source::recents, score,
                                               row.lastSeen, std::nullopt});
    }

    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(suggestions.begin(), suggestions.end(),
                     [&collator](const RecipientSuggestion &a, const RecipientSuggestion &b) {
                         if (a.score != b.score)
                             return a.score > b.score;
                         return collator.compare(a.email, b.email) < 0;
                     });
    if (limit >= 0 && suggestions.size() > limit)
        suggestions.resize(limit);
    co_return suggestions;
}

} // namespace orvane
