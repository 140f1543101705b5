/*
 * Two sources of change, the settings watcher and an attached Preferences object, end in one hook,
 * the subclass's storedValuesChanged(). A write leaves through Preferences when it can, and
 * otherwise goes straight to the settings and calls the hook itself.
 */
#include "OrvaneUI/Settings/SettingsTabModel.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/Support/Preferences.h"
#include "OrvaneUI/Support/UserDefaultsWatcher.h"

namespace orvane {

SettingsTabModel::SettingsTabModel(UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_watcher(std::make_unique<UserDefaultsWatcher>(defaults))
{
    // The hook is pure virtual here, so it is called from the signal and never from this
    // constructor.
    connect(m_watcher.get(), &UserDefaultsWatcher::changed, this, [this] { storedValuesChanged(); });
}

SettingsTabModel::~SettingsTabModel() = default;

QObject *SettingsTabModel::preferencesObject() const
{
    return m_preferences.data();
}

void SettingsTabModel::setPreferencesObject(QObject *object)
{
    // An object of another type casts to null and detaches the current Preferences, as null does.
    auto *preferences = qobject_cast<Preferences *>(object);
    if (preferences == m_preferences.data())
        return;
    // Otherwise a replaced Preferences that is still alive would keep calling the hook.
    if (m_preferences)
        disconnect(m_preferences, nullptr, this, nullptr);
    m_preferences = preferences;
    if (preferences)
        connect(preferences, &Preferences::valueChanged, this, [this] { storedValuesChanged(); });
    Q_EMIT preferencesChanged();
}

void SettingsTabModel::write(const QString &key, const QVariant &value)
{
    // The views' Preferences write to the standard settings; a model over
    // other settings (a test's) writes them itself.
    if (m_preferences && &m_defaults == &UserDefaults::standard()) {
        m_preferences->setValue(key, value);
        return;
    }
    m_defaults.set(key, value);
    storedValuesChanged();
}

} // namespace orvane
