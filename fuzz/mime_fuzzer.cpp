// libFuzzer target over the MIME parser and its transfer decoders.
//
// Besides "does not crash", it checks properties that must hold for any
// input: the part budget holds, every attachment's part number is dotted
// positive numbers, quoted-printable content never decodes to more bytes than
// it was sent as, and quoted-printable text made by the outgoing builder
// decodes back to the text it came from.
#include "OrvaneNetwork/MIME/MIMEMessageBuilder.h"
#include "OrvaneCore/Mail/EncodedWordDecoder.h"
#include "OrvaneCore/Text/TransferEncoding.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"

#include <QRegularExpression>

#include <cstdint>
#include <functional>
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Whole messages are bounded by the fetch size; keep each run quick.
    if (size == 0 || size > 256 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    static const char *const charsetNames[] = {"utf-8", "iso-8859-1", "us-ascii", "windows-1252", "gb2312",
                                               "shift_jis", "iso-2022-jp", "utf-16", "koi8-r"};
    const Charset charset = Charset::fromNameOrUtf8(QString::fromLatin1(charsetNames[data[0] % 9]));

    const auto parsed = MIMEParser::parse(bytes);
    check(parsed.attachments.size() < MIMEParser::maxParts);
    // The top-level multipart entity, when offered whole, is the message's TEXT.
    static const QRegularExpression partNumber(QStringLiteral("^([1-9][0-9]*(\\.[1-9][0-9]*)*|TEXT)$"));
    for (const AttachmentDescriptor &attachment : parsed.attachments) {
        check(attachment.size >= 0);
        check(!attachment.remotePartID || partNumber.match(*attachment.remotePartID).hasMatch());
    }
    // Every part's body lies inside the message buffer.
    const auto root = MIMEParser::parsePart(bytes);
    std::function<void(const MIMEParser::MIMEPart &)> within = [&](const MIMEParser::MIMEPart &part) {
        check(part.bodyOffset >= 0 && part.bodyLength >= 0 && part.bodyOffset + part.bodyLength <= bytes.size());
        for (const auto &child : part.subParts)
            within(child);
    };
    within(root);

    // Lenient base64 never yields more than three bytes per four characters.
    check(TransferEncoding::decodeBase64(bytes).size() <= bytes.size() / 4 * 3 + 2);
    MIMEParser::decodeBase64(bytes, charset);
    const QString qp = MIMEParser::decodeQuotedPrintable(QByteArrayView(bytes), charset);
    // Bytes that fit no charset still come out as text, never as nothing.
    check(qp.isEmpty() == TransferEncoding::decodeQuotedPrintable(bytes).isEmpty());
    RFC2047::decode(text);

    // Saved content gains no byte: a line end comes out only where the
    // encoded text has one.
    TransferEncoding::QuotedPrintableOptions content;
    content.lineBreakAfterLastLine = false;
    check(TransferEncoding::decodeQuotedPrintable(bytes, content).size() <= bytes.size());

    // Builder and decoder agree on any text: line ends of every kind (CR LF,
    // LF, a lone CR) come back as LF.
    QString expected = QString::fromUtf8(text.toUtf8());
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    expected.replace(u'\r', u'\n');
    const QString encoded = MIMEMessageBuilder::quotedPrintableEncode(text);
    check(MIMEParser::decodeQuotedPrintable(encoded, Charset::utf8()) == expected + u'\n');
    return 0;
}
