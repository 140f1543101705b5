/*
 * Builds the light and dark palettes and switches the application between them. toggleAppearance()
 * records the palette it sets in one static slot, and switchedDarkness() answers from that slot as
 * long as the application's main colours still match it.
 */
#include "OrvaneUI/Support/AppPalettes.h"

#include <QColor>
#include <QGuiApplication>

namespace orvane::ui::AppPalettes {

QPalette light()
{
    QPalette palette(QColor(0xef, 0xef, 0xef), QColor(0xff, 0xff, 0xff));
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

QPalette dark()
{
    // The constructor takes the button colour, then the window colour, and derives the remaining
    // roles; the calls below replace those that are named.
    QPalette palette(QColor(0x3c, 0x3c, 0x3c), QColor(0x2a, 0x2a, 0x2b));
    palette.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1f));
    palette.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2b));
    palette.setColor(QPalette::ToolTipBase, QColor(0x3c, 0x3c, 0x3c));
    palette.setColor(QPalette::ToolTipText, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::PlaceholderText, QColor(0x8c, 0x8c, 0x8c));
    palette.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xb8));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x6c, 0xa8, 0xf0));
    // setColor() without a group writes every group, so the disabled greys must follow the general
    // text colours or be overwritten by them.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return palette;
}

bool isDark(const QPalette &palette)
{
    // For dark() the window is about 0.17 and the text 0.90, so it is dark; for light() it is 1.0
    // against 0.0. Equal lightness counts as light.
    return palette.color(QPalette::Active, QPalette::Window).lightnessF()
        < palette.color(QPalette::Active, QPalette::WindowText).lightnessF();
}

namespace {

// The palette the switch last set, for the rest of the session.
std::optional<QPalette> &paletteOfTheSwitch()
{
    static std::optional<QPalette> palette;
    return palette;
}

bool showsPalette(const QPalette &shown, const QPalette &palette)
{
    // Just these four active colours decide; a palette that differs only in its highlight or
    // disabled colours still counts as shown.
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text}) {
        if (shown.color(QPalette::Active, role) != palette.color(QPalette::Active, role))
            return false;
    }
    return true;
}

} // namespace

void toggleAppearance()
{
    // Whatever the current palette is (one of ours or the desktop's), the
    // switch lands on one of the two the program knows. Kept before it is
    // set, so whoever follows the palette's change already reads it.
    const QPalette next = isDark(QGuiApplication::palette()) ? light() : dark();
    paletteOfTheSwitch() = next;
    QGuiApplication::setPalette(next);
}

std::optional<bool> switchedDarkness()
{
    const std::optional<QPalette> &palette = paletteOfTheSwitch();
    // The slot is not emptied when another palette is set, so the answer returns if the same
    // colours do.
    if (!palette || !showsPalette(QGuiApplication::palette(), *palette))
        return std::nullopt;
    return isDark(*palette);
}

} // namespace orvane::ui::AppPalettes
