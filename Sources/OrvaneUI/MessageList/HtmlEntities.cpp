#include "OrvaneUI/MessageList/HtmlEntities.h"

#include "OrvaneCore/Text/HtmlEntities.h"

namespace orvane {

using namespace Qt::StringLiterals;

QString decodeHTMLEntities(const QString &text)
{
    if (!text.contains(u'&'))
        return text;
    QString result = text;
    result.replace("&amp;"_L1, "&"_L1);
    // A one-line preview shows nothing for an invisible character and a
    // plain space for a wide one.
    for (const QLatin1StringView invisible : {"&zwnj;"_L1, "&zwj;"_L1, "&shy;"_L1, "&thinsp;"_L1})
        result.remove(invisible);
    for (const QLatin1StringView wide : {"&ensp;"_L1, "&emsp;"_L1})
        result.replace(wide, " "_L1);
    return HtmlEntities::decode(result);
}

} // namespace orvane
