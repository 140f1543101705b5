#include "OrvaneNetwork/IMAP/IMAPBodyPart.h"

#include "OrvaneCore/Text/TransferEncoding.h"

namespace orvane::imap {

QByteArray IMAPBodyPart::decode(const QByteArray &data, const QString &transferEncoding)
{
    // The same reading as the message parser's: lenient base64, and
    // quoted-printable straight to bytes, with a line break exactly where the
    // encoded text has one, so a saved attachment has the bytes it was sent
    // with.
    TransferEncoding::QuotedPrintableOptions options;
    options.lineBreakAfterLastLine = false;
    return TransferEncoding::decode(data, transferEncoding, options);
}

} // namespace orvane::imap
