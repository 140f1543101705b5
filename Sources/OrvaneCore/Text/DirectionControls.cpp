#include "OrvaneCore/Text/DirectionControls.h"

namespace orvane::text {

QString withoutDirectionControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool directional = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E
                                 || u == 0x200F || u == 0x061C;
        if (!directional)
            out.append(c);
    }
    return out;
}

QString isolatedForSentence(const QString &text)
{
    return QChar(0x2068) + withoutDirectionControls(text) + QChar(0x2069);
}

} // namespace orvane::text
