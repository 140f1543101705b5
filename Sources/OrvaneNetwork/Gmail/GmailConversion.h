#pragma once

#include "OrvaneCore/Mail/AttachmentDescriptor.h"
#include "OrvaneCore/Mail/AttachmentInfo.h"
#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneCore/Mail/MailFolder.h"
#include "OrvaneCore/Mail/MessageBody.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneNetwork/Gmail/GmailTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

// Gmail's records turned into the provider-neutral mail values, and the small
// codecs around them. Nothing here fails or touches the network: odd input
// falls back to a defined value.
namespace orvane::gmail {

// The provider's label cache: label id to label. Ordered by id, so the
// "first label whose name matches" of a look-up is the same every time.
using LabelCache = QMap<QString, GmailLabel>;

// An envelope's `id`: Gmail ids are unique only within one mailbox, so the
// row id is a name-based UUID over the account and the Gmail id (upper case,
// no braces). The Gmail id itself travels as `providerUID`.
QString messageIdentity(const QString &accountID, const QString &gmailID);

// One mailbox of a header value: the text between the first "<" and the
// first ">" as the address (with the name before it, trimmed of blanks and
// of the quotes around it), or the whole trimmed text as the address.
std::pair<QString, std::optional<QString>> parseEmailAddress(const QString &text);
// A header value holding a list of mailboxes, split at the commas that stand
// outside quoted names and angle brackets. Absent or empty text: no entries;
// otherwise every piece, empty ones included, becomes an entry.
QList<EmailAddress> parseEmailAddressList(const std::optional<QString> &text);

// base64url (RFC 4648 section 5) with or without padding, strictly: any other
// character, line breaks included, gives none.
std::optional<QByteArray> base64URLDecodeData(const QString &text);
// The same, read as UTF-8; none for bytes that are not UTF-8.
std::optional<QString> base64URLDecode(const QString &text);
// base64url without padding or line breaks.
QString base64URLEncode(const QByteArray &bytes);

// A Date header in the form "EEE, dd MMM yyyy HH:mm:ss Z" (weekday optional,
// one-digit day accepted); none for anything else.
std::optional<QDateTime> parseRFC2822Date(const QString &text);

// The attachments an envelope lists: named parts with an attachment id,
// below the top part, depth first.
QList<AttachmentInfo> extractAttachments(const std::optional<GmailPayload> &payload);
// Walks the part tree depth first, a part before its children: the first
// readable text/plain and text/html contents of unnamed parts are the
// bodies (of named ones only when there is no other), read in the charset
// their Content-Type declares (else as UTF-8); every named part is an
// attachment.
void extractParts(const std::optional<GmailPayload> &payload, std::optional<QString> &textBody,
                  std::optional<QString> &htmlBody, QList<AttachmentDescriptor> &attachments);

// Every input yields an envelope; `labels` reads the cache for names and
// the folder rule for label types.
std::optional<MessageEnvelope> convertToEnvelope(const GmailMessage &message, const LabelCache &labels,
                                                 const QString &accountID);
MessageBody convertToMessageBody(const GmailMessage &message);

// Labels as folders.
MailFolder::FolderRole folderRole(const GmailLabel &label);
MailFolder mailFolder(const GmailLabel &label);

} // namespace orvane::gmail
