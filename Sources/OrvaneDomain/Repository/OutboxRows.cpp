#include "OrvaneDomain/Repository/OutboxRows.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/Repository/RepositoryLog.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace orvane::OutboxRows {

using namespace Qt::StringLiterals;

namespace {

// Set-based statements name at most this many ids each.
constexpr qsizetype outboxRowsChunk = 900;

// A sent row is listed with the account's sent mail (Sent, All Sent), which
// go by the SENT label.
const QString sentLabel = u"labels = CASE WHEN labels LIKE '%\"SENT\"%' THEN labels\n"
                          "    ELSE json_insert(CASE WHEN json_valid(labels) THEN labels ELSE '[]' END, '$[#]', 'SENT') END"_s;

// Takes the reason, the time and the id.
const QString failedUpdate = u"UPDATE messages\nSET outboxStatus = 'failed',\n    sendFailureReason = ?,\n"
                             "    nextSendAttemptAt = NULL,\n    updatedAt = ?\nWHERE id = ?"_s;

int executed(DatabaseConnection &db, const QString &sql, const StatementArguments &arguments)
{
    db.execute(sql, arguments);
    return db.changes();
}

// The statement with the ids of the rows it changed returned.
QStringList changedIDs(DatabaseConnection &db, const QString &sql, const StatementArguments &arguments)
{
    QStringList ids;
    for (const Row &row : db.fetchAll(sql + u"\nRETURNING id"_s, arguments))
        ids.append(row.text(u"id"_s));
    return ids;
}

// `head` ends in "id IN (": the ids follow, then `tail`.
QStringList changedInChunks(DatabaseConnection &db, const QString &head, const QString &tail, const QStringList &ids,
                            const QDateTime &at)
{
    QStringList changed;
    for (qsizetype start = 0; start < ids.size(); start += outboxRowsChunk) {
        const QStringList chunk = ids.mid(start, outboxRowsChunk);
        StatementArguments arguments{DatabaseValue(at)};
        QStringList marks;
        for (const QString &id : chunk) {
            arguments.push_back(DatabaseValue(id));
            marks.append(u"?"_s);
        }
        changed += changedIDs(db, head + marks.join(u',') + u')' + tail, arguments);
    }
    return changed;
}

} // namespace

void insertRow(DatabaseConnection &db, const Message &row)
{
    records::insert(db, row);
}

QHash<QString, QString> recipientNames(DatabaseConnection &db, const QString &id)
{
    QHash<QString, QString> names;
    for (const Row &named :
         db.fetchAll(u"SELECT address, name FROM outgoing_recipient_names WHERE messageID = ?"_s, {DatabaseValue(id)}))
        names.insert(named.text(u"address"_s), named.text(u"name"_s));
    return names;
}

void replaceRecipientNames(DatabaseConnection &db, const Message &row, const QHash<QString, QString> &names)
{
    db.execute(u"DELETE FROM outgoing_recipient_names WHERE messageID = ?"_s, {DatabaseValue(row.id)});
    // Only the names of the row's own recipients: the header fields are
    // built from its lists.
    QSet<QString> recipients;
    for (const QStringList *list : {&row.toAddresses, &row.ccAddresses, &row.bccAddresses})
        for (const QString &address : *list)
            recipients.insert(address.toLower());
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        const QString address = it.key().toLower();
        if (it.value().trimmed().isEmpty() || !recipients.contains(address))
            continue;
        db.execute(u"INSERT OR REPLACE INTO outgoing_recipient_names (messageID, address, name) VALUES (?, ?, ?)"_s,
                   {DatabaseValue(row.id), DatabaseValue(address), DatabaseValue(it.value())});
    }
}

QString loopMarks(DatabaseConnection &db, const QString &id)
{
    return db.fetchValue(u"SELECT addresses FROM outgoing_loop_marks WHERE messageID = ?"_s, {DatabaseValue(id)})
        .value_or(DatabaseValue())
        .text()
        .value_or(QString());
}

void setLoopMarks(DatabaseConnection &db, const Message &row, const QStringList &addresses)
{
    if (addresses.isEmpty())
        return;
    db.execute(u"INSERT OR REPLACE INTO outgoing_loop_marks (messageID, addresses) VALUES (?, ?)"_s,
               {DatabaseValue(row.id), DatabaseValue(addresses.join(u", "_s))});
}

QStringList replyTo(DatabaseConnection &db, const QString &id)
{
    const QString stored =
        db.fetchValue(u"SELECT addresses FROM outgoing_reply_to WHERE messageID = ?"_s, {DatabaseValue(id)})
            .value_or(DatabaseValue())
            .text()
            .value_or(QString());
    QStringList addresses;
    for (const QJsonValue &address : QJsonDocument::fromJson(stored.toUtf8()).array()) {
        if (address.isString() && !address.toString().isEmpty())
            addresses << address.toString();
    }
    return addresses;
}

void setReplyTo(DatabaseConnection &db, const Message &row, const QStringList &addresses)
{
    if (addresses.isEmpty())
        return;
    db.execute(u"INSERT OR REPLACE INTO outgoing_reply_to (messageID, addresses) VALUES (?, ?)"_s,
               {DatabaseValue(row.id),
                DatabaseValue(QString::fromUtf8(
                    QJsonDocument(QJsonArray::fromStringList(addresses)).toJson(QJsonDocument::Compact)))});
}

int markFailed(DatabaseConnection &db, const QString &id, const QString &reason, const QDateTime &at)
{
    return executed(db, failedUpdate, {DatabaseValue(reason), DatabaseValue(at), DatabaseValue(id)});
}

int markSent(DatabaseConnection &db, const QString &id, const QDateTime &at)
{
    return executed(db,
                    u"UPDATE messages\nSET outboxStatus = 'sent',\n    folderPath = 'Sent',\n    "_s + sentLabel
                        + u",\n    nextSendAttemptAt = NULL,\n    lastSendError = NULL,\n    updatedAt = ?\nWHERE id = ?"_s,
                    {DatabaseValue(at), DatabaseValue(id)});
}

int scheduleRetry(DatabaseConnection &db, const QString &id, qint64 attempts, const QDateTime &firstFailure,
                  const QDateTime &next, const QString &error, const QDateTime &at)
{
    return executed(db,
                    u"UPDATE messages\nSET outboxStatus = 'sending',\n    sendAttempts = ?,\n"
                    "    firstSendFailureAt = ?,\n    nextSendAttemptAt = ?,\n    lastSendError = ?,\n"
                    "    updatedAt = ?\nWHERE id = ? AND outboxStatus IN ('sending', 'delivering')"_s,
                    {DatabaseValue(attempts), DatabaseValue(firstFailure), DatabaseValue(next), DatabaseValue(error),
                     DatabaseValue(at), DatabaseValue(id)});
}

QStringList releaseWaiting(DatabaseConnection &db, const QString &accountID, const QDateTime &at)
{
    return changedIDs(db,
                      u"UPDATE messages SET nextSendAttemptAt = NULL, updatedAt = ?\n"
                      "WHERE accountID = ? AND outboxStatus = 'sending' AND nextSendAttemptAt IS NOT NULL"_s,
                      {DatabaseValue(at), DatabaseValue(accountID)});
}

QStringList markAllSending(DatabaseConnection &db, const QStringList &ids, const QDateTime &at)
{
    return changedInChunks(db, u"UPDATE messages SET outboxStatus = 'sending', updatedAt = ? WHERE id IN ("_s,
                           u" AND outboxStatus = 'delivering'"_s, ids, at);
}

QStringList markAllSent(DatabaseConnection &db, const QStringList &ids, const QDateTime &at)
{
    return changedInChunks(db,
                           u"UPDATE messages SET outboxStatus = 'sent', folderPath = 'Sent', "_s + sentLabel
                               + u", updatedAt = ? WHERE id IN ("_s,
                           u" AND outboxStatus = 'delivering'"_s, ids, at);
}

int parkDelivering(DatabaseConnection &db, const QString &id, const QString &reason, const QDateTime &at)
{
    return executed(db, failedUpdate + u" AND outboxStatus = 'delivering'"_s,
                    {DatabaseValue(reason), DatabaseValue(at), DatabaseValue(id)});
}

int markDelivering(DatabaseConnection &db, const QString &id, const QString &messageID, const QDateTime &at)
{
    return executed(db,
                    u"UPDATE messages\nSET outboxStatus = 'delivering',\n    messageIDRfc5322 = ?,\n"
                    "    updatedAt = ?\nWHERE id = ? AND outboxStatus = 'sending'"_s,
                    {DatabaseValue(messageID), DatabaseValue(at), DatabaseValue(id)});
}

QStringList releaseDueScheduled(DatabaseConnection &db, const QDateTime &now)
{
    return changedIDs(db,
                      u"UPDATE messages\nSET outboxStatus = 'sending', updatedAt = ?\nWHERE outboxStatus = 'scheduled'\n"
                      "  AND scheduledSendAt IS NOT NULL\n  AND scheduledSendAt <= ?"_s,
                      {DatabaseValue(now), DatabaseValue(now)});
}

QStringList trashExpired(DatabaseConnection &db, const QDateTime &now)
{
    return changedIDs(
        db,
        u"UPDATE messages\nSET isTrashed = 1,\n    folderPath = 'Trash',\n    outboxStatus = NULL,\n"
        "    updatedAt = ?\nWHERE COALESCE(expiresAt, expirationDate) IS NOT NULL\n"
        "  AND COALESCE(expiresAt, expirationDate) <= ?\n  AND isTrashed = 0\n  AND (\n    outboxStatus IS NULL\n"
        "    OR outboxStatus NOT IN ('pending', 'scheduled', 'sending', 'delivering', 'failed')\n  )"_s,
        {DatabaseValue(now), DatabaseValue(now)});
}

int promotePending(DatabaseConnection &db, const QString &id, const QDateTime &at)
{
    return executed(
        db, u"UPDATE messages SET outboxStatus = 'sending', updatedAt = ? WHERE id = ? AND outboxStatus = 'pending'"_s,
        {DatabaseValue(at), DatabaseValue(id)});
}

int retryFailed(DatabaseConnection &db, const QString &id, const QDateTime &at)
{
    return executed(db,
                    u"UPDATE messages\nSET outboxStatus = 'sending', sendFailureReason = NULL, sendAttempts = 0,\n"
                    "    firstSendFailureAt = NULL, nextSendAttemptAt = NULL, lastSendError = NULL, updatedAt = ?\n"
                    "WHERE id = ? AND outboxStatus = 'failed'"_s,
                    {DatabaseValue(at), DatabaseValue(id)});
}

int deleteUnsent(DatabaseConnection &db, const QString &id, const QDateTime &now)
{
    // A message waiting for its next try (for hours, it may be) is no more
    // under way than a scheduled one; once due it is the queue's.
    return executed(db,
                    u"DELETE FROM messages WHERE id = ? AND (outboxStatus IN ('pending', 'scheduled', 'failed')\n"
                    "  OR (outboxStatus = 'sending' AND nextSendAttemptAt IS NOT NULL AND nextSendAttemptAt > ?))"_s,
                    {DatabaseValue(id), DatabaseValue(now)});
}

int reschedule(DatabaseConnection &db, const QString &id, const QDateTime &to, const QDateTime &at)
{
    return executed(db,
                    u"UPDATE messages\nSET scheduledSendAt = ?, updatedAt = ?\nWHERE id = ? AND outboxStatus = 'scheduled'"_s,
                    {DatabaseValue(to), DatabaseValue(at), DatabaseValue(id)});
}

int tieToSentCopy(DatabaseConnection &db, const QString &id, const QString &uid, const QString &folder,
                  const QDateTime &at)
{
    return executed(db, u"UPDATE messages SET providerUID = ?, folderPath = ?, updatedAt = ? WHERE id = ?"_s,
                    {DatabaseValue(uid), DatabaseValue(folder), DatabaseValue(at), DatabaseValue(id)});
}

QString attachmentsDirectory()
{
    const std::optional<QString> support = AppPaths::applicationSupportDirectory();
    if (!support)
        throw FileSystemError(QString(), u"No data folder for the outbox attachments"_s);
    return *support + u'/' + AppConstants::appShortName() + u"/attachments/outbox"_s;
}

void removeAttachmentFolder(const QString &messageID)
{
    try {
        if (const std::optional<QString> folder = AppPaths::childPath(attachmentsDirectory(), messageID))
            QDir(*folder).removeRecursively();
    } catch (const std::exception &error) {
        qCWarning(lcRepository).noquote() << u"Could not remove the attachment folder of %1: %2"_s.arg(
            privateValue(messageID), errorDescription(error));
    }
}

} // namespace orvane::OutboxRows
