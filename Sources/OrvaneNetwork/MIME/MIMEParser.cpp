#include "OrvaneNetwork/MIME/MIMEParser.h"

#include "OrvaneCore/Mail/EncodedWordDecoder.h"
#include "OrvaneCore/Text/LineEnds.h"
#include "OrvaneCore/Text/TransferEncoding.h"
#include "OrvaneNetwork/MIME/MIMEHeaderParameters.h"
#include "OrvaneNetwork/MIME/MIMETextUtilities.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace orvane {

using mimetext::isSpaceOrTab;
using mimetext::trimSpacesTabs;

namespace {

// Finds "--boundary" at the start of a line, after CR, LF or CR LF. The
// search skips through a large attachment in strides of the delimiter's
// length.
class DelimiterSearch {
public:
    DelimiterSearch(QByteArrayView body, const QByteArray &delimiter)
        : m_body(body), m_delimiter(delimiter), m_searcher(m_delimiter.cbegin(), m_delimiter.cend())
    {
    }

    // The first delimiter at the start of a line at or after `from`, or -1.
    qsizetype next(qsizetype from) const
    {
        const char *begin = m_body.data();
        const char *end = begin + m_body.size();
        for (const char *start = begin + from;;) {
            const char *found = std::search(start, end, m_searcher);
            if (found == end)
                return -1;
            if (found == begin || found[-1] == '\n' || found[-1] == '\r')
                return qsizetype(found - begin);
            start = found + 1;
        }
    }

private:
    QByteArrayView m_body;
    QByteArray m_delimiter;
    std::boyer_moore_horspool_searcher<QByteArray::const_iterator> m_searcher;
};

bool isPadding(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (c != ' ' && c != '\t')
            return false;
    }
    return true;
}

bool isSpaceOrTabByte(char c)
{
    return c == ' ' || c == '\t';
}

// A header field line: a name of printable ASCII other than the colon, then
// the colon (the obsolete syntax allows blanks between the two).
bool isFieldLine(QByteArrayView line)
{
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && line[i] != ':' && uchar(line[i]) > 32 && uchar(line[i]) < 127)
        ++i;
    while (i < n && isSpaceOrTabByte(line[i]))
        ++i;
    return i < n && line[i] == ':';
}

// An mbox envelope line ("From sender date") in front of the header block,
// which a message taken from an mbox file or delivered with it still
// carries. It is no field, and it is not the body's first line either when
// fields follow it.
bool isEnvelopeLine(QByteArrayView line)
{
    return line.startsWith("From ") && !isFieldLine(line);
}

bool isBlankByte(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isAllBlank(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (!isBlankByte(c))
            return false;
    }
    return true;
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

QByteArrayView MIMEParser::MIMEPart::body() const
{
    return QByteArrayView(message).sliced(bodyOffset, bodyLength);
}

QString MIMEParser::MIMEPart::contentType() const
{
    if (auto type = header(QStringLiteral("content-type")))
        return *type;
    return inDigest ? QStringLiteral("message/rfc822") : QStringLiteral("text/plain");
}

bool MIMEParser::MIMEPart::isMultipart() const
{
    return contentType().startsWith(u"multipart/", Qt::CaseInsensitive);
}

QString MIMEParser::MIMEPart::mimeType() const
{
    const QString type = contentType().toLower();
    const qsizetype semicolon = type.indexOf(u';');
    const QStringView bare = trimSpacesTabs(semicolon < 0 ? QStringView(type) : QStringView(type).first(semicolon));
    // A type without its subtype is the default subtype of that type.
    if (bare == u"text")
        return QStringLiteral("text/plain");
    return bare.toString();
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

std::optional<QString> MIMEParser::MIMEPart::declaredFilename() const
{
    std::optional<MIMEHeaderParameters::Value> found;
    if (const auto disposition = header(QStringLiteral("content-disposition")))
        found = MIMEHeaderParameters::find(*disposition, u"filename");
    if (!found) {
        if (const auto type = header(QStringLiteral("content-type"))) {
            found = MIMEHeaderParameters::find(*type, u"name");
            if (!found)
                found = MIMEHeaderParameters::find(*type, u"filename");
        }
    }
    if (!found)
        return std::nullopt;
    // Many senders put RFC 2047 encoded words in a quoted file name.
    return RFC2047::decode(found->text);
}

QString MIMEParser::MIMEPart::filename() const
{
    return declaredFilename().value_or(QStringLiteral("attachment"));
}

bool MIMEParser::marksAttachment(const QString &disposition)
{
    const QString lower = disposition.toLower();
    return lower.startsWith(u"attachment") || (lower.startsWith(u"inline") && lower.contains(u"filename"));
}

bool MIMEParser::MIMEPart::isMarkedAttachment() const
{
    const auto disposition = header(QStringLiteral("content-disposition"));
    return disposition && marksAttachment(*disposition);
}

bool MIMEParser::MIMEPart::isAttachment() const
{
    return isMarkedAttachment() || (!isMultipart() && !mimeType().startsWith(u"text/"));
}

qint64 MIMEParser::MIMEPart::size() const
{
    const QByteArrayView bytes = body();
    if (!lineEndsAsLF)
        return bytes.size();
    qint64 crlf = 0;
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    while (p < end) {
        const void *cr = std::memchr(p, '\r', size_t(end - p));
        if (!cr)
            break;
        p = static_cast<const char *>(cr) + 1;
        if (p < end && *p == '\n')
            ++crlf;
    }
    return bytes.size() - crlf;
}

qint64 MIMEParser::MIMEPart::decodedSize() const
{
    const QString encoding = transferEncoding();
    if (encoding == u"base64" || encoding == u"quoted-printable")
        return TransferEncoding::decodedSize(body(), encoding);
    return size();
}

// ---- Splitting ---------------------------------------------------------

MIMEParser::ParsedMessage MIMEParser::parse(const QString &raw)
{
    return parse(raw.toUtf8());
}

MIMEParser::MIMEPart MIMEParser::parsePart(const QByteArray &raw)
{
    MIMEPart root;
    root.message = raw;
    root.bodyOffset = 0;
    root.bodyLength = raw.size();
    Budget budget;
    parseInto(root, 0, budget);
    return root;
}

// On entry the part's body range spans the whole entity; on return it is the
// body after the header block, and a multipart part has its children.
void MIMEParser::parseInto(MIMEPart &part, int depth, Budget &budget)
{
    --budget.partsLeft;
    const QByteArrayView entity = part.body();
    const HeaderSplit split = splitHeadersAndBody(entity);
    part.headers = parseHeaders(entity.first(split.headerLength));
    part.bodyOffset += split.bodyOffset;
    part.bodyLength -= split.bodyOffset;
    if (!part.isMultipart())
        return;
    if (depth >= maxDepth || budget.partsLeft <= 0) {
        part.cutOff = true;
        return;
    }
    const auto boundary = extractBoundary(part.contentType());
    if (!boundary)
        return;
    const QByteArray delimiter = boundary->toUtf8();
    // One piece more than the budget takes tells whether any were left out.
    QList<QByteArrayView> pieces = splitByBoundary(part.body(), delimiter, budget.partsLeft + 1);
    if (pieces.size() > budget.partsLeft) {
        // The entity, offered whole for the rest, takes the last place.
        --budget.partsLeft;
        pieces.resize(budget.partsLeft);
        part.childrenCut = true;
    }
    const bool digest = part.mimeType() == u"multipart/digest";
    // The children are reserved before any of them is opened, so the
    // descendants of an early child cannot starve its later siblings. Each
    // child then takes its reservation back as it counts itself.
    budget.partsLeft -= int(pieces.size());
    part.subParts.reserve(pieces.size());
    for (const QByteArrayView piece : pieces) {
        ++budget.partsLeft;
        MIMEPart child;
        child.message = part.message;
        child.bodyOffset = qsizetype(piece.data() - part.message.constData());
        child.bodyLength = piece.size();
        child.lineEndsAsLF = true;
        child.inDigest = digest;
        parseInto(child, depth + 1, budget);
        part.subParts.append(std::move(child));
    }
}

MIMEParser::HeaderSplit MIMEParser::splitHeadersAndBody(QByteArrayView text)
{
    for (qsizetype lineStart = 0;;) {
        const LineEnds::Break lineBreak = LineEnds::next(text, lineStart);
        if (lineBreak.at == lineStart && lineBreak.next >= 0)
            return {lineStart, lineBreak.next};
        const QByteArrayView line = text.sliced(lineStart, lineBreak.at - lineStart);
        // A line that is neither a field nor a continuation ends the header
        // block and is the first line of the body, as RFC 5322 readers take
        // it: skipping it and reading fields up to the next blank line would
        // turn the body text after it into headers.
        if (!line.isEmpty() && !isSpaceOrTabByte(line.front()) && !isFieldLine(line)) {
            const bool envelopeFirst = lineStart == 0 && isEnvelopeLine(line) && lineBreak.next >= 0
                && isFieldLine(text.sliced(lineBreak.next, LineEnds::next(text, lineBreak.next).at - lineBreak.next));
            if (!envelopeFirst)
                return {lineStart, lineStart};
        }
        if (lineBreak.next < 0)
            return {text.size(), text.size()};
        lineStart = lineBreak.next;
    }
}

MIMEParser::HeaderMap MIMEParser::parseHeaders(QByteArrayView block)
{
    HeaderMap headers;
    QString *current = nullptr;
    for (qsizetype start = 0; start >= 0;) {
        const LineEnds::Break lineBreak = LineEnds::next(block, start);
        const QByteArrayView bytes = block.sliced(start, lineBreak.at - start);
        const bool first = start == 0;
        start = lineBreak.next;
        if (first && isEnvelopeLine(bytes))
            continue;
        // Each field line on its own: UTF-8 where valid, else one character
        // per byte, so one Latin-1 field does not garble the others.
        const QString line = TextDecoding::utf8OrLatin1(bytes);

        if (!line.isEmpty() && isSpaceOrTab(line.front())) {
            if (current) {
                *current += u' ';
                *current += trimSpacesTabs(line);
            }
            continue;
        }
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue; // the current header stays open for later continuations
        // "Subject : x": the obsolete syntax allows blanks before the colon.
        const QString name = trimSpacesTabs(QStringView(line).first(colon)).toString().toLower();
        auto it = headers.insert(name, trimSpacesTabs(QStringView(line).sliced(colon + 1)).toString());
        current = &it.value();
    }
    return headers;
}

std::optional<QString> MIMEParser::extractBoundary(const QString &contentType)
{
    const auto found = MIMEHeaderParameters::find(contentType, u"boundary");
    if (!found)
        return std::nullopt;
    QString value = found->text;
    if (!found->quoted) {
        qsizetype end = 0;
        while (end < value.size() && value[end] != u' ' && value[end] != u'\t' && value[end] != u'\r'
               && value[end] != u'\n')
            ++end;
        value.truncate(end);
    }
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

QList<QByteArrayView> MIMEParser::splitByBoundary(QByteArrayView body, QByteArrayView boundary, int maxCount)
{
    QByteArray delimiter("--");
    delimiter += boundary;
    QList<QByteArrayView> parts;
    bool collecting = false;
    qsizetype partStart = 0;
    const auto finish = [&](qsizetype end) {
        if (!collecting)
            return;
        collecting = false;
        if (int(parts.size()) < maxCount)
            parts.append(body.sliced(partStart, std::max(end, partStart) - partStart));
    };

    bool closed = false;
    qsizetype from = 0;
    const DelimiterSearch search(body, delimiter);
    for (qsizetype at = search.next(from); at >= 0; at = search.next(from)) {
        from = at + 1;
        // RFC 2046: a delimiter line is the delimiter, "--" after it for the
        // close, then only transport padding (blanks) up to the line end. A
        // line that merely begins alike, such as the delimiter of a nested
        // boundary that extends this one, is body text.
        const LineEnds::Break lineBreak = LineEnds::next(body, at + delimiter.size());
        QByteArrayView rest = body.sliced(at + delimiter.size(), lineBreak.at - at - delimiter.size());
        const bool closing = rest.startsWith("--");
        if (closing)
            rest = rest.sliced(2);
        if (!isPadding(rest))
            continue;
        // The line end in front of the delimiter belongs to it.
        finish(LineEnds::startOfBreakBefore(body, at));
        if (closing) {
            closed = true;
            break;
        }
        collecting = true;
        partStart = lineBreak.next < 0 ? body.size() : lineBreak.next;
        from = partStart;
    }
    // A closing delimiter that never came: keep the part that was cut off as
    // far as its bytes go, unless nothing but blank lines arrived.
    if (!closed && collecting && !isAllBlank(body.sliced(partStart)))
        finish(body.size());
    return parts;
}

// One forward pass below the unopened entity: each delimiter search starts
// where the last one ended, so the cost is one read of the entity's bytes,
// however deep it nests, and the memory one boundary per open level.
MIMEParser::TextLeaves MIMEParser::textLeavesBelow(const MIMEPart &unopened, bool wantText, bool wantHTML)
{
    TextLeaves found;
    // Only the delimiter is kept per open level, so a message nested
    // thousands deep costs its boundaries' bytes, no search tables.
    struct Level {
        QByteArray delimiter;
        bool digest = false;
    };
    const QByteArrayView body = unopened.body();
    const qsizetype base = unopened.bodyOffset;
    std::vector<Level> open;
    const auto enter = [&](const QString &contentType, bool digest) {
        const auto boundary = extractBoundary(contentType);
        if (!boundary)
            return false;
        open.push_back(Level{"--" + boundary->toUtf8(), digest});
        return true;
    };
    // The next delimiter line of the innermost open level at or after `from`:
    // where its line end begins, where the line after it begins, and whether
    // it closes the level.
    struct Delimiter {
        qsizetype before = -1;
        qsizetype next = -1;
        bool closing = false;
    };
    const auto nextDelimiter = [&](qsizetype from) -> std::optional<Delimiter> {
        const Level &level = open.back();
        const DelimiterSearch search(body, level.delimiter);
        for (qsizetype at = search.next(from); at >= 0; at = search.next(at + 1)) {
            const qsizetype afterName = at + level.delimiter.size();
            const LineEnds::Break lineBreak = LineEnds::next(body, afterName);
            QByteArrayView rest = body.sliced(afterName, lineBreak.at - afterName);
            const bool closing = rest.startsWith("--");
            if (closing)
                rest = rest.sliced(2);
            if (isPadding(rest))
                return Delimiter{LineEnds::startOfBreakBefore(body, at), lineBreak.next < 0 ? body.size() : lineBreak.next,
                                 closing};
        }
        return std::nullopt;
    };

    if (!enter(unopened.contentType(), unopened.mimeType() == u"multipart/digest"))
        return found;
    qsizetype position = 0;
    while (!open.empty() && (wantText || wantHTML)) {
        const std::optional<Delimiter> delimiter = nextDelimiter(position);
        if (!delimiter)
            break;
        position = delimiter->next;
        if (delimiter->closing) {
            open.pop_back();
            continue;
        }
        MIMEPart entity;
        entity.message = unopened.message;
        entity.lineEndsAsLF = true;
        entity.inDigest = open.back().digest;
        const QByteArrayView rest = body.sliced(position);
        const HeaderSplit split = splitHeadersAndBody(rest);
        entity.headers = parseHeaders(rest.first(split.headerLength));
        position += split.bodyOffset;
        if (entity.isMultipart()) {
            // Without a boundary it is a leaf that holds no text.
            enter(entity.contentType(), entity.mimeType() == u"multipart/digest");
            continue;
        }
        const QString lowerType = entity.contentType().toLower();
        const QString mimeType = entity.mimeType();
        const bool isHTML = lowerType.contains(u"text/html") || mimeType == u"text/html";
        const bool isText = !isHTML && (lowerType.contains(u"text/plain") || mimeType == u"text/plain");
        if ((isHTML ? !wantHTML : !(isText && wantText)) || entity.isMarkedAttachment())
            continue;
        const std::optional<Delimiter> end = nextDelimiter(position);
        entity.bodyOffset = base + position;
        entity.bodyLength = (end ? std::max(end->before, position) : body.size()) - position;
        (isHTML ? found.html : found.text) = std::move(entity);
        (isHTML ? wantHTML : wantText) = false;
    }
    return found;
}

} // namespace orvane
