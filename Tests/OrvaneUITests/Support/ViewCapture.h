#pragma once

#include "OrvaneUI/Support/ViewServices.h"

#include <QImage>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>

#include <memory>

class QQuickItem;

namespace orvane::test {

// One view shown in a window of its own for a screenshot check: the QML text
// is built against the build's Orvane.* modules, its root item fills the
// window, and grab() returns what the window shows (and keeps it as a PNG in
// ORVANE_SCREENSHOT_DIR so a person can look at it). The view's models take
// their services from `services`, as the program's take the composition's.
class ViewCapture {
public:
    ViewCapture(const QByteArray &qml, QSize size, const QVariantMap &initialProperties = {},
                ViewServices services = {});
    ~ViewCapture();

    // Empty when the QML did not load; errors() says why.
    QQuickItem *root() const { return m_root; }
    QString errors() const { return m_errors; }
    QQuickWindow &window() { return *m_window; }
    QQmlEngine &engine() { return m_engine; }

    // The first item below the root with this objectName (nullptr if none).
    QQuickItem *item(const QString &objectName) const;
    // The same anywhere in the window, popups' items included.
    QQuickItem *windowItem(const QString &objectName) const;
    // Every item below the root whose objectName starts with the prefix.
    QList<QQuickItem *> items(const QString &objectNamePrefix) const;

    // Renders a fresh frame and returns it; saved as <name>.png.
    QImage grab(const QString &name);

    // What a person sees: the item and its ancestors are visible and opaque
    // enough, it has a size, it lies inside the window, and the pixels under
    // it are not one flat colour (something is drawn there).
    static bool isShown(const QQuickItem *item, const QImage &frame, QString *why = nullptr);
    // isShown() for each named item, looked up in the whole window (popups
    // draw on its overlay, outside the root's tree); the first that is not
    // shown goes into `failure` with the reason.
    bool allShown(const QImage &frame, const QStringList &names, QString *failure);
    // The share (0..1) of pixels inside the item's rectangle within
    // `tolerance` (per channel) of `colour`.
    static double colourShare(const QQuickItem *item, const QImage &frame, const QColor &colour,
                              int tolerance = 12);
    // Whether the item is shown with words (or marks) in `colour`: at least
    // `minimumShare` of its pixels within a loose tolerance of it, as text
    // drawn in that colour gives. `why` says what was found otherwise.
    static bool drawsIn(const QQuickItem *item, const QImage &frame, const QColor &colour, double minimumShare,
                        QString *why = nullptr);
    // The share (0..1) of the item's pixels that are dark (lightness under
    // 0.3), whatever their hue: how much of it a dark theme has reached. A
    // control the style still draws light scores near 0.
    static double darkShare(const QQuickItem *item, const QImage &frame);
    // Whether the item reads as a dark theme draws it: at least 60% dark
    // ground, with light strokes (ten pixels at least) of its words or marks.
    static bool readsDark(const QQuickItem *item, const QImage &frame, QString *why = nullptr);

private:
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem *m_root = nullptr;
    QString m_errors;
};

} // namespace orvane::test
