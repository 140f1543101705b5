/*
 * Builds a QML view from source text in a real window, grabs the window as an image and judges
 * from the pixels whether items can be seen and read. The constructor must succeed before items
 * can be found; after a failed load the root stays null, the lookups under it find nothing and the
 * error text is kept. The checks take an item and a frame separately, so the frame has to be
 * grabbed after the last change to the view: the item's present geometry is laid over the pixels
 * of that earlier moment.
 */
#include "ViewCapture.h"

#include "OrvaneUI/Support/QmlImportPaths.h"

#include <QDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QSet>
#include <QTest>

namespace orvane::test {

namespace {

// Walks depth first and adds a parent before its children, so the first hit is the outermost along
// its branch. The starting item is never tested itself, only what lies below it. A web view can
// still be found by name, since its parent's loop tests it; only its children are skipped.
void collect(QQuickItem *item, const QString &prefix, bool exact, QList<QQuickItem *> &found)
{
    // A web view's own children come from Chromium's side of WebEngine,
    // built without type information: calling into them is undefined
    // behaviour (UBSan stops the suite), and none of them carries our names.
    if (item->inherits("QQuickWebEngineView"))
        return;
    for (QQuickItem *child : item->childItems()) {
        const QString name = child->objectName();
        if (exact ? name == prefix : name.startsWith(prefix))
            found.append(child);
        collect(child, prefix, exact, found);
    }
}

// Item geometry is in logical units and the frame in device pixels: at a ratio of 2, an item at x
// 10 starts at pixel 20. Clipping to the frame keeps later pixel reads in bounds and gives an
// empty rectangle for an item wholly outside.
QRect rectInWindow(const QQuickItem *item, const QImage &frame)
{
    const QRectF mapped = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const qreal ratio = frame.devicePixelRatio();
    const QRect scaled(QPointF(mapped.topLeft() * ratio).toPoint(), QPointF(mapped.bottomRight() * ratio).toPoint());
    return scaled.intersected(frame.rect());
}

} // namespace

ViewCapture::ViewCapture(const QByteArray &qml, QSize size, const QVariantMap &initialProperties,
                         ViewServices services)
    : m_window(std::make_unique<QQuickWindow>())
{
    // Import paths and services go into the engine before the source is compiled, because its
    // imports and bindings may already need them.
    orvane::ui::addQmlImportPaths(m_engine);
    ViewServices::install(m_engine, std::move(services));
    QQmlComponent component(&m_engine);
    component.setData(qml, QUrl(QStringLiteral("file:///capture/View.qml")));
    QObject *object = component.isReady() ? component.createWithInitialProperties(initialProperties) : nullptr;
    m_root = qobject_cast<QQuickItem *>(object);
    if (!m_root) {
        m_errors = component.errorString();
        delete object;
        return;
    }
    m_window->setColor(Qt::white);
    // The parent item makes the root appear in the window's scene; the QObject parent makes the
    // window delete it. Neither call does the other's work.
    m_root->setParentItem(m_window->contentItem());
    m_root->setParent(m_window.get());
    m_window->resize(size);
    m_root->setSize(size);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        m_errors = QStringLiteral("the window was never exposed");
}

ViewCapture::~ViewCapture() = default;

QQuickItem *ViewCapture::item(const QString &objectName) const
{
    QList<QQuickItem *> found;
    if (m_root)
        collect(m_root, objectName, true, found);
    return found.value(0);
}

// Searches from the window's content item, so unlike item() it can find the root itself and
// anything placed beside it, such as a popup in an overlay.
QQuickItem *ViewCapture::windowItem(const QString &objectName) const
{
    QList<QQuickItem *> found;
    collect(m_window->contentItem(), objectName, true, found);
    return found.value(0);
}

// Stops at the first name that fails and judges only the first item of that name. The failure
// pointer is written without a null test, so callers must pass one; it stays untouched on success.
bool ViewCapture::allShown(const QImage &frame, const QStringList &names, QString *failure)
{
    for (const QString &name : names) {
        QList<QQuickItem *> found;
        collect(m_window->contentItem(), name, true, found);
        QString why;
        if (found.isEmpty() || !isShown(found.first(), frame, &why)) {
            *failure = name + QStringLiteral(": ") + (found.isEmpty() ? QStringLiteral("no such item") : why);
            return false;
        }
    }
    return true;
}

// Matches by prefix, so an empty prefix returns every descendant the walk reaches.
QList<QQuickItem *> ViewCapture::items(const QString &objectNamePrefix) const
{
    QList<QQuickItem *> found;
    if (m_root)
        collect(m_root, objectNamePrefix, false, found);
    return found;
}

QImage ViewCapture::grab(const QString &name)
{
    // Polish and layout run before the grab renders, so the frame is current.
    QImage frame = m_window->grabWindow();
    const QString folder = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
    if (!folder.isEmpty() && QDir().mkpath(folder))
        frame.save(QDir(folder).filePath(name + QStringLiteral(".png")));
    return frame;
}

bool ViewCapture::isShown(const QQuickItem *item, const QImage &frame, QString *why)
{
    auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (!item)
        return fail(QStringLiteral("no such item"));
    // isVisible already accounts for hidden ancestors, but opacity does not, which is why the walk
    // goes up to the top. Opacities are tested one by one, not multiplied: 0.5 inside 0.5 passes.
    for (const QQuickItem *up = item; up; up = up->parentItem()) {
        if (!up->isVisible() || up->opacity() < 0.1)
            return fail(QStringLiteral("%1 is hidden").arg(up->objectName()));
    }
    if (item->width() < 1 || item->height() < 1)
        return fail(QStringLiteral("%1 has no size").arg(item->objectName()));
    const QRect area = rectInWindow(item, frame);
    if (area.isEmpty())
        return fail(QStringLiteral("%1 lies outside the window").arg(item->objectName()));
    // Two different pixel values are enough, and the scan stops at the second. A plain filled
    // rectangle therefore counts as not shown, even when it is fully visible.
    QSet<QRgb> colours;
    for (int y = area.top(); y <= area.bottom() && colours.size() < 2; ++y)
        for (int x = area.left(); x <= area.right() && colours.size() < 2; ++x)
            colours.insert(frame.pixel(x, y));
    if (colours.size() < 2)
        return fail(QStringLiteral("%1 shows one flat colour").arg(item->objectName()));
    return true;
}

// The tolerance applies to each channel separately and includes its ends: with 48, a channel of
// 100 accepts 52 to 148. Alpha is ignored, and the item must not be null.
double ViewCapture::colourShare(const QQuickItem *item, const QImage &frame, const QColor &colour, int tolerance)
{
    const QRect area = rectInWindow(item, frame);
    if (area.isEmpty())
        return 0;
    qint64 matching = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = frame.pixelColor(x, y);
            if (qAbs(pixel.red() - colour.red()) <= tolerance && qAbs(pixel.green() - colour.green()) <= tolerance
                && qAbs(pixel.blue() - colour.blue()) <= tolerance)
                ++matching;
        }
    }
    return double(matching) / (qint64(area.width()) * area.height());
}

// Dark means an HSL lightness, the mean of the largest and smallest channel, below 0.3. Grey 64 of
// 255 is about 0.25 and counts; pure blue is 0.5 and does not. A null item gives 0.
double ViewCapture::darkShare(const QQuickItem *item, const QImage &frame)
{
    const QRect area = item ? rectInWindow(item, frame) : QRect();
    if (area.isEmpty())
        return 0;
    qint64 dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (frame.pixelColor(x, y).lightnessF() < 0.3)
                ++dark;
        }
    }
    return double(dark) / (qint64(area.width()) * area.height());
}

bool ViewCapture::drawsIn(const QQuickItem *item, const QImage &frame, const QColor &colour, double minimumShare,
                          QString *why)
{
    if (!item) {
        if (why)
            *why = QStringLiteral("there is no such item");
        return false;
    }
    if (!isShown(item, frame, why))
        return false;
    // Anti-aliased text reaches its colour only in its strokes' middles.
    const double share = colourShare(item, frame, colour, 48);
    if (share >= minimumShare)
        return true;
    if (why)
        *why = QStringLiteral("%1 covers %2 of it").arg(colour.name()).arg(share);
    return false;
}

bool ViewCapture::readsDark(const QQuickItem *item, const QImage &frame, QString *why)
{
    if (!isShown(item, frame, why))
        return false;
    const double ground = darkShare(item, frame);
    if (ground < 0.6) {
        if (why)
            *why = QStringLiteral("only %1 of it is dark").arg(ground);
        return false;
    }
    // A short word in a wide field, or one thin glyph, covers little of it:
    // light pixels counted, not a share.
    const QRect area = rectInWindow(item, frame);
    // Pixels with a lightness from 0.3 to 0.5 count neither as ground nor as text. Of 1000 pixels,
    // 600 dark and 10 light pass, while 991 dark and 9 light fail for want of text.
    int light = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (frame.pixelColor(x, y).lightnessF() > 0.5)
                ++light;
        }
    }
    if (light >= 10)
        return true;
    if (why)
        *why = QStringLiteral("only %1 of its pixels are light").arg(light);
    return false;
}

} // namespace orvane::test
