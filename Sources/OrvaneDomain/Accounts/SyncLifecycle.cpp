#include "OrvaneDomain/Accounts/SyncLifecycle.h"

#include <algorithm>
#include <limits>

namespace orvane {

QString rawValue(SyncLifecycleMode mode) { return toString(mode); }

std::optional<SyncLifecycleMode> syncLifecycleModeFromRawValue(const QString &text)
{
    return fromString<SyncLifecycleMode>(text);
}

void SyncCoordinator::setWindowVisible(bool visible)
{
    isWindowVisible = visible;
    recalculateMode();
}

void SyncCoordinator::setAppActive(bool active)
{
    isAppActive = active;
    recalculateMode();
}

void SyncCoordinator::recalculateMode()
{
    if (isWindowVisible)
        mode = SyncLifecycleMode::windowOpen;
    else if (isAppActive)
        mode = SyncLifecycleMode::windowClosed;
    else
        mode = SyncLifecycleMode::menuBarOnly;
}

namespace {
qint64 minutesToSeconds(qint64 minutes)
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max() / 60;
    return std::min(minutes, largest) * 60;
}
} // namespace

SyncExecutionPlan SyncCoordinator::executionPlan(qint64 checkFrequencyMinutes) const
{
    const qint64 minutes = std::max<qint64>(1, checkFrequencyMinutes);
    switch (mode) {
    case SyncLifecycleMode::windowOpen:
        return {mode, double(minutesToSeconds(minutes)), SyncScope::fullAccounts(), true};
    case SyncLifecycleMode::windowClosed:
        return {mode, double(minutesToSeconds(std::max<qint64>(minutes, 10))), SyncScope::recentFolders(24), true};
    case SyncLifecycleMode::menuBarOnly:
        break;
    }
    return {mode, 900.0, SyncScope::recentFolders(24), true};
}

} // namespace orvane
