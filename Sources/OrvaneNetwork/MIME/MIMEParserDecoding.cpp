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

// The bytes in their declared charset, else as UTF-8.
std::optional<QString> inCharsetOrUtf8(const QByteArray &bytes, const Charset &charset)
{
    if (auto text = charset.decode(bytes))
        return text;
    return TextDecoding::strictUtf8(bytes);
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
    // 7bit, 8bit, binary and names nobody knows: the bytes as they are, read
    // in their charset. Text that is valid neither in it nor as UTF-8 was
    // most likely written in ISO 8859-1 by a sender that declared nothing.
    QByteArray bytes = body.toByteArray();
    if (lineEndsAsLF)
        lineEndsToLF(bytes);
    if (auto text = charset.decode(bytes))
        return *text;
    return TextDecoding::utf8OrLatin1(bytes);
}

QString MIMEParser::decodeBase64(QByteArrayView text, const Charset &charset)
{
    return inCharsetOrUtf8(TransferEncoding::decodeBase64(text), charset).value_or(charsetDecodeFailed);
}

QString MIMEParser::decodeQuotedPrintable(QByteArrayView text, const Charset &charset)
{
    const QByteArray bytes = TransferEncoding::decodeQuotedPrintable(text);
    if (auto decoded = inCharsetOrUtf8(bytes, charset))
        return *decoded;
    return TextDecoding::lossyUtf8(bytes);
}

QString MIMEParser::decodeQuotedPrintable(const QString &text, const Charset &charset)
{
    return decodeQuotedPrintable(QByteArrayView(text.toUtf8()), charset);
}

} // namespace orvane
