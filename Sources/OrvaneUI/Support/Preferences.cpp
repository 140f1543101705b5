/*
 * Reads and writes preferences for QML in a UserDefaults store that the object refers to but does
 * not own, so the store must outlive it. A write emits valueChanged, which also makes bindings to
 * textScale read again.
 */
#include "OrvaneUI/Support/Preferences.h"

#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

Preferences::Preferences(QObject *parent) : Preferences(UserDefaults::standard(), parent) {}

Preferences::Preferences(UserDefaults &defaults, QObject *parent) : QObject(parent), m_defaults(defaults) {}

const QVariantMap &Preferences::viewDefaults()
{
    static const QVariantMap defaults = {
        {prefkeys::generalTextSize, 14},
        {prefkeys::sidebarShowMessageCounts, true},
        {prefkeys::sidebarHiddenAccountIDs, QStringList{}},
        {prefkeys::onboardingHasSkipped, false},
        {prefkeys::blockTrackingPixels, true},
        {prefkeys::phipaScanOutgoing, true},
        {prefkeys::privacyGravatarLookupEnabled, false},
        {prefkeys::privacySenderLogosEnabled, true},
    };
    return defaults;
}

QVariant Preferences::value(const QString &key) const
{
    // A feature switch answers as everywhere else, its default included.
    static const QString featurePrefix = u"orvane.feature."_s;
    if (key.startsWith(featurePrefix)) {
        // An unknown name after the prefix falls through to the plain lookup.
        if (const std::optional<UserFeatureFlag> flag = userFeatureFlagFromString(key.mid(featurePrefix.size())))
            return UserFeatureFlags::isEnabled(*flag, m_defaults);
    }
    if (const std::optional<QVariant> stored = m_defaults.object(key))
        return *stored;
    // A key without a default either gives an invalid QVariant, which boolValue() reads as false.
    return viewDefaults().value(key);
}

void Preferences::setValue(const QString &key, const QVariant &value)
{
    m_defaults.set(key, value);
    Q_EMIT valueChanged(key);
}

double Preferences::textScale() const
{
    bool ok = false;
    const double size = value(prefkeys::generalTextSize).toDouble(&ok);
    // Size 21 gives 1.5, held to 1.45; size 10 gives 0.71, raised to 0.75; a value that is no
    // number counts as 14, scale 1.
    return std::clamp((ok ? size : 14.0) / 14.0, 0.75, 1.45);
}

} // namespace orvane
