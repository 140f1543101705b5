#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QString>

namespace orvane {

class AccountManager;

// Turns a stream of "this account's lists changed" requests (streamed pages,
// stored bodies) into the manager's accountSynced announcements at most
// about once per uiRefreshIntervalNanos per account. The announcement always
// runs in a task of its own, never in the requester's.
class ListRefresh {
public:
    // At once when the account's last refresh is an interval old or older
    // (or there was none); otherwise one delayed refresh an interval from
    // now, unless one is already waiting.
    static void scheduleDebouncedUIRefresh(AccountManager &manager, const QString &accountID);
    // Records the refresh and awaits the announcement.
    static orvane::Task<> fireUIRefresh(AccountManager &manager, QString accountID);
};

} // namespace orvane
