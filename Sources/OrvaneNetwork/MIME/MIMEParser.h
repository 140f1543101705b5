#pragma once

#include "OrvaneCore/Mail/AttachmentDescriptor.h"
#include "OrvaneCore/Text/Charset.h"

#include <QByteArray>
#include <QByteArrayView>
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
// The parser reads the message's bytes as they arrived. Header fields are
// UTF-8 where they are valid UTF-8 and ISO 8859-1 otherwise; every body part
// is read in the charset it declares. Entities are views into the one buffer
// of the message: a part's bytes are copied only when its text is decoded,
// so a large attachment costs nothing beyond the message itself, at any
// depth.
//
// Nothing a sender sent is invisible: every leaf that is not one of the two
// bodies becomes an attachment, named by the sender or, failing that, by the
// parser (a forwarded message after its subject).
//
// Pure functions only: nothing is kept between calls, nothing is thrown, and
// damaged input gives partial results rather than an error. Entities nested
// deeper than `maxDepth` are not opened and no message yields more than
// `maxParts` entities; a multipart entity left unopened, or whose children
// past the budget were not listed, is offered whole, as one attachment, so
// what lies below it can still be had, and the message is marked `cut`. The
// first text and HTML leaves below a cut are still found for the bodies, by
// one forward pass over the entity's bytes.
class MIMEParser {
public:
    MIMEParser() = delete;

    // Multipart levels opened below the top-level entity; deeper multipart
    // entities are kept as parts without children, marked `cutOff`. Real
    // mail rarely goes past five levels.
    static constexpr int maxDepth = 16;
    // Entities created for one message, the top-level one included. The
    // children of a multipart entity past this number are not listed one
    // by one: the entity is offered whole beside those that are.
    static constexpr int maxParts = 2000;

    using HeaderMap = QMap<QString, QString>;

    struct ParsedMessage {
        std::optional<QString> textBody;
        std::optional<QString> htmlBody;
        QList<AttachmentDescriptor> attachments;
        HeaderMap headers;
        // Some entities are not listed one by one: a depth or part budget
        // left a multipart entity unopened, or opened only in part.
        bool cut = false;
    };

    // One entity of the MIME tree: its header fields and a view of its body
    // inside the message buffer, which the part shares (never copies).
    struct MIMEPart {
        HeaderMap headers;
        QList<MIMEPart> subParts;
        QByteArray message;
        qsizetype bodyOffset = 0;
        qsizetype bodyLength = 0;
        // A part inside a multipart body reads its line ends (CR LF, LF or a
        // lone CR) as LF; the top-level entity keeps the ones it arrived with.
        bool lineEndsAsLF = false;
        // Inside a multipart/digest a part without Content-Type is a message.
        bool inDigest = false;
        // A multipart entity whose body was not split: it lies past the depth
        // limit or the part budget.
        bool cutOff = false;
        // A multipart entity split only in part: its children past the part
        // budget are not among `subParts`.
        bool childrenCut = false;

        // Everything after the header block, still transfer-encoded, line
        // ends as they stand in the message; for a multipart entity its whole
        // body, preamble and epilogue included.
        QByteArrayView body() const;
        // The Content-Type value as written; when missing "text/plain", or
        // "message/rfc822" inside a digest.
        QString contentType() const;
        bool isMultipart() const;
        // Lower-cased type/subtype without parameters; a bare "text" is
        // text/plain.
        QString mimeType() const;
        // Lower-cased Content-Transfer-Encoding, "7bit" when missing.
        QString transferEncoding() const;
        // Content-ID without its angle brackets.
        std::optional<QString> contentID() const;
        // The file name the sender gave: the filename parameter of the
        // disposition, else the name (or filename) parameter of the type, in
        // any of their RFC 2231 and encoded-word forms.
        std::optional<QString> declaredFilename() const;
        // declaredFilename, else "attachment".
        QString filename() const;
        // Its disposition says attachment, or inline with a file name.
        bool isMarkedAttachment() const;
        // Marked as an attachment, or a leaf that is not text at all.
        bool isAttachment() const;
        // Bytes of the body as it stands, with the line ends it is read with.
        qint64 size() const;
        // Bytes of the content once its transfer encoding is undone: what a
        // download of the part writes, and the size a user is shown. A
        // base64 body is about three quarters of its text less line breaks.
        qint64 decodedSize() const;
        std::optional<QString> header(const QString &name) const;
    };

    // A message's MIME tree as far as telling its bodies from its
    // attachments goes: what a server's description of the structure gives
    // before the message itself is fetched.
    struct Outline {
        // Lower-cased type/subtype without parameters.
        QString mimeType;
        bool multipart = false;
        // Its Content-Disposition as a header would carry it: the type, then
        // the parameter names; absent when it has none.
        std::optional<QString> disposition;
        QList<Outline> children;
    };
    // Whether `parse` of the message so outlined lists any attachment: the
    // same walk, taking the same parts for the bodies, so a mark made from
    // the outline is the one the parsed message confirms.
    static bool listsAttachments(const Outline &root);
    // A Content-Disposition that makes its part an attachment whatever its
    // type: attachment, or inline with a file name.
    static bool marksAttachment(const QString &disposition);

    static ParsedMessage parse(const QByteArray &raw);
    // The same, from its tree already parsed (`parsePart`).
    static ParsedMessage parse(const MIMEPart &root);
    // A message already held as text is parsed as its UTF-8 bytes.
    static ParsedMessage parse(const QString &raw);
    static MIMEPart parsePart(const QByteArray &raw);

    // The header fields of a header block. Here, as everywhere the parser
    // reads lines, a line ends at CR LF, LF or a lone CR. A field that occurs
    // more than once keeps its last occurrence. A field name is read without
    // the blanks the obsolete syntax allows before its colon, and an mbox
    // "From " line in front of the fields is no field.
    static HeaderMap parseHeaders(QByteArrayView block);
    // Where the header block of an entity ends and its body begins: after
    // the first empty line, whichever line end it has, or at the first line
    // that is neither a field ("name:") nor a continuation, which is then the
    // body's first line (offset = headerLength). With neither, the whole text
    // is header and the body is empty (offset = size). An mbox "From " line
    // that comes first, with a field after it, belongs to the header block.
    struct HeaderSplit {
        qsizetype headerLength = 0;
        qsizetype bodyOffset = 0;
    };
    static HeaderSplit splitHeadersAndBody(QByteArrayView text);
    static std::optional<QString> extractBoundary(const QString &contentType);
    // The body parts between the delimiter lines of `boundary`, as views
    // into `body`. A delimiter line is the delimiter ("--" and the boundary),
    // "--" more for the closing one, and nothing after that but blanks
    // (transport padding) up to the line end. The line end in front of a
    // delimiter belongs to the delimiter. A last part whose closing delimiter
    // never came is kept as far as it goes. At most `maxCount` parts.
    static QList<QByteArrayView> splitByBoundary(QByteArrayView body, QByteArrayView boundary, int maxCount = maxParts);

    // The charset named by the charset parameter of a Content-Type value;
    // UTF-8 when it is missing or no converter knows it.
    static Charset extractCharset(const QString &contentType);
    // Undoes a transfer encoding and reads the bytes in `charset`, else as
    // UTF-8, and when they are valid in neither, in `charset` with each
    // damaged sequence one replacement character: a text with one bad byte
    // keeps the rest. `lineEndsAsLF` turns CR LF and a lone CR into LF where
    // the encoding keeps line ends.
    static QString decodeBody(QByteArrayView body, const QString &encoding, const Charset &charset,
                              bool lineEndsAsLF = false);
    static QString decodeBase64(QByteArrayView text, const Charset &charset);
    // The message body's quoted-printable decoder. Line ends come out as LF;
    // the bytes are read as decodeBody reads them.
    static QString decodeQuotedPrintable(QByteArrayView text, const Charset &charset);
    static QString decodeQuotedPrintable(const QString &text, const Charset &charset);

private:
    struct Budget {
        int partsLeft = maxParts;
    };
    struct Walk;
    static void parseInto(MIMEPart &part, int depth, Budget &budget);
    // The first text/plain and text/html leaves (as far as `wantText` and
    // `wantHTML` ask) below a multipart entity, in document order, found
    // without building its tree.
    struct TextLeaves {
        std::optional<MIMEPart> text;
        std::optional<MIMEPart> html;
    };
    static TextLeaves textLeavesBelow(const MIMEPart &unopened, bool wantText, bool wantHTML);
};

} // namespace orvane
