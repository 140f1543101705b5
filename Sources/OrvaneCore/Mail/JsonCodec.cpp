#include "OrvaneCore/Mail/JsonCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cstring>
#include <utility>

namespace orvane {

JsonDecodingError::JsonDecodingError(QString path, QString reason, Kind kind, QStringList components)
    : m_path(std::move(path)), m_reason(std::move(reason)), m_kind(kind), m_components(std::move(components))
{
}

QString JsonDecodingError::description() const
{
    if (m_path.isEmpty())
        return QStringLiteral("The data could not be read: %1.").arg(m_reason);
    return QStringLiteral("The data could not be read: \"%1\" is %2.").arg(m_path, m_reason);
}

QString JsonDecodingError::domain() const
{
    return QStringLiteral("OrvaneCore.JsonDecodingError");
}

JsonDecodingError JsonDecodingError::inMember(const QString &name) const
{
    const QStringList components = QStringList{name} + m_components;
    if (m_path.isEmpty())
        return JsonDecodingError(name, m_reason, m_kind, components);
    if (m_path.startsWith(QLatin1Char('[')))
        return JsonDecodingError(name + m_path, m_reason, m_kind, components);
    return JsonDecodingError(name + QLatin1Char('.') + m_path, m_reason, m_kind, components);
}

JsonDecodingError JsonDecodingError::atIndex(qsizetype index) const
{
    const QString element = QStringLiteral("[%1]").arg(index);
    const QStringList components = QStringList{QStringLiteral("Index %1").arg(index)} + m_components;
    if (m_path.isEmpty() || m_path.startsWith(QLatin1Char('[')))
        return JsonDecodingError(element + m_path, m_reason, m_kind, components);
    return JsonDecodingError(element + QLatin1Char('.') + m_path, m_reason, m_kind, components);
}

namespace json {

double secondsSinceReferenceDate(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch() - referenceDateOffsetMSecs) / 1000.0;
}

QDateTime dateFromSecondsSinceReferenceDate(double seconds)
{
    // QDateTime keeps milliseconds; a finer fraction rounds to the nearest one.
    constexpr double limit = 9.0e15; // far inside both qint64 and QDateTime's range
    const double msecs = std::round(seconds * 1000.0);
    if (!std::isfinite(msecs) || std::fabs(msecs) > limit)
        detail::fail(QStringLiteral("not a representable date"));
    return QDateTime::fromMSecsSinceEpoch(qint64(msecs) + referenceDateOffsetMSecs, Qt::UTC);
}

void Writer::beforeValue()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_containers.empty()) {
        if (m_containers.back().hasItems)
            m_out.append(',');
        m_containers.back().hasItems = true;
        newline(m_containers.size());
    }
}

void Writer::newline(size_t depth)
{
    if (!m_options.indented)
        return;
    m_out.append('\n');
    m_out.append(QByteArray(qsizetype(depth) * m_options.indentation, ' '));
}

void Writer::beginObject()
{
    beforeValue();
    m_out.append('{');
    Container container;
    if (m_options.sortedKeys) {
        container.sorted = true;
        container.outer = std::exchange(m_out, QByteArray());
    }
    m_containers.push_back(std::move(container));
}

void Writer::endObject()
{
    Container container = std::move(m_containers.back());
    m_containers.pop_back();
    if (container.sorted) {
        if (!container.members.empty())
            container.members.back().second = std::exchange(m_out, QByteArray());
        std::stable_sort(container.members.begin(), container.members.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        m_out = std::move(container.outer);
        for (const auto &[name, text] : container.members) {
            if (container.hasItems)
                m_out.append(',');
            container.hasItems = true;
            newline(m_containers.size() + 1);
            appendEscaped(name);
            m_out.append(keySeparator());
            m_out.append(text);
        }
    }
    if (container.hasItems)
        newline(m_containers.size());
    m_out.append('}');
}

void Writer::beginArray()
{
    beforeValue();
    m_out.append('[');
    m_containers.push_back(Container());
}

void Writer::endArray()
{
    const bool hasItems = m_containers.back().hasItems;
    m_containers.pop_back();
    if (hasItems)
        newline(m_containers.size());
    m_out.append(']');
}

void Writer::key(QStringView name)
{
    Container &container = m_containers.back();
    if (container.sorted) {
        // The member's value is written on its own and placed at the end.
        if (!container.members.empty())
            container.members.back().second = std::exchange(m_out, QByteArray());
        container.members.emplace_back(name.toString(), QByteArray());
        m_afterKey = true;
        return;
    }
    beforeValue();
    appendEscaped(name);
    m_out.append(keySeparator());
    m_afterKey = true;
}

void Writer::string(QStringView text)
{
    beforeValue();
    appendEscaped(text);
}

namespace {

// Appends `units` (UTF-8 bytes, or UTF-16 units that are all ASCII) as the
// inside of a JSON string: the runs that need no escape in one piece each.
template<typename Out, typename Unit>
void appendJSONStringUnits(Out &out, const Unit *units, qsizetype size, bool escapedSlashes)
{
    static const char hex[] = "0123456789abcdef";
    qsizetype run = 0;
    auto flush = [&](qsizetype end) {
        if constexpr (sizeof(Unit) == 1) {
            out.append(reinterpret_cast<const char *>(units) + run, end - run);
        } else {
            const auto at = out.size();
            out.resize(at + (end - run));
            char *target = out.data() + at;
            for (qsizetype i = run; i < end; ++i)
                *target++ = char(units[i]);
        }
    };
    for (qsizetype i = 0; i < size; ++i) {
        const auto unit = static_cast<std::make_unsigned_t<Unit>>(units[i]);
        if (unit >= 0x20 && unit != '"' && unit != '\\' && (unit != '/' || !escapedSlashes))
            continue;
        flush(i);
        run = i + 1;
        switch (unit) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '/': out.append("\\/"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default:
            out.append("\\u00");
            out += hex[unit >> 4];
            out += hex[unit & 0xF];
        }
    }
    flush(size);
}

} // namespace

void Writer::appendEscaped(QStringView text)
{
    m_out.append('"');
    // Most texts are ASCII: those are written from their UTF-16 units
    // without a UTF-8 copy first.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        appendJSONStringUnits(m_out, text.utf16(), text.size(), m_options.escapedSlashes);
    } else {
        const QByteArray utf8 = text.toUtf8();
        appendJSONStringUnits(m_out, utf8.constData(), utf8.size(), m_options.escapedSlashes);
    }
    m_out.append('"');
}

bool isPlainUTF8(QByteArrayView bytes)
{
    const auto *units = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype size = bytes.size();
    if (size >= 3 && units[0] == 0xEF && units[1] == 0xBB && units[2] == 0xBF)
        return false;
    qsizetype i = 0;
    while (i < size) {
        // ASCII eight bytes at a time.
        if (i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, units + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char lead = units[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // no overlong form
            else if (lead == 0xED)
                high = 0x9F; // no surrogate
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F; // nothing above U+10FFFF
        } else {
            return false;
        }
        if (i + length > size || units[i + 1] < low || units[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k) {
            if ((units[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

void appendQuotedUTF8(std::string &out, QByteArrayView utf8)
{
    out.push_back('"');
    appendJSONStringUnits(out, utf8.data(), utf8.size(), false);
    out.push_back('"');
}

void Writer::boolean(bool value)
{
    beforeValue();
    m_out.append(value ? "true" : "false");
}

void Writer::integer(qint64 value)
{
    beforeValue();
    m_out.append(QByteArray::number(value));
}

void Writer::number(double value)
{
    beforeValue();
    // Shortest text that reads back as the same double. JSON has no form for
    // infinities or NaN; no coded value holds one.
    if (!std::isfinite(value)) {
        m_out.append('0');
        return;
    }
    m_out.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
}

QJsonValue parse(const QByteArray &text)
{
    // QJsonDocument only takes an object or an array at the top; wrapping the
    // text in an array lets a bare value through, and the one-element check
    // refuses text that was really several values.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson('[' + text + ']', &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        throw JsonDecodingError(QString(), QStringLiteral("the text is not valid JSON"),
                                JsonDecodingError::Kind::malformed);
    return document.array().at(0);
}

namespace detail {

void fail(const QString &reason, JsonDecodingError::Kind kind)
{
    throw JsonDecodingError(QString(), reason, kind);
}

static const char *typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return "null";
    case QJsonValue::Bool: return "a boolean";
    case QJsonValue::Double: return "a number";
    case QJsonValue::String: return "a string";
    case QJsonValue::Array: return "an array";
    case QJsonValue::Object: return "an object";
    case QJsonValue::Undefined: break;
    }
    return "missing";
}

void failType(const char *expected, const QJsonValue &found)
{
    fail(QStringLiteral("%1, expected %2").arg(QLatin1StringView(typeName(found)), QLatin1StringView(expected)),
         found.isNull() ? JsonDecodingError::Kind::null : JsonDecodingError::Kind::typeMismatch);
}

qint64 readInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        failType("an integer", value);
    // toInteger() answers its default when the number is not an exact 64-bit
    // integer; two different defaults tell that case apart from a real value.
    const qint64 first = value.toInteger(0);
    const qint64 second = value.toInteger(1);
    if (first != second)
        fail(QStringLiteral("not a 64-bit integer"));
    return first;
}

QByteArray readBytes(const QJsonValue &value)
{
    if (!value.isString())
        failType("a Base64 string", value);
    const QByteArray text = value.toString().toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || value.toString().size() % 4 != 0)
        fail(QStringLiteral("not valid Base64"));
    return *decoded;
}

} // namespace detail
} // namespace json
} // namespace orvane
