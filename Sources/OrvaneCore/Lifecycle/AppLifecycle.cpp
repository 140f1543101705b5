#include "OrvaneCore/Lifecycle/AppLifecycle.h"

#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"

namespace orvane {

AppLifecycle::AppLifecycle()
{
    // The outgoing health-information scan is on unless the user turned it
    // off; the registered value answers only while nothing is stored.
    UserDefaults::standard().registerDefaults({{prefkeys::phipaScanOutgoing, true}});
}

AppLifecycle &AppLifecycle::shared()
{
    static AppLifecycle instance;
    return instance;
}

bool AppLifecycle::isTerminating() const
{
    std::lock_guard lock(m_lock);
    return _isTerminating;
}

void AppLifecycle::markTerminating()
{
    std::lock_guard lock(m_lock);
    _isTerminating = true;
}

void AppLifecycle::resetForTesting()
{
    std::lock_guard lock(m_lock);
    _isTerminating = false;
}

} // namespace orvane
