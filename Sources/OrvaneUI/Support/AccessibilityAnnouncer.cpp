/*
 * Speaks a text by naming a hidden QML item after it and raising an accessibility alert.
 * announce() picks the window, alertItem() finds or builds the item there, and one item is kept
 * and moved by replacement when the window changes.
 */
#include "OrvaneUI/Support/AccessibilityAnnouncer.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace orvane {

QWindow *AccessibilityAnnouncer::announcementWindow(QWindow *active, const QList<QWindow *> &windows)
{
    if (active)
        return active;
    return windows.isEmpty() ? nullptr : windows.first();
}

QQuickItem *AccessibilityAnnouncer::alertItem(QWindow *window)
{
    auto *quickWindow = qobject_cast<QQuickWindow *>(window);
    if (!quickWindow)
        return nullptr;
    if (m_item && m_item->window() == quickWindow)
        return m_item;
    // A window not created from QML may have no engine of its own, so its content item is asked
    // next.
    QQmlEngine *engine = qmlEngine(quickWindow);
    if (!engine)
        engine = qmlEngine(quickWindow->contentItem());
    if (!engine)
        return nullptr;
    QQmlComponent component(engine);
    component.setData("import QtQuick\n"
                      "Item { property string text; visible: false;"
                      " Accessible.role: Accessible.AlertMessage; Accessible.name: text }",
                      QUrl());
    auto *item = qobject_cast<QQuickItem *>(component.create());
    if (!item)
        return nullptr;
    item->setObjectName(QStringLiteral("accessibilityAnnouncement"));
    // The QObject parent ties the item's lifetime to the window; the parent item places it in the
    // scene, which makes window() above match.
    item->setParent(quickWindow->contentItem());
    item->setParentItem(quickWindow->contentItem());
    if (m_item)
        m_item->deleteLater();
    m_item = item;
    return item;
}

void AccessibilityAnnouncer::announce(const QString &text)
{
    QWindow *window = announcementWindow(QGuiApplication::focusWindow(), QGuiApplication::topLevelWindows());
    if (!window)
        return;
    QQuickItem *item = alertItem(window);
    if (!item)
        return;
    // The name must be set before the event, or the old text would be read.
    item->setProperty("text", text);
    QAccessibleEvent event(item, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

} // namespace orvane
