#include "OrvaneDomain/Repository/StoredMessageRepair.h"

#include "OrvaneCore/Mail/EncodedWordDecoder.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Repository/MessageChanges.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// The (id, text) rows of a statement whose first two columns are those.
std::vector<StoredMessageRepair::IDAndText> idAndTextRows(DatabaseConnection &db, const QString &sql,
                                                          const StatementArguments &arguments)
{
    std::vector<StoredMessageRepair::IDAndText> found;
    db.forEachRow(sql, arguments, [&](const Row &row) {
        std::optional<QString> id = row.at(0).text(), value = row.at(1).text();
        if (id && value)
            found.emplace_back(std::move(*id), std::move(*value));
    });
    return found;
}

} // namespace

orvane::Task<std::vector<StoredMessageRepair::IDAndText>> StoredMessageRepair::storedSnippets()
{
    co_return co_await m_database.read([](DatabaseConnection &db) {
        return idAndTextRows(db, u"SELECT id, snippet FROM messages WHERE snippet IS NOT NULL"_s, {});
    });
}

orvane::Task<> StoredMessageRepair::clearSnippets(QStringList ids)
{
    MessageChanges &changes = m_changes;
    co_await m_database.write([ids](DatabaseConnection &db) {
        for (const QStringList &batch : chunkedIdentifiers(ids)) {
            StatementArguments arguments(batch.cbegin(), batch.cend());
            db.execute(u"UPDATE messages SET snippet = NULL WHERE id IN ("_s + placeholders(int(batch.size())) + u')',
                       arguments);
        }
    });
    changes.publish(std::move(ids), {u"snippet"_s});
}

orvane::Task<std::vector<MessageBody>> StoredMessageRepair::bodiesWithoutSnippet(QString after, int limit)
{
    co_return co_await m_database.read([after, limit](DatabaseConnection &db) {
        std::vector<MessageBody> rows;
        db.forEachRow(u"SELECT id, bodyText, bodyHTML FROM messages WHERE snippet IS NULL AND id > ? "
                      "AND ((bodyText IS NOT NULL AND bodyText <> '') "
                      "OR (bodyHTML IS NOT NULL AND bodyHTML <> '')) ORDER BY id LIMIT ?"_s,
                      {after, limit}, [&](const Row &row) {
                          std::optional<QString> id = row.at(0).text();
                          if (!id)
                              return;
                          MessageBody body;
                          body.messageID = std::move(*id);
                          body.textBody = row.at(1).text();
                          body.htmlBody = row.at(2).text();
                          rows.push_back(std::move(body));
                      });
        return rows;
    });
}

orvane::Task<> StoredMessageRepair::fillMissingSnippets(std::vector<IDAndText> previews)
{
    MessageChanges &changes = m_changes;
    QStringList filled = co_await m_database.write([previews = std::move(previews)](DatabaseConnection &db) {
        QStringList changed;
        for (const auto &[id, snippet] : previews) {
            db.execute(u"UPDATE messages SET snippet = ? WHERE id = ? AND snippet IS NULL"_s, {snippet, id});
            if (db.changes() > 0)
                changed.append(id);
        }
        return changed;
    });
    changes.publish(std::move(filled), {u"snippet"_s});
}

orvane::Task<std::vector<std::pair<QString, qint64>>>
StoredMessageRepair::messageCountsByAccount(DatabaseManager &database)
{
    co_return co_await database.read([](DatabaseConnection &db) {
        std::vector<std::pair<QString, qint64>> found;
        db.forEachRow(u"SELECT accountID, COUNT(*) as cnt FROM messages GROUP BY accountID"_s, {}, [&](const Row &row) {
            const std::optional<QString> accountID = row.at(0).text();
            const std::optional<qint64> count = row.at(1).integer();
            if (accountID && count)
                found.emplace_back(*accountID, *count);
        });
        return found;
    });
}

orvane::Task<std::vector<StoredMessageRepair::IDAndText>> StoredMessageRepair::encodedSubjects()
{
    co_return co_await m_database.read([](DatabaseConnection &db) {
        return idAndTextRows(db, u"SELECT id, subject FROM messages WHERE subject LIKE ? OR subject LIKE ?"_s,
                             {u"=?%"_s, u"%\uFFFD%"_s});
    });
}

orvane::Task<std::vector<StoredMessageRepair::IDAndText>> StoredMessageRepair::encodedSenderNames()
{
    co_return co_await m_database.read([](DatabaseConnection &db) {
        return idAndTextRows(db, u"SELECT id, fromName FROM messages WHERE fromName LIKE ?"_s, {u"=?%"_s});
    });
}

orvane::Task<> StoredMessageRepair::decodeHeaders(std::vector<IDAndText> subjects, std::vector<IDAndText> senderNames)
{
    MessageChanges &changes = m_changes;
    using Written = std::pair<QStringList, QStringList>;
    auto [subjectIDs, nameIDs] = co_await m_database.write(
        [subjects = std::move(subjects), senderNames = std::move(senderNames)](DatabaseConnection &db) {
            Written written;
            for (const auto &[id, subject] : subjects) {
                if (subject.startsWith(u"=?"_s)) {
                    const QString decoded = RFC2047::decode(subject);
                    if (decoded == subject)
                        continue;
                    db.execute(u"UPDATE messages SET subject = ? WHERE id = ?"_s, {decoded, id});
                } else if (subject.contains(QChar(0xFFFD))) {
                    db.execute(u"UPDATE messages SET subject = NULL WHERE id = ?"_s, {id});
                } else {
                    continue;
                }
                written.first.append(id);
            }
            for (const auto &[id, name] : senderNames) {
                const QString decoded = RFC2047::decode(name);
                if (decoded == name)
                    continue;
                db.execute(u"UPDATE messages SET fromName = ? WHERE id = ?"_s, {decoded, id});
                written.second.append(id);
            }
            return written;
        });
    changes.publish(std::move(subjectIDs), {u"subject"_s});
    changes.publish(std::move(nameIDs), {u"fromName"_s});
}

} // namespace orvane
