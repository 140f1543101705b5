#pragma once

#include "OrvaneDomain/Accounts/AccountTaskHandle.h"
#include "OrvaneDomain/Accounts/Observed.h"

#include "OrvaneCore/Async/Task.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

namespace orvane {

class AccountManager;

// Turns a stream of "this account's lists changed" requests (streamed pages,
// stored bodies) into the manager's accountSynced announcements at most
// about once per uiRefreshIntervalNanos per account. The announcement always
// runs in a task of its own, never in the requester's.
//
// One per account manager, which owns it: it keeps when each account's last
// refresh ran and the delayed refresh waiting for each account.
class ListRefresh {
public:
    explicit ListRefresh(AccountManager &manager);

    // Told the field's name ("lastUIRefreshAt", "pendingUIRefreshTasks")
    // whenever one of the two changes.
    void setOnChange(std::function<void(const QString &field)> onChange);

    // At once when the account's last refresh is an interval old or older
    // (or there was none); otherwise one delayed refresh an interval from
    // now, unless one is already waiting.
    void scheduleDebouncedUIRefresh(const QString &accountID);
    // Records the refresh and awaits the announcement.
    orvane::Task<> fireUIRefresh(QString accountID);

    const QHash<QString, net::ContinuousClock::Instant> &lastRefreshAt() const { return *m_lastRefreshAt; }
    const QHash<QString, AccountTaskHandle> &pending() const { return *m_pending; }
    // Forgets the waiting refreshes without cancelling them (the manager's
    // shutdown has cancelled them already).
    void forgetPending() { m_pending.reset(); }

private:
    AccountManager &m_manager;
    Observed<QHash<QString, net::ContinuousClock::Instant>> m_lastRefreshAt;
    Observed<QHash<QString, AccountTaskHandle>> m_pending;
};

} // namespace orvane
