#pragma once

#include "OrvaneData/Records/Message.h"
#include "OrvaneUI/ComposeWidgets/RecipientToken.h"

#include <QByteArray>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QUrl>

#include <optional>

class QTextDocument;

namespace orvane::ui {

enum class ReplyKind { reply, replyAll, forward };

// The pieces a compose window is filled with when it answers, forwards or
// opens a link: pure functions, so that every rule is checked without a
// window.
namespace ReplyPrefill {

// "Re: " / "Fwd: " in front unless the subject already starts with the
// exact, case-sensitive prefix.
QString prefixedSubject(const std::optional<QString> &subject, ReplyKind kind);

// A token of a stored address, used exactly as stored.
RecipientToken addressToken(const QString &address);
RecipientToken senderToken(const Message &message);
// To, then CC of the original, each address once: the own address and the
// sender (already the reply's To) are left out, letter case aside.
QList<RecipientToken> replyAllCC(const Message &message, const QString &ownAddress);

// Received HTML without what could run or fetch when it is read back:
// script, style, iframe, object, embed, form elements, event attributes,
// script URLs and every image that is not a "cid:" part. Text is kept as
// written.
QString sanitizeQuotedHTML(const QString &html);

// "On <short date> <hours:minutes>, <sender> wrote:", the first line of
// the quote.
QString attributionLine(const Message &message, const QLocale &locale = QLocale());
// The quote block a reply or forward starts with.
QString quotedHTML(const Message &message, const QLocale &locale = QLocale());

// Reads `html`, sanitised as above, into `target` (cleared first) with
// nothing fetched: only the given "cid:" parts are answered. False when nothing could be read.
bool importHTML(QTextDocument &target, const QString &html, const QHash<QString, QByteArray> &cidParts = {});

// What a mailto: link fills in. Item names are compared without case.
struct MailtoFields {
    std::optional<QString> to;
    std::optional<QString> subject;
    std::optional<QString> cc;
    std::optional<QString> bcc;
    std::optional<QString> body;
};
std::optional<MailtoFields> parseMailto(const QUrl &url);
// The tokens of one address field of a mailto: link, which lists its
// addresses separated by commas (RFC 6068 2): one token each, so that each
// goes to the server as an address of its own.
QList<RecipientToken> mailtoTokens(const QString &addresses);

// The last path component of an outside file name with nothing that could
// leave a folder or confuse a shell listing: no separators, "..", NUL or
// control characters; at most 120 characters; "attachment" when nothing is
// left.
QString safeFileName(const QString &name);
// "orvane-forward-" + uuid + "-" + the safe file name.
QString forwardedCopyName(const QString &uuid, const QString &fileName);
// Writes `bytes` atomically under that name inside `folder` (created 0700),
// file mode 0600. Answers the path, or none with `error` set.
std::optional<QString> writeForwardedCopy(const QString &folder, const QString &fileName, const QByteArray &bytes,
                                          QString *error);

} // namespace ReplyPrefill

} // namespace orvane::ui
