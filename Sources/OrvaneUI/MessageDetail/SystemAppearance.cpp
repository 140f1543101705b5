#include "OrvaneUI/MessageDetail/SystemAppearance.h"

#include "OrvaneUI/MessageDetail/HtmlBodyDocument.h"

#include <QEvent>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace orvane {

SystemAppearance::Resolved SystemAppearance::resolve(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    const QString background = u"#1e1e1e"_s;
    const QString foreground = u"#f5f5f7"_s;
    if (window.lightnessF() >= palette.color(QPalette::Active, QPalette::WindowText).lightnessF())
        return {false, background, foreground};
    return {true, HtmlBodyDocument::darkModeHex(window.name(), background),
            HtmlBodyDocument::darkModeHex(text.name(), foreground)};
}

SystemAppearance::SystemAppearance(QObject *parent) : QObject(parent), m_resolved(resolve(QGuiApplication::palette()))
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool SystemAppearance::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        update();
    return QObject::eventFilter(watched, event);
}

void SystemAppearance::update()
{
    Resolved now = resolve(QGuiApplication::palette());
    if (now == m_resolved)
        return;
    m_resolved = std::move(now);
    Q_EMIT changed();
}

} // namespace orvane
