#pragma once

#include "OrvaneUI/Signatures/SignatureStore.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

// The freehand drawing: finished strokes in the order they were finished,
// and the stroke being drawn. The pen appends the drag's points and ends a
// stroke when the drag ends (a tap makes a stroke of one point, kept but
// too short to draw); the eraser removes every whole stroke that has a
// point closer than 14 points to the drag.
class SignatureDrawingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the signatures view model")
    // "pen" or "eraser".
    Q_PROPERTY(QString tool READ tool WRITE setTool NOTIFY toolChanged)
    Q_PROPERTY(int toolIndex READ toolIndex WRITE setToolIndex NOTIFY toolChanged)
    Q_PROPERTY(QStringList toolLabels READ toolLabels CONSTANT)
    Q_PROPERTY(int strokeCount READ strokeCount NOTIFY changed)

public:
    static constexpr double eraserRadius = 14.0;

    explicit SignatureDrawingModel(QObject *parent = nullptr) : QObject(parent) {}

    QString tool() const { return m_eraser ? QStringLiteral("eraser") : QStringLiteral("pen"); }
    void setTool(const QString &tool);
    int toolIndex() const { return m_eraser ? 1 : 0; }
    void setToolIndex(int index) { setTool(index == 1 ? QStringLiteral("eraser") : QStringLiteral("pen")); }
    static QStringList toolLabels() { return {QStringLiteral("Pen"), QStringLiteral("Eraser")}; }

    const QList<SignatureStroke> &strokes() const { return m_strokes; }
    const SignatureStroke &currentStroke() const { return m_current; }
    void setStrokes(QList<SignatureStroke> strokes);
    int strokeCount() const { return int(m_strokes.size()); }

    // One change of the drag, with the current tool.
    Q_INVOKABLE void dragTo(double x, double y);
    Q_INVOKABLE void appendPoint(double x, double y);
    Q_INVOKABLE void eraseAt(double x, double y);
    // The drag ended: the pen's stroke, when it has a point, is kept.
    Q_INVOKABLE void endStroke();

Q_SIGNALS:
    void toolChanged();
    // Strokes or the current stroke changed: the pad repaints.
    void changed();

private:
    QList<SignatureStroke> m_strokes;
    SignatureStroke m_current;
    bool m_eraser = false;
};

} // namespace orvane::ui
