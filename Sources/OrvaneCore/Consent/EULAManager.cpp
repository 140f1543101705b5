/*
 * Stores the accepted version of the terms and the analytics choice as two separate values in the
 * user defaults and reads them back on demand. markAccepted() writes both, but each is read
 * independently: after currentVersion() changes, hasAccepted() turns false while the stored
 * analytics choice still counts.
 */
#include "OrvaneCore/Consent/EULAManager.h"

#include "OrvaneCore/Settings/StoredTruthValue.h"
#include "OrvaneCore/Settings/UserDefaults.h"

namespace orvane {

namespace {
const QString &acceptedVersionKey()
{
    static const QString value = QStringLiteral("com.orvane.eula.acceptedVersion");
    return value;
}

const QString &analyticsEnabledKey()
{
    static const QString value = QStringLiteral("com.orvane.analytics.enabled");
    return value;
}
} // namespace

const QString &EULAManager::currentVersion()
{
    static const QString value = QStringLiteral("1.0");
    return value;
}

bool EULAManager::hasAccepted() const
{
    return UserDefaults::standard().stringValue(acceptedVersionKey()) == currentVersion();
}

void EULAManager::markAccepted(bool analyticsEnabled)
{
    // Accepting again overwrites both values, so a later call with false withdraws an earlier
    // analytics consent.
    UserDefaults &defaults = UserDefaults::standard();
    defaults.set(acceptedVersionKey(), currentVersion());
    defaults.set(analyticsEnabledKey(), analyticsEnabled);
}

bool EULAManager::isAnalyticsEnabled() const
{
    const std::optional<QVariant> stored = UserDefaults::standard().object(analyticsEnabledKey());
    return stored && storedTruthValue(*stored);
}

} // namespace orvane
