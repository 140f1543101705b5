#pragma once

#include "OrvaneUI/MainWindow/SplitPolicy.h"

#include <QByteArray>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvane {

// The main window's pane widths for its view: the split policy applied to
// the width the view reports and to its divider drags. A narrower window
// takes width from the panes only for as long as it is narrow: the widths
// follow from the window's width and the user's own choices, not from the
// sizes the window passed through. The view lays the
// panes out from these widths and nothing else, so no pane is ever cut off.
class SplitLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double totalWidth READ totalWidth WRITE setTotalWidth NOTIFY widthsChanged)
    Q_PROPERTY(double sidebarWidth READ sidebarWidth NOTIFY widthsChanged)
    Q_PROPERTY(double listWidth READ listWidth NOTIFY widthsChanged)
    Q_PROPERTY(double detailWidth READ detailWidth NOTIFY widthsChanged)
    // Collapsed by a drag, by the window being too narrow, or hidden by the
    // user; it keeps its width for when it opens again.
    Q_PROPERTY(bool sidebarCollapsed READ sidebarCollapsed WRITE setSidebarCollapsed NOTIFY widthsChanged)

public:
    explicit SplitLayout(QObject *parent = nullptr);

    double totalWidth() const { return m_total; }
    void setTotalWidth(double total);
    double sidebarWidth() const { return m_widths.sidebarCollapsed ? 0 : m_widths.sidebar; }
    double listWidth() const { return m_widths.list; }
    double detailWidth() const { return m_widths.detail; }
    bool sidebarCollapsed() const { return m_widths.sidebarCollapsed; }
    void setSidebarCollapsed(bool collapsed);
    const PaneWidths &widths() const { return m_widths; }

    // A divider dragged to `position`, from the leading edge of the panes.
    Q_INVOKABLE void dragSidebarDivider(double position);
    Q_INVOKABLE void dragListDivider(double position);

    Q_INVOKABLE QByteArray saveState() const;
    // False, changing nothing, for a state it cannot read.
    Q_INVOKABLE bool restoreState(const QByteArray &state);

Q_SIGNALS:
    void widthsChanged();

private:
    void apply(const PaneWidths &widths);
    // The user's widths (the first layout's, a drag's, a remembered one's)
    // fitted to `total`: a window that narrows and widens again gives the
    // sidebar and the list back what they had, whatever it went through.
    PaneWidths fromPreferred(double total, bool sidebarCollapsed) const;

    double m_total = 0;
    PaneWidths m_widths;
    // The sidebar and list widths the user last chose (the defaults until
    // then); the reading pane takes whatever the window has beyond them.
    PaneWidths m_preferred;
    bool m_collapsedByWidth = false;
};

} // namespace orvane
