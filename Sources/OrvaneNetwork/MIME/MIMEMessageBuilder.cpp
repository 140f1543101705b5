#include "OrvaneNetwork/MIME/MIMEMessageBuilder.h"

#include "OrvaneCore/App/AppConstants.h"

#include <QLocale>
#include <QStringList>
#include <QUuid>

namespace orvane {

namespace {

const QString kCRLF = QStringLiteral("\r\n");

QString upperUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool isWsp(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool isAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

// Longest stretch between two places where a header line may be folded: in
// front of white space that follows something else. A fold inside a run of
// white space would leave a line of white space alone, which RFC 5322 3.2.2
// forbids, so such a run belongs to the stretch before it.
qsizetype longestUnbreakableRun(QStringView text)
{
    qsizetype longest = 0;
    qsizetype current = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        current = isWsp(text[i]) && i > 0 && !isWsp(text[i - 1]) ? 1 : current + 1;
        longest = qMax(longest, current);
    }
    return longest;
}

// Whether a header value folds into lines the servers take (RFC 5322 2.1.1:
// 998 octets), with room for the field name in front of its first piece.
bool foldsWithinLineLimit(QStringView text)
{
    return longestUnbreakableRun(text) <= 900;
}

// The text as UTF-8 "B" encoded words separated by single spaces: these can
// be split anywhere, so they fold whatever the text holds.
QString encodedWords(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QStringList words;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = qMin<qsizetype>(start + MIMEMessageBuilder::maxEncodedWordBytes, bytes.size());
        // An encoded word must hold whole characters: never end it in front
        // of a UTF-8 continuation byte.
        while (end < bytes.size() && end > start + 1 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
            --end;
        words << QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(bytes.mid(start, end - start).toBase64())
                     + QStringLiteral("?=");
        start = end;
    }
    return words.join(u' ');
}

// A quoted-string parameter value: backslash and quotation mark escaped.
QString quoted(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (QChar c : text) {
        if (c == u'\\' || c == u'"')
            out += u'\\';
        out += c;
    }
    out += u'"';
    return out;
}

QString addressForm(const EmailAddress &address)
{
    EmailAddress safe{MIMEMessageBuilder::headerSafe(address.address), address.displayName};
    if (safe.displayName)
        safe.displayName = MIMEMessageBuilder::headerSafe(*safe.displayName);
    // Raw 8-bit text belongs in a header only in a message sent under
    // SMTPUTF8, which a message to ASCII addresses never is: a name outside
    // ASCII goes as encoded words (RFC 2047 5(3)), which stand unquoted in
    // a phrase and carry its quotes and commas too. So does a name whose
    // quoted form could not be folded short enough.
    const QString quotedForm = safe.rfc5322();
    if (safe.displayName && !safe.displayName->isEmpty()
        && (!isAscii(*safe.displayName) || !foldsWithinLineLimit(quotedForm)))
        return encodedWords(*safe.displayName) + QStringLiteral(" <") + safe.address + u'>';
    return quotedForm;
}

// Message identifiers cannot be folded (RFC 5322 3.6.4): one too long for a
// line is left out rather than make the whole message one the servers
// refuse. So is one outside ASCII in a message that is otherwise 7-bit:
// only mail sent under SMTPUTF8 may carry one (RFC 6532). Such identifiers
// can only come from a hostile or broken sender.
QStringList usableIdentifiers(const QStringList &identifiers, bool international)
{
    QStringList kept;
    for (const QString &identifier : identifiers) {
        const QString safe = MIMEMessageBuilder::headerSafe(identifier);
        if (foldsWithinLineLimit(safe) && (international || isAscii(safe)))
            kept << safe;
    }
    return kept;
}

// Whether the message names an address outside ASCII, and so can only
// travel under SMTPUTF8.
bool isInternational(const ComposeDraft &draft)
{
    for (const auto *list : {&draft.to, &draft.cc, &draft.bcc}) {
        for (const EmailAddress &address : *list) {
            if (!isAscii(address.address))
                return true;
        }
    }
    return !isAscii(draft.from.address);
}

QString addressList(const QList<EmailAddress> &addresses)
{
    QStringList forms;
    forms.reserve(addresses.size());
    for (const EmailAddress &address : addresses)
        forms << addressForm(address);
    return forms.join(QStringLiteral(", "));
}

void appendTextPart(QStringList &lines, const QString &subtype, const QString &body)
{
    lines << QStringLiteral("Content-Type: text/%1; charset=UTF-8").arg(subtype)
          << QStringLiteral("Content-Transfer-Encoding: quoted-printable") << QString()
          << MIMEMessageBuilder::quotedPrintableEncode(body);
}

void appendAlternative(QStringList &lines, const ComposeDraft &draft)
{
    const QString boundary = MIMEMessageBuilder::generateBoundary();
    lines << QStringLiteral("Content-Type: multipart/alternative; boundary=\"%1\"").arg(boundary) << QString();
    lines << QStringLiteral("--") + boundary;
    appendTextPart(lines, QStringLiteral("plain"), draft.textBody);
    lines << QStringLiteral("--") + boundary;
    appendTextPart(lines, QStringLiteral("html"), *draft.htmlBody);
    lines << QStringLiteral("--") + boundary + QStringLiteral("--");
}

void appendAttachment(QStringList &lines, const DraftAttachment &attachment)
{
    const QString filename = MIMEMessageBuilder::headerSafe(attachment.filename);
    QString name = quoted(MIMEMessageBuilder::encodeSubject(filename));
    // Escaping may lengthen a name past what folds.
    if (!foldsWithinLineLimit(name))
        name = quoted(encodedWords(filename));
    const QString disposition = attachment.isInline ? QStringLiteral("inline") : QStringLiteral("attachment");
    // A media type or content id cannot be folded; one too long for a line
    // (it can only come from a hostile or broken message passed on) gives
    // way to the generic type, or is left out.
    QString mimeType = MIMEMessageBuilder::headerSafe(attachment.mimeType);
    if (!foldsWithinLineLimit(mimeType))
        mimeType = QStringLiteral("application/octet-stream");
    lines << MIMEMessageBuilder::foldHeader(QStringLiteral("Content-Type: ") + mimeType + QStringLiteral("; name=")
                                            + name)
          << QStringLiteral("Content-Transfer-Encoding: base64")
          << MIMEMessageBuilder::foldHeader(QStringLiteral("Content-Disposition: ") + disposition
                                            + QStringLiteral("; filename=") + name);
    const QString contentID = MIMEMessageBuilder::headerSafe(attachment.contentID.value_or(QString()));
    if (attachment.contentID && foldsWithinLineLimit(contentID))
        lines << QStringLiteral("Content-ID: <%1>").arg(contentID);
    lines << QString() << MIMEMessageBuilder::base64Lines(attachment.data);
}

// Images the HTML shows by "cid:" go beside it in one multipart/related
// entity (RFC 2387), so readers show them in the text rather than as files
// below it.
void appendRelated(QStringList &lines, const ComposeDraft &draft, const QList<DraftAttachment> &related)
{
    const QString boundary = MIMEMessageBuilder::generateBoundary();
    lines << QStringLiteral("Content-Type: multipart/related; type=\"multipart/alternative\"; boundary=\"%1\"")
                 .arg(boundary)
          << QString();
    lines << QStringLiteral("--") + boundary;
    appendAlternative(lines, draft);
    for (const DraftAttachment &attachment : related) {
        lines << QStringLiteral("--") + boundary;
        appendAttachment(lines, attachment);
    }
    lines << QStringLiteral("--") + boundary + QStringLiteral("--");
}

// The content of the message: its Content-Type and what follows it.
void appendBodyEntity(QStringList &lines, const ComposeDraft &draft)
{
    // Inline parts with a Content-ID belong to the HTML; without an HTML
    // body nothing refers to them and they stay ordinary parts.
    QList<DraftAttachment> related;
    QList<DraftAttachment> others;
    for (const DraftAttachment &attachment : draft.attachments) {
        const bool shownInHTML = draft.htmlBody && attachment.isInline && attachment.contentID
                                 && !attachment.contentID->isEmpty();
        (shownInHTML ? related : others).append(attachment);
    }

    if (draft.attachments.isEmpty() && !draft.htmlBody) {
        appendTextPart(lines, QStringLiteral("plain"), draft.textBody);
    } else if (draft.attachments.isEmpty()) {
        appendAlternative(lines, draft);
    } else if (others.isEmpty()) {
        appendRelated(lines, draft, related);
    } else {
        const QString boundary = MIMEMessageBuilder::generateBoundary();
        lines << QStringLiteral("Content-Type: multipart/mixed; boundary=\"%1\"").arg(boundary) << QString();
        lines << QStringLiteral("--") + boundary;
        if (!related.isEmpty())
            appendRelated(lines, draft, related);
        else if (draft.htmlBody)
            appendAlternative(lines, draft);
        else
            appendTextPart(lines, QStringLiteral("plain"), draft.textBody);
        for (const DraftAttachment &attachment : others) {
            lines << QStringLiteral("--") + boundary;
            appendAttachment(lines, attachment);
        }
        lines << QStringLiteral("--") + boundary + QStringLiteral("--");
    }
}

// A text body that is nothing but one armoured OpenPGP message, with no
// other part: the encrypted form of the real content, sent as RFC 3156
// multipart/encrypted so that mail programs offer to decrypt it.
bool isWholePGPMessage(const ComposeDraft &draft)
{
    if (draft.htmlBody || !draft.attachments.isEmpty())
        return false;
    const QString text = draft.textBody.trimmed();
    const QString begin = QStringLiteral("-----BEGIN PGP MESSAGE-----");
    if (!text.startsWith(begin) || !text.endsWith(QStringLiteral("-----END PGP MESSAGE-----"))
        || text.count(begin) != 1)
        return false;
    // Armour goes out as it is, so it must be what armour always is: 7-bit
    // text in short lines. Anything else only looks like it and is sent as
    // ordinary text, encoded like any other.
    if (!isAscii(text))
        return false;
    qsizetype lineLength = 0;
    for (QChar c : text) {
        lineLength = c == u'\r' || c == u'\n' ? 0 : lineLength + 1;
        if (lineLength > 998)
            return false;
    }
    return true;
}

void appendPGPEncrypted(QStringList &lines, const QString &armoured)
{
    const QString boundary = MIMEMessageBuilder::generateBoundary();
    lines << QStringLiteral("Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\";")
          << QStringLiteral(" boundary=\"%1\"").arg(boundary) << QString();
    lines << QStringLiteral("This is an OpenPGP/MIME encrypted message (RFC 3156).");
    lines << QStringLiteral("--") + boundary;
    lines << QStringLiteral("Content-Type: application/pgp-encrypted") << QString() << QStringLiteral("Version: 1");
    lines << QStringLiteral("--") + boundary;
    lines << QStringLiteral("Content-Type: application/octet-stream; name=\"encrypted.asc\"")
          << QStringLiteral("Content-Disposition: inline; filename=\"encrypted.asc\"") << QString();
    // Armour is 7-bit text; its lines go out with CR LF ends.
    QString text = armoured.trimmed();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines << text.split(u'\n');
    lines << QStringLiteral("--") + boundary + QStringLiteral("--");
}

} // namespace

QString MIMEMessageBuilder::headerSafe(const QString &text)
{
    QString out = text;
    out.removeIf([](QChar c) { return c == u'\r' || c == u'\n' || c == u'\0'; });
    return out;
}

bool MIMEMessageBuilder::isValidHeaderName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (QChar c : name) {
        if (c.unicode() < 33 || c.unicode() > 126 || c == u':')
            return false;
    }
    return true;
}

QString MIMEMessageBuilder::base64Lines(const QByteArray &data)
{
    const QByteArray encoded = data.toBase64();
    QString out;
    out.reserve(encoded.size() + encoded.size() / 76 * 2);
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        if (i > 0)
            out += kCRLF;
        out += QLatin1StringView(encoded.constData() + i, qMin<qsizetype>(76, encoded.size() - i));
    }
    return out;
}

QString MIMEMessageBuilder::formatDate(const QDateTime &date)
{
    return QLocale::c().toString(date.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) + QStringLiteral(" +0000");
}

QString MIMEMessageBuilder::generateBoundary()
{
    return QStringLiteral("boundary-") + upperUuid().left(24);
}

QString MIMEMessageBuilder::makeMessageID(const QString &address)
{
    const QStringList pieces = address.split(u'@', Qt::SkipEmptyParts);
    QString domain = pieces.isEmpty() ? QString() : headerSafe(pieces.last()).toLower().trimmed();
    if (domain.isEmpty())
        domain = AppConstants::bundleIdentifier();
    return u'<' + upperUuid() + u'@' + domain + u'>';
}

QString MIMEMessageBuilder::encodeSubject(const QString &text)
{
    // An ASCII text goes out as it is, unless it holds a run too long to fold
    // under the 998-octet line limit; encoded words can be split anywhere.
    if (isAscii(text) && foldsWithinLineLimit(text))
        return text;
    return encodedWords(text);
}

QString MIMEMessageBuilder::quotedPrintableEncode(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString out;
    out.reserve(bytes.size() + bytes.size() / 8);
    int lineLength = 0;
    for (char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == '\r' || byte == '\n') {
            out += QLatin1Char(ch);
            lineLength = 0;
            continue;
        }
        const bool literal = (byte >= 33 && byte <= 126 && byte != '=') || byte == '\t' || byte == ' ';
        const int pieceLength = literal ? 1 : 3;
        if (lineLength + pieceLength > 75) {
            out += QStringLiteral("=\r\n");
            lineLength = 0;
        }
        if (literal) {
            out += QLatin1Char(ch);
        } else {
            out += u'=';
            out += QLatin1Char(hex[byte >> 4]);
            out += QLatin1Char(hex[byte & 0x0F]);
        }
        lineLength += pieceLength;
    }
    return out;
}

QString MIMEMessageBuilder::foldHeader(const QString &line)
{
    if (line.size() <= foldWidth)
        return line;
    // Never fold between the field name and the first token of its value.
    qsizetype firstAllowed = line.indexOf(u':') + 1;
    while (firstAllowed < line.size() && isWsp(line[firstAllowed]))
        ++firstAllowed;
    ++firstAllowed; // at least one character of the value stays on the first line

    QString out;
    qsizetype start = 0;
    while (line.size() - start > foldWidth) {
        // The last white space within the width, else the first beyond it.
        qsizetype breakAt = -1;
        const qsizetype lowest = qMax(firstAllowed, start + 1);
        for (qsizetype i = start + foldWidth; i >= lowest; --i) {
            if (isWsp(line[i]) && !isWsp(line[i - 1])) {
                breakAt = i;
                break;
            }
        }
        if (breakAt < 0) {
            for (qsizetype i = start + foldWidth + 1; i < line.size(); ++i) {
                if (isWsp(line[i]) && !isWsp(line[i - 1]) && i >= lowest) {
                    breakAt = i;
                    break;
                }
            }
        }
        if (breakAt < 0)
            break;
        out += QStringView(line).sliced(start, breakAt - start);
        out += kCRLF;
        start = breakAt; // the continuation line begins with that white space
    }
    out += QStringView(line).sliced(start);
    return out;
}

QByteArray MIMEMessageBuilder::buildMIMEMessage(const ComposeDraft &draft, const QString &messageID, const QDateTime &date)
{
    QStringList lines;
    lines << foldHeader(QStringLiteral("Message-ID: ") + headerSafe(messageID));
    lines << QStringLiteral("Date: ") + formatDate(date);
    lines << foldHeader(QStringLiteral("From: ") + addressForm(draft.from));
    lines << foldHeader(QStringLiteral("To: ") + addressList(draft.to));
    if (!draft.cc.isEmpty())
        lines << foldHeader(QStringLiteral("Cc: ") + addressList(draft.cc));
    lines << foldHeader(QStringLiteral("Subject: ") + encodeSubject(headerSafe(draft.subject)));
    const bool international = isInternational(draft);
    if (draft.inReplyTo) {
        if (const QStringList inReplyTo = usableIdentifiers({*draft.inReplyTo}, international); !inReplyTo.isEmpty())
            lines << foldHeader(QStringLiteral("In-Reply-To: ") + inReplyTo.first());
    }
    if (const QStringList references = usableIdentifiers(draft.references, international); !references.isEmpty())
        lines << foldHeader(QStringLiteral("References: ") + references.join(u' '));

    static const QStringList reserved = {
        QStringLiteral("message-id"), QStringLiteral("date"),    QStringLiteral("from"),
        QStringLiteral("to"),         QStringLiteral("cc"),      QStringLiteral("subject"),
        QStringLiteral("in-reply-to"), QStringLiteral("references"), QStringLiteral("mime-version"),
    };
    for (auto it = draft.headers.constBegin(); it != draft.headers.constEnd(); ++it) {
        const QString name = headerSafe(it.key());
        // A name that is no field name would turn the line into something
        // else (a continuation, or a different field); leave it out.
        if (!isValidHeaderName(name) || reserved.contains(name.toLower()))
            continue;
        lines << foldHeader(name + QStringLiteral(": ") + headerSafe(it.value()));
    }
    lines << QStringLiteral("MIME-Version: 1.0");
    lines << QStringLiteral("X-Mailer: ") + AppConstants::appName();

    if (isWholePGPMessage(draft))
        appendPGPEncrypted(lines, draft.textBody);
    else
        appendBodyEntity(lines, draft);
    return lines.join(kCRLF).toUtf8();
}

QByteArray MIMEMessageBuilder::buildBodyEntity(const ComposeDraft &draft)
{
    QStringList lines;
    appendBodyEntity(lines, draft);
    return lines.join(kCRLF).toUtf8();
}

} // namespace orvane
