#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace orvane::imap {

// Cutting a fetched body section out of its FETCH response and undoing its
// transfer encoding. Bytes in, bytes out: a body is never turned into text
// here. Failures are MailProviderError values.
struct IMAPBodyPart {
    // The largest body-part literal accepted (100 MiB).
    static constexpr qint64 maxLiteralBytes = 104857600;

    // The bytes of the first literal of a response that holds a body section
    // ("BODY[" or "BODY.PEEK["). messageNotFound("unknown") without a body
    // section; invalidResponse for a missing, malformed or cut-short literal;
    // quotaExceeded for one above maxLiteralBytes.
    static QByteArray extractLiteral(QByteArrayView response);

    // The content under its Content-Transfer-Encoding: base64 (lenient, as
    // RFC 2045 reads it) and quoted-printable decoded to bytes, anything else
    // unchanged. Quoted-printable content that did not end in a line break
    // comes back without one.
    static QByteArray decode(const QByteArray &data, const QString &transferEncoding);
};

} // namespace orvane::imap
