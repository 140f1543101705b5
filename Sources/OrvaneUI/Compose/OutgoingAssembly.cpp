/*
 * Builds the message to be sent from a snapshot of the compose window's input. build() settles the
 * account first, then resolves the signature, joins it to the text and HTML bodies, rewrites links
 * for tracking, and fills in the sender, recipients, attachments and headers. The account ID
 * drives much of this: it selects the stored signature settings and the fallback sender. The
 * functions keep no message state between calls, but they read the settings, the feature flags
 * and, for attachments without bytes in memory, files on disk.
 */
#include "OrvaneUI/Compose/OutgoingAssembly.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/Compose/MarkdownMail.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneUI/Signatures/SignatureImageHelper.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

namespace orvane::ui::OutgoingAssembly {

namespace {

// An empty name becomes no name at all, so an address without one is not given an empty display
// name.
QList<EmailAddress> addresses(const QList<RecipientToken> &tokens)
{
    QList<EmailAddress> list;
    for (const RecipientToken &token : tokens)
        list.append(EmailAddress{token.email, token.name.isEmpty() ? std::nullopt : std::optional(token.name)});
    return list;
}

// The result points into the input's own list and is valid only while that list is unchanged. An
// ID that is no longer in the list counts as no identity, and the sender then falls back to the
// account.
const SendIdentity *selectedIdentity(const OutgoingInput &input)
{
    if (!input.selectedIdentityID)
        return nullptr;
    for (const SendIdentity &identity : input.sendIdentities)
        if (identity.id == *input.selectedIdentityID)
            return &identity;
    return nullptr;
}

// The href's text as a browser reads it: the named references a mail
// exporter writes and numeric ones resolved; anything else stays as written.
QString unescapedAttribute(const QString &value)
{
    // The value is read once from front to back and the output is not scanned again, so "&amp;lt;"
    // becomes "&lt;" and not "<". The digit limits keep every number within a 32-bit value.
    static const QRegularExpression reference(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|amp|lt|gt|quot|apos);"));
    QString out;
    qsizetype last = 0;
    for (auto it = reference.globalMatch(value); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += value.mid(last, match.capturedStart(0) - last);
        last = match.capturedEnd(0);
        const QString name = match.captured(1);
        if (name == QLatin1String("amp"))
            out += QLatin1Char('&');
        else if (name == QLatin1String("lt"))
            out += QLatin1Char('<');
        else if (name == QLatin1String("gt"))
            out += QLatin1Char('>');
        else if (name == QLatin1String("quot"))
            out += QLatin1Char('"');
        else if (name == QLatin1String("apos"))
            out += QLatin1Char('\'');
        else {
            // The name still has its "#": "#x26" is hex, so the digits start at index 2 and give
            // 38, an ampersand; "#38" starts at index 1 and gives the same.
            const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
            const uint code = hex ? name.mid(2).toUInt(nullptr, 16) : name.mid(1).toUInt();
            // Zero, the surrogate halves and values above the Unicode range are not characters, so
            // the reference stays as it was written.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                out += match.captured(0);
            else
                out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        }
    }
    out += value.mid(last);
    return out;
}

// What of a stored HTML signature goes into the body: a whole document (as
// the rich signature editor stores one) gives the inside of its <body>; a
// fragment stays as it is.
QString signatureFragment(const QString &html)
{
    // The inner group is greedy and runs to the last closing body tag. Without a closing tag
    // nothing matches and the whole text is kept.
    static const QRegularExpression body(QStringLiteral("<body\\b[^>]*>(.*)</body\\s*>"),
                                         QRegularExpression::CaseInsensitiveOption
                                             | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = body.match(html);
    return match.hasMatch() ? match.captured(1) : html;
}

} // namespace

// A selected ID is returned without checking that its account exists; build() makes that check. An
// empty result means there is neither a selection nor an account.
QString sendingAccountID(const std::optional<QString> &selectedAccountID, const QList<Account> &accounts)
{
    if (selectedAccountID)
        return *selectedAccountID;
    return accounts.isEmpty() ? QString() : accounts.first().id;
}

// The pointer refers to an element of the caller's list, so the list must outlive it and stay
// unchanged.
const Account *findAccount(const QList<Account> &accounts, const QString &id)
{
    for (const Account &account : accounts)
        if (account.id == id)
            return &account;
    return nullptr;
}

std::optional<ComposeDraft> build(const OutgoingInput &input, const UserDefaults &defaults)
{
    const QString accountID = sendingAccountID(input.selectedAccountID, input.accounts);
    if (accountID.isEmpty() || !findAccount(input.accounts, accountID))
        return std::nullopt;

    const SignatureParts signature = resolveSignature(input, defaults);
    ComposeDraft draft;
    draft.textBody = input.bodyPlainText + signature.plain;
    std::optional<QString> html;
    // In Markdown mode the signature is already in the text being converted, so only its plain
    // form is used and nothing is inserted afterwards.
    if (input.markdownModeEnabled)
        html = MarkdownMail::toHTML(draft.textBody);
    else if (input.bodyHTML || input.bodyPlainText.isEmpty())
        html = insertHTMLSignature(signatureHTML(signature), input.bodyHTML);
    // Links are rewritten after the signature is in place, so those in the signature are covered
    // too.
    draft.htmlBody = rewriteTrackingLinks(html, input.isTrackingEnabled, input.messageID);

    const SenderAddress sender = resolveSender(input);
    draft.from = EmailAddress{sender.address, sender.displayName};
    draft.to = addresses(input.to);
    draft.cc = addresses(input.cc);
    draft.bcc = addresses(input.bcc);
    if (const auto replyTo = selectedReplyTo(input))
        draft.replyTo = {EmailAddress{*replyTo, std::nullopt}};
    draft.subject = input.subject;
    for (const ComposeAttachment &attachment : input.attachments) {
        QByteArray bytes;
        // Bytes held in memory win over the file; the file is read only when there are none, and
        // at the time of building.
        if (attachment.data) {
            bytes = *attachment.data;
        } else {
            QFile file(attachment.fileURL.toLocalFile());
            if (!file.open(QIODevice::ReadOnly))
                continue; // an unreadable file is left out; the rest still go
            bytes = file.readAll();
        }
        draft.attachments.append(DraftAttachment{attachment.fileName, attachment.mimeType, bytes,
                                                 attachment.contentID, attachment.isInline});
    }
    draft.headers = composeHeaders(input, sender.address);
    return draft;
}

// The order decides who the message is from: a chosen identity wins over a masked address, and
// that wins over the account's own address. A masked address still carries the account's display
// name.
SenderAddress resolveSender(const OutgoingInput &input)
{
    if (const SendIdentity *identity = selectedIdentity(input))
        return {identity->fromAddress, identity->fromName};
    const Account *account = findAccount(input.accounts, sendingAccountID(input.selectedAccountID, input.accounts));
    if (input.selectedMaskedFrom)
        return {*input.selectedMaskedFrom, account ? std::optional(account->displayName) : std::nullopt};
    if (!account)
        return {QString(), std::nullopt};
    return {account->email, account->displayName};
}

std::optional<QString> selectedReplyTo(const OutgoingInput &input)
{
    const SendIdentity *identity = selectedIdentity(input);
    return identity ? identity->replyTo : std::nullopt;
}

SignatureParts resolveSignature(const OutgoingInput &input, const UserDefaults &defaults)
{
    if (!input.selectedSignatureID)
        return {};
    const QString id = sendingAccountID(input.selectedAccountID, input.accounts);
    if (id.isEmpty())
        return {};
    // Image mode is final: when the stored image is missing or empty the message gets no
    // signature, and the text one is not tried.
    if (defaults.stringForKey(QStringLiteral("signature.mode.") + id) == QLatin1String("image")) {
        const QByteArray image = SignatureImageHelper::loadImageData(id, defaults).value_or(QByteArray());
        if (image.isEmpty())
            return {};
        return {QStringLiteral("\n\n") + SignatureImageHelper::plainTextFallback(),
                SignatureImageHelper::imageTag(image, SignatureImageHelper::mimeType(image))};
    }
    std::optional<QString> text;
    // The first key that exists wins, even if its value is an empty string, so a cleared signature
    // is not replaced by one under a later key.
    for (const char *prefix : {"signature.", "account.signature.", "orvane.pref.signature."}) {
        text = defaults.stringValue(QString::fromLatin1(prefix) + id);
        if (text)
            break;
    }
    const std::optional<QString> html = defaults.stringValue(QStringLiteral("signature.html.") + id);
    if (text.value_or(QString()).isEmpty() && html.value_or(QString()).isEmpty())
        return {};
    return {QStringLiteral("\n\n") + text.value_or(QString()), html};
}

std::optional<QString> signatureHTML(const SignatureParts &signature)
{
    if (signature.html && !signature.html->isEmpty())
        return signatureFragment(*signature.html);
    // A text signature only: a reader that shows the HTML part shows the
    // signature too, as the plain part has it.
    const QString text = signature.plain.trimmed();
    // Trimming has removed the two line breaks that resolveSignature() puts in front, so an empty
    // signature is recognised here.
    if (text.isEmpty())
        return std::nullopt;
    // Escaping comes before the line breaks are replaced, or the <br> tags would be escaped as
    // well. The pattern tries "\r\n" first, so that pair gives one break and not two.
    QString html = text.toHtmlEscaped();
    html.replace(QRegularExpression(QStringLiteral("\r\n|\n|\r")), QStringLiteral("<br>"));
    return html;
}

std::optional<QString> insertHTMLSignature(const std::optional<QString> &signature, const std::optional<QString> &body)
{
    if (!signature || signature->isEmpty())
        return body;
    if (!body || body->isEmpty())
        return signature;
    QString out = *body;
    // The signature has to go inside the document, so it is put before the first closing body tag;
    // a fragment without one gets it at the end.
    const qsizetype at = out.indexOf(QLatin1String("</body>"), 0, Qt::CaseInsensitive);
    if (at >= 0)
        out.insert(at, QStringLiteral("<br><br>") + *signature);
    else
        out += QStringLiteral("<br><br>") + *signature;
    return out;
}

std::optional<QString> rewriteTrackingLinks(const std::optional<QString> &html, bool messageTrackingEnabled,
                                           const std::optional<QString> &messageID)
{
    if (!html || html->isEmpty() || !messageTrackingEnabled || !UserFeatureFlags::standard().isEnabled(UserFeatureFlag::linkTracking))
        return html;
    // Only double-quoted http and https targets match. A link that is already rewritten has
    // another scheme, so a second pass leaves it alone.
    static const QRegularExpression href(QStringLiteral(R"re(href\s*=\s*"((?:https?)://[^"]+)")re"),
                                         QRegularExpression::CaseInsensitiveOption);
    // Written out front to back: replacing each link in place moved the
    // rest of the body every time, quadratic in a quoted body of many links.
    const QStringView text(*html);
    QString out;
    qsizetype copied = 0;
    for (auto it = href.globalMatch(*html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // The target is unescaped before it is encoded, so that the real address is carried.
        // "?x=1&amp;y=2" is first read as "?x=1&y=2" and then written as "?x%3D1%26y%3D2"; the
        // encoded ampersand can't end the url parameter early.
        const QString target = unescapedAttribute(match.captured(1));
        const QByteArray encoded = QUrl::toPercentEncoding(target, QByteArrayLiteral("!$'()*+,-./:;?@_~"));
        // The click is stored against a message row: the link names it.
        const QString id = messageID.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        out += text.sliced(copied, match.capturedStart(0) - copied);
        // Both values go in through one arg call, so a percent code such as %26 in the target is
        // not taken for a place marker.
        out += QStringLiteral("href=\"orvane://track?id=%1&url=%2\"").arg(id, QString::fromLatin1(encoded));
        copied = match.capturedEnd(0);
    }
    // Each match ends beyond position 0, so zero means that no link was found and the input is
    // returned as it came.
    if (copied == 0)
        return html;
    out += text.sliced(copied);
    return out;
}

QMap<QString, QString> composeHeaders(const OutgoingInput &input, const QString &fromAddress)
{
    QMap<QString, QString> headers;
    // Each header needs both the message's own option and its feature flag. The receipt goes to
    // the resolved sender, which may be an identity or a masked address.
    if (input.requestReadReceipt && UserFeatureFlags::standard().isEnabled(UserFeatureFlag::readReceipts))
        headers.insert(QStringLiteral("Disposition-Notification-To"), fromAddress);
    // The expiry is converted to UTC first: 12:00 at two hours ahead of UTC is written as 10:00
    // with a "Z".
    if (input.hasExpiry && UserFeatureFlags::standard().isEnabled(UserFeatureFlag::emailExpiry))
        headers.insert(QStringLiteral("X-Expires"), input.expiryDate.toUTC().toString(Qt::ISODate));
    return headers;
}

bool isBodyBlank(const QString &text)
{
    // The dot does not match a line break and the anchors cover the whole text, so "On Monday
    // someone wrote:" alone is blank, while the same line followed by a quote is not.
    static const QRegularExpression attribution(QStringLiteral(R"(^On .+ wrote:\s*$)"));
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() || attribution.match(trimmed).hasMatch();
}

QString mimeTypeForExtension(const QString &extension)
{
    static const QHash<QString, QString> types{
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("doc"), QStringLiteral("application/msword")},
        {QStringLiteral("docx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral("xls"), QStringLiteral("application/vnd.ms-excel")},
        {QStringLiteral("xlsx"), QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("html"), QStringLiteral("text/html")},
        {QStringLiteral("csv"), QStringLiteral("text/csv")},
    };
    // The extension is matched without its dot and in any case: "PDF" is found, while ".pdf" gets
    // the general binary type.
    return types.value(extension.toLower(), QStringLiteral("application/octet-stream"));
}

QString imageExtension(const QString &mimeType)
{
    if (mimeType == QLatin1String("image/jpeg"))
        return QStringLiteral("jpg");
    if (mimeType == QLatin1String("image/gif"))
        return QStringLiteral("gif");
    // Any other type, including an unknown one, gets the png extension.
    return QStringLiteral("png");
}

} // namespace orvane::ui::OutgoingAssembly
