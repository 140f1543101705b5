/*
 * Writes lists of texts as JSON arrays and reads them back. Writing goes element by element
 * through appendJSONString, which other encoders call too, so they share one escaping. Reading
 * leaves unescaping to Qt's parser and accepts the list whole or not at all.
 */
#include "OrvaneData/Records/StoredForms.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace orvane::StoredForms {

void appendJSONString(QString &out, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    out += QLatin1Char('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        // The continue in each case moves on to the next character of the loop; only characters
        // without a short escape reach the checks below.
        switch (u) {
        case u'"':
            out += QLatin1String("\\\"");
            continue;
        case u'\\':
            out += QLatin1String("\\\\");
            continue;
        case u'/':
            out += QLatin1String("\\/");
            continue;
        case u'\b':
            out += QLatin1String("\\b");
            continue;
        case u'\f':
            out += QLatin1String("\\f");
            continue;
        case u'\n':
            out += QLatin1String("\\n");
            continue;
        case u'\r':
            out += QLatin1String("\\r");
            continue;
        case u'\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        if (u < 0x20) {
            out += QLatin1String("\\u00");
            out += QLatin1Char(hex[u >> 4]);
            out += QLatin1Char(hex[u & 0xf]);
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // Both halves are copied together and ++i steps over the second, which the next round
            // would otherwise take for a lone surrogate and replace.
            out += c;
            out += text[++i];
        } else if (c.isSurrogate()) {
            out += QChar(QChar::ReplacementCharacter);
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
}

QString encodeTextList(const QStringList &list)
{
    QString out;
    out += QLatin1Char('[');
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        appendJSONString(out, list[i]);
    }
    out += QLatin1Char(']');
    return out;
}

std::optional<QStringList> decodeTextList(QStringView text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QStringList result;
    const QJsonArray array = document.array();
    result.reserve(array.size());
    for (const QJsonValue &element : array) {
        // toString() would turn a number or null into an empty string, so one such element rejects
        // the list instead.
        if (!element.isString())
            return std::nullopt;
        result.append(element.toString());
    }
    return result;
}

} // namespace orvane::StoredForms
