/*
 * Counts unread inbox messages per account in one SQL read, then puts the result and the dock's
 * figure on the state. readUnreadCountsInto is a coroutine that tests its QPointer again after the
 * read, because the state can be destroyed while it is suspended. On success dockBadgeCount
 * combines the same counts with the accounts' tiers and the badge preferences; on failure the
 * earlier counts and badge stay as they were.
 */
#include "OrvaneDomain/App/UnreadCounts.h"

#include "OrvaneCore/Desktop/DockBadgeCounter.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/AppStateLog.h"

namespace orvane {

namespace {

// The dock's count of unread mail, by the badge settings.
qint64 dockBadgeCount(const QHash<QString, qint64> &unreadByAccount, const QList<Account> &accounts)
{
    const UserDefaults &defaults = UserDefaults::standard();
    // Only a stored boolean turns the badge off; anything else leaves it on.
    const std::optional<QVariant> stored = defaults.object(prefkeys::prefShowUnreadBadge);
    // A stored string "false" is not a boolean and so still shows the badge.
    const bool show = !stored || stored->typeId() != QMetaType::Bool || stored->toBool();
    const std::optional<QString> source = defaults.stringValue(prefkeys::generalBadgeCountSource);
    QSet<QString> primaryIDs;
    for (const Account &account : accounts) {
        if (account.tier == AccountTier::primary)
            primaryIDs.insert(account.id);
    }
    return DockBadgeCounter::dockUnreadCount(unreadByAccount, primaryIDs, show, source);
}

} // namespace

orvane::Task<> readUnreadCountsInto(QPointer<AppState> state, DatabaseManager &database)
{
    if (!state)
        co_return;
    QHash<QString, qint64> counts;
    std::exception_ptr failure;
    try {
        counts = co_await database.read([](DatabaseConnection &db) {
            QHash<QString, qint64> found;
            // INDEXED BY makes SQLite fail the statement when that index cannot be used, instead
            // of falling back to a scan. An account without unread inbox mail yields no row, so it
            // is absent from the hash rather than present with zero.
            for (const Row &row : db.fetchAll(QStringLiteral(
                     "SELECT accountID, COUNT(*) AS cnt FROM messages INDEXED BY idx_messages_unread_inbox "
                     "WHERE isRead = 0 AND isInbox = 1 AND isTrashed = 0 GROUP BY accountID")))
                found.insert(row.text(QStringLiteral("accountID")), row.integer(QStringLiteral("cnt")));
            return found;
        });
    } catch (...) {
        // The exception is kept until after the state check below, so one check covers both
        // outcomes before the state is touched.
        failure = std::current_exception();
    }
    if (!state)
        co_return;
    if (failure) {
        const QString description = errorDescription(failure);
        qCCritical(lcAppState).noquote() << QStringLiteral("Failed to refresh unread counts: %1").arg(description);
        state->setTransientError(description);
        co_return;
    }
    // One new message has its counts read three times (its pass, the list
    // refresh, its body's fetch); only the read that changes them is news.
    if (counts != state->unreadCountPerAccount())
        qCInfo(lcAppState) << "Refreshing unread counts";
    else
        qCDebug(lcAppState) << "Refreshing unread counts: unchanged";
    state->setUnreadCountPerAccount(counts);
    state->updateDockBadge(dockBadgeCount(counts, state->accounts()));
}

} // namespace orvane
