#pragma once

#include <QByteArray>

#include <optional>

namespace orvane {

// Widths of the main window's three panes in logical pixels. A collapsed
// sidebar keeps its last width for when it opens again but takes none.
struct PaneWidths {
    double sidebar = 0;
    double list = 0;
    double detail = 0;
    bool sidebarCollapsed = false;

    double total() const { return (sidebarCollapsed ? 0 : sidebar) + list + detail; }
    bool operator==(const PaneWidths &) const = default;
};

// How the three panes share the window. Every pane keeps its minimum; a
// change of the window's width goes to the reading pane first, then the
// list, the sidebar last; only the sidebar collapses. The window's minimum
// width is the sum of the minimums, so in practice it collapses only when
// its divider is dragged far enough.
namespace SplitPolicy {

inline constexpr double sidebarMinimum = 200;
inline constexpr double listMinimum = 300;
inline constexpr double detailMinimum = 400;
inline constexpr double windowMinimum = sidebarMinimum + listMinimum + detailMinimum;
// The settings key of the remembered divider positions.
inline constexpr const char *stateKey = "OrvMainSplit";

// The widths the panes start from, before any window: the first layout of
// a window `total` wide is these fitted to it.
PaneWidths defaults();
PaneWidths initial(double total);
// The panes fitted to a window now `total` wide.
PaneWidths fit(PaneWidths current, double total);
// The sidebar's divider dragged to `position`: below half the sidebar's
// minimum the sidebar collapses; otherwise the list beside it gives or takes
// the width, then the reading pane, each down to its minimum.
PaneWidths dragSidebarDivider(PaneWidths current, double position);
// The divider between list and reading pane dragged to `position` (from the
// window's leading edge).
PaneWidths dragListDivider(PaneWidths current, double position);

// The remembered form: compact JSON. None for anything unreadable.
QByteArray saveState(const PaneWidths &widths);
std::optional<PaneWidths> restoreState(const QByteArray &state);

} // namespace SplitPolicy

} // namespace orvane
