// libFuzzer target over the MIME parser and its transfer decoders.
//
// Besides "does not crash", it checks properties that must hold for any
// input: the part budget holds, every attachment's part number is dotted
// positive numbers, and quoted-printable text made by the outgoing builder
// decodes back to the text it came from.
#include "OrvaneNetwork/MIME/MIMEMessageBuilder.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace orvane;

namespace {

#define check(condition)                                                   \
    do {                                                                   \
        if (!(condition)) {                                                \
            std::fprintf(stderr, "mime_fuzzer: check failed: %s\n", #condition); \
            std::abort();                                                  \
        }                                                                  \
    } while (false)

// The message text as the IMAP engine hands it over.
QString asFetchedText(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString::fromLatin1(bytes) : text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Whole messages are bounded by the fetch size; keep each run quick.
    if (size == 0 || size > 256 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = asFetchedText(bytes);
    const auto charset = static_cast<TextEncoding>(data[0] % 9);

    const auto parsed = MIMEParser::parse(text);
    check(parsed.attachments.size() < MIMEParser::maxParts);
    static const QRegularExpression partNumber(QStringLiteral("^[1-9][0-9]*(\\.[1-9][0-9]*)*$"));
    for (const AttachmentDescriptor &attachment : parsed.attachments) {
        check(attachment.size >= 0);
        check(!attachment.remotePartID || partNumber.match(*attachment.remotePartID).hasMatch());
    }

    MIMEParser::decodeBase64(text, charset);
    const QString qp = MIMEParser::decodeQuotedPrintable(text, charset);
    // Bytes that fit no charset still come out as text, never as nothing.
    check(qp.isEmpty() == MIMEParser::decodeQuotedPrintableBytes(text).isEmpty());

    // Builder and decoder agree on any text: line ends come back as LF, and
    // a CR at the very end reads as the end of the last line.
    QString expected = QString::fromUtf8(text.toUtf8());
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (expected.endsWith(u'\r'))
        expected.chop(1);
    const QString encoded = MIMEMessageBuilder::quotedPrintableEncode(text);
    check(MIMEParser::decodeQuotedPrintable(encoded, TextEncoding::utf8) == expected + u'\n');
    return 0;
}
