#include "OrvaneUI/Support/HexColor.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Text/UserPerceivedText.h"

#include <algorithm>
#include <cstdlib>

namespace orvane {

std::optional<QColor> colorFromHex(QStringView text)
{
    QStringView digits = text.trimmed();
    if (digits.startsWith(u'#'))
        digits = digits.mid(1);
    // Counted as a reader counts them: "é" written with a combining accent
    // is one character, and then no digit.
    if (perceived::count(digits) != 6)
        return std::nullopt;
    // strtoull's own grammar would also take leading blanks and "0x"; only a
    // sign and hex digits may reach it.
    const QChar first = digits.front();
    const bool signedText = first == u'+' || first == u'-';
    for (qsizetype i = signedText ? 1 : 0; i < digits.size(); ++i) {
        const char16_t c = digits[i].unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return std::nullopt;
    }
    const QByteArray latin = digits.toLatin1();
    const bool negative = first == u'-';
    const unsigned long long value = std::strtoull(latin.constData() + (signedText ? 1 : 0), nullptr, 16);
    // An unsigned number takes a minus sign only before zero.
    if (negative && value != 0)
        return std::nullopt;
    return QColor::fromRgb(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

std::optional<QString> hexString(const QColor &color)
{
    if (!color.isValid())
        return std::nullopt;
    const QRgba64 rgb = color.toRgb().rgba64();
    // Truncated, not rounded as QColor::red() would: 0.5 is 127. The tiny
    // allowance keeps a component that is exactly a byte (a parsed colour)
    // from falling to the byte below through the division.
    auto channel = [](quint16 component) {
        return int(std::clamp(double(component) / 65535.0 * 255.0 + 1e-9, 0.0, 255.0));
    };
    return QString::asprintf("#%02X%02X%02X", channel(rgb.red()), channel(rgb.green()), channel(rgb.blue()));
}

const QColor &sidebarBackground()
{
    static const QColor colour = QColor::fromRgbF(float(AppConstants::Colors::sidebarBackgroundRed),
                                                  float(AppConstants::Colors::sidebarBackgroundGreen),
                                                  float(AppConstants::Colors::sidebarBackgroundBlue));
    return colour;
}

QColor HexColor::parse(const QString &text, const QColor &fallback) const
{
    return colorFromHex(text).value_or(fallback);
}

QColor HexColor::stored(const QString &key, const QColor &fallback) const
{
    const UserDefaults &defaults = UserDefaults::standard();
    if (!defaults.hasStoredValue(key))
        return fallback;
    return parse(defaults.stringForKey(key), fallback);
}

} // namespace orvane
