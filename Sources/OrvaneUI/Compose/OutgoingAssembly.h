#pragma once

#include "OrvaneCore/Mail/ComposeDraft.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/SendIdentity.h"
#include "OrvaneUI/ComposeWidgets/ComposeAttachment.h"
#include "OrvaneUI/ComposeWidgets/RecipientToken.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace orvane {
class UserDefaults;
}

namespace orvane::ui {

// What of one compose window the outgoing message is made from, taken at the
// moment it is built.
struct OutgoingInput {
    std::optional<QString> selectedAccountID;
    QList<Account> accounts;
    QList<RecipientToken> to, cc, bcc;
    QString subject;
    QString bodyPlainText;
    // The rich body as mail HTML; none for an empty body.
    std::optional<QString> bodyHTML;
    QList<ComposeAttachment> attachments;
    // None: no signature; any value: the sending account's signature.
    std::optional<QString> selectedSignatureID;
    QList<SendIdentity> sendIdentities;
    std::optional<QString> selectedIdentityID;
    std::optional<QString> selectedMaskedFrom;
    bool requestReadReceipt = false;
    bool hasExpiry = false;
    QDateTime expiryDate;
    // The message's own tracking switch.
    bool isTrackingEnabled = false;
    bool markdownModeEnabled = false;
    // The id the queued row will have; tracked links name it, so that a
    // click is recorded against the sent message.
    std::optional<QString> messageID;
};

struct SignatureParts {
    QString plain;
    std::optional<QString> html;
    bool operator==(const SignatureParts &) const = default;
};

struct SenderAddress {
    QString address;
    std::optional<QString> displayName;
};

// Turns a compose window's state into the outgoing ComposeDraft. Pure
// computations over the given state and the user defaults.
namespace OutgoingAssembly {

// The chosen account, else the first of the list, else empty.
QString sendingAccountID(const std::optional<QString> &selectedAccountID, const QList<Account> &accounts);
const Account *findAccount(const QList<Account> &accounts, const QString &id);

// None when the sending account is not in the list.
std::optional<ComposeDraft> build(const OutgoingInput &input, const UserDefaults &defaults);

SenderAddress resolveSender(const OutgoingInput &input);
std::optional<QString> selectedReplyTo(const OutgoingInput &input);
SignatureParts resolveSignature(const OutgoingInput &input, const UserDefaults &defaults);
// The signature as the HTML part carries it: the HTML signature (the inside
// of its <body> when it is a whole document), else the text signature
// escaped with its line breaks as <br>; none without either.
std::optional<QString> signatureHTML(const SignatureParts &signature);
std::optional<QString> insertHTMLSignature(const std::optional<QString> &signature, const std::optional<QString> &body);
// Each double-quoted http(s) href becomes "orvane://track?id=<id>&url=<target>",
// <id> being `messageID` (a fresh UUID without one), when both the user's link-tracking toggle and the message's tracking switch
// are on. The target is taken as the reader's browser would see it (its
// character references resolved) and then percent-encoded as one query value.
std::optional<QString> rewriteTrackingLinks(const std::optional<QString> &html, bool messageTrackingEnabled,
                                           const std::optional<QString> &messageID = std::nullopt);
QMap<QString, QString> composeHeaders(const OutgoingInput &input, const QString &fromAddress);
// Empty after trimming, or only a reply's "On ... wrote:" line.
bool isBodyBlank(const QString &text);

// By file extension (any case); "application/octet-stream" when unknown.
QString mimeTypeForExtension(const QString &extension);
// The file extension that goes with SignatureImageHelper::mimeType's answer.
QString imageExtension(const QString &mimeType);

} // namespace OutgoingAssembly

} // namespace orvane::ui
