#include "OrvaneNetwork/MIME/TextEncoding.h"

#include <QStringDecoder>

#include <cerrno>
#include <iconv.h>

namespace orvane::TextEncodings {

namespace {

std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    // Keep a leading byte-order mark as a character: the bytes are the text.
    // Stateless, so a sequence cut off at the end is an error, not dropped.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> decodeAscii(QByteArrayView bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) > 0x7F)
            return std::nullopt;
    }
    return QString::fromLatin1(bytes);
}

// Converts through glibc iconv to UTF-8. Without //IGNORE or //TRANSLIT iconv
// stops at the first sequence that is invalid or incomplete, which is exactly
// the strictness the fallbacks rely on.
std::optional<QString> decodeWithIconv(QByteArrayView bytes, const char *fromCode)
{
    iconv_t cd = ::iconv_open("UTF-8", fromCode);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    QByteArray output;
    // Most of these encodings never take more than three UTF-8 bytes per input
    // byte; the loop grows the buffer when a conversion needs more.
    output.resize(qsizetype(bytes.size()) * 3 + 16);
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    size_t produced = 0;
    bool ok = true;
    for (;;) {
        char *out = output.data() + produced;
        size_t outLeft = size_t(output.size()) - produced;
        const size_t result = inLeft > 0 ? ::iconv(cd, &in, &inLeft, &out, &outLeft)
                                         : ::iconv(cd, nullptr, nullptr, &out, &outLeft); // flush shift state
        produced = size_t(output.size()) - outLeft;
        if (result != size_t(-1)) {
            if (inLeft == 0 && in != nullptr) {
                // Input consumed: one more round resets a stateful encoding
                // (ISO-2022-JP) and writes whatever it still holds.
                in = nullptr;
                continue;
            }
            break;
        }
        if (errno == E2BIG) {
            output.resize(output.size() * 2);
            continue;
        }
        ok = false; // EILSEQ or EINVAL: invalid or truncated input
        break;
    }
    ::iconv_close(cd);
    if (!ok)
        return std::nullopt;
    output.truncate(qsizetype(produced));
    return decodeUtf8(output);
}

} // namespace

const char *iconvName(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::utf8: return "UTF-8";
    case TextEncoding::isoLatin1: return "ISO-8859-1";
    case TextEncoding::isoLatin2: return "ISO-8859-2";
    case TextEncoding::ascii: return "US-ASCII";
    case TextEncoding::windows1252: return "CP1252";
    case TextEncoding::windows1251: return "CP1251";
    case TextEncoding::iso2022JP: return "ISO-2022-JP";
    case TextEncoding::eucJP: return "EUC-JP";
    case TextEncoding::shiftJIS: return "SHIFT_JIS";
    }
    return "UTF-8";
}

std::optional<QString> decode(QByteArrayView bytes, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::utf8:
        return decodeUtf8(bytes);
    case TextEncoding::isoLatin1:
        return QString::fromLatin1(bytes); // every byte is a character
    case TextEncoding::ascii:
        return decodeAscii(bytes);
    default:
        return decodeWithIconv(bytes, iconvName(encoding));
    }
}

QString decodeLossy(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace orvane::TextEncodings
