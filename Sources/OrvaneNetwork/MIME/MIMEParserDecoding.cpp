// Transfer-encoding and charset decoding of MIMEParser.
#include "OrvaneNetwork/MIME/MIMEParser.h"

#include "OrvaneCore/Text/TransferEncoding.h"
#include "OrvaneNetwork/MIME/MIMEHeaderParameters.h"

namespace orvane {

namespace {

// CR LF and a lone CR to LF, in place.
void lineEndsToLF(QByteArray &bytes)
{
    char *data = bytes.data();
    const qsizetype n = bytes.size();
    qsizetype out = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (data[i] != '\r')
            data[out++] = data[i];
        else if (i + 1 == n || data[i + 1] != '\n')
            data[out++] = '\n';
    }
    bytes.truncate(out);
}

// A body's bytes as text, the one reading for every transfer encoding. The
// declared charset first; then UTF-8, which a sender may have declared
// wrongly, but not for ASCII holding escape characters: that is the encoded
// form of an ISO-2022 charset the declared one refused, escape sequences
// and all, no text to show. Bytes
// valid in neither are read in the declared charset anyway, each damaged
// sequence one U+FFFD: one stray byte must not cost the reader the rest of
// the body. Declared UTF-8 (or nothing) that holds no UTF-8 sequence at all
// is 8-bit text of a sender that declared nothing true: ISO 8859-1, as
// Windows-1252 fills its C1 range.
QString readText(const QByteArray &bytes, const Charset &charset)
{
    if (auto text = charset.decode(bytes))
        return *text;
    if (!TextDecoding::isAscii(bytes) || !bytes.contains('\x1B')) {
        if (auto text = TextDecoding::strictUtf8(bytes))
            return *text;
    }
    if (charset.kind() == Charset::Kind::converter)
        return charset.decodeLossy(bytes);
    if (TextDecoding::hasUtf8Sequence(bytes))
        return TextDecoding::lossyUtf8(bytes);
    return TextDecoding::latin1(bytes);
}

} // namespace

Charset MIMEParser::extractCharset(const QString &contentType)
{
    const auto found = MIMEHeaderParameters::find(contentType, u"charset");
    return found ? Charset::fromNameOrUtf8(found->text) : Charset::utf8();
}

QString MIMEParser::decodeBody(QByteArrayView body, const QString &encoding, const Charset &charset, bool lineEndsAsLF)
{
    if (encoding == u"base64")
        return decodeBase64(body, charset);
    if (encoding == u"quoted-printable")
        return decodeQuotedPrintable(body, charset);
    // 7bit, 8bit, binary and names nobody knows: the bytes as they are.
    QByteArray bytes = body.toByteArray();
    if (lineEndsAsLF)
        lineEndsToLF(bytes);
    return readText(bytes, charset);
}

QString MIMEParser::decodeBase64(QByteArrayView text, const Charset &charset)
{
    return readText(TransferEncoding::decodeBase64(text), charset);
}

QString MIMEParser::decodeQuotedPrintable(QByteArrayView text, const Charset &charset)
{
    return readText(TransferEncoding::decodeQuotedPrintable(text), charset);
}

QString MIMEParser::decodeQuotedPrintable(const QString &text, const Charset &charset)
{
    return decodeQuotedPrintable(QByteArrayView(text.toUtf8()), charset);
}

} // namespace orvane
