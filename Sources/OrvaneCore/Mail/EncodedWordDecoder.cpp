#include "OrvaneCore/Mail/EncodedWordDecoder.h"

#include "OrvaneCore/Text/Charset.h"
#include "OrvaneCore/Text/TransferEncoding.h"
#include "OrvaneCore/Text/UserPerceivedText.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace orvane::RFC2047 {

namespace {

// One "=?charset?X?payload?=" found in the value.
struct EncodedWord {
    qsizetype start = 0;
    qsizetype end = 0; // one past the closing "?="
    QStringView charsetName;
    bool base64 = false;
    QStringView payload;
};

// Finds the next encoded word at or after `from`, left to right and without
// overlap: "=?", a charset name of one or more characters other than "?", "?",
// one of Q B q b, "?", a payload without "?", "?=". A scan rather than a
// regular expression: the shape leaves no choices to backtrack over, and a
// header value is read once instead of compiling a pattern per call.
std::optional<EncodedWord> nextEncodedWord(QStringView text, qsizetype from)
{
    const qsizetype n = text.size();
    for (qsizetype at = text.indexOf(u"=?", from); at >= 0; at = text.indexOf(u"=?", at + 1)) {
        const qsizetype nameStart = at + 2;
        const qsizetype nameEnd = text.indexOf(u'?', nameStart);
        if (nameEnd <= nameStart || nameEnd + 2 >= n)
            continue;
        const QChar letter = text[nameEnd + 1];
        if (!QStringView(u"QBqb").contains(letter) || text[nameEnd + 2] != u'?')
            continue;
        const qsizetype payloadStart = nameEnd + 3;
        const qsizetype payloadEnd = text.indexOf(u'?', payloadStart);
        if (payloadEnd < 0 || payloadEnd + 1 >= n || text[payloadEnd + 1] != u'=')
            continue;
        EncodedWord word;
        word.start = at;
        word.end = payloadEnd + 2;
        word.charsetName = text.sliced(nameStart, nameEnd - nameStart);
        word.base64 = letter == u'B' || letter == u'b';
        word.payload = text.sliced(payloadStart, payloadEnd - payloadStart);
        return word;
    }
    return std::nullopt;
}

// The payload's bytes after undoing its B or Q encoding; none when a B
// payload does not fill whole quantums.
std::optional<QByteArray> payloadBytes(const EncodedWord &word)
{
    QByteArray bytes = word.payload.toUtf8();
    if (!word.base64) {
        return TransferEncoding::decodeQuotedPrintable(
            bytes, {TransferEncoding::QuotedPrintableOptions::Form::encodedWord, false});
    }
    // The padding rule counts user-perceived characters.
    const qsizetype remainder = perceived::count(word.payload) % 4;
    if (remainder != 0)
        bytes.append(QByteArray(4 - remainder, '='));
    return TransferEncoding::decodeBase64Quantums(bytes);
}

// The text of one word on its own; an undecodable word gives its payload.
// Q words that are not valid in their charset get a second reading as UTF-8,
// B words do not.
std::optional<QString> decodeAlone(const EncodedWord &word, const std::optional<QByteArray> &bytes, const Charset &charset)
{
    if (!bytes)
        return std::nullopt;
    if (auto text = charset.decode(*bytes))
        return text;
    if (!word.base64)
        return TextDecoding::strictUtf8(*bytes);
    return std::nullopt;
}

bool isFoldWhitespace(QChar c)
{
    return c == u' ' || c == u'\t';
}

// A folded header line continues after CR LF (or a bare LF) followed by white
// space; unfolding drops the line break and keeps the white space.
QString unfold(const QString &value)
{
    QString result;
    result.reserve(value.size());
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = value.at(i);
        if (c == u'\r' && i + 2 < n && value.at(i + 1) == u'\n' && isFoldWhitespace(value.at(i + 2))) {
            ++i; // skip CR and LF; the white space follows on the next turn
            continue;
        }
        if (c == u'\n' && i + 1 < n && isFoldWhitespace(value.at(i + 1)))
            continue;
        result.append(c);
    }
    return result;
}

// Blank means Unicode space separators and the tab; line breaks are not blank.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isAllBlank(QStringView text)
{
    for (const QChar c : text) {
        if (!isBlank(c))
            return false;
    }
    return true;
}

} // namespace

QString decode(const QString &value)
{
    if (!value.contains(QLatin1String("=?")))
        return value;

    const QString text = unfold(value);
    std::vector<EncodedWord> words;
    for (auto word = nextEncodedWord(text, 0); word; word = nextEncodedWord(text, word->end))
        words.push_back(*word);
    if (words.empty())
        return value;

    QString output;
    qsizetype cursor = 0;
    for (std::size_t first = 0; first < words.size();) {
        const QStringView literal = QStringView(text).sliced(cursor, words[first].start - cursor);
        // White space alone between encoded words (or before the first one)
        // is not part of the text.
        if (!isAllBlank(literal))
            output.append(literal);

        // A run of words in one charset with only blanks between them. A
        // sender may split one character's bytes across two of them, so a
        // run whose words do not all read alone is read as one byte string.
        std::size_t last = first;
        while (last + 1 < words.size()
               && words[last + 1].charsetName.compare(words[first].charsetName, Qt::CaseInsensitive) == 0
               && isAllBlank(QStringView(text).sliced(words[last].end, words[last + 1].start - words[last].end)))
            ++last;

        const Charset charset = Charset::fromNameOrUtf8(words[first].charsetName);
        std::vector<std::optional<QByteArray>> bytes;
        std::vector<std::optional<QString>> alone;
        bool allAlone = true;
        for (std::size_t i = first; i <= last; ++i) {
            bytes.push_back(payloadBytes(words[i]));
            alone.push_back(decodeAlone(words[i], bytes.back(), charset));
            allAlone = allAlone && alone.back().has_value();
        }
        std::optional<QString> together;
        if (!allAlone && last > first) {
            QByteArray joined;
            bool complete = true;
            for (const auto &part : bytes) {
                complete = complete && part.has_value();
                if (part)
                    joined += *part;
            }
            if (complete)
                together = charset.decode(joined);
        }
        if (together) {
            output.append(*together);
        } else {
            for (std::size_t i = first; i <= last; ++i)
                output.append(alone[i - first] ? *alone[i - first] : words[i].payload.toString());
        }
        cursor = words[last].end;
        first = last + 1;
    }
    output.append(QStringView(text).sliced(cursor));
    return output.isEmpty() ? value : output;
}

} // namespace orvane::RFC2047
