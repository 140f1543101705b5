#include "OrvaneUI/MainWindow/SplitLayout.h"

namespace orvane {

SplitLayout::SplitLayout(QObject *parent)
    : QObject(parent), m_widths(SplitPolicy::initial(SplitPolicy::windowMinimum))
{
}

void SplitLayout::setTotalWidth(double total)
{
    // Zero comes before the first layout; it says nothing of the window.
    if (total == m_total || total <= 0)
        return;
    m_total = total;
    PaneWidths widths = m_widths;
    // The first width the window reports places the panes afresh, unless a
    // remembered layout came first.
    if (!m_placed) {
        widths = SplitPolicy::initial(total);
        widths.sidebarCollapsed = m_widths.sidebarCollapsed;
        m_placed = true;
    }
    // A sidebar that gave way to a narrow window comes back once it fits;
    // one the user closed stays closed.
    if (m_collapsedByWidth && total >= SplitPolicy::windowMinimum) {
        widths.sidebarCollapsed = false;
        m_collapsedByWidth = false;
    }
    const PaneWidths fitted = SplitPolicy::fit(widths, total);
    if (fitted.sidebarCollapsed && !widths.sidebarCollapsed)
        m_collapsedByWidth = true;
    apply(fitted);
}

void SplitLayout::setSidebarCollapsed(bool collapsed)
{
    m_collapsedByWidth = false;
    if (collapsed == m_widths.sidebarCollapsed)
        return;
    if (!collapsed) {
        // Opened again at its old width, taken from the panes beside it.
        apply(SplitPolicy::dragSidebarDivider(m_widths, m_widths.sidebar));
        return;
    }
    PaneWidths widths = m_widths;
    widths.sidebarCollapsed = true;
    apply(SplitPolicy::fit(widths, m_total));
}

void SplitLayout::dragSidebarDivider(double position)
{
    m_collapsedByWidth = false;
    apply(SplitPolicy::dragSidebarDivider(m_widths, position));
}

void SplitLayout::dragListDivider(double position)
{
    apply(SplitPolicy::dragListDivider(m_widths, position));
}

QByteArray SplitLayout::saveState() const
{
    return SplitPolicy::saveState(m_widths);
}

bool SplitLayout::restoreState(const QByteArray &state)
{
    const std::optional<PaneWidths> widths = SplitPolicy::restoreState(state);
    if (!widths)
        return false;
    m_placed = true;
    apply(m_total > 0 ? SplitPolicy::fit(*widths, m_total) : *widths);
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
