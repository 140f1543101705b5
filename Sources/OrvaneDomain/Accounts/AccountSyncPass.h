#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Accounts/Observed.h"

#include <QSet>
#include <QString>

#include <functional>

namespace orvane {

class AccountManager;

// One sync pass of one account; installed into the manager by its owner.
// The pass owns the set of accounts whose pass is running, the one guard
// against two passes of one account: a pass marks its account before its
// first suspension and clears the mark as the last thing it does. The
// manager reads the set (`AccountManager::syncInFlight`) and waits on it
// before a token reset.
class AccountSyncPass {
public:
    virtual ~AccountSyncPass() = default;
    virtual Task<void> syncAccount(AccountManager &manager, QString accountID) = 0;

    // Accounts whose pass is running.
    const QSet<QString> &inFlight() const { return *m_inFlight; }
    // Told whenever the set changes; set once, by the manager the pass is
    // installed into.
    void setOnInFlightChange(std::function<void()> onChange) { m_inFlight.setOnChange(std::move(onChange)); }

protected:
    // False, changing nothing, when a pass of the account is running. The
    // test and the insertion have no suspension between them.
    bool markInFlight(const QString &accountID)
    {
        if (m_inFlight->contains(accountID))
            return false;
        m_inFlight.insert(accountID);
        return true;
    }
    void clearInFlight(const QString &accountID) { m_inFlight.remove(accountID); }

private:
    Observed<QSet<QString>> m_inFlight;
};

} // namespace orvane
