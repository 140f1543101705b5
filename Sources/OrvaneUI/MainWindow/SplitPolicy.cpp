/*
 * Divides a window's width between sidebar, list and reading pane, with functions that hold no
 * state: each works on the widths it is given and answers new ones or their stored form. fit()
 * carries the rules for gaining and losing width; the first layout goes through it, and so does a
 * sidebar drag that widens the pane. The two divider drags otherwise move width between panes and
 * leave the total as it was.
 */
#include "OrvaneUI/MainWindow/SplitPolicy.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace orvane::SplitPolicy {

using namespace Qt::StringLiterals;

namespace {

// Takes up to `amount` from `width` without going below `minimum`; answers
// what is left to take.
double shrink(double &width, double minimum, double amount)
{
    // `amount` must not be negative, since std::clamp needs its bounds in order. A width already
    // below `minimum` gives nothing.
    const double taken = std::clamp(width - minimum, 0.0, amount);
    width -= taken;
    return amount - taken;
}

} // namespace

PaneWidths defaults()
{
    return {sidebarMinimum + 40, listMinimum + 80, detailMinimum, false};
}

PaneWidths initial(double total)
{
    return fit(defaults(), total);
}

// The defaults 240/380/400 fitted to 800 are 220 too wide: the reading pane has nothing to spare,
// the list gives 80 and the sidebar 40. The last 100 collapses the sidebar, and the reading pane
// becomes 800 - 300 = 500.
PaneWidths fit(PaneWidths current, double total)
{
    current.sidebar = std::max(current.sidebar, sidebarMinimum);
    current.list = std::max(current.list, listMinimum);
    current.detail = std::max(current.detail, detailMinimum);
    const double delta = total - current.total();
    if (delta >= 0) {
        current.detail += delta;
        return current;
    }
    double excess = -delta;
    excess = shrink(current.detail, detailMinimum, excess);
    excess = shrink(current.list, listMinimum, excess);
    // A collapsed sidebar counts as 0 in total(), so shrinking it would free no room and only lose
    // its remembered width.
    if (!current.sidebarCollapsed)
        excess = shrink(current.sidebar, sidebarMinimum, excess);
    if (excess > 0 && !current.sidebarCollapsed) {
        // Too narrow for all three: the sidebar gives way, the others keep
        // their minimums and the reading pane takes what the sidebar left.
        current.sidebarCollapsed = true;
        current.detail = std::max(detailMinimum, total - current.list);
    }
    return current;
}

PaneWidths dragSidebarDivider(PaneWidths current, double position)
{
    const double total = current.total();
    if (position < sidebarMinimum / 2) {
        if (!current.sidebarCollapsed) {
            current.sidebarCollapsed = true;
            // The reading pane takes the freed width, so the total stays the same.
            current.detail += current.sidebar;
        }
        return current;
    }
    const double wanted = std::max(position, sidebarMinimum);
    const double before = current.sidebarCollapsed ? 0 : current.sidebar;
    current.sidebarCollapsed = false;
    double grow = wanted - before;
    if (grow < 0) {
        current.sidebar = wanted;
        current.list -= grow;
        return current;
    }
    double rest = shrink(current.list, listMinimum, grow);
    rest = shrink(current.detail, detailMinimum, rest);
    // Only what the neighbours gave up is added. From 240/380/400, a drag to 400 asks for 160,
    // gets 80 from the list, and ends at 320.
    current.sidebar = before + grow - rest;
    current.sidebar = std::max(current.sidebar, sidebarMinimum);
    // Reopening a sidebar the neighbours cannot make room for leaves the sum above `total`; fit()
    // then collapses it again.
    return fit(current, total);
}

PaneWidths dragListDivider(PaneWidths current, double position)
{
    const double start = current.sidebarCollapsed ? 0 : current.sidebar;
    const double combined = current.list + current.detail;
    // The inner max keeps the clamp's bounds in order when both panes together have less than
    // their two minimums.
    current.list = std::clamp(position - start, listMinimum, std::max(listMinimum, combined - detailMinimum));
    current.detail = combined - current.list;
    return current;
}

QByteArray saveState(const PaneWidths &widths)
{
    const QJsonObject object{{u"sidebar"_s, widths.sidebar},
                             {u"list"_s, widths.list},
                             {u"detail"_s, widths.detail},
                             {u"sidebarCollapsed"_s, widths.sidebarCollapsed}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<PaneWidths> restoreState(const QByteArray &state)
{
    const QJsonDocument document = QJsonDocument::fromJson(state);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    PaneWidths widths;
    // A missing or non-numeric width reads as -1, which the check below refuses. Minimums are not
    // applied here; fit() raises smaller widths.
    widths.sidebar = object.value(u"sidebar"_s).toDouble(-1);
    widths.list = object.value(u"list"_s).toDouble(-1);
    widths.detail = object.value(u"detail"_s).toDouble(-1);
    widths.sidebarCollapsed = object.value(u"sidebarCollapsed"_s).toBool(false);
    for (double width : {widths.sidebar, widths.list, widths.detail}) {
        if (!std::isfinite(width) || width < 0)
            return std::nullopt;
    }
    return widths;
}

} // namespace orvane::SplitPolicy
