/*
 * Turns base64, quoted-printable and percent escapes back into bytes. decode() and decodedSize()
 * choose the reader by the encoding's name. Both base64 readings use one lookup table and end in
 * the same walk, which either writes bytes or counts them, so a counted size matches the decoded
 * one. Nothing is kept between calls, and the table is a compile-time constant.
 */
#include "OrvaneCore/Text/TransferEncoding.h"

#include "OrvaneCore/Text/LineEnds.h"

#include <array>

namespace orvane::TransferEncoding {

namespace {

// Both marks are negative, so one sign test tells an alphabet value (0 to 63) from everything
// else.
constexpr signed char kNotBase64 = -1;
constexpr signed char kPad = -2;

constexpr std::array<signed char, 256> base64Table()
{
    std::array<signed char, 256> table{};
    for (auto &v : table)
        v = kNotBase64;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // A character's place in the alphabet is its value: 'A' is 0, 'a' 26, '0' 52 and '/' 63. The
    // bound of 64 leaves out the literal's closing NUL.
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    table['='] = kPad;
    return table;
}

constexpr auto kBase64 = base64Table();

} // namespace

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

namespace {

// The one reading of base64 (see decodeBase64), writing the bytes to `out`
// or, with `Write` false, only counting them: a decoded size costs no copy.
template <bool Write>
qsizetype walkBase64(QByteArrayView data, unsigned char *out)
{
    // Read as unsigned, a byte of 0x80 or more indexes the upper half of the table instead of
    // becoming a negative index.
    const auto *in = reinterpret_cast<const unsigned char *>(data.data());
    const qsizetype n = data.size();
    qsizetype written = 0;
    // Puts out the low `count` bytes of `bits`, highest first: 0x4D616E with a count of 3 gives
    // 4D, 61, 6E. `written` advances in both modes, which is what makes counting work.
    const auto put = [&](quint32 bits, int count) {
        if constexpr (Write) {
            for (int k = 0; k < count; ++k)
                out[written + k] = static_cast<unsigned char>(bits >> (8 * (count - 1 - k)));
        }
        written += count;
    };
    quint32 quantum = 0;
    int filled = 0;            // characters in `quantum`
    bool started = false;      // a base64 character has been seen
    bool lineHasData = false;  // ... on the current line
    qsizetype i = 0;
    while (i < n) {
        // The common case first: four alphabet characters in a row.
        if (filled == 0 && i + 4 <= n) {
            // Taken only between quantums (filled is 0); otherwise these four characters would be
            // cut at the wrong places.
            const signed char a = kBase64[in[i]], b = kBase64[in[i + 1]], c = kBase64[in[i + 2]],
                              d = kBase64[in[i + 3]];
            // The OR is negative as soon as one of the four is a pad or lies outside the alphabet;
            // the group is then read one character at a time below.
            if ((a | b | c | d) >= 0) {
                // "TWFu" has the values 19, 22, 5 and 46, which join to 0x4D616E, the bytes "Man".
                put(quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d), 3);
                i += 4;
                started = lineHasData = true;
                continue;
            }
        }
        const unsigned char ch = in[i++];
        const signed char value = kBase64[ch];
        if (value >= 0) {
            quantum = quantum << 6 | quint32(value);
            started = lineHasData = true;
            if (++filled == 4) {
                put(quantum, 3);
                filled = 0;
                quantum = 0;
            }
            continue;
        }
        if (value == kPad) {
            if (filled >= 2)
                break; // the fill ends the data
            continue;  // a stray "=" holds nothing
        }
        // Only LF closes a line here; a CR is skipped like other foreign characters. A line end
        // inside a quantum leaves `filled` alone, so a quantum may run over two lines.
        if (ch == '\n') {
            if (started && !lineHasData)
                break;
            lineHasData = false;
        }
    }
    // The bytes of an unfinished last quantum: two characters hold one byte,
    // three hold two, one holds none.
    if (filled == 2)
        put(quantum >> 4, 1);
    else if (filled == 3)
        put(quantum >> 2, 2);
    return written;
}

} // namespace

QByteArray decodeBase64(QByteArrayView data)
{
    // Room for three bytes per whole quantum and three more for the rest: 7 characters reserve 6
    // bytes and give at most 5. The walk reports the true length.
    QByteArray out(data.size() / 4 * 3 + 3, Qt::Uninitialized);
    out.truncate(walkBase64<true>(data, reinterpret_cast<unsigned char *>(out.data())));
    return out;
}

// Quoted-printable is decoded in full just to be measured, so its size costs as much as decode().
// The options must match those of the decode() call for the sizes to agree.
qsizetype decodedSize(QByteArrayView data, QStringView encoding, QuotedPrintableOptions options)
{
    if (encoding.compare(u"base64", Qt::CaseInsensitive) == 0)
        return walkBase64<false>(data, nullptr);
    if (encoding.compare(u"quoted-printable", Qt::CaseInsensitive) == 0)
        return decodeQuotedPrintable(data, options).size();
    return data.size();
}

std::optional<QByteArray> decodeBase64Quantums(QByteArrayView data)
{
    QByteArray kept;
    kept.reserve(data.size());
    for (const char c : data) {
        if (kBase64[static_cast<unsigned char>(c)] != kNotBase64)
            kept.append(c);
    }
    // Pads are counted here too. Input without any base64 character passes as zero quantums and
    // gives an empty array, not none.
    if (kept.size() % 4 != 0)
        return std::nullopt;
    const qsizetype firstPad = kept.indexOf('=');
    if (firstPad >= 0) {
        // At most two pad characters, nothing after them, and never in the
        // first two places of a quantum ("x===" holds no whole byte).
        const qsizetype pads = kept.size() - firstPad;
        if (pads > 2 || firstPad % 4 < 2)
            return std::nullopt;
        // The count above took everything from the first "=" on for a pad. "TQ=x" gets that far
        // with a count of 2 and is refused here for its "x".
        for (qsizetype i = firstPad; i < kept.size(); ++i) {
            if (kept.at(i) != '=')
                return std::nullopt;
        }
    }
    // No line break is left in `kept`, so the walk's stop at a blank line cannot cut the data
    // short.
    return decodeBase64(kept);
}

QByteArray decodeQuotedPrintable(QByteArrayView data, QuotedPrintableOptions options)
{
    const char *in = data.data();
    const qsizetype n = data.size();
    // Each input byte gives at most one output byte; the extra one is for the LF that may follow
    // the last line.
    QByteArray out(n + 1, Qt::Uninitialized);
    char *o = out.data();

    if (options.form == QuotedPrintableOptions::Form::encodedWord) {
        for (qsizetype i = 0; i < n;) {
            const char c = in[i];
            // Escapes are read before the underscore rule, so "=5F" gives a real underscore while
            // a bare "_" gives a space.
            if (c == '=' && i + 2 < n) {
                const int high = hexDigitValue(in[i + 1]);
                const int low = hexDigitValue(in[i + 2]);
                if (high >= 0 && low >= 0) {
                    *o++ = char(high * 16 + low);
                    i += 3;
                    continue;
                }
            }
            *o++ = c == '_' ? ' ' : c;
            ++i;
        }
        out.truncate(o - out.data());
        return out;
    }

    for (qsizetype lineStart = 0;;) {
        const LineEnds::Break lineBreak = LineEnds::next(data, lineStart);
        qsizetype end = lineBreak.at;
        // Just one "=" is taken off, and the shortened `end` then bounds the escapes, so none
        // reads across a line end.
        const bool softBreak = end > lineStart && in[end - 1] == '=';
        if (softBreak)
            --end;
        for (qsizetype i = lineStart; i < end; ++i) {
            const char c = in[i];
            if (c != '=') {
                *o++ = c;
                continue;
            }
            if (i + 1 >= end) {
                *o++ = '='; // a lone "=" left by "==" at the line end
                continue;
            }
            // The check above ensures one character after the "="; the second is read only once it
            // is known to lie before `end`.
            const int high = hexDigitValue(in[i + 1]);
            if (i + 2 >= end) {
                // Only one character after the "=": it is the whole escape.
                if (high >= 0) {
                    *o++ = char(high);
                    i += 1;
                } else {
                    *o++ = '=';
                }
                continue;
            }
            const int low = hexDigitValue(in[i + 2]);
            if (high >= 0 && low >= 0) {
                *o++ = char(high * 16 + low);
                i += 2;
            } else {
                *o++ = '='; // not an escape: keep it and read on after it
            }
        }
        const bool lastLine = lineBreak.next < 0;
        // A soft break holds back the LF on the last line as well: "abc=" gives "abc" whatever the
        // option says.
        if (!softBreak && (!lastLine || options.lineBreakAfterLastLine))
            *o++ = '\n';
        if (lastLine)
            break;
        lineStart = lineBreak.next;
    }
    out.truncate(o - out.data());
    return out;
}

QByteArray decodePercentEscapes(QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size());
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = data[i];
        // Both digits must lie inside the data: "%41" gives "A", while a closing "%4" is copied as
        // it stands.
        if (c == '%' && i + 2 < n) {
            const int high = hexDigitValue(data[i + 1]);
            const int low = hexDigitValue(data[i + 2]);
            if (high >= 0 && low >= 0) {
                out.append(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

QByteArray decode(QByteArrayView data, QStringView encoding, QuotedPrintableOptions options)
{
    if (encoding.compare(u"base64", Qt::CaseInsensitive) == 0)
        return decodeBase64(data);
    if (encoding.compare(u"quoted-printable", Qt::CaseInsensitive) == 0)
        return decodeQuotedPrintable(data, options);
    // Copies the bytes, so the result does not depend on the caller's buffer here either.
    return data.toByteArray();
}

} // namespace orvane::TransferEncoding
