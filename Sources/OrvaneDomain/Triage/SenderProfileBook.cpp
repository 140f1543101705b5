#include "OrvaneDomain/Triage/SenderProfileBook.h"

#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Triage/TriageEngine.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

ORVANE_LOG_CATEGORY(lcSenderProfiles, "TriageEngine")

struct StoredSenderFacts {
    qint64 received = 0;
    qint64 read = 0;
    qint64 replied = 0;
    qint64 outsideBatch = 0;
    std::optional<QDateTime> first;
    std::optional<QDateTime> lastRead;
    std::optional<QDateTime> lastReply;
};

StatementArguments textArguments(const QStringList &texts)
{
    StatementArguments arguments;
    for (const QString &text : texts)
        arguments.emplace_back(text);
    return arguments;
}

// One message is one Message-ID, however many folders hold a copy of it.
// `readIDs` travel as one JSON array, so that however many there are they
// take a single bound argument.
QHash<QString, StoredSenderFacts> readSenderFacts(DatabaseConnection &db, const QStringList &senders,
                                                  const QStringList &batchIDs, const QStringList &owners,
                                                  const QStringList &readIDs)
{
    QHash<QString, StoredSenderFacts> facts;
    const QString readAsJson =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(readIDs)).toJson(QJsonDocument::Compact));
    StatementArguments counting{readAsJson};
    for (DatabaseValue &value : textArguments(batchIDs))
        counting.push_back(std::move(value));
    for (DatabaseValue &value : textArguments(senders))
        counting.push_back(std::move(value));
    const QString batchList = batchIDs.isEmpty() ? u"''"_s : placeholders(int(batchIDs.size()));
    db.forEachRow(u"WITH readNow(id) AS (SELECT value FROM json_each(?)) "
                  "SELECT orvane_fold_address(fromAddress) AS sender, "
                  "COUNT(DISTINCT COALESCE(messageIDRfc5322, id)) AS received, "
                  "COUNT(DISTINCT CASE WHEN isRead = 1 OR id IN readNow THEN COALESCE(messageIDRfc5322, id) END) "
                  "AS readCount, "
                  "SUM(CASE WHEN id IN (%1) THEN 0 ELSE 1 END) AS outsideBatch, "
                  "MIN(date) AS firstDate, MAX(CASE WHEN isRead = 1 OR id IN readNow THEN date END) AS lastRead "
                  "FROM messages WHERE isDraft = 0 AND orvane_fold_address(fromAddress) IN (%2) "
                  "GROUP BY orvane_fold_address(fromAddress)"_s
                      .arg(batchList, placeholders(int(senders.size()))),
                  counting, [&](const Row &row) {
                      StoredSenderFacts &entry = facts[row.text(u"sender"_s)];
                      entry.received = row.integer(u"received"_s);
                      entry.read = row.integer(u"readCount"_s);
                      entry.outsideBatch = row.integer(u"outsideBatch"_s);
                      entry.first = row.optionalDate(u"firstDate"_s);
                      entry.lastRead = row.optionalDate(u"lastRead"_s);
                  });
    if (owners.isEmpty() || facts.isEmpty())
        return facts;
    StatementArguments replying = textArguments(owners);
    for (DatabaseValue &value : textArguments(senders))
        replying.push_back(std::move(value));
    db.forEachRow(u"SELECT orvane_fold_address(parent.fromAddress) AS sender, "
                  "COUNT(DISTINCT COALESCE(parent.messageIDRfc5322, parent.id)) AS replied, MAX(reply.date) AS lastReply "
                  "FROM messages reply JOIN messages parent ON parent.accountID = reply.accountID "
                  "AND parent.messageIDRfc5322 = reply.inReplyTo "
                  "WHERE orvane_fold_address(reply.fromAddress) IN (%1) AND orvane_fold_address(parent.fromAddress) IN (%2) "
                  "GROUP BY orvane_fold_address(parent.fromAddress)"_s
                      .arg(placeholders(int(owners.size())), placeholders(int(senders.size()))),
                  replying, [&](const Row &row) {
                      const auto found = facts.find(row.text(u"sender"_s));
                      if (found == facts.end())
                          return;
                      found->replied = row.integer(u"replied"_s);
                      found->lastReply = row.optionalDate(u"lastReply"_s);
                  });
    return facts;
}

SenderProfile profileFrom(const QString &sender, const StoredSenderFacts &facts, const QDateTime &now)
{
    SenderProfile profile{.email = sender};
    profile.messageCount = facts.received;
    profile.readCount = facts.read;
    profile.repliedCount = facts.replied;
    std::optional<QDateTime> last = facts.lastRead;
    if (facts.lastReply && (!last || *facts.lastReply > *last))
        last = facts.lastReply;
    if (!last)
        last = facts.first;
    // The dates are the messages' own, which their senders write: one
    // dated ahead of the clock was read or answered now at the latest, and
    // taken as it stands its recency would lift the sender to the top.
    if (last && *last > now)
        last = now;
    if (last)
        profile.lastInteractionDate = *last;
    return profile;
}

} // namespace

SenderProfileBook::SenderProfileBook(std::shared_ptr<TriageEngine> engine, DatabaseManager &database)
    : m_engine(std::move(engine)), m_database(database)
{
}

void SenderProfileBook::setOwnerEmails(const QStringList &emails)
{
    QSet<QString> owners;
    for (const QString &email : emails)
        if (!email.trimmed().isEmpty())
            owners.insert(foldedAddress(email.trimmed()));
    m_owners = owners;
    if (m_engine)
        m_engine->setOwnerEmails(std::move(owners));
}

orvane::Task<> SenderProfileBook::refresh(QList<MessageEnvelope> batch, QStringList readIDs)
{
    const std::shared_ptr<TriageEngine> engine = m_engine;
    if (!engine)
        co_return;
    QStringList senders;
    QStringList batchIDs;
    for (const MessageEnvelope &message : batch) {
        const QString sender = foldedAddress(message.fromAddress.trimmed());
        if (!sender.isEmpty() && !m_owners.contains(sender) && !senders.contains(sender))
            senders.append(sender);
        batchIDs.append(message.id);
    }
    if (senders.isEmpty())
        co_return;
    // A batch never holds more than the bound-argument limit can take: the
    // list of ids is cut to what fits beside the senders and owners.
    const qsizetype room = std::max<qsizetype>(0, kMaximumBoundIdentifiers - 1 - senders.size() - m_owners.size());
    if (batchIDs.size() > room)
        batchIDs = batchIDs.first(room);
    const QStringList owners(m_owners.cbegin(), m_owners.cend());
    QHash<QString, StoredSenderFacts> facts;
    try {
        facts = co_await m_database.read([senders, batchIDs, owners, readIDs](DatabaseConnection &db) {
            return readSenderFacts(db, senders, batchIDs, owners, readIDs);
        });
    } catch (...) {
        qCCritical(lcSenderProfiles, "Sender profiles could not be read: %s",
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        co_return;
    }
    QHash<QString, SenderProfile> profiles = engine->allProfiles();
    const QDateTime now = engine->clock().now();
    for (const QString &sender : std::as_const(senders)) {
        const auto found = facts.constFind(sender);
        // Nothing stored before this batch: the sender is still a stranger.
        if (found == facts.cend() || found->outsideBatch == 0)
            profiles.remove(sender);
        else
            profiles.insert(sender, profileFrom(sender, *found, now));
    }
    engine->loadProfiles(std::move(profiles));
}

} // namespace orvane
