/*
 * Shows a tray icon with the unread count and a menu to open or quit the program. activate()
 * builds menu and icon when the setting allows it, updateBadge() redraws the icon, and
 * deactivate() takes both down, also when the application is about to quit. m_statusItem is set
 * just while the item exists, and these three methods test it before they use it. All of this
 * belongs on the main thread, as Qt's widgets do.
 */
#include "PlatformDesktop/StatusItem/MenuBarAgent.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/StoredTruthValue.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWindow>

namespace orvane {

ORVANE_LOG_CATEGORY(lcMenuBarAgent, "MenuBarAgent")

namespace {
const QString &settingKey()
{
    static const QString value = QStringLiteral("general.showMenuBarAgent");
    return value;
}

bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
} // namespace

MenuBarAgent::MenuBarAgent()
{
    if (!onMainThread())
        qCCritical(lcMenuBarAgent) << "MenuBarAgent created off the main thread";
    // The tray icon and its menu are widgets: they must go before the
    // application object does.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MenuBarAgent::deactivate);
}

MenuBarAgent::~MenuBarAgent() = default;

bool MenuBarAgent::isEnabled()
{
    // Nothing stored differs from a stored false: only the first takes the default.
    const std::optional<QVariant> stored = UserDefaults::standard().object(settingKey());
    if (!stored)
        return defaultShowMenuBarAgent;
    return storedTruthValue(*stored);
}

// 0 gives no title, 99 gives "99" and 100 gives "99+", the only title longer than two characters.
QString MenuBarAgent::badgeTitle(qint64 count)
{
    if (count <= 0)
        return {};
    if (count >= 100)
        return QStringLiteral("99+");
    return QString::number(count);
}

void MenuBarAgent::activate(qint64 unreadCount)
{
    if (!isEnabled())
        return;
    // A second call makes no second icon; it only brings the count up to date.
    if (m_statusItem) {
        updateBadge(unreadCount);
        return;
    }
    // QMenu is a widget, which a plain QGuiApplication cannot carry.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qCWarning(lcMenuBarAgent) << "The status item needs a QApplication; not shown";
        return;
    }

    auto menu = std::make_unique<QMenu>();
    QAction *open = menu->addAction(QStringLiteral("Open ") + AppConstants::appName());
    connect(open, &QAction::triggered, this, &MenuBarAgent::openApp);
    menu->addSeparator();
    QAction *quit = menu->addAction(QStringLiteral("Quit ") + AppConstants::appName());
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &MenuBarAgent::quitApp);

    auto item = std::make_unique<QSystemTrayIcon>();
    // The tray icon does not take ownership of the menu, so m_menu keeps it alive; moving the
    // pointer leaves the menu's address as it was.
    item->setContextMenu(menu.get());
    m_menu = std::move(menu);
    m_statusItem = std::move(item);
    // setTitle() uses m_statusItem, so it comes after the assignment, and before show() so that
    // the item appears with its icon.
    setTitle(badgeTitle(unreadCount));
    m_statusItem->show();
    qCInfo(lcMenuBarAgent).noquote() << QStringLiteral("MenuBarAgent activated (unread=%1)").arg(unreadCount);
}

void MenuBarAgent::updateBadge(qint64 count)
{
    if (!m_statusItem)
        return;
    setTitle(badgeTitle(count));
}

void MenuBarAgent::deactivate()
{
    if (!m_statusItem)
        return;
    m_statusItem->hide();
    // The icon goes before the menu it points to.
    m_statusItem.reset();
    m_menu.reset();
    m_title.clear();
    qCInfo(lcMenuBarAgent) << "MenuBarAgent deactivated";
}

// m_statusItem must be set; both callers see to that.
void MenuBarAgent::setTitle(const QString &title)
{
    m_title = title;
    m_statusItem->setIcon(iconWithTitle(title));
    m_statusItem->setToolTip(title.isEmpty() ? AppConstants::appName()
                                             : AppConstants::appName() + QStringLiteral(" (") + title + u')');
}

QIcon MenuBarAgent::iconWithTitle(const QString &title)
{
    // Drawn rather than taken from the icon theme, so the envelope and the
    // count look the same on every desktop.
    constexpr int size = 64;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF envelope(4, 14, 56, 38);
    painter.setPen(QPen(QColor(AppConstants::Colors::navyHex()), 4));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(envelope, 4, 4);
    QPainterPath flap;
    flap.moveTo(envelope.topLeft() + QPointF(3, 3));
    flap.lineTo(envelope.center().x(), envelope.center().y() + 2);
    flap.lineTo(envelope.topRight() + QPointF(-3, 3));
    // Without a brush the flap is a line from (7, 17) down to (32, 35) and up to (57, 17), not a
    // filled triangle.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(flap);

    if (!title.isEmpty()) {
        // Both badge widths end at the right edge, 28 + 36 and 14 + 50 being 64. The corner radius
        // of 18 is half the height, so the narrow badge is a circle.
        const QRectF badge(title.size() > 2 ? 14 : 28, 0, title.size() > 2 ? 50 : 36, 36);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xd7, 0x26, 0x38));
        painter.drawRoundedRect(badge, 18, 18);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(title.size() > 2 ? 20 : 24);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, title);
    }
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

void MenuBarAgent::openApp()
{
    if (!onMainThread() || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    // The first window that can be a main window; popups and tool windows
    // cannot. The item stays until the application becomes active.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        const Qt::WindowType type = window->type();
        if (type != Qt::Window && type != Qt::Dialog)
            continue;
        // Shown first, as a hidden window cannot take the focus; with no fitting window the click
        // does nothing.
        window->show();
        window->raise();
        window->requestActivate();
        return;
    }
}

void MenuBarAgent::quitApp()
{
    if (!onMainThread())
        return;
    // Quitting emits aboutToQuit, which runs deactivate() before the application object goes.
    QCoreApplication::quit();
}

} // namespace orvane
