#include "OrvaneNetwork/MIME/MIMEParser.h"

#include "OrvaneNetwork/MIME/MIMETextUtilities.h"

#include <QStringList>
#include <QUuid>

namespace orvane {

using mimetext::isSpaceOrTab;
using mimetext::trimSpacesTabs;

namespace {

QString newAttachmentID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// ---- MIMEPart ----------------------------------------------------------

std::optional<QString> MIMEParser::MIMEPart::header(const QString &name) const
{
    const auto it = headers.constFind(name);
    if (it == headers.constEnd())
        return std::nullopt;
    return it.value();
}

QString MIMEParser::MIMEPart::contentType() const
{
    return header(QStringLiteral("content-type")).value_or(QStringLiteral("text/plain"));
}

bool MIMEParser::MIMEPart::isMultipart() const
{
    return contentType().toLower().startsWith(u"multipart/");
}

QString MIMEParser::MIMEPart::mimeType() const
{
    const QString type = contentType().toLower();
    const qsizetype semicolon = type.indexOf(u';');
    return trimSpacesTabs(semicolon < 0 ? QStringView(type) : QStringView(type).first(semicolon)).toString();
}

QString MIMEParser::MIMEPart::transferEncoding() const
{
    const auto value = header(QStringLiteral("content-transfer-encoding"));
    if (!value)
        return QStringLiteral("7bit");
    return trimSpacesTabs(value->toLower()).toString();
}

std::optional<QString> MIMEParser::MIMEPart::contentID() const
{
    const auto value = header(QStringLiteral("content-id"));
    if (!value)
        return std::nullopt;
    QStringView id(*value);
    while (!id.isEmpty() && (id.front() == u'<' || id.front() == u'>'))
        id = id.sliced(1);
    while (!id.isEmpty() && (id.back() == u'<' || id.back() == u'>'))
        id.chop(1);
    return id.toString();
}

QString MIMEParser::MIMEPart::filename() const
{
    if (auto name = extractParameter(u"filename", header(QStringLiteral("content-disposition"))))
        return *name;
    if (auto name = extractParameter(u"name", header(QStringLiteral("content-type"))))
        return *name;
    return QStringLiteral("attachment");
}

bool MIMEParser::MIMEPart::isAttachment() const
{
    if (const auto disposition = header(QStringLiteral("content-disposition"))) {
        const QString lower = disposition->toLower();
        if (lower.startsWith(u"attachment"))
            return true;
        if (lower.startsWith(u"inline") && lower.contains(u"filename"))
            return true;
    }
    const QString type = contentType().toLower();
    return !type.startsWith(u"text/") && !type.startsWith(u"multipart/") && type.contains(u"name=");
}

std::optional<QString> MIMEParser::MIMEPart::extractParameter(QStringView name, const std::optional<QString> &headerValue)
{
    if (!headerValue)
        return std::nullopt;
    // A plain substring search on purpose: "name=" is also found inside
    // "filename=", and "filename*=" (RFC 2231) is not found at all. The value
    // is taken from the header as written, so its case survives.
    const QString needle = name.toString() + u'=';
    const qsizetype at = headerValue->indexOf(needle, 0, Qt::CaseInsensitive);
    if (at < 0)
        return std::nullopt;
    QStringView rest = trimSpacesTabs(QStringView(*headerValue).sliced(at + needle.size()));
    if (rest.startsWith(u'"')) {
        rest = rest.sliced(1);
        const qsizetype quote = rest.indexOf(u'"');
        if (quote >= 0)
            rest = rest.first(quote);
    } else {
        const qsizetype semicolon = rest.indexOf(u';');
        if (semicolon >= 0)
            rest = rest.first(semicolon);
    }
    return trimSpacesTabs(rest).toString();
}

// ---- Splitting ---------------------------------------------------------

MIMEParser::ParsedMessage MIMEParser::parse(const QString &raw)
{
    const MIMEPart root = parsePart(raw);
    ParsedMessage result;
    extractContent(root, {}, result.textBody, result.htmlBody, result.attachments);
    result.headers = root.headers;
    return result;
}

MIMEParser::MIMEPart MIMEParser::parsePart(const QString &text)
{
    Budget budget;
    return parsePart(text, 0, budget);
}

MIMEParser::MIMEPart MIMEParser::parsePart(QString text, int depth, Budget &budget)
{
    --budget.partsLeft;
    HeadersAndBody split = splitHeadersAndBody(text);
    // Each level keeps its body, which holds all of its children's text: drop
    // this entity's own copy before going down, so a level costs one copy.
    text = QString();
    MIMEPart part;
    part.headers = std::move(split.headers);
    part.body = std::move(split.body);
    if (!part.isMultipart() || depth >= maxDepth || budget.partsLeft <= 0)
        return part;
    const auto boundary = extractBoundary(part.contentType());
    if (!boundary)
        return part;
    QList<QString> pieces = splitByBoundary(part.body, *boundary, budget.partsLeft);
    // The children are reserved before any of them is opened, so the
    // descendants of an early child cannot starve its later siblings. Each
    // child then takes its reservation back as it counts itself.
    budget.partsLeft -= int(pieces.size());
    part.subParts.reserve(pieces.size());
    for (QString &piece : pieces) {
        ++budget.partsLeft;
        part.subParts.append(parsePart(std::move(piece), depth + 1, budget));
    }
    return part;
}

MIMEParser::HeadersAndBody MIMEParser::splitHeadersAndBody(const QString &text)
{
    HeadersAndBody result;
    if (text.startsWith(u"\r\n")) {
        result.body = text.sliced(2);
        return result;
    }
    if (text.startsWith(u'\n')) {
        result.body = text.sliced(1);
        return result;
    }
    qsizetype blank = text.indexOf(u"\r\n\r\n");
    qsizetype separatorLength = 4;
    if (blank < 0) {
        blank = text.indexOf(u"\n\n");
        separatorLength = 2;
    }
    if (blank < 0) {
        result.headers = parseHeaders(text);
        return result;
    }
    result.headers = parseHeaders(QStringView(text).first(blank));
    result.body = text.sliced(blank + separatorLength);
    return result;
}

MIMEParser::HeaderMap MIMEParser::parseHeaders(QStringView block)
{
    HeaderMap headers;
    const bool crlf = block.contains(u"\r\n");
    const QStringView separator = crlf ? QStringView(u"\r\n") : QStringView(u"\n");
    std::optional<QString> current;
    qsizetype start = 0;
    while (start <= block.size()) {
        qsizetype end = block.indexOf(separator, start);
        if (end < 0)
            end = block.size();
        const QStringView line = block.sliced(start, end - start);
        start = end + separator.size();

        if (!line.isEmpty() && isSpaceOrTab(line.front())) {
            if (current) {
                QString &value = headers[*current];
                value += u' ';
                value += trimSpacesTabs(line);
            }
            continue;
        }
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue; // the current header stays open for later continuations
        QString name = line.first(colon).toString().toLower();
        headers.insert(name, trimSpacesTabs(line.sliced(colon + 1)).toString());
        current = std::move(name);
    }
    return headers;
}

std::optional<QString> MIMEParser::extractBoundary(const QString &contentType)
{
    const qsizetype at = contentType.indexOf(u"boundary=", 0, Qt::CaseInsensitive);
    if (at < 0)
        return std::nullopt;
    QStringView rest = trimSpacesTabs(QStringView(contentType).sliced(at + 9));
    if (rest.startsWith(u'"')) {
        rest = rest.sliced(1);
        const qsizetype quote = rest.indexOf(u'"');
        if (quote >= 0)
            rest = rest.first(quote);
    } else {
        qsizetype end = 0;
        while (end < rest.size() && rest[end] != u';' && rest[end] != u' ' && rest[end] != u'\r' && rest[end] != u'\n')
            ++end;
        rest = rest.first(end);
    }
    if (rest.isEmpty())
        return std::nullopt;
    return rest.toString();
}

QList<QString> MIMEParser::splitByBoundary(const QString &body, const QString &boundary, int maxCount)
{
    const QString delimiter = QStringLiteral("--") + boundary;
    const QString closing = delimiter + QStringLiteral("--");
    QString normalised;
    if (body.contains(u'\r')) {
        normalised = body;
        normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    const QStringView text = normalised.isNull() ? QStringView(body) : QStringView(normalised);

    QList<QString> parts;
    // The part being collected, as a range of whole lines of `text`.
    bool collecting = false;
    qsizetype partStart = 0;
    qsizetype partEnd = -1; // end of its last line; -1 while it has none
    const auto finish = [&]() {
        if (!collecting)
            return;
        collecting = false;
        if (int(parts.size()) >= maxCount)
            return;
        parts.append(partEnd < 0 ? QString() : text.sliced(partStart, partEnd - partStart).toString());
    };

    qsizetype start = 0;
    bool closed = false;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        const QStringView line = text.sliced(start, end - start);
        if (line.startsWith(closing)) {
            finish();
            closed = true;
            break;
        }
        if (line == delimiter) {
            finish();
            collecting = true;
            partStart = end + 1;
            partEnd = -1;
        } else if (collecting) {
            partEnd = end;
        }
        start = end + 1;
    }
    // A closing delimiter that never came: keep the part that was cut off as
    // far as its bytes go, unless nothing but blank lines arrived.
    if (!closed && collecting && partEnd >= 0
        && !text.sliced(partStart, partEnd - partStart).trimmed().isEmpty()) {
        finish();
    }
    return parts;
}

// ---- Walking the tree ----------------------------------------------------

void MIMEParser::extractContent(const MIMEPart &part, const QList<int> &partPath, std::optional<QString> &textBody,
                                std::optional<QString> &htmlBody, QList<AttachmentDescriptor> &attachments)
{
    if (part.isMultipart()) {
        for (qsizetype i = 0; i < part.subParts.size(); ++i) {
            QList<int> childPath = partPath;
            childPath.append(int(i) + 1);
            extractContent(part.subParts[i], childPath, textBody, htmlBody, attachments);
        }
        return;
    }

    if (part.isAttachment()) {
        AttachmentDescriptor descriptor;
        // A fresh id per part: the Content-ID is the sender's choice and may
        // repeat within a message or collide across messages.
        descriptor.id = newAttachmentID();
        descriptor.filename = part.filename();
        descriptor.mimeType = part.mimeType();
        descriptor.size = mimetext::utf8Length(part.body);
        descriptor.contentID = part.contentID();
        const auto disposition = part.headers.constFind(QStringLiteral("content-disposition"));
        descriptor.isInline = disposition != part.headers.constEnd() && disposition->toLower().startsWith(u"inline");
        if (!partPath.isEmpty()) {
            QStringList numbers;
            for (int n : partPath)
                numbers << QString::number(n);
            descriptor.remotePartID = numbers.join(u'.');
        }
        descriptor.transferEncoding = part.transferEncoding();
        attachments.append(std::move(descriptor));
        return;
    }

    const QString type = part.contentType().toLower();
    const bool isHTML = type.contains(u"text/html");
    const bool isText = !isHTML && type.contains(u"text/plain");
    if ((isHTML && htmlBody) || (isText && textBody) || (!isHTML && !isText))
        return; // first of each kind wins; other kinds are not shown
    QString decoded = decodeBody(part.body, part.transferEncoding(), extractCharset(part.contentType()));
    if (isHTML)
        htmlBody = std::move(decoded);
    else
        textBody = std::move(decoded);
}

} // namespace orvane
