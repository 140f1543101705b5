/*
 * Places the boxes in one pass, keeping the next free x, the top and the tallest height of the
 * current row.
 */
#include "OrvaneUI/ComposeWidgets/FlowLayout.h"

#include <algorithm>
#include <limits>

namespace orvane::ui {

FlowLayout::Placement FlowLayout::arrange(const QList<QSizeF> &idealSizes, std::optional<qreal> width, qreal spacing)
{
    const qreal available = width.value_or(std::numeric_limits<qreal>::infinity());
    Placement placement;
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    qreal widest = 0;
    for (const QSizeF &size : idealSizes) {
        // With width 100 and spacing 4, boxes 60 and 50 wide split, since 64 + 50 > 100. The x > 0
        // test keeps a too wide first box from leaving an empty row above it.
        if (x > 0 && x + size.width() > available) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        placement.positions.append(QPointF(x, y));
        rowHeight = std::max(rowHeight, size.height());
        widest = std::max(widest, x + size.width());
        x += size.width() + spacing;
    }
    placement.size = QSizeF(width.value_or(widest), idealSizes.isEmpty() ? 0 : y + rowHeight);
    return placement;
}

} // namespace orvane::ui
