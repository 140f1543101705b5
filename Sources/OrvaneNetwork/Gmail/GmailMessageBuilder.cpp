#include "OrvaneNetwork/Gmail/GmailMessageBuilder.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneNetwork/MIME/MIMEMessageBuilder.h"

#include <QStringList>
#include <QUuid>

namespace orvane::gmail {

namespace {

QString newBoundary()
{
    return QStringLiteral("boundary-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// One header value on one line.
QString scrub(QString text)
{
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

QString addressList(const QList<EmailAddress> &addresses)
{
    QStringList forms;
    forms.reserve(addresses.size());
    for (const EmailAddress &address : addresses)
        forms << scrub(address.rfc5322());
    return forms.join(QStringLiteral(", "));
}

// A MIME parameter value as a quoted string, quoted and blanked exactly as
// EmailAddress::rfc5322 quotes a display name.
QString quotedParameter(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("\"\"");
    QString form = EmailAddress{QString(), text}.rfc5322();
    form.chop(3); // the " <>" of the empty address
    return form;
}

void appendAttachment(QStringList &lines, const QString &boundary, const DraftAttachment &attachment)
{
    // Names come from files and from received mail: quoted with escapes, so
    // a quotation mark in one cannot end the parameter early.
    const QString name = quotedParameter(attachment.filename);
    lines << QStringLiteral("--") + boundary
          << QStringLiteral("Content-Type: ") + scrub(attachment.mimeType) + QStringLiteral("; name=") + name
          << QStringLiteral("Content-Transfer-Encoding: base64")
          << QStringLiteral("Content-Disposition: ")
                 + (attachment.isInline ? QStringLiteral("inline") : QStringLiteral("attachment"))
                 + QStringLiteral("; filename=") + name;
    if (attachment.contentID)
        lines << QStringLiteral("Content-ID: <") + scrub(*attachment.contentID) + u'>';
    lines << QString() << MIMEMessageBuilder::base64Lines(attachment.data);
}

void appendTextPart(QStringList &lines, const QString &subtype, const QString &text)
{
    lines << QStringLiteral("Content-Type: text/%1; charset=UTF-8").arg(subtype) << QString() << text;
}

QString multipartHeader(const QString &subtype, const QString &boundary)
{
    return QStringLiteral("Content-Type: multipart/%1; boundary=\"%2\"").arg(subtype, boundary);
}

// The text and its HTML alternative; the inline parts the HTML shows go
// beside it in a multipart/related.
void appendAlternative(QStringList &lines, const ComposeDraft &draft, const QList<DraftAttachment> &inlineParts,
                       bool topLevel)
{
    const QString boundary = newBoundary();
    lines << multipartHeader(QStringLiteral("alternative"), boundary);
    if (topLevel)
        lines << QStringLiteral("MIME-Version: 1.0");
    lines << QString() << QStringLiteral("--") + boundary;
    appendTextPart(lines, QStringLiteral("plain"), draft.textBody);
    lines << QStringLiteral("--") + boundary;
    if (inlineParts.isEmpty()) {
        appendTextPart(lines, QStringLiteral("html"), *draft.htmlBody);
    } else {
        const QString related = newBoundary();
        lines << multipartHeader(QStringLiteral("related"), related) << QString() << QStringLiteral("--") + related;
        appendTextPart(lines, QStringLiteral("html"), *draft.htmlBody);
        for (const DraftAttachment &attachment : inlineParts)
            appendAttachment(lines, related, attachment);
        lines << QStringLiteral("--") + related + QStringLiteral("--");
    }
    lines << QStringLiteral("--") + boundary + QStringLiteral("--");
}

void appendMixed(QStringList &lines, const ComposeDraft &draft)
{
    const QString boundary = newBoundary();
    lines << multipartHeader(QStringLiteral("mixed"), boundary) << QStringLiteral("MIME-Version: 1.0") << QString()
          << QStringLiteral("--") + boundary;
    QList<DraftAttachment> inlineParts;
    QList<DraftAttachment> files;
    for (const DraftAttachment &attachment : draft.attachments)
        (draft.htmlBody && attachment.isInline ? inlineParts : files).append(attachment);
    if (draft.htmlBody)
        appendAlternative(lines, draft, inlineParts, false);
    else
        appendTextPart(lines, QStringLiteral("plain"), draft.textBody);
    for (const DraftAttachment &attachment : std::as_const(files))
        appendAttachment(lines, boundary, attachment);
    lines << QStringLiteral("--") + boundary + QStringLiteral("--");
}

} // namespace

QString makeMessageID(const QString &address)
{
    const QStringList pieces = address.split(u'@', Qt::SkipEmptyParts);
    QString domain;
    if (!pieces.isEmpty()) {
        domain = pieces.last().toLower();
        domain.remove(u'>');
        domain.remove(u'<');
        domain = domain.trimmed();
    }
    if (domain.isEmpty())
        domain = AppConstants::bundleIdentifier();
    return u'<' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u'@' + scrub(domain) + u'>';
}

QByteArray buildRawRFC2822(const ComposeDraft &draft, const QDateTime &now)
{
    QStringList lines;
    lines << QStringLiteral("From: ") + scrub(draft.from.rfc5322());
    lines << QStringLiteral("To: ") + addressList(draft.to);
    if (!draft.cc.isEmpty())
        lines << QStringLiteral("Cc: ") + addressList(draft.cc);
    if (!draft.bcc.isEmpty())
        lines << QStringLiteral("Bcc: ") + addressList(draft.bcc);
    lines << QStringLiteral("Subject: ") + scrub(draft.subject);
    lines << QStringLiteral("Date: ") + MIMEMessageBuilder::formatDate(now);
    lines << QStringLiteral("Message-ID: ") + makeMessageID(draft.from.address);
    if (draft.inReplyTo)
        lines << QStringLiteral("In-Reply-To: ") + scrub(*draft.inReplyTo);
    if (!draft.references.isEmpty())
        lines << QStringLiteral("References: ") + scrub(draft.references.join(u' '));
    for (auto it = draft.headers.cbegin(); it != draft.headers.cend(); ++it)
        lines << scrub(it.key()) + QStringLiteral(": ") + scrub(it.value());

    if (!draft.attachments.isEmpty()) {
        appendMixed(lines, draft);
    } else if (draft.htmlBody) {
        appendAlternative(lines, draft, {}, true);
    } else {
        lines << QStringLiteral("Content-Type: text/plain; charset=UTF-8")
              << QStringLiteral("Content-Transfer-Encoding: quoted-printable") << QStringLiteral("MIME-Version: 1.0")
              << QString() << MIMEMessageBuilder::quotedPrintableEncode(draft.textBody);
    }
    return lines.join(QStringLiteral("\r\n")).toUtf8();
}

} // namespace orvane::gmail
