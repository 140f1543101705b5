/*
 * Starts one INBOX pass per account and finishes once the last has ended. The accounts are first
 * put in service order; each then gets its own task, which calls the caller's fetch block and, on
 * a result of 0, the caller's follow-up. Errors stay inside the pass that raised them, so the
 * awaiting loop goes through the whole list.
 */
#include "OrvaneDomain/Scheduling/IMAPBodyFetchCoordinator.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"

#include <algorithm>
#include <vector>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

ORVANE_LOG_CATEGORY(lcBodyFetchCoordinator, "IMAPBodyFetchCoordinator")

orvane::Task<> inboxPass(QString accountID, IMAPBodyFetchCoordinator::FetchBlock fetchBlock,
                         IMAPBodyFetchCoordinator::InboxDone inboxDone)
{
    // The run reports nothing to its caller, so a pass that throws anyway
    // must not cut the others' wait short.
    try {
        // The follow-up waits for the fetch and runs only on 0; with 3 bodies still missing, the
        // pass simply ends. An exception from either call lands in the handler below.
        if (co_await fetchBlock(accountID) == 0)
            co_await inboxDone(accountID);
    } catch (...) {
        qCWarning(lcBodyFetchCoordinator).noquote()
            << u"Coordinator: INBOX pass failed: %1"_s.arg(privateValue(errorDescription(std::current_exception())));
    }
}

} // namespace

QList<AccountPriority> IMAPBodyFetchCoordinator::sort(QList<AccountPriority> accounts,
                                                      const std::optional<QString> &currentlyViewed)
{
    auto isViewed = [&](const AccountPriority &entry) { return currentlyViewed && entry.id == *currentlyViewed; };
    std::stable_sort(accounts.begin(), accounts.end(), [&](const AccountPriority &a, const AccountPriority &b) {
        // Viewed state outranks the counts: a viewed account with 0 unread goes before another
        // with 50.
        if (isViewed(a) != isViewed(b))
            return isViewed(a);
        if (a.unreadCount != b.unreadCount)
            return a.unreadCount > b.unreadCount;
        return a.lastSyncedAt > b.lastSyncedAt;
    });
    return accounts;
}

orvane::Task<> IMAPBodyFetchCoordinator::run(QList<AccountPriority> accounts, std::optional<QString> currentViewedID,
                                             FetchBlock fetchBlock, InboxDone inboxDone)
{
    const QList<AccountPriority> ordered = sort(std::move(accounts), currentViewedID);
    if (ordered.isEmpty())
        co_return;
    qCInfo(lcBodyFetchCoordinator).noquote() << u"Coordinator: starting for %1 accounts; viewed=%2"_s.arg(
        QString::number(ordered.size()), currentViewedID.value_or(u"none"_s));

    // Every pass starts before any is awaited: the order decides only which
    // pass begins first.
    std::vector<orvane::Task<>> passes;
    passes.reserve(size_t(ordered.size()));
    // Each pass takes its id and both callbacks by value, so its task does not depend on the loop
    // variable.
    for (const AccountPriority &entry : ordered)
        passes.push_back(inboxPass(entry.id, fetchBlock, inboxDone));
    for (orvane::Task<> &pass : passes)
        co_await pass;

    qCInfo(lcBodyFetchCoordinator).noquote() << u"Coordinator: all INBOX passes complete"_s;
}

} // namespace orvane
