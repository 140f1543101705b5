#include "OrvaneUI/MainWindow/SplitLayout.h"

namespace orvane {

SplitLayout::SplitLayout(QObject *parent)
    : QObject(parent), m_widths(SplitPolicy::initial(SplitPolicy::windowMinimum)), m_preferred(SplitPolicy::defaults())
{
}

PaneWidths SplitLayout::fromPreferred(double total, bool sidebarCollapsed) const
{
    // The reading pane at its minimum: it gives first and takes the rest.
    return SplitPolicy::fit({m_preferred.sidebar, m_preferred.list, SplitPolicy::detailMinimum, sidebarCollapsed},
                            total);
}

void SplitLayout::setTotalWidth(double total)
{
    // Zero comes before the first layout; it says nothing of the window.
    if (total == m_total || total <= 0)
        return;
    m_total = total;
    bool collapsed = m_widths.sidebarCollapsed;
    // A sidebar that gave way to a narrow window comes back once it fits;
    // one the user closed stays closed.
    if (m_collapsedByWidth && total >= SplitPolicy::windowMinimum) {
        collapsed = false;
        m_collapsedByWidth = false;
    }
    const PaneWidths fitted = fromPreferred(total, collapsed);
    if (fitted.sidebarCollapsed && !collapsed)
        m_collapsedByWidth = true;
    apply(fitted);
}

void SplitLayout::setSidebarCollapsed(bool collapsed)
{
    m_collapsedByWidth = false;
    if (collapsed == m_widths.sidebarCollapsed)
        return;
    if (m_total <= 0) {
        PaneWidths widths = m_widths;
        widths.sidebarCollapsed = collapsed;
        apply(widths);
        return;
    }
    // Opened again at its old width, taken from the reading pane first.
    apply(fromPreferred(m_total, collapsed));
}

void SplitLayout::dragSidebarDivider(double position)
{
    m_collapsedByWidth = false;
    const PaneWidths dragged = SplitPolicy::dragSidebarDivider(m_widths, position);
    m_preferred = dragged;
    apply(dragged);
}

void SplitLayout::dragListDivider(double position)
{
    const PaneWidths dragged = SplitPolicy::dragListDivider(m_widths, position);
    m_preferred = dragged;
    apply(dragged);
}

QByteArray SplitLayout::saveState() const
{
    // What the user chose, not what a narrow window left of it.
    PaneWidths kept = m_widths;
    kept.sidebar = m_preferred.sidebar;
    kept.list = m_preferred.list;
    return SplitPolicy::saveState(kept);
}

bool SplitLayout::restoreState(const QByteArray &state)
{
    const std::optional<PaneWidths> widths = SplitPolicy::restoreState(state);
    if (!widths)
        return false;
    m_preferred = *widths;
    apply(m_total > 0 ? fromPreferred(m_total, widths->sidebarCollapsed) : *widths);
    return true;
}

void SplitLayout::apply(const PaneWidths &widths)
{
    if (widths == m_widths)
        return;
    m_widths = widths;
    Q_EMIT widthsChanged();
}

} // namespace orvane
