#pragma once

#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QSizeF>
#include <QtQmlIntegration/qqmlintegration.h>

#include <optional>

namespace orvane::ui {

// Places its children left to right at their implicit sizes and wraps them
// into rows, top-aligned, `spacing` apart in a row and between rows. A child
// wider than the width starts a row of its own and is not shrunk. Without a
// width of its own (none set, none from anchors or a layout) everything stays
// on one row. Invisible children and repeaters take no place.
class FlowLayout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    struct Placement {
        QList<QPointF> positions;
        QSizeF size;
    };

    explicit FlowLayout(QQuickItem *parent = nullptr);

    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);

    // The positions of children of these ideal sizes in `width` (none:
    // unbounded), and the size reported: the width (or the widest row when
    // unbounded) by the bottom of the last row.
    static Placement arrange(const QList<QSizeF> &idealSizes, std::optional<qreal> width, qreal spacing);

signals:
    void spacingChanged();

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QList<QQuickItem *> placedChildren() const;

    qreal m_spacing = 4;
};

} // namespace orvane::ui
