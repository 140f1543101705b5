/*
 * Turns palette changes of the application into paletteChanged() calls and lets the event go on
 * its way.
 */
#include "OrvaneUI/Support/PaletteWatcher.h"

#include <QCoreApplication>
#include <QEvent>

namespace orvane::ui {

PaletteWatcher::PaletteWatcher(QObject *parent) : QObject(parent)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool PaletteWatcher::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees events bound for other objects too, so the receiver is checked.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        paletteChanged();
    return QObject::eventFilter(watched, event);
}

} // namespace orvane::ui
