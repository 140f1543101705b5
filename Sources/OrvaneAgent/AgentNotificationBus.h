#pragma once

#include <QString>

#include <memory>

namespace orvane {

class UserDefaults;

// The agent does not post user notifications of its own.
inline constexpr bool processHasNotificationSupport = false;

// The agent's only outlet for new mail. Its observer of new mail asks whether
// notifications are on and hands over sender and subject of each new message;
// posting does nothing in this version, so the agent shows nothing. The switch
// is the boolean "agentNotificationsEnabled" in the settings suite
// "group.com.kelbrin.orvane", which nothing in the system writes.
class AgentNotificationBus {
public:
    static QString defaultSuiteName() { return QStringLiteral("group.com.kelbrin.orvane"); }
    static QString enabledKey() { return QStringLiteral("agentNotificationsEnabled"); }

    // The agent's bus reads the default suite; without a suite the switch
    // reads off.
    explicit AgentNotificationBus(std::shared_ptr<UserDefaults> suiteDefaults);

    // Read anew on every call, so a change made meanwhile counts.
    bool notificationsEnabled() const;
    // Has no effect.
    void postNewMailNotification(const QString &sender, const QString &subject);

private:
    std::shared_ptr<UserDefaults> m_suiteDefaults;
};

} // namespace orvane
