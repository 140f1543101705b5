/*
 * Turns drag positions into signature strokes or erases finished ones, depending on the tool.
 * Points gather in m_current until endStroke moves them to m_strokes, and the changed signal lets
 * an attached pad repaint along the way.
 */
#include "OrvaneUI/Signatures/SignatureDrawingModel.h"

#include <QLineF>

namespace orvane::ui {

void SignatureDrawingModel::setTool(const QString &tool)
{
    // Any text other than "eraser" selects the pen.
    const bool eraser = tool == QLatin1String("eraser");
    if (eraser == m_eraser)
        return;
    m_eraser = eraser;
    Q_EMIT toolChanged();
}

void SignatureDrawingModel::setStrokes(QList<SignatureStroke> strokes)
{
    m_strokes = std::move(strokes);
    m_current.clear();
    Q_EMIT changed();
}

void SignatureDrawingModel::dragTo(double x, double y)
{
    if (m_eraser)
        eraseAt(x, y);
    else
        appendPoint(x, y);
}

void SignatureDrawingModel::appendPoint(double x, double y)
{
    m_current.append(QPointF(x, y));
    Q_EMIT changed();
}

void SignatureDrawingModel::eraseAt(double x, double y)
{
    const QPointF at(x, y);
    // Distance is measured to the recorded points, not to the lines between them: for a stroke of
    // (0,0) and (100,0), erasing at (10,0) removes it, at (50,0) nothing.
    const qsizetype removed = m_strokes.removeIf([at](const SignatureStroke &stroke) {
        return std::any_of(stroke.begin(), stroke.end(),
                           [at](const QPointF &point) { return QLineF(point, at).length() < eraserRadius; });
    });
    if (removed > 0)
        Q_EMIT changed();
}

void SignatureDrawingModel::endStroke()
{
    if (!m_eraser && !m_current.isEmpty())
        m_strokes.append(m_current);
    m_current.clear();
    Q_EMIT changed();
}

} // namespace orvane::ui
