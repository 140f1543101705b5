// FETCH responses to envelopes, raw messages to bodies, the FETCH item
// readers and the IMAP vocabulary mappings of IMAPProvider.
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include "OrvaneCore/Text/Snippet.h"
#include "OrvaneCore/Text/Trim.h"
#include "OrvaneNetwork/IMAP/IMAPEnvelopeParser.h"
#include "OrvaneNetwork/IMAP/IMAPProviderInternal.h"
#include "OrvaneNetwork/IMAP/IMAPResponseParser.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"

#include <QCryptographicHash>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace orvane::imap {

namespace {

const QStringList &monthNames()
{
    static const QStringList names{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                   QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                   QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                   QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    return names;
}

bool isDayName(const QString &text)
{
    static const QStringList names{QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
                                   QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat"),
                                   QStringLiteral("Sun")};
    return names.contains(text, Qt::CaseInsensitive);
}

// 1 to 12, or 0 for no month's name.
int monthNumber(const QString &name)
{
    for (int i = 0; i < monthNames().size(); ++i) {
        if (monthNames()[i].compare(name, Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 0;
}

// The seconds east of UTC of a zone written "+hhmm" or "-hhmm".
int zoneOffset(const QString &zone)
{
    return (zone.mid(1, 2).toInt() * 60 + zone.mid(3, 2).toInt()) * 60 * (zone.startsWith(u'-') ? -1 : 1);
}

// One fixed English date pattern, matched against the whole text; the zone
// offset in the text decides the instant.
std::optional<QDateTime> matchDate(const QString &text, const QRegularExpression &pattern, bool withDayName)
{
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    if (withDayName && !isDayName(m.captured(u"wd")))
        return std::nullopt;
    const int month = monthNumber(m.captured(u"mon"));
    if (month == 0)
        return std::nullopt;
    const QDate date(m.captured(u"y").toInt(), month, m.captured(u"d").toInt());
    const QTime time(m.captured(u"h").toInt(), m.captured(u"mi").toInt(), m.captured(u"s").toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, QTimeZone(zoneOffset(m.captured(u"z")))).toUTC();
}

// The text with its comments, nested ones included, each turned into a
// blank; a backslash takes the character after it with it. None when a
// comment is left open.
std::optional<QString> withoutComments(const QString &text)
{
    QString result;
    result.reserve(text.size());
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (depth > 0 && c == u'\\') {
            ++i;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')' && depth > 0) {
            if (--depth == 0)
                result.append(u' ');
        } else if (depth == 0) {
            result.append(c);
        }
    }
    if (depth > 0)
        return std::nullopt;
    return result;
}

// The offset in seconds of a zone given by name. The US names and UT/GMT
// have their meaning; any other name, the military letters among them (whose
// meaning RFC 822 got wrong), says only that the time is UTC with its local
// zone unknown, as "-0000" does.
int namedZoneOffset(const QString &name)
{
    static const QHash<QString, int> hours{
        {QStringLiteral("UT"), 0},   {QStringLiteral("GMT"), 0},  {QStringLiteral("EST"), -5},
        {QStringLiteral("EDT"), -4}, {QStringLiteral("CST"), -6}, {QStringLiteral("CDT"), -5},
        {QStringLiteral("MST"), -7}, {QStringLiteral("MDT"), -6}, {QStringLiteral("PST"), -8},
        {QStringLiteral("PDT"), -7}};
    return hours.value(name.toUpper(), 0) * 3600;
}

// A Date header in any form a reader is to accept: comments and folding
// anywhere between the parts, the day name left out, a one-digit day, the
// seconds left out, a two- or three-digit year (up to 49 is this century,
// three digits count from 1900) and a zone name instead of an offset.
std::optional<QDateTime> parseObsoleteDate(const QString &text)
{
    const std::optional<QString> plain = withoutComments(text);
    if (!plain)
        return std::nullopt;
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*(?:(?<wd>[A-Za-z]{3})\s*,)?\s*(?<d>\d{1,2})\s+(?<mon>[A-Za-z]{3})\s+(?<y>\d{2,4})\s+)"
        R"((?<h>\d{2})\s*:\s*(?<mi>\d{2})(?:\s*:\s*(?<s>\d{2}))?\s*(?:(?<z>[+-]\d{4})|(?<zn>[A-Za-z]{1,5}))\s*$)"));
    // The leading "\s*" and the one after the optional day name can share
    // the blanks before a date: on a long run of them that no date follows
    // (comments become blanks too), the two tried every split of it, which
    // took minutes. The blanks are passed over here instead: the leading
    // "\s*" takes them all first anyway, and a shorter take of it only
    // hands the rest to the later "\s*", so the match is the same.
    qsizetype lead = 0;
    while (lead < plain->size() && text::isAsciiSpace(plain->at(lead)))
        ++lead;
    const QRegularExpressionMatch m = pattern.match(QStringView(*plain).sliced(lead));
    if (!m.hasMatch() || (m.hasCaptured(u"wd") && !isDayName(m.captured(u"wd"))))
        return std::nullopt;
    const int month = monthNumber(m.captured(u"mon"));
    if (month == 0)
        return std::nullopt;
    const QString yearText = m.captured(u"y");
    int year = yearText.toInt();
    if (yearText.size() == 2)
        year += year < 50 ? 2000 : 1900;
    else if (yearText.size() == 3)
        year += 1900;
    // A leap second is the last second of its minute here.
    const int second = std::min(m.hasCaptured(u"s") ? m.captured(u"s").toInt() : 0, 59);
    const QDate date(year, month, m.captured(u"d").toInt());
    const QTime time(m.captured(u"h").toInt(), m.captured(u"mi").toInt(), second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (m.hasCaptured(u"z")) {
        const QString zone = m.captured(u"z");
        if (zone.mid(3, 2).toInt() > 59)
            return std::nullopt;
        offset = zoneOffset(zone);
    } else {
        offset = namedZoneOffset(m.captured(u"zn"));
    }
    const QDateTime moment(date, time, QTimeZone(offset));
    if (!moment.isValid())
        return std::nullopt;
    return moment.toUTC();
}

std::optional<QDateTime> parseEnvelopeDate(const QString &text)
{
    static const QRegularExpression p1(QStringLiteral(
        R"(^(?<wd>[A-Za-z]{3}), (?<d>\d{2}) (?<mon>[A-Za-z]{3}) (?<y>\d{4}) (?<h>\d{2}):(?<mi>\d{2}):(?<s>\d{2}) (?<z>[+-]\d{4})$)"));
    static const QRegularExpression p2(QStringLiteral(
        R"(^(?<d>\d{2}) (?<mon>[A-Za-z]{3}) (?<y>\d{4}) (?<h>\d{2}):(?<mi>\d{2}):(?<s>\d{2}) (?<z>[+-]\d{4})$)"));
    static const QRegularExpression p3(QStringLiteral(
        R"(^(?<wd>[A-Za-z]{3}), (?<d>\d{1,2}) (?<mon>[A-Za-z]{3}) (?<y>\d{4}) (?<h>\d{2}):(?<mi>\d{2}):(?<s>\d{2}) (?<z>[+-]\d{4})$)"));
    if (auto date = matchDate(text, p1, true))
        return date;
    if (auto date = matchDate(text, p2, false))
        return date;
    if (auto date = matchDate(text, p3, true))
        return date;
    return parseObsoleteDate(text);
}

std::optional<QDateTime> parseInternalDate(const IMAPValue &items)
{
    const IMAPValue value = items.item("INTERNALDATE");
    if (!value.isString())
        return std::nullopt;
    // RFC 3501 pads a one-digit day with a space (" 5-Mar-2024 ..."); the
    // pattern below reads the day without it.
    const QString text = QString::fromLatin1(value.bytes()).trimmed();
    static const QRegularExpression p(QStringLiteral(
        R"(^(?<d>\d{1,2})-(?<mon>[A-Za-z]{3})-(?<y>\d{4}) (?<h>\d{2}):(?<mi>\d{2}):(?<s>\d{2}) (?<z>[+-]\d{4})$)"));
    return matchDate(text, p, false);
}

// The items of an envelope's FETCH response, however deep its lists nest.
// A sender decides how deep a message's parts go, and its BODYSTRUCTURE
// follows; nothing read here descends into it, and reading is iterative, so
// no depth stands in the way of the message being listed.
IMAPValue envelopeItems(QByteArrayView response)
{
    IMAPValue::Budget budget;
    budget.maxDepth = std::max(budget.maxDepth, response.size());
    return IMAPResponseParser::fetchItems(response, nullptr, budget);
}

// The first 512 octets of the body text, as a literal or a quoted string.
std::optional<QByteArray> bodyPreview(const IMAPValue &items)
{
    IMAPValue value = items.item("BODY[TEXT]<0>");
    if (value.isNull())
        value = items.item("BODY[TEXT]");
    if (!value.isString() || value.bytes().isEmpty())
        return std::nullopt;
    return value.bytes();
}

// A string of a BODYSTRUCTURE, lower-cased; none for NIL or anything else.
std::optional<QString> structureString(const IMAPValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return QString::fromUtf8(value.bytes()).toLower();
}

// The body-fld-dsp of RFC 3501, ("type" (name value ...)), as the header it
// stands for would read to the MIME parser: the type, then "; " and each
// parameter's name. None for NIL or what does not read so.
std::optional<QString> structureDisposition(const IMAPValue &value)
{
    const QList<IMAPValue> parts = value.children();
    if (parts.isEmpty())
        return std::nullopt;
    const std::optional<QString> type = structureString(parts.first());
    if (!type)
        return std::nullopt;
    QString text = *type;
    if (parts.size() > 1) {
        const QList<IMAPValue> parameters = parts.at(1).children();
        for (qsizetype i = 0; i < parameters.size(); i += 2) {
            if (const std::optional<QString> name = structureString(parameters.at(i)))
                text += QStringLiteral("; ") + *name;
        }
    }
    return text;
}

// The outline of one body of a BODYSTRUCTURE: a multipart body is its child
// bodies followed by its subtype, a single part starts with its type and
// subtype. None when it reads as neither. Below the depth the MIME parser
// opens, a multipart body is kept without children: the parser offers it
// whole, so no descent is needed, and a server's nesting costs no stack.
std::optional<MIMEParser::Outline> structureOutline(const IMAPValue &body, int depth)
{
    const QList<IMAPValue> fields = body.children();
    if (fields.isEmpty())
        return std::nullopt;
    MIMEParser::Outline outline;
    if (fields.first().isList()) {
        outline.multipart = true;
        qsizetype i = 0;
        for (; i < fields.size() && fields.at(i).isList(); ++i) {
            if (depth >= MIMEParser::maxDepth)
                continue;
            std::optional<MIMEParser::Outline> child = structureOutline(fields.at(i), depth + 1);
            if (!child)
                return std::nullopt;
            outline.children.append(std::move(*child));
        }
        const std::optional<QString> subtype = i < fields.size() ? structureString(fields.at(i)) : std::nullopt;
        if (!subtype)
            return std::nullopt;
        outline.mimeType = QStringLiteral("multipart/") + *subtype;
        // After the subtype: parameters, then the disposition.
        if (i + 2 < fields.size())
            outline.disposition = structureDisposition(fields.at(i + 2));
        return outline;
    }
    const std::optional<QString> type = structureString(fields.first());
    std::optional<QString> subtype = fields.size() > 1 ? structureString(fields.at(1)) : std::nullopt;
    // A bare "text" is plain text to the parser, whatever a server makes of
    // the missing subtype.
    if (type == u"text" && (!subtype || subtype->isEmpty()) && fields.size() > 1)
        subtype = QStringLiteral("plain");
    if (!type || !subtype)
        return std::nullopt;
    outline.mimeType = *type + u'/' + *subtype;
    // Seven basic fields; a text part adds its line count, a message part
    // its envelope, body and line count; then the MD5 and the disposition.
    qsizetype disposition = 8;
    if (*type == u"text")
        disposition = 9;
    else if (*type == u"message" && fields.size() > 8 && fields.at(7).isList() && fields.at(8).isList())
        disposition = 11;
    if (disposition < fields.size())
        outline.disposition = structureDisposition(fields.at(disposition));
    return outline;
}

// Whether the message's MIME parse will list attachments, told from the
// BODYSTRUCTURE of its FETCH response; false when there is none or it does
// not read, and the stored body tells later.
bool structureListsAttachments(const IMAPValue &items)
{
    const IMAPValue structure = items.item("BODYSTRUCTURE");
    if (!structure.isList())
        return false;
    const std::optional<MIMEParser::Outline> outline = structureOutline(structure, 0);
    return outline && MIMEParser::listsAttachments(*outline);
}

} // namespace

std::optional<QDateTime> IMAPEnvelopeParser::parseDate(const QString &text)
{
    return parseEnvelopeDate(text);
}

const QString &IMAPProvider::placeholderSender()
{
    static const QString value = QStringLiteral("unknown@unknown");
    return value;
}

QString IMAPProvider::messageIdentity(const QString &accountID, const QString &folder, const QString &uid,
                                      qint64 uidValidity)
{
    // A fixed namespace of this system's own for IMAP message rows.
    static const QUuid ns(QStringLiteral("6f1c2a52-8a4e-4f3d-9b7e-3c1d5e0a9b21"));
    const QChar separator(0x1F);
    QString name = accountID + separator + folder + separator + uid;
    // Once a folder is renumbered its UIDs are handed out again: with the
    // UIDVALIDITY in it, a message's id is never the id of one before it.
    if (uidValidity != 0)
        name += separator + QString::number(uidValidity);
    return QUuid::createUuidV5(ns, name).toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QString> IMAPProvider::copyKey(const IMAPValue &items, const std::optional<QDateTime> &headerDate,
                                             const std::optional<QString> &subject, const QString &fromAddress)
{
    // Gmail names the message itself, whatever labels its copies carry.
    const IMAPValue gmailID = items.item("X-GM-MSGID");
    if (gmailID.isAtom() && !gmailID.bytes().isEmpty())
        return QStringLiteral("gm:") + QString::fromLatin1(gmailID.bytes());
    // Elsewhere what the sender wrote, which every copy keeps: the copy in
    // Sent and the one delivered differ in size (the headers added on the
    // way) and in their arrival, not in these. A message without a Date
    // header has none to compare.
    const QChar separator(0x1F);
    const QString text = (headerDate ? QString::number(headerDate->toSecsSinceEpoch()) : QStringLiteral("-"))
                       + separator + subject.value_or(QString()) + separator + fromAddress.toLower();
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(24));
}

QList<MessageEnvelope> IMAPProvider::parseEnvelopes(const QList<IMAPFetchResult> &results,
                                                    std::optional<QString> folder, const QString &context,
                                                    qint64 uidValidity) const
{
    QList<MessageEnvelope> envelopes;
    qsizetype dropped = 0;
    for (const IMAPFetchResult &result : results) {
        if (auto envelope = parseIMAPEnvelope(result, folder, uidValidity))
            envelopes.append(std::move(*envelope));
        else
            ++dropped;
    }
    if (dropped > 0) {
        qCCritical(lcIMAPProvider).noquote()
            << QStringLiteral("Dropped %1/%2 unparseable envelope(s)%3")
                   .arg(dropped)
                   .arg(results.size())
                   .arg(context.isEmpty() ? QString() : QStringLiteral(" in ") + privateValue(context));
    }
    return envelopes;
}

std::optional<QDateTime> IMAPProvider::internalDate(const IMAPFetchResult &result)
{
    return parseInternalDate(envelopeItems(result.rawData));
}

std::optional<MessageEnvelope> IMAPProvider::parseIMAPEnvelope(const IMAPFetchResult &result,
                                                               std::optional<QString> folder,
                                                               qint64 uidValidity) const
{
    return parseIMAPEnvelope(envelopeItems(result.rawData), std::move(folder), uidValidity);
}

std::optional<MessageEnvelope> IMAPProvider::parseIMAPEnvelope(const IMAPValue &items, std::optional<QString> folder,
                                                               qint64 uidValidity) const
{
    // A response that does not read as IMAP has no UID item either.
    const std::optional<QString> uid = fetchedUID(items);
    if (!uid)
        return std::nullopt;
    const QStringList flags = fetchedList(items, "FLAGS");
    const IMAPEnvelopeParser::EnvelopeFields fields = IMAPEnvelopeParser::parseEnvelopeFields(items);
    const IMAPValue sizeItem = items.item("RFC822.SIZE");
    const qint64 size = sizeItem.isAtom() ? IMAPResponseParser::parseInteger(sizeItem.bytes()).value_or(0) : 0;

    std::optional<QDateTime> date;
    std::optional<QDateTime> headerDate;
    if (fields.date) {
        date = parseEnvelopeDate(*fields.date);
        headerDate = date;
        if (!date) {
            qCCritical(lcIMAPProvider).noquote()
                << QStringLiteral("Unparseable ENVELOPE date '%1' for UID %2 — trying INTERNALDATE")
                       .arg(privateValue(*fields.date), *uid);
        }
    }
    if (!date)
        date = parseInternalDate(items);
    if (!date) {
        qCCritical(lcIMAPProvider).noquote()
            << QStringLiteral("Missing date for UID %1 — ENVELOPE and INTERNALDATE both unparseable").arg(*uid);
        date = QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc());
    }

    MessageEnvelope envelope;
    envelope.id = messageIdentity(m_accountID, folder.value_or(QString()), *uid, uidValidity);
    envelope.uidValidity = uidValidity;
    envelope.providerUID = *uid;
    envelope.messageIDHeader = fields.messageID;
    envelope.inReplyTo = fields.inReplyTo;
    // Gmail names the conversation; elsewhere the store derives it from
    // these Message-IDs.
    envelope.threadID = IMAPEnvelopeParser::parseGmailThreadID(items);
    envelope.references = IMAPEnvelopeParser::parseReferences(items);
    if (!fields.addresses.from.isEmpty()) {
        envelope.fromAddress = fields.addresses.from.first().address;
        envelope.fromName = fields.addresses.from.first().displayName;
    } else {
        envelope.fromAddress = placeholderSender();
    }
    envelope.toAddresses = fields.addresses.to;
    envelope.ccAddresses = fields.addresses.cc;
    envelope.bccAddresses = fields.addresses.bcc;
    envelope.replyToAddresses = fields.addresses.replyTo;
    envelope.subject = fields.subject;
    envelope.date = *date;
    envelope.receivedDate = *date;
    envelope.isRead = flags.contains(QStringLiteral("\\Seen"));
    envelope.isStarred = flags.contains(QStringLiteral("\\Flagged"));
    envelope.isDraft = flags.contains(QStringLiteral("\\Draft"));
    envelope.isTrashed = flags.contains(QStringLiteral("\\Deleted"));
    envelope.hasAttachments = structureListsAttachments(items);
    envelope.size = size;
    envelope.folderPath = folder;
    envelope.labels = labelsFromIMAPFolder(folder, envelope.isDraft, envelope.isTrashed, envelope.isStarred);
    for (const QString &label : IMAPEnvelopeParser::parseGmailLabels(items)) {
        if (!envelope.labels.contains(label))
            envelope.labels.append(label);
    }
    if (const std::optional<QByteArray> preview = bodyPreview(items))
        envelope.snippet = extractSnippet(QString::fromUtf8(*preview));
    envelope.copyKey = copyKey(items, headerDate, envelope.subject, envelope.fromAddress);
    return envelope;
}

MessageBody IMAPProvider::parseIMAPBody(const QByteArray &raw, const QString &messageID)
{
    MIMEParser::ParsedMessage parsed = MIMEParser::parse(raw);
    MessageBody body;
    body.messageID = messageID;
    body.textBody = std::move(parsed.textBody);
    body.htmlBody = std::move(parsed.htmlBody);
    body.attachments = std::move(parsed.attachments);
    body.headers = std::move(parsed.headers);
    return body;
}

IMAPProvider::ParsedBody IMAPProvider::parseIMAPBodyWithPreview(const QByteArray &raw, const QString &messageID)
{
    ParsedBody parsed{parseIMAPBody(raw, messageID), std::nullopt};
    parsed.preview = Snippet::fromBody(parsed.body.textBody, parsed.body.htmlBody);
    return parsed;
}

std::optional<QString> IMAPProvider::extractSnippet(const QString &input)
{
    return Snippet::clean(input, SnippetRule::bodyStart);
}

std::optional<QString> IMAPProvider::fetchedUID(const IMAPValue &items)
{
    const IMAPValue value = items.item("UID");
    if (!value.isAtom())
        return std::nullopt;
    const QString uid = QString::fromLatin1(value.bytes());
    if (!isValidUID(uid))
        return std::nullopt;
    return uid;
}

QStringList IMAPProvider::fetchedList(const IMAPValue &items, QByteArrayView name)
{
    QStringList entries;
    for (const IMAPValue &entry : items.item(name).children()) {
        if (entry.isAtom() || entry.isString())
            entries.append(QString::fromUtf8(entry.bytes()));
    }
    return entries;
}

QString IMAPProvider::mapToIMAPFlag(MessageFlag flag)
{
    switch (flag) {
    case MessageFlag::read:
        return QStringLiteral("\\Seen");
    case MessageFlag::starred:
        return QStringLiteral("\\Flagged");
    case MessageFlag::draft:
        return QStringLiteral("\\Draft");
    case MessageFlag::answered:
        return QStringLiteral("\\Answered");
    case MessageFlag::forwarded:
        return QStringLiteral("$Forwarded");
    case MessageFlag::junk:
        return QStringLiteral("Junk");
    }
    return QStringLiteral("\\Seen");
}

QStringList IMAPProvider::labelsFromIMAPFolder(const std::optional<QString> &folder, bool isDraft, bool isTrashed,
                                               bool isStarred)
{
    QStringList labels;
    if (folder) {
        const QString upper = folder->toUpper();
        auto in = [&](std::initializer_list<const char *> names) {
            for (const char *name : names) {
                if (upper == QLatin1String(name))
                    return true;
            }
            return false;
        };
        if (upper == u"INBOX")
            labels.append(QStringLiteral("INBOX"));
        else if (in({"[GMAIL]/SENT MAIL", "SENT", "SENT ITEMS", "SENT MESSAGES"}))
            labels.append(QStringLiteral("SENT"));
        else if (in({"[GMAIL]/DRAFTS", "DRAFTS"}))
            labels.append(QStringLiteral("DRAFT"));
        else if (in({"[GMAIL]/TRASH", "TRASH", "DELETED ITEMS", "DELETED MESSAGES"}))
            labels.append(QStringLiteral("TRASH"));
        else if (in({"[GMAIL]/SPAM", "SPAM", "JUNK", "JUNK EMAIL", "JUNK MAIL"}))
            labels.append(QStringLiteral("SPAM"));
        else if (upper == u"[GMAIL]/STARRED")
            labels.append(QStringLiteral("STARRED"));
        else if (upper == u"[GMAIL]/ALL MAIL")
            ;
        else if (upper == u"[GMAIL]/IMPORTANT")
            labels.append(QStringLiteral("IMPORTANT"));
        else
            labels.append(*folder);
    }
    if (isDraft && !labels.contains(u"DRAFT"))
        labels.append(QStringLiteral("DRAFT"));
    if (isTrashed && !labels.contains(u"TRASH"))
        labels.append(QStringLiteral("TRASH"));
    if (isStarred && !labels.contains(u"STARRED"))
        labels.append(QStringLiteral("STARRED"));
    return labels;
}

QString IMAPProvider::quotedString(const QString &value)
{
    QString out;
    out.reserve(value.size() + 2);
    out.append(u'"');
    for (const QChar c : value) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            continue;
        if (c == u'\\' || c == u'"')
            out.append(u'\\');
        out.append(c);
    }
    out.append(u'"');
    return out;
}

QString IMAPProvider::buildSearchCriteria(const QString &query)
{
    const QString quoted = quotedString(query);
    return QStringLiteral("OR (SUBJECT %1) (FROM %1)").arg(quoted);
}

std::optional<QString> IMAPProvider::extractParentPath(const QString &path, const QString &delimiter)
{
    if (delimiter.isEmpty())
        return std::nullopt;
    QStringList pieces = path.split(delimiter);
    if (pieces.size() < 2)
        return std::nullopt;
    pieces.removeLast();
    return pieces.join(delimiter);
}

QSet<MailFolder::FolderAttribute> IMAPProvider::convertAttributes(const QSet<QString> &attributes)
{
    QSet<MailFolder::FolderAttribute> result;
    if (attributes.contains(QStringLiteral("\\Noselect")))
        result.insert(MailFolder::FolderAttribute::noSelect);
    if (attributes.contains(QStringLiteral("\\HasChildren")))
        result.insert(MailFolder::FolderAttribute::hasChildren);
    if (attributes.contains(QStringLiteral("\\HasNoChildren")))
        result.insert(MailFolder::FolderAttribute::hasNoChildren);
    if (attributes.contains(QStringLiteral("\\Marked")))
        result.insert(MailFolder::FolderAttribute::marked);
    if (attributes.contains(QStringLiteral("\\Unmarked")))
        result.insert(MailFolder::FolderAttribute::unmarked);
    return result;
}

bool IMAPProvider::isValidUID(const QString &uid)
{
    if (uid.isEmpty() || uid.size() > 10)
        return false;
    for (const QChar c : uid) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

bool IMAPProvider::isValidPartID(const QString &partID)
{
    // The body of the whole message: what a message's top-level multipart
    // entity is fetched by when the parser offers it whole.
    if (partID == u"TEXT")
        return true;
    // Digits separated by single dots: "1", "2.1.3".
    bool expectDigit = true;
    for (const QChar c : partID) {
        if (c >= u'0' && c <= u'9')
            expectDigit = false;
        else if (c == u'.' && !expectDigit)
            expectDigit = true;
        else
            return false;
    }
    return !partID.isEmpty() && !expectDigit;
}

} // namespace orvane::imap
