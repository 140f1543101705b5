/*
 * Collects preference lines from a byte stream into a table of strings. feed cuts the bytes at
 * line breaks and gathers the current line in m_line; takeLine hands a finished line to parseLine
 * and stores the pair it yields; finish does the same for a last line without a break and gives
 * the table away. parseLine walks the line with a LineCursor and stops at the first step that
 * fails, so a damaged line adds nothing.
 */
#include "OrvaneDomain/Import/ThunderbirdPrefs.h"

#include "OrvaneCore/Text/TransferEncoding.h"

namespace orvane {

namespace {

// A cursor over one line; every step answers false past the end or on a
// byte it did not expect.
struct LineCursor {
    QByteArrayView text;
    // Never passes text.size(), which keeps sliced(at) valid at the end of the line; peek must
    // follow an atEnd check.
    qsizetype at = 0;

    bool atEnd() const { return at >= text.size(); }
    char peek() const { return text[at]; }

    void skipBlanks()
    {
        // The carriage return is included so that a line ending in CR LF, whose CR stays in the
        // line, still parses.
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\r'))
            ++at;
    }
    bool take(char expected)
    {
        skipBlanks();
        if (atEnd() || peek() != expected)
            return false;
        ++at;
        return true;
    }
    bool takeWord(QByteArrayView word)
    {
        skipBlanks();
        if (!text.sliced(at).startsWith(word))
            return false;
        at += word.size();
        return true;
    }

    // Needs exactly this many digits: "e9" gives 14 * 16 + 9 = 233. On failure the cursor may have
    // moved and value is partial, so the caller must give the string up.
    bool takeHex(int digits, char32_t &value)
    {
        value = 0;
        for (int i = 0; i < digits; ++i, ++at) {
            const int digit = atEnd() ? -1 : TransferEncoding::hexDigitValue(peek());
            if (digit < 0)
                return false;
            value = value * 16 + char32_t(digit);
        }
        return true;
    }

    // A double- or single-quoted string with JavaScript's escapes; the
    // bytes between escapes are UTF-8.
    bool takeString(QString &out)
    {
        skipBlanks();
        if (atEnd() || (peek() != '"' && peek() != '\''))
            return false;
        const char quote = text[at++];
        // Raw bytes gather here and are decoded together, because one UTF-8 character can span
        // several bytes; an escape or the closing quote flushes them first to keep the order.
        QByteArray utf8;
        QString decoded;
        auto flush = [&] {
            decoded += QString::fromUtf8(utf8);
            utf8.clear();
        };
        char16_t pendingHigh = 0;
        while (!atEnd()) {
            const char c = text[at++];
            if (c == quote) {
                flush();
                if (pendingHigh)
                    decoded += QChar(QChar::ReplacementCharacter);
                out = decoded;
                return true;
            }
            if (c != '\\') {
                if (pendingHigh) {
                    flush();
                    decoded += QChar(QChar::ReplacementCharacter);
                    pendingHigh = 0;
                }
                utf8 += c;
                continue;
            }
            if (atEnd())
                return false;
            const char escape = text[at++];
            char32_t unit = 0;
            switch (escape) {
            case 'n': unit = '\n'; break;
            case 'r': unit = '\r'; break;
            case 't': unit = '\t'; break;
            case 'b': unit = '\b'; break;
            case 'f': unit = '\f'; break;
            case 'v': unit = '\v'; break;
            case '0': unit = 0; break;
            case 'x':
                if (!takeHex(2, unit))
                    return false;
                break;
            case 'u':
                if (!takeHex(4, unit))
                    return false;
                break;
            default: unit = char32_t(uchar(escape)); break;
            }
            flush();
            const bool high = QChar::isHighSurrogate(unit);
            const bool low = QChar::isLowSurrogate(unit);
            if (pendingHigh && low) {
                decoded += QChar(pendingHigh);
                decoded += QChar(char16_t(unit));
                pendingHigh = 0;
                continue;
            }
            if (pendingHigh || low)
                decoded += QChar(QChar::ReplacementCharacter);
            pendingHigh = 0;
            if (high)
                pendingHigh = char16_t(unit);
            else if (!low)
                decoded += QChar(char16_t(unit));
        }
        return false;
    }

    // true, false or an integer, as written.
    bool takeLiteral(QString &out)
    {
        skipBlanks();
        if (takeWord("true")) {
            out = QStringLiteral("true");
            return true;
        }
        if (takeWord("false")) {
            out = QStringLiteral("false");
            return true;
        }
        const qsizetype start = at;
        if (!atEnd() && (peek() == '-' || peek() == '+'))
            ++at;
        // Digits are counted from past the sign, so a lone "-" is refused, while "-5" keeps its
        // sign in the text.
        const qsizetype digits = at;
        while (!atEnd() && peek() >= '0' && peek() <= '9')
            ++at;
        if (at == digits)
            return false;
        out = QString::fromLatin1(text.sliced(start, at - start));
        return true;
    }
};

} // namespace

bool ThunderbirdPrefsReader::parseLine(QByteArrayView line, QString &key, QString &value)
{
    LineCursor cursor{line};
    QString parsedKey;
    QString parsedValue;
    if (!cursor.takeWord("user_pref") || !cursor.take('(') || !cursor.takeString(parsedKey) || !cursor.take(','))
        return false;
    cursor.skipBlanks();
    if (cursor.atEnd())
        return false;
    const bool quoted = cursor.peek() == '"' || cursor.peek() == '\'';
    if (!(quoted ? cursor.takeString(parsedValue) : cursor.takeLiteral(parsedValue)))
        return false;
    if (!cursor.take(')') || !cursor.take(';'))
        return false;
    // After the semicolon, blanks and a // comment are accepted; other text refuses the whole
    // line.
    cursor.skipBlanks();
    if (!cursor.atEnd() && !cursor.text.sliced(cursor.at).startsWith("//"))
        return false;
    // Written only once the whole line has passed, so a refused line leaves the caller's key and
    // value as they were.
    key = parsedKey;
    value = parsedValue;
    return true;
}

void ThunderbirdPrefsReader::takeLine()
{
    QString key;
    QString value;
    if (!m_overlong && parseLine(m_line, key, value))
        m_values.insert(key, value);
    m_line.clear();
    m_overlong = false;
}

void ThunderbirdPrefsReader::feed(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const qsizetype newline = bytes.indexOf('\n');
        const QByteArrayView part = newline < 0 ? bytes : bytes.first(newline);
        if (!m_overlong) {
            // Checked before appending, so m_line never grows past the limit. Once set, the flag
            // makes later pieces of the same line be skipped until its break arrives and takeLine
            // clears it.
            if (m_line.size() + part.size() > maximumLineLength) {
                m_overlong = true;
                m_line.clear();
            } else {
                m_line += part;
            }
        }
        if (newline < 0)
            return;
        takeLine();
        bytes = bytes.sliced(newline + 1);
    }
}

QHash<QString, QString> ThunderbirdPrefsReader::finish()
{
    if (!m_line.isEmpty() || m_overlong)
        takeLine();
    // The exchange hands the table over and leaves the reader empty, ready for another file.
    return std::exchange(m_values, {});
}

} // namespace orvane
