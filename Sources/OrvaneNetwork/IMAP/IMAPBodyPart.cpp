#include "OrvaneNetwork/IMAP/IMAPBodyPart.h"

#include "OrvaneCore/Text/TransferEncoding.h"

namespace orvane::imap {

QByteArray IMAPBodyPart::decode(const QByteArray &data, const QString &transferEncoding)
{
    // The same reading as the message parser's: lenient base64, and
    // quoted-printable straight to bytes, with no line break added to content
    // that ended without one.
    TransferEncoding::QuotedPrintableOptions options;
    options.dropFinalLineBreakUnlessInputHasOne = true;
    return TransferEncoding::decode(data, transferEncoding, options);
}

} // namespace orvane::imap
