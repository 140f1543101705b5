#include "OrvaneNetwork/IMAP/IMAPEnvelopeParser.h"

#include "OrvaneCore/Mail/EncodedWordDecoder.h"

#include <limits>

namespace orvane::imap {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

qsizetype indexOfIgnoringCase(QByteArrayView haystack, QByteArrayView needle)
{
    const qsizetype last = haystack.size() - needle.size();
    for (qsizetype i = 0; i <= last; ++i) {
        qsizetype k = 0;
        while (k < needle.size() && asciiUpper(haystack[i + k]) == asciiUpper(needle[k]))
            ++k;
        if (k == needle.size())
            return i;
    }
    return -1;
}

// The position just after the first of `forms` found (letter case ignored).
qsizetype findItem(QByteArrayView text, std::initializer_list<QByteArrayView> forms)
{
    for (const QByteArrayView form : forms) {
        const qsizetype at = indexOfIgnoringCase(text, form);
        if (at >= 0)
            return at + form.size();
    }
    return -1;
}

bool startsWithNil(QByteArrayView text, qsizetype pos)
{
    return text.sliced(pos).startsWith("NIL");
}

qsizetype skipNil(QByteArrayView text, qsizetype pos)
{
    return std::min(pos + 3, text.size());
}

std::optional<QString> present(const QByteArray &value)
{
    if (value.isEmpty())
        return std::nullopt;
    return IMAPEnvelopeParser::decodeRFC2047(QString::fromUtf8(value));
}

// Date, subject, in-reply-to or message id.
std::optional<QString> nextScalarField(QByteArrayView text, qsizetype &pos)
{
    pos = IMAPEnvelopeParser::skipWhitespace(text, pos);
    if (pos >= text.size())
        return std::nullopt;
    if (startsWithNil(text, pos)) {
        pos = skipNil(text, pos);
        return std::nullopt;
    }
    if (text[pos] == '"') {
        auto [value, after] = IMAPEnvelopeParser::extractQuotedString(text, pos);
        pos = after;
        return present(value);
    }
    if (text[pos] == '{') {
        auto [value, after] = IMAPEnvelopeParser::extractLiteral(text, pos);
        pos = after;
        return present(value);
    }
    const qsizetype start = pos;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != ')' && text[pos] != '\r' && text[pos] != '\n')
        ++pos;
    const QByteArrayView atom = text.sliced(start, pos - start);
    if (atom.compare("NIL", Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return present(atom.toByteArray());
}

// One field of an address: absent for NIL, else its text (empty allowed).
std::optional<QByteArray> nextAddressField(QByteArrayView text, qsizetype &pos)
{
    if (startsWithNil(text, pos)) {
        pos = skipNil(text, pos);
        return std::nullopt;
    }
    if (text[pos] == '"') {
        auto [value, after] = IMAPEnvelopeParser::extractQuotedString(text, pos);
        pos = after;
        return value;
    }
    if (text[pos] == '{') {
        auto [value, after] = IMAPEnvelopeParser::extractLiteral(text, pos);
        pos = after;
        return value;
    }
    const qsizetype start = pos;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != ')')
        ++pos;
    return text.sliced(start, pos - start).toByteArray();
}

// The address whose "(" is at `pos`; `pos` ends after its ")".
std::optional<EmailAddress> readAddress(QByteArrayView text, qsizetype &pos)
{
    ++pos;
    std::optional<QByteArray> fields[4];
    for (auto &field : fields) {
        pos = IMAPEnvelopeParser::skipWhitespace(text, pos);
        if (pos >= text.size())
            break;
        field = nextAddressField(text, pos);
    }
    const qsizetype close = text.indexOf(')', pos);
    pos = close < 0 ? text.size() : close + 1;

    const auto &[name, route, mailbox, host] = fields;
    if (!mailbox)
        return std::nullopt;
    std::optional<QString> displayName;
    if (name)
        displayName = IMAPEnvelopeParser::decodeRFC2047(QString::fromUtf8(*name));
    QString address = QString::fromUtf8(*mailbox);
    if (host)
        address += u'@' + QString::fromUtf8(*host);
    return EmailAddress{address, displayName};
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

} // namespace

qsizetype IMAPEnvelopeParser::skipWhitespace(QByteArrayView text, qsizetype from)
{
    qsizetype pos = std::clamp<qsizetype>(from, 0, text.size());
    while (pos < text.size() && isSpace(text[pos]))
        ++pos;
    return pos;
}

QString IMAPEnvelopeParser::decodeRFC2047(const QString &value)
{
    return RFC2047::decode(value);
}

std::pair<QByteArray, qsizetype> IMAPEnvelopeParser::extractQuotedString(QByteArrayView text, qsizetype start)
{
    QByteArray value;
    qsizetype pos = start + 1;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '\\') {
            if (pos + 1 >= text.size()) {
                value.append(c);
                ++pos;
                break;
            }
            value.append(text[pos + 1]);
            pos += 2;
        } else if (c == '"') {
            return {value, pos + 1};
        } else {
            value.append(c);
            ++pos;
        }
    }
    return {value, text.size()};
}

std::pair<QByteArray, qsizetype> IMAPEnvelopeParser::extractLiteral(QByteArrayView text, qsizetype start)
{
    qsizetype close = text.indexOf('}', start);
    if (close < 0)
        close = text.size();
    // Digits only: a sign, a "+" or anything else makes the count 0.
    qint64 count = 0;
    const QByteArrayView digits = text.sliced(start + 1, close - start - 1);
    for (const char c : digits) {
        if (c < '0' || c > '9' || count > (std::numeric_limits<qint64>::max() - 9) / 10) {
            count = 0;
            break;
        }
        count = count * 10 + (c - '0');
    }
    qsizetype pos = std::min(close + 1, text.size());
    if (pos < text.size() && text[pos] == '\r')
        ++pos;
    if (pos < text.size() && text[pos] == '\n')
        ++pos;
    const qsizetype length = qsizetype(std::min<qint64>(count, text.size() - pos));
    return {text.sliced(pos, length).toByteArray(), pos + length};
}

std::pair<QList<EmailAddress>, qsizetype> IMAPEnvelopeParser::extractAddressList(QByteArrayView text, qsizetype start)
{
    QList<EmailAddress> addresses;
    qsizetype pos = start + 1;
    for (;;) {
        pos = skipWhitespace(text, pos);
        if (pos >= text.size())
            break;
        const char c = text[pos];
        if (c == ')') {
            ++pos;
            break;
        }
        if (c == '(') {
            if (auto address = readAddress(text, pos))
                addresses.append(std::move(*address));
        } else {
            ++pos;
        }
    }
    return {addresses, pos};
}

IMAPEnvelopeParser::EnvelopeFields IMAPEnvelopeParser::parseEnvelopeFields(QByteArrayView text)
{
    EnvelopeFields fields;
    qsizetype pos = findItem(text, {"ENVELOPE (", "ENVELOPE("});
    if (pos < 0)
        return fields;
    fields.date = nextScalarField(text, pos);
    fields.subject = nextScalarField(text, pos);
    QList<EmailAddress> *lists[] = {&fields.addresses.from, &fields.addresses.sender, &fields.addresses.replyTo,
                                    &fields.addresses.to,   &fields.addresses.cc,     &fields.addresses.bcc};
    for (QList<EmailAddress> *list : lists) {
        pos = skipWhitespace(text, pos);
        if (pos >= text.size())
            continue;
        if (startsWithNil(text, pos)) {
            pos = skipNil(text, pos);
        } else if (text[pos] == '(') {
            auto [addresses, after] = extractAddressList(text, pos);
            *list = std::move(addresses);
            pos = after;
        } else {
            while (pos < text.size() && text[pos] != ' ' && text[pos] != ')')
                ++pos;
        }
    }
    fields.inReplyTo = nextScalarField(text, pos);
    fields.messageID = nextScalarField(text, pos);
    return fields;
}

IMAPEnvelopeParser::AddressLists IMAPEnvelopeParser::parseAddressLists(QByteArrayView text)
{
    return parseEnvelopeFields(text).addresses;
}

QStringList IMAPEnvelopeParser::parseGmailLabels(QByteArrayView text)
{
    QStringList labels;
    const qsizetype start = findItem(text, {"X-GM-LABELS (", "X-GM-LABELS("});
    if (start < 0)
        return labels;
    const qsizetype close = text.indexOf(')', start);
    if (close < 0)
        return labels;
    const QByteArrayView list = text.sliced(start, close - start);
    qsizetype pos = 0;
    for (;;) {
        while (pos < list.size() && (list[pos] == ' ' || list[pos] == '\t'))
            ++pos;
        if (pos >= list.size())
            break;
        QByteArray label;
        if (list[pos] == '"') {
            auto [value, after] = extractQuotedString(list, pos);
            label = value;
            pos = after;
        } else {
            const qsizetype begin = pos;
            while (pos < list.size() && list[pos] != ' ' && list[pos] != '\t')
                ++pos;
            label = list.sliced(begin, pos - begin).toByteArray();
        }
        if (!label.isEmpty())
            labels.append(normalizeGmailLabel(QString::fromUtf8(label)));
    }
    return labels;
}

} // namespace orvane::imap
