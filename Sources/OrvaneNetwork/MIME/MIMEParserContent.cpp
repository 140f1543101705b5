// Walking the MIME tree: which part becomes a body and which an attachment.
#include "OrvaneNetwork/MIME/MIMEParser.h"

#include "OrvaneCore/Mail/EncodedWordDecoder.h"
#include "OrvaneCore/Text/TransferEncoding.h"

#include <QUuid>

#include <algorithm>

namespace orvane {

namespace {

QString newAttachmentID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// A file-name extension for a part the sender gave no name.
QString extensionFor(const QString &mimeType)
{
    static const QMap<QString, QString> known = {
        {QStringLiteral("text/plain"), QStringLiteral("txt")},
        {QStringLiteral("text/html"), QStringLiteral("html")},
        {QStringLiteral("text/calendar"), QStringLiteral("ics")},
        {QStringLiteral("text/csv"), QStringLiteral("csv")},
        {QStringLiteral("text/rfc822-headers"), QStringLiteral("txt")},
        {QStringLiteral("message/rfc822"), QStringLiteral("eml")},
        {QStringLiteral("message/global"), QStringLiteral("eml")},
        {QStringLiteral("message/delivery-status"), QStringLiteral("txt")},
        {QStringLiteral("message/disposition-notification"), QStringLiteral("txt")},
        {QStringLiteral("image/jpeg"), QStringLiteral("jpg")},
        {QStringLiteral("image/svg+xml"), QStringLiteral("svg")},
        {QStringLiteral("application/pdf"), QStringLiteral("pdf")},
    };
    if (const auto it = known.constFind(mimeType); it != known.constEnd())
        return *it;
    // An unopened multipart body is MIME text: readable as it stands.
    if (mimeType.startsWith(u"text/") || mimeType.startsWith(u"multipart/"))
        return QStringLiteral("txt");
    // image/png, audio/ogg, video/mp4: the subtype is the usual extension.
    const qsizetype slash = mimeType.indexOf(u'/');
    const QStringView subtype = QStringView(mimeType).sliced(slash + 1);
    const bool media = mimeType.startsWith(u"image/") || mimeType.startsWith(u"audio/") || mimeType.startsWith(u"video/");
    bool plain = !subtype.isEmpty() && subtype.size() <= 5;
    for (const QChar c : subtype)
        plain = plain && ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'));
    return media && plain ? subtype.toString() : QStringLiteral("bin");
}

// A subject as a file name: no path separators or control characters.
QString fileNameFromSubject(const QString &subject)
{
    QString name = subject;
    for (QChar &c : name) {
        if (c == u'/' || c == u'\\')
            c = u'_';
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    }
    return name.trimmed();
}

// The decoded subject of a forwarded message part, or empty.
QString innerSubject(const MIMEParser::MIMEPart &part)
{
    QByteArray decoded;
    QByteArrayView inner = part.body();
    const QString encoding = part.transferEncoding();
    if (encoding == u"base64" || encoding == u"quoted-printable") {
        decoded = TransferEncoding::decode(inner, encoding);
        inner = decoded;
    }
    const auto split = MIMEParser::splitHeadersAndBody(inner);
    const auto headers = MIMEParser::parseHeaders(inner.first(split.headerLength));
    return fileNameFromSubject(RFC2047::decode(headers.value(QStringLiteral("subject"))));
}

// Anything but blanks and line ends.
bool holdsText(QByteArrayView bytes)
{
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
}

bool isInlineDisposition(const MIMEParser::MIMEPart &part)
{
    const auto disposition = part.header(QStringLiteral("content-disposition"));
    return disposition && disposition->startsWith(u"inline", Qt::CaseInsensitive);
}

} // namespace

struct MIMEParser::Walk {
    ParsedMessage &result;
    // The first inline text part that carries a file name: the body after
    // all when the message has no other text.
    const MIMEPart *inlineText = nullptr;
    qsizetype inlineTextIndex = -1;

    void visit(const MIMEPart &part, const QString &path)
    {
        if (part.isMultipart()) {
            // Not opened: the whole subtree is offered as it stands, so the
            // text and files below the cut are still within reach.
            if (part.cutOff) {
                attach(part, path, generatedName(part, path));
                result.cut = true;
                takeBodiesBelow(part);
                return;
            }
            // RFC 3156: a control part, then the armoured OpenPGP message.
            // The armour is the body, so the reader can tell the message is
            // encrypted and decrypt it, rather than find no text at all.
            if (part.mimeType() == u"multipart/encrypted" && part.subParts.size() == 2
                && !part.subParts[1].isMultipart() && !result.textBody) {
                result.textBody = decode(part.subParts[1]);
                return;
            }
            // No parts to be found in it (no boundary, or none of its
            // delimiter lines): what the sender wrote is still offered, as
            // it stands, rather than a message that shows nothing at all.
            if (part.subParts.isEmpty()) {
                if (holdsText(part.body()))
                    attach(part, path, generatedName(part, path));
                return;
            }
            // Its own body text, preamble and epilogue hold nothing to show.
            for (qsizetype i = 0; i < part.subParts.size(); ++i) {
                const QString number = QString::number(i + 1);
                visit(part.subParts[i], path.isEmpty() ? number : path + u'.' + number);
            }
            // The children past the part budget are in no descriptor of their
            // own: the entity is offered whole, which holds them, and a text
            // among them is still the body when none came before.
            if (part.childrenCut) {
                attach(part, path, generatedName(part, path));
                result.cut = true;
                takeBodiesBelow(part);
            }
            return;
        }
        const QString mimeType = part.mimeType();
        const QString lowerType = part.contentType().toLower();
        const bool isHTML = lowerType.contains(u"text/html") || mimeType == u"text/html";
        const bool isText = !isHTML && (lowerType.contains(u"text/plain") || mimeType == u"text/plain");

        if (part.isMarkedAttachment()) {
            if ((isHTML || isText) && !inlineText && isInlineDisposition(part)) {
                inlineText = &part;
                inlineTextIndex = result.attachments.size();
            }
            attach(part, path, part.filename());
            return;
        }
        std::optional<QString> &body = isHTML ? result.htmlBody : result.textBody;
        if ((isHTML || isText) && !body) {
            body = decode(part);
            return;
        }
        // A second text or HTML part, a calendar, a bounce report's status:
        // whatever is neither body nor marked attachment is still offered.
        attach(part, path, generatedName(part, path));
    }

    // A text leaf below a cut is still the body when it comes first; the
    // entity stays offered whole as well.
    void takeBodiesBelow(const MIMEPart &unopened)
    {
        if (result.textBody && result.htmlBody)
            return;
        const TextLeaves leaves = textLeavesBelow(unopened, !result.textBody, !result.htmlBody);
        if (leaves.text)
            result.textBody = decode(*leaves.text);
        if (leaves.html)
            result.htmlBody = decode(*leaves.html);
    }

    void finish()
    {
        if (result.textBody || result.htmlBody || !inlineText)
            return;
        const bool isHTML = inlineText->contentType().contains(u"text/html", Qt::CaseInsensitive)
                            || inlineText->mimeType() == u"text/html";
        (isHTML ? result.htmlBody : result.textBody) = decode(*inlineText);
        result.attachments.removeAt(inlineTextIndex);
    }

    static QString decode(const MIMEPart &part)
    {
        return decodeBody(part.body(), part.transferEncoding(), extractCharset(part.contentType()), part.lineEndsAsLF);
    }

    static QString generatedName(const MIMEPart &part, const QString &path)
    {
        if (auto declared = part.declaredFilename())
            return *declared;
        const QString mimeType = part.mimeType();
        if (mimeType == u"message/rfc822" || mimeType == u"message/global") {
            const QString subject = innerSubject(part);
            if (!subject.isEmpty())
                return subject + QStringLiteral(".eml");
        }
        const QString base = path.isEmpty() ? QStringLiteral("message") : QStringLiteral("part-") + path;
        return base + u'.' + extensionFor(mimeType);
    }

    void attach(const MIMEPart &part, const QString &path, const QString &filename)
    {
        AttachmentDescriptor descriptor;
        // A fresh id per part: the Content-ID is the sender's choice and may
        // repeat within a message or collide across messages.
        descriptor.id = newAttachmentID();
        descriptor.filename = filename;
        descriptor.mimeType = part.mimeType();
        descriptor.size = part.decodedSize();
        descriptor.contentID = part.contentID();
        descriptor.isInline = isInlineDisposition(part);
        // The top-level entity has no number of its own: a single part is
        // section 1 of its message (RFC 3501), and a multipart entity's body
        // is the message's TEXT.
        if (!path.isEmpty())
            descriptor.remotePartID = path;
        else
            descriptor.remotePartID = part.isMultipart() ? QStringLiteral("TEXT") : QStringLiteral("1");
        descriptor.transferEncoding = part.transferEncoding();
        result.attachments.append(std::move(descriptor));
    }
};

namespace {

// The walk above over an outline, counting instead of collecting: a leaf is
// an attachment unless it is the first plain text or the first HTML part,
// or the inline text that stands in for a missing body.
struct OutlineWalk {
    bool text = false;
    bool html = false;
    bool inlineText = false;
    int attachments = 0;
    int entities = 0;

    void visit(const MIMEParser::Outline &part, int depth)
    {
        if (++entities > MIMEParser::maxParts) {
            // Past the budget the parser offers an entity whole.
            ++attachments;
            return;
        }
        if (part.multipart) {
            if (depth >= MIMEParser::maxDepth) {
                ++attachments;
                return;
            }
            if (part.mimeType == u"multipart/encrypted" && part.children.size() == 2
                && !part.children[1].multipart && !text) {
                text = true;
                return;
            }
            for (const MIMEParser::Outline &child : part.children)
                visit(child, depth + 1);
            return;
        }
        const bool isHTML = part.mimeType == u"text/html";
        const bool isText = part.mimeType == u"text/plain";
        if (part.disposition && MIMEParser::marksAttachment(*part.disposition)) {
            if ((isHTML || isText) && !inlineText && part.disposition->startsWith(u"inline", Qt::CaseInsensitive))
                inlineText = true;
            ++attachments;
            return;
        }
        bool &body = isHTML ? html : text;
        if ((isHTML || isText) && !body) {
            body = true;
            return;
        }
        ++attachments;
    }
};

} // namespace

bool MIMEParser::listsAttachments(const Outline &root)
{
    OutlineWalk walk;
    walk.visit(root, 0);
    // With no other text the inline text part is the body, not a file.
    const int fallback = walk.inlineText && !walk.text && !walk.html ? 1 : 0;
    return walk.attachments - fallback > 0;
}

MIMEParser::ParsedMessage MIMEParser::parse(const QByteArray &raw)
{
    return parse(parsePart(raw));
}

MIMEParser::ParsedMessage MIMEParser::parse(const MIMEPart &root)
{
    ParsedMessage result;
    Walk walk{result};
    walk.visit(root, QString());
    walk.finish();
    result.headers = root.headers;
    return result;
}

} // namespace orvane
