#include "OrvaneNetwork/Gmail/GmailConversion.h"

#include "OrvaneCore/Text/Charset.h"
#include "OrvaneCore/Text/Trim.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>
#include <QUuid>

#include <cmath>

namespace orvane::gmail {

namespace {

const QStringList &systemFolderLabels()
{
    static const QStringList ids{QStringLiteral("INBOX"), QStringLiteral("SENT"), QStringLiteral("DRAFT"),
                                 QStringLiteral("TRASH"), QStringLiteral("SPAM")};
    return ids;
}

// Horizontal white space only: a folded header keeps its line breaks.
QString trimHorizontal(const QString &text)
{
    return text::trimmedBy(text, text::isHorizontalBlank);
}

QString upperUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Top-level headers by lower-case name; a later field wins.
QHash<QString, QString> envelopeHeaders(const GmailMessage &message)
{
    QHash<QString, QString> map;
    if (message.payload && message.payload->headers) {
        for (const GmailHeader &header : *message.payload->headers)
            map.insert(header.name.toLower(), header.value);
    }
    return map;
}

std::optional<QString> headerValue(const QHash<QString, QString> &map, const char *name)
{
    const auto it = map.constFind(QLatin1String(name));
    return it == map.cend() ? std::nullopt : std::optional<QString>(*it);
}

QDateTime messageDate(const GmailMessage &message, const QHash<QString, QString> &headers)
{
    if (message.internalDate) {
        bool ok = false;
        const double milliseconds = message.internalDate->toDouble(&ok);
        // Beyond ±2^62 ms there is no QDateTime; such a value is no date.
        if (ok && std::isfinite(milliseconds) && std::fabs(milliseconds) < 4.0e18)
            return QDateTime::fromMSecsSinceEpoch(qint64(milliseconds), Qt::UTC);
    }
    if (const std::optional<QString> header = headerValue(headers, "date")) {
        if (const std::optional<QDateTime> parsed = parseRFC2822Date(*header))
            return *parsed;
    }
    return QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
}

std::optional<QString> folderPath(const QStringList &labelIds, const LabelCache &labels)
{
    for (const QString &id : labelIds) {
        if (systemFolderLabels().contains(id))
            return id;
    }
    for (const QString &id : labelIds) {
        const auto it = labels.constFind(id);
        if (it != labels.cend() && it->type == QLatin1String("system"))
            return id;
    }
    return std::nullopt;
}

bool hasDisposition(const GmailPayload &part, bool ignoreValueCase)
{
    if (!part.headers)
        return false;
    for (const GmailHeader &header : *part.headers) {
        if (header.name.toLower() == QLatin1String("content-disposition")
            && header.value.contains(QLatin1String("inline"),
                                     ignoreValueCase ? Qt::CaseInsensitive : Qt::CaseSensitive))
            return true;
    }
    return false;
}

std::optional<QString> utf8Text(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return decoded;
}

// A part's content as text. Gmail hands over the bytes as the sender wrote
// them, in the charset the part's Content-Type declares (only transfer
// encodings are undone): an ISO 8859-1 or Windows-1252 part read as UTF-8
// would lose its whole text. Bytes valid neither in that charset nor as
// UTF-8 give none.
std::optional<QString> partText(const GmailPayload &part, const QString &data)
{
    const std::optional<QByteArray> bytes = base64URLDecodeData(data);
    if (!bytes)
        return std::nullopt;
    if (part.headers) {
        for (const GmailHeader &header : *part.headers) {
            if (header.name.compare(QLatin1String("content-type"), Qt::CaseInsensitive) != 0)
                continue;
            const Charset charset = MIMEParser::extractCharset(header.value);
            if (charset.kind() == Charset::Kind::utf8)
                break;
            if (std::optional<QString> text = charset.decode(*bytes))
                return text;
            break;
        }
    }
    return utf8Text(*bytes);
}

bool isNamed(const GmailPayload &part)
{
    return part.filename && !part.filename->isEmpty();
}

void collectAttachments(const GmailPayload &parent, QList<AttachmentInfo> &out)
{
    if (!parent.parts)
        return;
    for (const GmailPayload &child : *parent.parts) {
        if (isNamed(child) && child.body && child.body->attachmentId) {
            out.append(AttachmentInfo{*child.body->attachmentId, *child.filename,
                                      child.mimeType.value_or(QStringLiteral("application/octet-stream")),
                                      child.body->size.value_or(0), hasDisposition(child, true)});
        }
        collectAttachments(child, out);
    }
}

} // namespace

QString messageIdentity(const QString &accountID, const QString &gmailID)
{
    // A fixed namespace of this system's own for Gmail message rows.
    static const QUuid ns(QStringLiteral("0b7d6f3e-51c4-4a8e-9f27-8e2c4d1a6b53"));
    return QUuid::createUuidV5(ns, accountID + QChar(0x1F) + gmailID).toString(QUuid::WithoutBraces).toUpper();
}

std::pair<QString, std::optional<QString>> parseEmailAddress(const QString &text)
{
    const QString trimmed = trimHorizontal(text);
    // The bracket that opens the address is the first one outside a quoted
    // name: "Alerts >> Ops" <ops@x> or "a<b" <c@d> bracket nothing in the
    // name.
    qsizetype open = -1;
    bool inQuotes = false;
    for (qsizetype i = 0; i < trimmed.size() && open < 0; ++i) {
        const QChar c = trimmed.at(i);
        if (inQuotes && c == u'\\')
            ++i;
        else if (c == u'"')
            inQuotes = !inQuotes;
        else if (!inQuotes && c == u'<')
            open = i;
    }
    // A quote that never closes ("Acme Deals <deals@acme.com>) hides no
    // bracket: the last "<" opens the address.
    if (open < 0 && inQuotes)
        open = trimmed.lastIndexOf(u'<');
    const qsizetype close = open < 0 ? -1 : trimmed.indexOf(u'>', open);
    // No ">" after that "<" makes no bracketed address: the whole text is
    // taken as it is.
    if (open < 0 || close < 0)
        return {trimmed, std::nullopt};
    const QString address = trimmed.mid(open + 1, close - open - 1);
    QString name = trimHorizontal(trimmed.left(open));
    const bool quoted = name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"');
    while (name.startsWith(u'"'))
        name.remove(0, 1);
    while (name.endsWith(u'"') && !name.endsWith(QLatin1String("\\\"")))
        name.chop(1);
    if (quoted) {
        // Undo the quoted pairs of a quoted name, so that a name we write
        // back (EmailAddress::rfc5322 quotes it again) does not grow a
        // backslash on every reply.
        QString plain;
        plain.reserve(name.size());
        for (qsizetype i = 0; i < name.size(); ++i) {
            if (name.at(i) == u'\\' && i + 1 < name.size())
                ++i;
            plain.append(name.at(i));
        }
        name = plain;
    }
    return {address, name.isEmpty() ? std::nullopt : std::optional<QString>(name)};
}

QList<EmailAddress> parseEmailAddressList(const std::optional<QString> &text)
{
    QList<EmailAddress> result;
    if (!text || text->isEmpty())
        return result;
    // A comma inside a quoted name ("Doe, Jane") or inside angle brackets
    // separates nothing. A group ("Team: a@x, b@y;", or the
    // "undisclosed-recipients:;" of mail sent to Bcc only) gives its
    // members: its name before the colon is no address, and the
    // semicolon ends it as a comma would, an empty group naming no one.
    QStringList pieces;
    QString piece;
    bool inQuotes = false;
    int angleDepth = 0;
    bool groupEnded = false;
    bool inLiteral = false;
    for (qsizetype i = 0; i < text->size(); ++i) {
        const QChar c = text->at(i);
        if (inQuotes && c == u'\\' && i + 1 < text->size()) {
            piece.append(c);
            piece.append(text->at(++i));
            continue;
        }
        if (c == u'"')
            inQuotes = !inQuotes;
        else if (!inQuotes && c == u'<')
            ++angleDepth;
        else if (!inQuotes && c == u'>' && angleDepth > 0)
            --angleDepth;
        else if (!inQuotes && c == u'[' && piece.endsWith(u'@'))
            inLiteral = true;
        else if (!inQuotes && c == u']')
            inLiteral = false;
        // A domain literal ("a@[IPv6:::1]") holds colons of its own.
        const bool outside = !inQuotes && angleDepth == 0 && !inLiteral;
        if (outside && c == u':') {
            piece.clear();
        } else if (outside && c == u';') {
            if (!piece.trimmed().isEmpty())
                pieces.append(piece);
            piece.clear();
            groupEnded = true;
        } else if (outside && c == u',') {
            if (!groupEnded || !piece.trimmed().isEmpty())
                pieces.append(piece);
            piece.clear();
            groupEnded = false;
        } else {
            piece.append(c);
        }
    }
    if (!groupEnded || !piece.trimmed().isEmpty())
        pieces.append(piece);
    for (const QString &entry : std::as_const(pieces)) {
        auto [address, name] = parseEmailAddress(entry);
        result.append(EmailAddress{address, name});
    }
    return result;
}

std::optional<QByteArray> base64URLDecodeData(const QString &text)
{
    QByteArray standard = text.toLatin1();
    // A character outside Latin-1 became "?", which the decoder refuses.
    for (char &c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    while (standard.size() % 4 != 0)
        standard.append('=');
    auto decoded = QByteArray::fromBase64Encoding(standard, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::optional<QString> base64URLDecode(const QString &text)
{
    const std::optional<QByteArray> bytes = base64URLDecodeData(text);
    if (!bytes)
        return std::nullopt;
    return utf8Text(*bytes);
}

QString base64URLEncode(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QDateTime> parseRFC2822Date(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(?:[A-Za-z]{3},\\s*)?(\\d{1,2})\\s+([A-Za-z]{3})\\s+(\\d{4})\\s+(\\d{2}):(\\d{2}):(\\d{2})"
                       "\\s+([+-])(\\d{2})(\\d{2})\\s*$"));
    static const QStringList months{QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"),
                                    QStringLiteral("apr"), QStringLiteral("may"), QStringLiteral("jun"),
                                    QStringLiteral("jul"), QStringLiteral("aug"), QStringLiteral("sep"),
                                    QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int month = int(months.indexOf(match.captured(2).toLower())) + 1;
    const QDate date(match.captured(3).toInt(), month, match.captured(1).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (month == 0 || !date.isValid() || !time.isValid())
        return std::nullopt;
    const int offset = (match.captured(8).toInt() * 3600 + match.captured(9).toInt() * 60)
                       * (match.captured(7) == QLatin1String("-") ? -1 : 1);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
}

QList<AttachmentInfo> extractAttachments(const std::optional<GmailPayload> &payload)
{
    QList<AttachmentInfo> result;
    if (payload)
        collectAttachments(*payload, result);
    return result;
}

namespace {

// The bodies a walk has found: the first readable text and HTML of the
// parts that are not attachments, and of the named ones as a fallback.
struct BodyWalk {
    std::optional<QString> text;
    std::optional<QString> html;
    std::optional<QString> namedText;
    std::optional<QString> namedHTML;
};

void walkParts(const GmailPayload &part, BodyWalk &walk, QList<AttachmentDescriptor> &attachments)
{
    if (part.body && part.body->data) {
        const QString type = part.mimeType.value_or(QStringLiteral("text/plain"));
        const bool isText = type.contains(QLatin1String("text/plain"));
        const bool isHTML = !isText && type.contains(QLatin1String("text/html"));
        // A later text part is a list's footer, a forwarded message or an
        // attached file: it neither replaces the body before it nor, when
        // it cannot be read, takes that body away.
        std::optional<QString> *slot = nullptr;
        if (isText)
            slot = isNamed(part) ? &walk.namedText : &walk.text;
        else if (isHTML)
            slot = isNamed(part) ? &walk.namedHTML : &walk.html;
        if (slot && !*slot)
            *slot = partText(part, *part.body->data);
    }
    if (isNamed(part)) {
        std::optional<QString> contentID;
        if (part.headers) {
            for (const GmailHeader &header : *part.headers) {
                if (header.name.toLower() == QLatin1String("content-id")) {
                    contentID = header.value;
                    break;
                }
            }
        }
        const bool hasID = part.body && part.body->attachmentId;
        attachments.append(AttachmentDescriptor{
            hasID ? *part.body->attachmentId : upperUuid(), *part.filename,
            part.mimeType.value_or(QStringLiteral("application/octet-stream")),
            part.body ? part.body->size.value_or(0) : 0, contentID, hasDisposition(part, false), std::nullopt,
            std::nullopt});
    }
    if (part.parts) {
        for (const GmailPayload &child : *part.parts)
            walkParts(child, walk, attachments);
    }
}

} // namespace

void extractParts(const std::optional<GmailPayload> &payload, std::optional<QString> &textBody,
                  std::optional<QString> &htmlBody, QList<AttachmentDescriptor> &attachments)
{
    if (!payload)
        return;
    BodyWalk walk;
    walkParts(*payload, walk, attachments);
    // A named part stands in for the message's text only when the message
    // has no unnamed body of either kind: a plain message with a report.html
    // attached is still the plain message.
    const bool ownBody = walk.text || walk.html;
    if (walk.text)
        textBody = walk.text;
    else if (!ownBody && walk.namedText)
        textBody = walk.namedText;
    if (walk.html)
        htmlBody = walk.html;
    else if (!ownBody && walk.namedHTML)
        htmlBody = walk.namedHTML;
}

std::optional<MessageEnvelope> convertToEnvelope(const GmailMessage &message, const LabelCache &labels,
                                                 const QString &accountID)
{
    const QHash<QString, QString> headers = envelopeHeaders(message);
    const QStringList labelIds = message.labelIds.value_or(QStringList());
    const auto [fromAddress, fromName] = parseEmailAddress(headerValue(headers, "from").value_or(QString()));
    const QDateTime date = messageDate(message, headers);

    bool hasAttachments = false;
    if (message.payload && message.payload->parts) {
        for (const GmailPayload &child : *message.payload->parts)
            hasAttachments = hasAttachments || isNamed(child);
    }
    QStringList labelNames;
    for (const QString &id : labelIds) {
        const auto it = labels.constFind(id);
        if (it != labels.cend())
            labelNames.append(it->name);
    }

    MessageEnvelope envelope{
        .id = messageIdentity(accountID, message.id),
        .providerUID = message.id,
        .threadID = message.threadId,
        .messageIDHeader = headerValue(headers, "message-id"),
        .inReplyTo = headerValue(headers, "in-reply-to"),
        // A long References header is folded, with a tab as often as with a
        // space: any white space parts two ids.
        .references =
            headerValue(headers, "references").value_or(QString()).simplified().split(u' ', Qt::SkipEmptyParts),
        .fromAddress = fromAddress,
        .fromName = fromName,
        .toAddresses = parseEmailAddressList(headerValue(headers, "to")),
        .ccAddresses = parseEmailAddressList(headerValue(headers, "cc")),
        .bccAddresses = parseEmailAddressList(headerValue(headers, "bcc")),
        .replyToAddresses = parseEmailAddressList(headerValue(headers, "reply-to")),
        .subject = headerValue(headers, "subject"),
        .snippet = message.snippet,
        .date = date,
        .receivedDate = date,
        .isRead = !labelIds.contains(QLatin1String("UNREAD")),
        .isStarred = labelIds.contains(QLatin1String("STARRED")),
        .isDraft = labelIds.contains(QLatin1String("DRAFT")),
        .isTrashed = labelIds.contains(QLatin1String("TRASH")),
        .hasAttachments = hasAttachments,
        .size = message.sizeEstimate.value_or(0),
        .folderPath = folderPath(labelIds, labels),
        .labels = labelNames,
        .bodyHTML = std::nullopt,
        .bodyText = std::nullopt,
        .attachments = extractAttachments(message.payload),
        .listUnsubscribeHeader = headerValue(headers, "list-unsubscribe"),
    };
    return envelope;
}

MessageBody convertToMessageBody(const GmailMessage &message)
{
    MessageBody body;
    body.messageID = message.id;
    extractParts(message.payload, body.textBody, body.htmlBody, body.attachments);
    if (message.payload && message.payload->headers) {
        for (const GmailHeader &header : *message.payload->headers)
            body.headers.insert(header.name, header.value);
    }
    return body;
}

MailFolder::FolderRole folderRole(const GmailLabel &label)
{
    using Role = MailFolder::FolderRole;
    static const QHash<QString, Role> byID{
        {QStringLiteral("INBOX"), Role::inbox},
        {QStringLiteral("SENT"), Role::sent},
        {QStringLiteral("DRAFT"), Role::drafts},
        {QStringLiteral("TRASH"), Role::trash},
        {QStringLiteral("SPAM"), Role::junk},
        {QStringLiteral("STARRED"), Role::starred},
        {QStringLiteral("CATEGORY_PROMOTIONS"), Role::custom},
        {QStringLiteral("CATEGORY_SOCIAL"), Role::custom},
        {QStringLiteral("CATEGORY_UPDATES"), Role::custom},
        {QStringLiteral("CATEGORY_FORUMS"), Role::custom},
        {QStringLiteral("CATEGORY_PERSONAL"), Role::custom},
    };
    const auto it = byID.constFind(label.id);
    if (it != byID.cend())
        return *it;
    if (label.name.toLower().contains(QLatin1String("archive")) || label.id == QLatin1String("ALL_MAIL"))
        return Role::archive;
    return Role::custom;
}

MailFolder mailFolder(const GmailLabel &label)
{
    return MailFolder{label.id,
                      label.name,
                      label.name,
                      std::nullopt,
                      folderRole(label),
                      label.messagesUnread.value_or(0),
                      label.messagesTotal.value_or(0),
                      QStringLiteral("/"),
                      {}};
}

} // namespace orvane::gmail
