#include "OrvaneDomain/Rules/ScreenerQueueLoader.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneDomain/Rules/SenderDomain.h"

#include <QHash>

namespace orvane {

using namespace Qt::StringLiterals;
using Decision = ScreenerEntry::ScreenerDecision;

namespace {

// What the rows of one sender say, across its accounts.
struct SenderRows {
    ScreenerEntry entry;
    bool anyPending = false, anyApproved = false, anyRejected = false;
    std::optional<QString> firstMessageKey; // accountID U+001F message id of the earliest row
};

QString messageKey(const QString &accountID, const QString &messageID)
{
    return accountID + QChar(0x1F) + messageID;
}

} // namespace

orvane::Task<StoredScreenerQueue> ScreenerQueueLoader::read(DatabaseManager &database, QSet<QString> blockedAddresses)
{
    QList<SenderRows> senders;
    try {
        senders = co_await database.read([](DatabaseConnection &db) {
            QHash<QString, qsizetype> bySender;
            QList<SenderRows> read;
            for (const Row &row : db.fetchAll(u"SELECT id, orvane_fold_address(senderEmail) AS sender, senderName,\n"
                                              "       accountID,\n"
                                              "       firstMessageID, receivedAt, decision, decidedAt\n"
                                              "FROM screener_queue\n"
                                              "ORDER BY receivedAt ASC, id ASC"_s)) {
                const QString sender = row.optionalText(u"sender"_s).value_or(QString());
                if (sender.isEmpty())
                    continue;
                const std::optional<QString> decision = row.optionalText(u"decision"_s);
                auto found = bySender.constFind(sender);
                if (found == bySender.cend()) {
                    SenderRows rows;
                    // The earliest row names the sender: its id, date and first message.
                    rows.entry.id = row.optionalText(u"id"_s).value_or(sender);
                    rows.entry.senderEmail = sender;
                    rows.entry.senderDomain = senderDomainOf(sender);
                    rows.entry.firstMessageDate = row.optionalDate(u"receivedAt"_s).value_or(QDateTime());
                    const QString accountID = row.optionalText(u"accountID"_s).value_or(QString());
                    if (const auto messageID = row.optionalText(u"firstMessageID"_s))
                        rows.firstMessageKey = messageKey(accountID, *messageID);
                    found = bySender.insert(sender, read.size());
                    read.append(rows);
                }
                SenderRows &rows = read[*found];
                if (!rows.entry.senderName)
                    rows.entry.senderName = row.optionalText(u"senderName"_s);
                rows.anyPending |= decision == u"pending"_s;
                rows.anyApproved |= decision == u"approved"_s;
                rows.anyRejected |= decision == u"rejected"_s;
                if (const auto decidedAt = row.optionalDate(u"decidedAt"_s);
                    decidedAt && (!rows.entry.decidedAt || *decidedAt > *rows.entry.decidedAt))
                    rows.entry.decidedAt = decidedAt;
            }
            if (read.isEmpty())
                return read;
            // The messages the screener has seen of each queued sender.
            for (const Row &row : db.fetchAll(u"SELECT orvane_fold_address(fromAddress) AS sender, COUNT(*) AS n\n"
                                              "FROM messages\n"
                                              "WHERE screenerStatus IS NOT NULL\n"
                                              "  AND orvane_fold_address(fromAddress) IN\n"
                                              "      (SELECT orvane_fold_address(senderEmail) FROM screener_queue)\n"
                                              "GROUP BY orvane_fold_address(fromAddress)"_s)) {
                const auto found = bySender.constFind(row.optionalText(u"sender"_s).value_or(QString()));
                if (found != bySender.cend())
                    read[*found].entry.messageCount = row.optionalInteger(u"n"_s).value_or(0);
            }
            // Message ids are unique per account only.
            QHash<QString, QString> subjects;
            for (const Row &row : db.fetchAll(u"SELECT sq.accountID, sq.firstMessageID, m.subject\n"
                                              "FROM screener_queue sq\n"
                                              "JOIN messages m\n"
                                              "  ON m.id = sq.firstMessageID AND m.accountID = sq.accountID\n"
                                              "WHERE m.subject IS NOT NULL"_s)) {
                subjects.insert(messageKey(row.optionalText(u"accountID"_s).value_or(QString()),
                                           row.optionalText(u"firstMessageID"_s).value_or(QString())),
                                row.optionalText(u"subject"_s).value_or(QString()));
            }
            for (SenderRows &rows : read) {
                if (rows.firstMessageKey && subjects.contains(*rows.firstMessageKey))
                    rows.entry.sampleSubject = subjects.value(*rows.firstMessageKey);
            }
            return read;
        });
    } catch (...) {
        qCCritical(AutomationEngine::logger(), "Screener queue not read: %s",
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        co_return StoredScreenerQueue();
    }
    StoredScreenerQueue queue;
    for (SenderRows &rows : senders) {
        ScreenerEntry &entry = rows.entry;
        const QString &sender = entry.senderEmail;
        // A waiting row (new mail on another account, say) asks again.
        if (rows.anyPending) {
            entry.decision.reset();
            entry.decidedAt.reset();
        } else if (rows.anyApproved) {
            entry.decision = Decision::approve;
            queue.approved.insert(sender);
            queue.known.insert(sender);
        } else if (rows.anyRejected) {
            // The database files a block as a rejection; the address block tells them apart.
            const bool blocked = blockedAddresses.contains(sender);
            entry.decision = blocked ? Decision::block : Decision::reject;
            (blocked ? queue.blocked : queue.known).insert(sender);
        } else {
            entry.decidedAt.reset();
        }
        queue.entries.append(std::move(entry));
    }
    co_return queue;
}

orvane::Task<> ScreenerQueueLoader::fill(std::shared_ptr<AutomationEngine> engine, DatabaseManager &database,
                                         QSet<QString> blockedAddresses)
{
    StoredScreenerQueue queue = co_await read(database, std::move(blockedAddresses));
    if (engine)
        engine->loadScreenerData(std::move(queue.known), std::move(queue.approved), std::move(queue.blocked),
                                 std::move(queue.entries));
}

} // namespace orvane
