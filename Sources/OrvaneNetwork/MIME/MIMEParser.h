#pragma once

#include "OrvaneCore/Mail/AttachmentDescriptor.h"
#include "OrvaneNetwork/MIME/TextEncoding.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>

#include <optional>

namespace orvane {

// Turns one raw Internet message into what is stored as its body: the first
// plain-text part, the first HTML part, descriptors of the attachments (their
// bytes stay on the server until asked for) and the top-level header fields.
//
// Pure functions only: nothing is kept between calls, nothing is thrown, and
// damaged input gives partial results rather than an error. Encoded words and
// RFC 2231 parameter continuations are left as they stand; callers decode
// what they show.
//
// Hostile input is bounded: entities nested deeper than `maxDepth` are kept as
// leaves (so neither the stack nor the per-level copies of the body grow
// without limit), and no message yields more than `maxParts` entities.
class MIMEParser {
public:
    MIMEParser() = delete;

    // Multipart levels opened below the top-level entity; deeper multipart
    // entities are kept as parts without children. Real mail rarely goes past
    // five levels.
    static constexpr int maxDepth = 16;
    // Entities created for one message, the top-level one included. Parts
    // past this number are dropped.
    static constexpr int maxParts = 2000;

    using HeaderMap = QMap<QString, QString>;

    struct ParsedMessage {
        std::optional<QString> textBody;
        std::optional<QString> htmlBody;
        QList<AttachmentDescriptor> attachments;
        HeaderMap headers;
    };

    // One entity of the MIME tree.
    struct MIMEPart {
        HeaderMap headers;
        // Everything after the header block, still transfer-encoded; for a
        // multipart entity its whole body, preamble and epilogue included.
        QString body;
        QList<MIMEPart> subParts;

        // The Content-Type value as written, "text/plain" when missing.
        QString contentType() const;
        bool isMultipart() const;
        // Lower-cased type/subtype without parameters.
        QString mimeType() const;
        // Lower-cased Content-Transfer-Encoding, "7bit" when missing.
        QString transferEncoding() const;
        // Content-ID without its angle brackets.
        std::optional<QString> contentID() const;
        // The filename parameter of the disposition, else the name parameter
        // of the type, else "attachment".
        QString filename() const;
        bool isAttachment() const;

        // The value of `name` (lower case) in a header value such as
        // `attachment; filename="a.pdf"`; none when absent.
        static std::optional<QString> extractParameter(QStringView name, const std::optional<QString> &headerValue);

    private:
        std::optional<QString> header(const QString &name) const;
    };

    static ParsedMessage parse(const QString &raw);
    static MIMEPart parsePart(const QString &text);

    struct HeadersAndBody {
        HeaderMap headers;
        QString body;
    };
    static HeadersAndBody splitHeadersAndBody(const QString &text);
    static HeaderMap parseHeaders(QStringView block);
    static std::optional<QString> extractBoundary(const QString &contentType);
    // The body parts between the delimiter lines of `boundary`, with LF line
    // ends. A last part whose closing delimiter never came is kept as far as
    // it goes. At most `maxCount` parts are returned.
    static QList<QString> splitByBoundary(const QString &body, const QString &boundary, int maxCount = maxParts);

    // Text encoding named by the charset parameter of a Content-Type value.
    static TextEncoding extractCharset(const QString &contentType);
    // Undoes a transfer encoding ("base64", "quoted-printable"); any other
    // name leaves the text as it is.
    static QString decodeBody(const QString &body, const QString &encoding, TextEncoding charset);
    static QString decodeBase64(const QString &text, TextEncoding charset);
    // The one quoted-printable decoder of the system. Line ends come out as
    // LF. The bytes are read in `charset`, else as UTF-8, and when they are
    // valid in neither, as UTF-8 with replacement characters: one stray byte
    // must not cost the reader the whole body.
    static QString decodeQuotedPrintable(const QString &text, TextEncoding charset);

    // Strict RFC 4648 base64 of the standard alphabet: any character outside
    // it (white space included) fails. Missing "=" padding is accepted.
    static std::optional<QByteArray> decodeBase64Bytes(QStringView text);
    // The bytes of a quoted-printable text before they are read as text.
    static QByteArray decodeQuotedPrintableBytes(const QString &text);

    static inline const QString base64DecodeFailed = QStringLiteral("[Base64 decode failed]");
    static inline const QString charsetDecodeFailed = QStringLiteral("[Charset decode failed]");

private:
    struct Budget {
        int partsLeft = maxParts;
    };
    static MIMEPart parsePart(QString text, int depth, Budget &budget);
    static void extractContent(const MIMEPart &part, const QList<int> &partPath, std::optional<QString> &textBody,
                               std::optional<QString> &htmlBody, QList<AttachmentDescriptor> &attachments);
};

} // namespace orvane
