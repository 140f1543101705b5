/*
 * Derives a dark flag and two colours from the application palette and caches them. The
 * constructor resolves once, and paletteChanged resolves again and signals when the result
 * differs.
 */
#include "OrvaneUI/MessageDetail/SystemAppearance.h"

#include "OrvaneUI/MessageDetail/HtmlBodyDocument.h"

#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace orvane {

SystemAppearance::Resolved SystemAppearance::resolve(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    const QString background = u"#1e1e1e"_s;
    const QString foreground = u"#f5f5f7"_s;
    // Equal lightness counts as light. A #202020 window with white window text goes on to the dark
    // branch, where the fixed colours are handed to darkModeHex as its second argument.
    if (window.lightnessF() >= palette.color(QPalette::Active, QPalette::WindowText).lightnessF())
        return {false, background, foreground};
    return {true, HtmlBodyDocument::darkModeHex(window.name(), background),
            HtmlBodyDocument::darkModeHex(text.name(), foreground)};
}

SystemAppearance::SystemAppearance(QObject *parent)
    : ui::PaletteWatcher(parent), m_resolved(resolve(QGuiApplication::palette()))
{
}

void SystemAppearance::paletteChanged()
{
    Resolved now = resolve(QGuiApplication::palette());
    if (now == m_resolved)
        return;
    // Stored before the signal, so that bindings which read again on changed() get the new values.
    m_resolved = std::move(now);
    Q_EMIT changed();
}

} // namespace orvane
