/*
 * Reads the notification switch from a settings object it shares ownership of; posting discards
 * its arguments.
 */
#include "OrvaneAgent/AgentNotificationBus.h"

#include "OrvaneCore/Settings/UserDefaults.h"

namespace orvane {

AgentNotificationBus::AgentNotificationBus(std::shared_ptr<UserDefaults> suiteDefaults)
    : m_suiteDefaults(std::move(suiteDefaults))
{
}

bool AgentNotificationBus::notificationsEnabled() const
{
    // The null test short-circuits, so a missing suite is never dereferenced.
    return m_suiteDefaults && m_suiteDefaults->boolForKey(enabledKey());
}

void AgentNotificationBus::postNewMailNotification(const QString &, const QString &)
{
}

} // namespace orvane
