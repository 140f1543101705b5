#pragma once

#include <QList>
#include <QPointF>
#include <QSizeF>

#include <optional>

namespace orvane::ui {

// The rule an address line lays its chips out by: children left to right at
// their ideal sizes, wrapped into rows, top-aligned, `spacing` apart in a row
// and between rows. A child wider than the width starts a row of its own and
// is not shrunk; without a width everything stays on one row. ChipRows puts
// the rule to the line's tokens and makes items only for the rows in view.
struct FlowLayout {
    struct Placement {
        QList<QPointF> positions;
        QSizeF size;
    };

    // The positions of children of these ideal sizes in `width` (none:
    // unbounded), and the size reported: the width (or the widest row when
    // unbounded) by the bottom of the last row.
    static Placement arrange(const QList<QSizeF> &idealSizes, std::optional<qreal> width, qreal spacing);
};

} // namespace orvane::ui
