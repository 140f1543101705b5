/*
 * Turns per-folder IMAP sync state into one text token and back. Encoding writes a prefix and
 * compact JSON for each section and joins the sections with bars, leaving out empty ones after the
 * first. Decoding cuts the token at bars outside JSON strings, picks a decoder by prefix and runs
 * a Reader over that section's UTF-8 bytes. In the current form a section that fails to decode
 * leaves just its own map absent. A token starting with "cs:" takes a separate path that builds
 * the same result type from that form's sections.
 */
#include "OrvaneNetwork/IMAP/IMAPSyncToken.h"

#include <QStringList>

#include <limits>

namespace orvane::imap::synctoken {

namespace {

// A JSON string with the escaping the token has always used: quote,
// backslash and "/" escaped, control characters as \uXXXX (the short forms
// for the usual five), everything else as UTF-8. Fails on text that has no
// UTF-8 form (an unpaired surrogate).
bool appendString(QByteArray &out, const QString &text)
{
    // The whole text is checked before the first append, so a failure leaves `out` as it was.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    out.append('"');
    for (const char byte : text.toUtf8()) {
        switch (byte) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '/': out.append("\\/"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (static_cast<unsigned char>(byte) < 0x20)
                out.append(QByteArray("\\u00") + QByteArray::number(static_cast<unsigned char>(byte), 16)
                                                      .rightJustified(2, '0'));
            else
                out.append(byte);
        }
    }
    out.append('"');
    return true;
}

// QMap iterates its keys in ascending order, which gives the sorted members.
template<typename Value, typename WriteValue>
QString encodeObject(const QMap<QString, Value> &map, WriteValue writeValue)
{
    QByteArray out("{");
    bool first = true;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!first)
            out.append(',');
        first = false;
        // One key that cannot be written gives up the whole object, so a partly filled map is
        // never returned.
        if (!appendString(out, it.key()))
            return QStringLiteral("{}");
        out.append(':');
        writeValue(out, it.value());
    }
    out.append('}');
    return QString::fromUtf8(out);
}

QString encodeIntegers(const UIDCursorMap &map)
{
    // Going through decimal digits and not a double keeps values above 2^53 exact.
    return encodeObject(map, [](QByteArray &out, qint64 value) { out.append(QByteArray::number(value)); });
}

// A small reader for the token's JSON: objects, strings, integers and the
// other literal forms, so that integers stay exact to 64 bits.
class Reader {
public:
    explicit Reader(const QByteArray &text) : m_text(text) {}

    // Needed after the outermost readObject, which stops at its closing brace: this is what
    // rejects text such as {"a":1}x.
    bool atEnd()
    {
        skipSpace();
        return m_pos == m_text.size();
    }

    // Calls `member(key)` for each member; the callback must consume the value.
    template<typename Member>
    bool readObject(Member member)
    {
        skipSpace();
        if (!take('{'))
            return false;
        skipSpace();
        if (take('}'))
            return true;
        while (true) {
            // After a comma a key is required, so {"a":1,} fails here on the closing brace.
            skipSpace();
            QString key;
            if (!readString(key))
                return false;
            skipSpace();
            if (!take(':'))
                return false;
            skipSpace();
            // The reader stands on the first byte of the value here. A false from the callback
            // ends the reading at every level, and the position is not wound back, so the reader
            // is of no further use after a failure.
            if (!member(key))
                return false;
            skipSpace();
            if (take(','))
                continue;
            return take('}');
        }
    }

    // Reads an optional minus and digits. A lone "-", no digits at all, or a value past 64 bits
    // such as 9223372036854775808 fails in the conversion.
    bool readInteger(qint64 &value)
    {
        skipSpace();
        const qsizetype start = m_pos;
        if (peek() == '-')
            ++m_pos;
        while (m_pos < m_text.size() && m_text.at(m_pos) >= '0' && m_text.at(m_pos) <= '9')
            ++m_pos;
        // 12.5 or 1e3 is refused outright and not cut to 12 or 1.
        const char next = peek();
        if (next == '.' || next == 'e' || next == 'E')
            return false;
        bool ok = false;
        value = m_text.mid(start, m_pos - start).toLongLong(&ok);
        return ok;
    }

    bool readBool(bool &value)
    {
        skipSpace();
        // mid() returns a shorter piece near the end of the text, so the comparison needs no
        // bounds check.
        if (m_text.mid(m_pos, 4) == "true") {
            m_pos += 4;
            value = true;
            return true;
        }
        if (m_text.mid(m_pos, 5) == "false") {
            m_pos += 5;
            value = false;
            return true;
        }
        return false;
    }

    // Expects the opening quote at the current position: blanks are skipped by the callers, not
    // here.
    bool readString(QString &value)
    {
        if (!take('"'))
            return false;
        // Raw bytes are gathered first and decoded once at the closing quote, so a multi-byte
        // UTF-8 character is never split.
        QByteArray bytes;
        while (m_pos < m_text.size()) {
            const char c = m_text.at(m_pos++);
            if (c == '"') {
                value = QString::fromUtf8(bytes);
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                bytes.append(c);
                continue;
            }
            if (m_pos >= m_text.size())
                return false;
            const char escape = m_text.at(m_pos++);
            switch (escape) {
            case '"': bytes.append('"'); break;
            case '\\': bytes.append('\\'); break;
            case '/': bytes.append('/'); break;
            case 'b': bytes.append('\b'); break;
            case 'f': bytes.append('\f'); break;
            case 'n': bytes.append('\n'); break;
            case 'r': bytes.append('\r'); break;
            case 't': bytes.append('\t'); break;
            case 'u': {
                char16_t unit = 0;
                if (!readHex(unit))
                    return false;
                QString chars{QChar(unit)};
                if (QChar::isHighSurrogate(unit) && m_text.mid(m_pos, 2) == "\\u") {
                    m_pos += 2;
                    char16_t low = 0;
                    if (!readHex(low))
                        return false;
                    chars.append(QChar(low));
                }
                bytes.append(chars.toUtf8());
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    // Any JSON value, read and dropped.
    bool skipValue()
    {
        skipSpace();
        const char c = peek();
        if (c == '"') {
            QString ignored;
            return readString(ignored);
        }
        // Nested objects recurse through readObject, with a callback that ignores the key and
        // drops the value.
        if (c == '{')
            return readObject([this](const QString &) { return skipValue(); });
        if (c == '[') {
            ++m_pos;
            skipSpace();
            if (take(']'))
                return true;
            while (true) {
                if (!skipValue())
                    return false;
                skipSpace();
                if (take(','))
                    continue;
                return take(']');
            }
        }
        for (const char *literal : {"true", "false", "null"}) {
            const QByteArray word(literal);
            if (m_text.mid(m_pos, word.size()) == word) {
                m_pos += word.size();
                return true;
            }
        }
        // The value is dropped, so a run of number characters is enough to step over it. An empty
        // run means that no value starts here, which is a failure.
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && QByteArrayView("+-0123456789.eE").contains(m_text.at(m_pos)))
            ++m_pos;
        return m_pos > start;
    }

private:
    // The NUL returned at the end matches none of the characters passed to take(), so callers need
    // no end check of their own.
    char peek() const { return m_pos < m_text.size() ? m_text.at(m_pos) : '\0'; }
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    void skipSpace()
    {
        while (m_pos < m_text.size() && QByteArrayView(" \t\r\n").contains(m_text.at(m_pos)))
            ++m_pos;
    }
    bool readHex(char16_t &unit)
    {
        bool ok = false;
        unit = static_cast<char16_t>(m_text.mid(m_pos, 4).toUShort(&ok, 16));
        // Three hex digits at the end of the text would still convert, so the length is tested as
        // well.
        if (!ok || m_text.mid(m_pos, 4).size() != 4)
            return false;
        m_pos += 4;
        return true;
    }

    QByteArray m_text;
    qsizetype m_pos = 0;
};

// All or nothing: one bad value or trailing text makes the whole map absent, while "{}" gives a
// present, empty map. A repeated key keeps its last value.
std::optional<UIDCursorMap> decodeIntegers(const QString &json)
{
    Reader reader(json.toUtf8());
    UIDCursorMap map;
    const bool ok = reader.readObject([&](const QString &key) {
        qint64 value = 0;
        if (!reader.readInteger(value))
            return false;
        map.insert(key, value);
        return true;
    });
    if (!ok || !reader.atEnd())
        return std::nullopt;
    return map;
}

// Reads an object of objects with a single reader, so the inner callbacks move the same position
// on as the outer one. As with the integer maps, one bad folder makes the whole map absent.
std::optional<BackfillMap> decodeBackfill(const QString &json)
{
    Reader reader(json.toUtf8());
    BackfillMap map;
    const bool ok = reader.readObject([&](const QString &folder) {
        std::optional<qint64> low;
        std::optional<bool> done;
        const bool stateOk = reader.readObject([&](const QString &key) {
            if (key == QLatin1String("low")) {
                qint64 value = 0;
                if (!reader.readInteger(value))
                    return false;
                low = value;
                return true;
            }
            if (key == QLatin1String("done")) {
                bool value = false;
                if (!reader.readBool(value))
                    return false;
                done = value;
                return true;
            }
            // Unknown members are read past, so {"done":false,"low":40,"x":[1]} still gives low 40
            // and done false.
            return reader.skipValue();
        });
        // Both members are required: a folder with only "low" fails, and does not get a default
        // for `done`.
        if (!stateOk || !low || !done)
            return false;
        map.insert(folder, BackfillState{*low, *done});
        return true;
    });
    if (!ok || !reader.atEnd())
        return std::nullopt;
    return map;
}

// Cuts at every "|" outside a JSON string; empty sections are dropped.
QStringList sections(const QString &token)
{
    QStringList parts;
    QString current;
    bool inString = false;
    for (qsizetype i = 0; i < token.size(); ++i) {
        const QChar c = token.at(i);
        if (inString) {
            current.append(c);
            // The escaped character is copied together with its backslash, so \" does not end the
            // string. In uid:{"a|b":3}|uv:{"a|b":9} the bars inside the names stay and only the
            // middle one cuts, giving two sections.
            if (c == u'\\' && i + 1 < token.size())
                current.append(token.at(++i));
            else if (c == u'"')
                inString = false;
        } else if (c == u'|') {
            if (!current.isEmpty())
                parts.append(current);
            current.clear();
        } else {
            if (c == u'"')
                inString = true;
            current.append(c);
        }
    }
    if (!current.isEmpty())
        parts.append(current);
    return parts;
}

} // namespace

QString encode(const UIDCursorMap &uidCursors, const BackfillMap &backfill, const UIDCursorMap &uidValidity)
{
    // With no mod-sequences given, the token gets no "ms" section.
    return encode(DecodedSyncToken{uidCursors, backfill, uidValidity, std::nullopt});
}

QString encode(const DecodedSyncToken &token)
{
    // The "uid:" section is written even without cursors, as "uid:{}", and so reads back as an
    // empty map. The other sections are left out when absent or empty, and both cases read back as
    // absent. INBOX with cursor 120 and paging at 40 gives
    // uid:{"INBOX":120}|bf:{"INBOX":{"done":false,"low":40}}.
    QString text = QStringLiteral("uid:") + encodeIntegers(token.uidCursors.value_or(UIDCursorMap{}));
    if (token.backfill && !token.backfill->isEmpty()) {
        text += QStringLiteral("|bf:") + encodeObject(*token.backfill, [](QByteArray &out, const BackfillState &state) {
                    // The members are spelled out by hand, with "done" before "low" to keep the
                    // keys sorted.
                    out.append(state.done ? "{\"done\":true,\"low\":" : "{\"done\":false,\"low\":");
                    out.append(QByteArray::number(state.low));
                    out.append('}');
                });
    }
    const auto section = [&text](const char *name, const std::optional<UIDCursorMap> &map) {
        if (map && !map->isEmpty())
            text += u'|' + QLatin1String(name) + u':' + encodeIntegers(*map);
    };
    section("uv", token.uidValidity);
    section("ms", token.modSeq);
    return text;
}

namespace {

// A token of the older "cs:" form as the sections of the current one.
DecodedSyncToken decodeCondstoreForm(const QString &token)
{
    DecodedSyncToken decoded;
    const std::optional<qint64> accountWide = condstoreModSeq(token);
    if (!accountWide)
        return decoded;
    std::optional<UIDCursorMap> folderModSeq;
    std::optional<UIDCursorMap> uidNext;
    for (const QString &part : sections(token)) {
        if (part.startsWith(QLatin1String("ms:")))
            folderModSeq = decodeIntegers(part.mid(3));
        else if (part.startsWith(QLatin1String("un:")))
            uidNext = decodeIntegers(part.mid(3));
    }
    // The folder list comes from "un:", so without a readable one there is nothing to build from
    // and all four maps stay absent.
    if (!uidNext)
        return decoded;
    decoded.uidCursors = *uidNext;
    UIDCursorMap modSeq;
    BackfillMap backfill;
    for (auto it = uidNext->cbegin(); it != uidNext->cend(); ++it) {
        // The account-wide value stands in only when the "ms:" map is absent or unreadable. When
        // it is there but lacks a folder, that folder gets 0: cs:90|ms:{"A":70}|un:{"A":5,"B":9}
        // gives A 70 and B 0, and without the "ms:" part both get 90.
        modSeq.insert(it.key(), folderModSeq ? folderModSeq->value(it.key(), 0) : *accountWide);
        // That pass read every change since its first mod-sequence: no
        // older mail is left to page.
        backfill.insert(it.key(), BackfillState{1, true});
    }
    decoded.modSeq = modSeq;
    decoded.backfill = backfill;
    return decoded;
}

} // namespace

// Sections are known by prefix, so their order does not matter and unknown ones are passed over.
// If a section is repeated, the last one counts, even when it cannot be read.
DecodedSyncToken decode(const QString &token)
{
    if (token.startsWith(QLatin1String("cs:")))
        return decodeCondstoreForm(token);
    DecodedSyncToken decoded;
    for (const QString &section : sections(token)) {
        if (section.startsWith(QLatin1String("uid:")))
            decoded.uidCursors = decodeIntegers(section.mid(4));
        else if (section.startsWith(QLatin1String("bf:")))
            decoded.backfill = decodeBackfill(section.mid(3));
        else if (section.startsWith(QLatin1String("uv:")))
            decoded.uidValidity = decodeIntegers(section.mid(3));
        else if (section.startsWith(QLatin1String("ms:")))
            decoded.modSeq = decodeIntegers(section.mid(3));
    }
    return decoded;
}

std::optional<qint64> condstoreModSeq(const QString &token)
{
    if (!token.startsWith(QLatin1String("cs:")))
        return std::nullopt;
    QString rest = token.mid(3);
    const qsizetype bar = rest.indexOf(u'|');
    if (bar >= 0)
        rest.truncate(bar);
    const bool plus = rest.startsWith(u'+');
    if (plus)
        rest.remove(0, 1);
    // A minus is set aside only when no plus was removed, so "+-4" keeps its "-" among the digits
    // and fails below.
    const QString digits = !plus && rest.startsWith(u'-') ? rest.mid(1) : rest;
    if (digits.isEmpty())
        return std::nullopt;
    // Checked by hand because toLongLong ignores surrounding blanks, which would let "cs: 15"
    // through.
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // Converts `rest`, which still has its minus sign, so "cs:-4|ms:{}" gives -4. A number past 64
    // bits is absent, not clamped.
    const qint64 value = rest.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace orvane::imap::synctoken
