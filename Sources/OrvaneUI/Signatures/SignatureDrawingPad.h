#pragma once

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

class SignatureDrawingModel;

// Draws the drawing's strokes of two or more points as 2-point lines; the
// input (a drag handler) lives in QML and feeds the model.
class SignatureDrawingPad : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(orvane::ui::SignatureDrawingModel *drawing READ drawing WRITE setDrawing NOTIFY drawingChanged)
    Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY strokeColorChanged)

public:
    explicit SignatureDrawingPad(QQuickItem *parent = nullptr);

    SignatureDrawingModel *drawing() const { return m_drawing; }
    void setDrawing(SignatureDrawingModel *drawing);
    QColor strokeColor() const { return m_color; }
    void setStrokeColor(const QColor &color);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void drawingChanged();
    void strokeColorChanged();

private:
    QPointer<SignatureDrawingModel> m_drawing;
    QMetaObject::Connection m_connection;
    QColor m_color = Qt::black;
};

} // namespace orvane::ui
