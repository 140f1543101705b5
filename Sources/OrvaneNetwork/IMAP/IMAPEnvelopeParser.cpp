#include "OrvaneNetwork/IMAP/IMAPEnvelopeParser.h"

#include "OrvaneCore/Mail/EncodedWordDecoder.h"
#include "OrvaneNetwork/IMAP/IMAPResponseParser.h"
#include "OrvaneNetwork/IMAP/IMAPValue.h"

namespace orvane::imap {

namespace {

std::optional<QString> decodedText(const QByteArray &value)
{
    if (value.isEmpty())
        return std::nullopt;
    return IMAPEnvelopeParser::decodeRFC2047(QString::fromUtf8(value));
}

// Date, subject, in-reply-to or message id: NIL, an empty string and an atom
// reading nil in any letter case are absent.
std::optional<QString> textField(const IMAPValue &value)
{
    if (value.isString())
        return decodedText(value.bytes());
    if (value.isAtom() && !value.isAtom("NIL"))
        return decodedText(value.bytes());
    return std::nullopt;
}

// One field of an address: NIL is absent, anything else its text (empty
// allowed; an atom nil in lower case is the text nil).
std::optional<QByteArray> addressField(const IMAPValue &value)
{
    if (value.isNil())
        return std::nullopt;
    return value.bytes();
}

// (name route mailbox host). A field missing before the list closes reads as
// empty text, so three fields give an address ending in "@".
std::optional<EmailAddress> readAddress(const IMAPValue &address)
{
    const QList<IMAPValue> fields = address.children();
    auto field = [&fields](qsizetype i) {
        return i < fields.size() ? addressField(fields[i]) : std::optional<QByteArray>(QByteArray());
    };
    const std::optional<QByteArray> name = field(0);
    const std::optional<QByteArray> mailbox = field(2);
    const std::optional<QByteArray> host = field(3);
    // No mailbox: the end of a group.
    if (!mailbox)
        return std::nullopt;
    std::optional<QString> displayName;
    if (name)
        displayName = IMAPEnvelopeParser::decodeRFC2047(QString::fromUtf8(*name));
    // No host: the start of a group, whose mailbox field holds its name.
    QString text = QString::fromUtf8(*mailbox);
    if (host)
        text += u'@' + QString::fromUtf8(*host);
    return EmailAddress{text, displayName};
}

QList<EmailAddress> readAddressList(const IMAPValue &list)
{
    QList<EmailAddress> addresses;
    for (const IMAPValue &entry : list.children()) {
        if (!entry.isList())
            continue;
        if (auto address = readAddress(entry))
            addresses.append(std::move(*address));
    }
    return addresses;
}

QString normalizeGmailLabel(const QString &label)
{
    if (!label.startsWith(u'\\'))
        return label;
    const QString rest = label.mid(1);
    const QString lower = rest.toLower();
    if (lower == QLatin1String("inbox"))
        return QStringLiteral("INBOX");
    if (lower == QLatin1String("sent"))
        return QStringLiteral("SENT");
    if (lower == QLatin1String("draft") || lower == QLatin1String("drafts"))
        return QStringLiteral("DRAFT");
    if (lower == QLatin1String("trash"))
        return QStringLiteral("TRASH");
    if (lower == QLatin1String("junk") || lower == QLatin1String("spam"))
        return QStringLiteral("SPAM");
    if (lower == QLatin1String("starred") || lower == QLatin1String("flagged"))
        return QStringLiteral("STARRED");
    if (lower == QLatin1String("important"))
        return QStringLiteral("IMPORTANT");
    if (lower == QLatin1String("all"))
        return QStringLiteral("ALL");
    return rest;
}

bool startsWithIgnoringCase(QByteArrayView text, QByteArrayView prefix)
{
    return text.size() >= prefix.size() && QByteArrayView(text.first(prefix.size())).compare(prefix, Qt::CaseInsensitive) == 0;
}

// The value of the header field `name` in a header block, its folded lines
// joined; empty when the block has no such field.
QByteArray headerValue(QByteArrayView block, QByteArrayView name)
{
    QByteArray value;
    bool inField = false;
    for (const QByteArray &line : block.toByteArray().split('\n')) {
        QByteArrayView text = line;
        if (text.endsWith('\r'))
            text.chop(1);
        if (inField && !text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) {
            value += ' ';
            value += text;
            continue;
        }
        inField = false;
        if (!value.isEmpty())
            break;
        if (startsWithIgnoringCase(text, name) && text.size() > name.size() && text[name.size()] == ':') {
            inField = true;
            value = text.sliced(name.size() + 1).toByteArray();
        }
    }
    return value;
}

} // namespace

QString IMAPEnvelopeParser::decodeRFC2047(const QString &value)
{
    return RFC2047::decode(value);
}

IMAPEnvelopeParser::EnvelopeFields IMAPEnvelopeParser::parseEnvelopeFields(QByteArrayView text)
{
    return parseEnvelopeFields(IMAPResponseParser::fetchItems(text));
}

IMAPEnvelopeParser::EnvelopeFields IMAPEnvelopeParser::parseEnvelopeFields(const IMAPValue &items)
{
    EnvelopeFields fields;
    const IMAPValue envelope = items.item("ENVELOPE");
    if (!envelope.isList())
        return fields;
    // (date subject from sender reply-to to cc bcc in-reply-to message-id)
    const QList<IMAPValue> values = envelope.children();
    auto at = [&values](qsizetype i) { return i < values.size() ? values[i] : IMAPValue(); };
    fields.date = textField(at(0));
    fields.subject = textField(at(1));
    QList<EmailAddress> *lists[] = {&fields.addresses.from, &fields.addresses.sender, &fields.addresses.replyTo,
                                    &fields.addresses.to,   &fields.addresses.cc,     &fields.addresses.bcc};
    for (qsizetype i = 0; i < 6; ++i)
        *lists[i] = readAddressList(at(2 + i));
    fields.inReplyTo = textField(at(8));
    fields.messageID = textField(at(9));
    return fields;
}

IMAPEnvelopeParser::AddressLists IMAPEnvelopeParser::parseAddressLists(QByteArrayView text)
{
    return parseEnvelopeFields(text).addresses;
}

QStringList IMAPEnvelopeParser::parseGmailLabels(QByteArrayView text)
{
    return parseGmailLabels(IMAPResponseParser::fetchItems(text));
}

QStringList IMAPEnvelopeParser::parseGmailLabels(const IMAPValue &items)
{
    QStringList labels;
    const IMAPValue list = items.item("X-GM-LABELS");
    for (const IMAPValue &label : list.children()) {
        if (label.isNil() || label.isList())
            continue;
        const QByteArray name = label.bytes();
        if (!name.isEmpty())
            labels.append(normalizeGmailLabel(QString::fromUtf8(name)));
    }
    return labels;
}

QStringList IMAPEnvelopeParser::parseReferences(QByteArrayView text)
{
    return parseReferences(IMAPResponseParser::fetchItems(text));
}

QStringList IMAPEnvelopeParser::parseReferences(const IMAPValue &items)
{
    // The section comes back as asked ("BODY[HEADER.FIELDS (REFERENCES)]"),
    // though a server may space or spell it differently: any header-fields
    // section that names References counts.
    const QList<IMAPValue> values = items.children();
    for (qsizetype i = 0; i + 1 < values.size(); i += 2) {
        const QByteArray key = values[i].bytes().toUpper();
        if (!values[i].isAtom() || !key.startsWith("BODY[HEADER.FIELDS") || key.startsWith("BODY[HEADER.FIELDS.NOT")
            || !key.contains("REFERENCES"))
            continue;
        const QByteArray value = headerValue(values[i + 1].bytes(), "References");
        QStringList entries;
        for (const QByteArray &entry : value.simplified().split(' ')) {
            if (!entry.isEmpty())
                entries.append(QString::fromUtf8(entry));
        }
        return entries;
    }
    return {};
}

std::optional<QString> IMAPEnvelopeParser::parseGmailThreadID(QByteArrayView text)
{
    return parseGmailThreadID(IMAPResponseParser::fetchItems(text));
}

std::optional<QString> IMAPEnvelopeParser::parseGmailThreadID(const IMAPValue &items)
{
    // An unsigned 64-bit number, up to 20 digits.
    const IMAPValue value = items.item("X-GM-THRID");
    const QByteArray digits = value.isAtom() ? value.bytes() : QByteArray();
    if (digits.isEmpty() || digits.size() > 20)
        return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return QString::fromLatin1(digits);
}

} // namespace orvane::imap
