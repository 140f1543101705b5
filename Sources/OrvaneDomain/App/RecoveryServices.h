#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Outbox/OutboxLifecycle.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace orvane {

class AccountManager;

// The security sentinel's breach lookup as the weekly check calls it. The
// sentinel looks each address up in turn, stores every breach found as a
// breach_alerts row and logs an address whose lookup fails; it never fails
// as a whole.
class BreachCheckSentinel {
public:
    virtual ~BreachCheckSentinel() = default;
    virtual orvane::Task<> checkAllAccounts(QStringList emails, QString apiKey) = 0;
};


// What the breach check and the restore bracket call out to, installed on
// the application state. A collaborator not installed is skipped.
struct RecoveryServices {
    std::shared_ptr<BreachCheckSentinel> breachSentinel;
    std::shared_ptr<OutboxLifecycle> outbox;
    // The current time for the weekly check; none: the system clock.
    std::function<QDateTime()> now;
};

} // namespace orvane
