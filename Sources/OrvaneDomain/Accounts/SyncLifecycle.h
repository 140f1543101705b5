#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QString>

#include <optional>

namespace orvane {

// How visible the desktop program is; the account manager's periodic sync
// follows it. The agent never reports, so it stays windowOpen.
enum class SyncLifecycleMode { windowOpen, windowClosed, menuBarOnly };

template<>
struct EnumText<SyncLifecycleMode> {
    static constexpr std::pair<SyncLifecycleMode, std::string_view> cases[] = {
        {SyncLifecycleMode::windowOpen, "windowOpen"},
        {SyncLifecycleMode::windowClosed, "windowClosed"},
        {SyncLifecycleMode::menuBarOnly, "menuBarOnly"},
    };
};

inline size_t qHash(SyncLifecycleMode value, size_t seed = 0) noexcept { return enumHash(value, seed); }

QString rawValue(SyncLifecycleMode mode);
// Exact, case-sensitive match of a raw value; anything else gives none.
std::optional<SyncLifecycleMode> syncLifecycleModeFromRawValue(const QString &text);

// How much one scheduled cycle covers.
struct SyncScope {
    enum class Kind { recentFolders, fullAccounts };
    Kind kind = Kind::fullAccounts;
    // recentFolders only: the look-back in hours.
    int hours = 0;

    static SyncScope recentFolders(int hours) { return {Kind::recentFolders, hours}; }
    static SyncScope fullAccounts() { return {Kind::fullAccounts, 0}; }

    bool operator==(const SyncScope &other) const
    {
        return kind == other.kind && (kind != Kind::recentFolders || hours == other.hours);
    }
};

struct SyncExecutionPlan {
    SyncLifecycleMode mode = SyncLifecycleMode::windowOpen;
    double intervalSeconds = 0;
    SyncScope scope = SyncScope::fullAccounts();
    bool shouldReconnectDisconnectedAccounts = true;

    bool operator==(const SyncExecutionPlan &) const = default;
};

// The window and activity flags the desktop program reports, and the mode
// they give. A plain value: the manager keeps one and compares modes itself.
struct SyncCoordinator {
    SyncLifecycleMode mode = SyncLifecycleMode::windowOpen;
    bool isWindowVisible = true;
    bool isAppActive = true;

    // Each setter stores its flag, then derives the mode from both flags.
    void setWindowVisible(bool visible);
    void setAppActive(bool active);

    // The plan of the stored mode for a check frequency in minutes; zero and
    // negative frequencies count as one minute. A frequency whose interval
    // would not fit 64-bit seconds is clamped to the largest that does.
    SyncExecutionPlan executionPlan(qint64 checkFrequencyMinutes) const;

    bool operator==(const SyncCoordinator &) const = default;

private:
    void recalculateMode();
};

} // namespace orvane
