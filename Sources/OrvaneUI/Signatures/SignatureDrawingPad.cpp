/*
 * Paints the strokes of an attached drawing model and schedules a repaint whenever that model
 * reports a change. The model is held weakly, so paint and setDrawing both cope with having none.
 */
#include "OrvaneUI/Signatures/SignatureDrawingPad.h"

#include "OrvaneUI/Signatures/SignatureDrawingModel.h"

#include <QPainter>
#include <QPainterPath>

namespace orvane::ui {

SignatureDrawingPad::SignatureDrawingPad(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setOpaquePainting(false);
    setAntialiasing(true);
}

void SignatureDrawingPad::setDrawing(SignatureDrawingModel *drawing)
{
    if (m_drawing == drawing)
        return;
    // Without this, a replaced drawing would go on triggering repaints here. On the first call the
    // connection is still empty and disconnecting it does nothing.
    disconnect(m_connection);
    m_drawing = drawing;
    if (drawing)
        m_connection = connect(drawing, &SignatureDrawingModel::changed, this, [this] { update(); });
    update();
    Q_EMIT drawingChanged();
}

void SignatureDrawingPad::setStrokeColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
    Q_EMIT strokeColorChanged();
}

void SignatureDrawingPad::paint(QPainter *painter)
{
    // The QPointer becomes null when the model is destroyed, and the pad then paints nothing.
    if (!m_drawing)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(m_color, 2));
    auto draw = [painter](const SignatureStroke &stroke) {
        if (stroke.size() < 2)
            return;
        QPainterPath path(stroke.first());
        for (qsizetype i = 1; i < stroke.size(); ++i)
            path.lineTo(stroke.at(i));
        painter->drawPath(path);
    };
    for (const SignatureStroke &stroke : m_drawing->strokes())
        draw(stroke);
    // The unfinished stroke is drawn last, above the finished ones.
    draw(m_drawing->currentStroke());
}

} // namespace orvane::ui
