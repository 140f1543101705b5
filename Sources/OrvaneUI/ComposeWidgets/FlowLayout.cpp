#include "OrvaneUI/ComposeWidgets/FlowLayout.h"

#include <limits>

namespace orvane::ui {

FlowLayout::FlowLayout(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, false);
}

void FlowLayout::setSpacing(qreal spacing)
{
    if (qFuzzyCompare(m_spacing, spacing))
        return;
    m_spacing = spacing;
    emit spacingChanged();
    polish();
}

FlowLayout::Placement FlowLayout::arrange(const QList<QSizeF> &idealSizes, std::optional<qreal> width, qreal spacing)
{
    const qreal available = width.value_or(std::numeric_limits<qreal>::infinity());
    Placement placement;
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    qreal widest = 0;
    for (const QSizeF &size : idealSizes) {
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

QList<QQuickItem *> FlowLayout::placedChildren() const
{
    QList<QQuickItem *> children;
    for (QQuickItem *child : childItems())
        if (child->isVisible() && !child->inherits("QQuickRepeater"))
            children.append(child);
    return children;
}

void FlowLayout::updatePolish()
{
    const QList<QQuickItem *> children = placedChildren();
    QList<QSizeF> sizes;
    for (QQuickItem *child : children)
        sizes.append(QSizeF(child->implicitWidth() > 0 ? child->implicitWidth() : child->width(),
                            child->implicitHeight() > 0 ? child->implicitHeight() : child->height()));
    const Placement placement = arrange(sizes, widthValid() ? std::optional<qreal>(width()) : std::nullopt, m_spacing);
    for (qsizetype i = 0; i < children.size(); ++i) {
        children[i]->setPosition(placement.positions[i]);
        children[i]->setSize(sizes[i]);
    }
    setImplicitSize(placement.size.width(), placement.size.height());
}

void FlowLayout::itemChange(ItemChange change, const ItemChangeData &data)
{
    if (change == ItemChildAddedChange && data.item) {
        QQuickItem *child = data.item;
        connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
        connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
        connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
        polish();
    } else if (change == ItemChildRemovedChange && data.item) {
        disconnect(data.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, data);
}

void FlowLayout::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width())
        polish();
}

} // namespace orvane::ui
