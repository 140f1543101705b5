/*
 * Puts a colour into words by rounding its channels to 0 to 255 and looking for an exact match in
 * a small table, with the numbers themselves as the fallback.
 */
#include "OrvaneUI/ComposeWidgets/ColorDescription.h"

#include <array>
#include <cmath>

namespace orvane::ui {

namespace {

struct NamedColor {
    int red;
    int green;
    int blue;
    const char *name;
};

// There is no tolerance: 254, 0, 0 is read out as numbers, not as "red". Both greens share one
// name.
constexpr std::array<NamedColor, 11> namedColors{{
    {0, 0, 0, "black"},
    {255, 255, 255, "white"},
    {255, 0, 0, "red"},
    {255, 165, 0, "orange"},
    {255, 255, 0, "yellow"},
    {255, 192, 203, "pink"},
    {0, 255, 0, "green"},
    {0, 128, 0, "green"},
    {0, 0, 255, "blue"},
    {128, 0, 128, "purple"},
    {128, 128, 128, "gray"},
}};

// Halves away from zero, as std::lround does.
int channel(float component)
{
    // A component of 0.5 gives 127.5 and so 128, which is the table's gray.
    return int(std::lround(double(component) * 255.0));
}

} // namespace

QString ColorDescription::describe(const QColor &color)
{
    const QColor srgb = color.isValid() ? color.toRgb() : color;
    // Tested before the names, so a nearly transparent black is "no fill", not "black". Above this
    // limit the alpha is ignored.
    if (srgb.alphaF() < 0.05f)
        return QStringLiteral("no fill");
    const int red = channel(srgb.redF());
    const int green = channel(srgb.greenF());
    const int blue = channel(srgb.blueF());
    for (const NamedColor &named : namedColors)
        if (named.red == red && named.green == green && named.blue == blue)
            return QString::fromLatin1(named.name);
    return QStringLiteral("RGB %1, %2, %3").arg(red).arg(green).arg(blue);
}

} // namespace orvane::ui
