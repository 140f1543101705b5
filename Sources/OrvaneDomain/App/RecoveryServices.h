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
class SecuritySentinel;

// What the breach check and the restore bracket call out to, installed on
// the application state. A collaborator not installed is skipped.
struct RecoveryServices {
    // Runs the weekly lookup of the enabled accounts' addresses.
    std::shared_ptr<SecuritySentinel> breachSentinel;
    std::shared_ptr<OutboxLifecycle> outbox;
    // The current time for the weekly check; none: the system clock.
    std::function<QDateTime()> now;
};

} // namespace orvane
