#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace orvane::imap {

// Cutting a fetched body section out of its FETCH response and undoing its
// transfer encoding. Bytes in, bytes out: a body is never turned into text
// here. Failures are MailProviderError values.
struct IMAPBodyPart {
    // The largest body-part literal accepted (100 MiB).
    static constexpr qint64 maxLiteralBytes = 104857600;

    // The value of the body section `section` ("" for the whole message, "2",
    // "1.2") of the message `uid`, taken from the untagged lines of one UID
    // FETCH: a literal's bytes, a quoted string's value, nothing for NIL. The
    // item is found by name in each FETCH response read as IMAP syntax, so
    // other items (a preview literal holding IMAP text, say) and FETCH
    // responses for other messages are passed over. messageNotFound(uid) when
    // no response carries the section; invalidResponse when a FETCH response
    // does not read ("Invalid IMAP literal length", "Truncated IMAP literal",
    // ...); messageTooLarge (a quotaExceeded) for a literal above
    // maxLiteralBytes.
    static QByteArray extractSection(const QList<QByteArray> &untagged, const QString &uid, const QString &section);

    // The UID and whole-message source ("BODY[]", bytes of NIL as empty) of
    // one untagged FETCH response; none when the response is not a FETCH,
    // carries no UID or source, or does not read as IMAP syntax. A source
    // sent as a literal keeps the response's buffer, cut down to it.
    struct MessageSource {
        QString uid;
        QByteArray source;
    };
    static std::optional<MessageSource> messageSource(QByteArray untagged);

    // The content under its Content-Transfer-Encoding: base64 (lenient, as
    // RFC 2045 reads it) and quoted-printable decoded to bytes, anything else
    // unchanged. Quoted-printable comes back byte for byte: a line break
    // wherever the encoded text has a hard one (as LF), and nowhere else.
    static QByteArray decode(const QByteArray &data, const QString &transferEncoding);
};

} // namespace orvane::imap
