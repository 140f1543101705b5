#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

namespace orvane {

class DatabaseConnection;
struct Message;

// The writes that move an outgoing message's row through the outbox. Each
// runs on the caller's open transaction and answers the rows it changed; a
// row that already moved on is left as it is (and not counted).
namespace OutboxRows {

// <data home>/<short name>/attachments/outbox, where each outgoing message's
// attachment files wait in a folder named by its row's id. Throws
// FileSystemError when there is no data home.
QString attachmentsDirectory();
// Removes a message's attachment folder (after a rolled-back write or a
// deleted row). Never fails.
void removeAttachmentFolder(const QString &messageID);

// A new outgoing message's row, whole.
void insertRow(DatabaseConnection &db, const Message &row);
// The display names the row's recipients were given, by address in lower
// case; an address without a name has no entry.
QHash<QString, QString> recipientNames(DatabaseConnection &db, const QString &id);
// Sets the names kept for `row`'s recipients to `names`: any kept before are
// dropped, a blank name or one for an address not among the row's recipients
// is left out, and each address is kept in lower case.
void replaceRecipientNames(DatabaseConnection &db, const Message &row, const QHash<QString, QString> &names);
// The X-Loop field of the row's message: the addresses whose rules forwarded
// it, joined by ", "; empty for any other message.
QString loopMarks(DatabaseConnection &db, const QString &id);
// Keeps `addresses` as the row's X-Loop field; none keeps nothing.
void setLoopMarks(DatabaseConnection &db, const Message &row, const QStringList &addresses);
// The Reply-To addresses of the row's message, in order; empty when it names
// none.
QStringList replyTo(DatabaseConnection &db, const QString &id);
// Keeps `addresses` as the row's Reply-To; none keeps nothing.
void setReplyTo(DatabaseConnection &db, const Message &row, const QStringList &addresses);
// The row failed for `reason`; it waits for no further try.
int markFailed(DatabaseConnection &db, const QString &id, const QString &reason, const QDateTime &at);
// The row went out: sent, in Sent, with the SENT label.
int markSent(DatabaseConnection &db, const QString &id, const QDateTime &at);
// A try of a row still under way (sending or delivering) failed for now: the
// row waits in "sending" until `next`, having failed `attempts` times since
// `firstFailure`, the last time for `error`.
int scheduleRetry(DatabaseConnection &db, const QString &id, qint64 attempts, const QDateTime &firstFailure,
                  const QDateTime &next, const QString &error, const QDateTime &at);
// The rows of `accountID` that wait for a later try may go at once;
// answers their ids.
QStringList releaseWaiting(DatabaseConnection &db, const QString &accountID, const QDateTime &at);
// The rows of `ids` still "delivering", 900 at a time, to be sent again, or
// known to be sent; answers the ids changed. A row that moved on since it
// was read (a send of this run took it and ended) is left as it is.
QStringList markAllSending(DatabaseConnection &db, const QStringList &ids, const QDateTime &at);
QStringList markAllSent(DatabaseConnection &db, const QStringList &ids, const QDateTime &at);
// A row still "delivering" whose delivery cannot be settled fails for
// `reason` until the user decides.
int parkDelivering(DatabaseConnection &db, const QString &id, const QString &reason, const QDateTime &at);
// A row still sending is handed to the server under `messageID`.
int markDelivering(DatabaseConnection &db, const QString &id, const QString &messageID, const QDateTime &at);
// Scheduled rows whose time has come are sending; answers their ids.
QStringList releaseDueScheduled(DatabaseConnection &db, const QDateTime &now);
// Messages past their expiry that are not in the outbox go to the Trash;
// answers their ids.
QStringList trashExpired(DatabaseConnection &db, const QDateTime &now);
// A pending row is sending.
int promotePending(DatabaseConnection &db, const QString &id, const QDateTime &at);
// A failed row is sending again, its failure and its earlier tries forgotten.
int retryFailed(DatabaseConnection &db, const QString &id, const QDateTime &at);
// A row not under way (pending, scheduled, failed, or sending but waiting
// past `now` for its next try) is deleted.
int deleteUnsent(DatabaseConnection &db, const QString &id, const QDateTime &now);
// A scheduled row goes out at `to` instead.
int reschedule(DatabaseConnection &db, const QString &id, const QDateTime &to, const QDateTime &at);
// The row names the copy the client filed in the server's Sent folder.
int tieToSentCopy(DatabaseConnection &db, const QString &id, const QString &uid, const QString &folder,
                  const QDateTime &at);

} // namespace OutboxRows

} // namespace orvane
