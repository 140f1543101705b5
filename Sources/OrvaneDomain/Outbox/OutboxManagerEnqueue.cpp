// Enqueueing: the outbox row, its attachment rows and the attachment files
// written together, the open-tracking image and the default lifetime.

#include "OrvaneDomain/Outbox/OutboxManager.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Text/Snippet.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Attachment.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Repository/OutboxRows.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <atomic>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// Most Linux file systems allow 255 bytes in one name.
constexpr qsizetype maxFileNameBytes = 255;

QString freshID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

qsizetype utf8Length(char32_t codePoint)
{
    if (codePoint < 0x80)
        return 1;
    if (codePoint < 0x800)
        return 2;
    if (codePoint < 0x10000)
        return 3;
    return 4;
}

qsizetype utf8Length(const QString &text)
{
    return text.toUtf8().size();
}

// The longest start of `text` that fits in `budget` UTF-8 bytes, never
// splitting a character.
QString utf8Prefix(const QString &text, qsizetype budget)
{
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype units = 1;
        char32_t codePoint = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        }
        const qsizetype bytes = utf8Length(codePoint);
        if (used + bytes > budget)
            break;
        used += bytes;
        i += units;
    }
    return text.left(i);
}

// The columns every queued row shares; the caller sets id, state, body and
// the sending options.
Message queuedRow(const OutgoingMessage &message, const QDateTime &clock)
{
    Message row;
    row.accountID = message.accountID;
    row.fromAddress = message.from;
    row.fromName = message.fromName;
    row.toAddresses = message.to;
    row.ccAddresses = message.cc;
    row.bccAddresses = message.bcc;
    row.subject = message.subject;
    row.bodyText = message.bodyText;
    row.bodyHTML = message.bodyHTML;
    // The body is here already and no fetch will ever come for it: without
    // its preview the row would read "Loading…" in Sent for good.
    row.snippet = Snippet::fromBody(message.bodyText, message.bodyHTML);
    row.date = clock;
    row.isRead = true;
    if (message.inReplyTo && !message.inReplyTo->trimmed().isEmpty())
        row.inReplyTo = message.inReplyTo->trimmed();
    row.threadID = message.threadID;
    row.folderPath = u"Outbox"_s;
    row.hasAttachments = !message.draftAttachments.isEmpty();
    row.attachmentCount = message.draftAttachments.size();
    row.createdAt = clock;
    row.updatedAt = clock;
    return row;
}

} // namespace

QList<EmailAddress> OutboxManager::addresses(const QStringList &texts, const QHash<QString, QString> &names)
{
    QList<EmailAddress> list;
    for (const QString &text : texts) {
        const QString name = names.value(text.toLower());
        list.append(EmailAddress{text, name.isEmpty() ? std::nullopt : std::optional(name)});
    }
    return list;
}

std::optional<QString> OutboxManager::htmlWithTrackingPixel(std::optional<QString> html,
                                                            std::optional<QString> trackingPixelID)
{
    if (!trackingPixelID)
        return html;
    const QString base =
        UserDefaults::standard().stringValue(trackingBaseURLKey()).value_or(AppConstants::URLs::trackingBaseURL());
    const QString url =
        base + u"/api/track/open/"_s + QString::fromLatin1(QUrl::toPercentEncoding(*trackingPixelID, "!$&'()*+,;=:@/"));
    const QString image = u"<img src=\""_s + url
                          + u"\" width=\"1\" height=\"1\" alt=\"\" style=\"display:none;width:1px;height:1px;border:0;\">"_s;
    if (!html || html->isEmpty())
        return u"<html><body>"_s + image + u"</body></html>"_s;
    QString result = *html;
    const qsizetype closing = result.indexOf(u"</body>"_s, 0, Qt::CaseInsensitive);
    if (closing < 0)
        result.append(image);
    else
        result.insert(closing, image);
    return result;
}

std::optional<QDateTime> OutboxManager::defaultExpirationDate(const QDateTime &now)
{
    const QString ttl = UserDefaults::standard().stringValue(expiringEmailTTLKey()).value_or(u"never"_s);
    constexpr qint64 day = 86400;
    if (ttl == u"1d")
        return now.addSecs(day);
    if (ttl == u"1w")
        return now.addSecs(7 * day);
    if (ttl == u"30d")
        return now.addSecs(30 * day);
    if (ttl == u"90d")
        return now.addSecs(90 * day);
    return std::nullopt;
}

QString OutboxManager::defaultOutboxAttachmentsDirectory()
{
    return OutboxRows::attachmentsDirectory();
}

QString OutboxManager::sanitizedAttachmentFileName(const QString &filename, qsizetype prefixBytes)
{
    QString name = filename;
    name.replace(u'/', u'_');
    name.replace(u'\\', u'_');
    name.replace(u".."_s, u"__"_s);
    name.remove(QChar(u'\0'));

    const qsizetype budget = maxFileNameBytes - prefixBytes;
    if (budget <= 0)
        return QString();
    if (utf8Length(name) <= budget)
        return name;
    // Keep the extension when it leaves room for some of the name itself.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    if (!extension.isEmpty() && utf8Length(extension) < budget / 2) {
        const QString stem = name.left(dot);
        return utf8Prefix(stem, budget - utf8Length(extension)) + extension;
    }
    return utf8Prefix(name, budget);
}

QString OutboxManager::saveAttachmentToDisk(const QByteArray &data, const QString &messageID,
                                            const QString &attachmentID, const QString &filename,
                                            std::optional<QString> outboxAttachmentsDirectory)
{
    const QString base = outboxAttachmentsDirectory.value_or(defaultOutboxAttachmentsDirectory());
    // The ids become path components: one that could climb out of the
    // outbox folder is refused.
    const std::optional<QString> folder = AppPaths::childPath(base, messageID);
    if (!folder || !AppPaths::isSafeFileName(attachmentID))
        throw FileSystemError(base, u"Unusable outbox attachment id"_s);
    AppPaths::ensurePrivateDirectory(*folder);

    const QString prefix = attachmentID + u'_';
    const QString path = *folder + u'/' + prefix + sanitizedAttachmentFileName(filename, utf8Length(prefix));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw FileSystemError(path, u"Could not write the attachment file: "_s + file.errorString());
    // A file that existed keeps its mode through open(): narrow it too.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(data) != data.size() || !file.flush())
        throw FileSystemError(path, u"Could not write the attachment file: "_s + file.errorString());
    file.close();
    return path;
}

void OutboxManager::removeAttachmentFolder(const QString &messageID)
{
    OutboxRows::removeAttachmentFolder(messageID);
}

orvane::Task<std::optional<int>> OutboxManager::insertOutboxRow(Message row, QList<DraftAttachment> attachments,
                                                                QHash<QString, QString> recipientNames,
                                                                std::optional<QString> replacedID, QStringList loopMarks,
                                                                QStringList replyTo)
{
    const QDateTime clock = row.createdAt;
    // The write runs on the database thread while this frame waits for it,
    // so the flag can live here.
    std::atomic_bool filesWritten = false;
    std::atomic_bool *const written = &filesWritten;
    std::exception_ptr error;
    try {
        co_return co_await m_database.write(
            [row, attachments, recipientNames, replacedID, loopMarks, replyTo, clock, written](DatabaseConnection &db)
                -> std::optional<int> {
                int replaced = 0;
                if (replacedID) {
                    replaced = OutboxRows::deleteUnsent(db, *replacedID, clock);
                    // The old row went out or is going: the edit must not
                    // become a second message.
                    if (replaced == 0)
                        return std::nullopt;
                }
                OutboxRows::insertRow(db, row);
                OutboxRows::replaceRecipientNames(db, row, recipientNames);
                OutboxRows::setLoopMarks(db, row, loopMarks);
                OutboxRows::setReplyTo(db, row, replyTo);
                for (const DraftAttachment &draft : attachments) {
                    Attachment attachment;
                    attachment.id = freshID();
                    attachment.messageID = row.id;
                    attachment.filename = draft.filename;
                    attachment.mimeType = draft.mimeType;
                    attachment.size = draft.data.size();
                    written->store(true);
                    attachment.localPath =
                        saveAttachmentToDisk(draft.data, row.id, attachment.id, draft.filename);
                    attachment.downloadState = DownloadState::downloaded;
                    attachment.contentID = draft.contentID;
                    attachment.isInline = draft.isInline;
                    attachment.createdAt = clock;
                    attachment.updatedAt = clock;
                    records::insert(db, attachment);
                }
                return replaced;
            });
    } catch (...) {
        error = std::current_exception();
    }
    // The rows were rolled back: files of this write would be orphans.
    if (filesWritten.load())
        removeAttachmentFolder(row.id);
    std::rethrow_exception(error);
}

orvane::Task<std::optional<QString>> OutboxManager::enqueue(QString accountID, QString from, std::optional<QString> fromName,
                                          QStringList to, QStringList cc, QStringList bcc, QString subject,
                                          QString bodyText, std::optional<QString> bodyHTML,
                                          QList<DraftAttachment> draftAttachments, bool isTrackingEnabled,
                                          bool requestReadReceipt, std::optional<QDateTime> expiresAt,
                                          std::optional<QDateTime> scheduledFor)
{
    co_return co_await enqueue(OutgoingMessage{
        .accountID = std::move(accountID), .from = std::move(from), .fromName = std::move(fromName),
        .to = std::move(to), .cc = std::move(cc), .bcc = std::move(bcc), .subject = std::move(subject),
        .bodyText = std::move(bodyText), .bodyHTML = std::move(bodyHTML),
        .draftAttachments = std::move(draftAttachments), .isTrackingEnabled = isTrackingEnabled,
        .requestReadReceipt = requestReadReceipt, .expiresAt = std::move(expiresAt),
        .scheduledFor = std::move(scheduledFor)});
}

orvane::Task<std::optional<QString>> OutboxManager::enqueue(OutgoingMessage message)
{
    const EnqueueResult stored = co_await enqueueMessage(std::move(message), std::nullopt);
    co_return stored.rowID;
}

orvane::Task<OutboxManager::EnqueueResult> OutboxManager::enqueueReplacing(QString replacedID,
                                                                          OutgoingMessage message)
{
    co_return co_await enqueueMessage(std::move(message), std::move(replacedID));
}

orvane::Task<OutboxManager::EnqueueResult> OutboxManager::enqueueMessage(OutgoingMessage message,
                                                                        std::optional<QString> replacedID)
{
    const EnqueueResult failed;
    QPointer<OutboxManager> guard(this);
    m_lastError = std::nullopt;

    // A caller that leaves the sender to the queue (the mail merge) sends as
    // the account itself: an empty sender would go out as MAIL FROM:<> under
    // an empty From.
    if (message.from.isEmpty()) {
        std::optional<Account> account;
        try {
            account = co_await loadAccount(message.accountID);
        } catch (const std::exception &error) {
            qCWarning(logger()).noquote() << u"No sender for a message of account %1: %2"_s.arg(
                privateValue(message.accountID), errorDescription(error));
        }
        if (!guard)
            co_return failed;
        if (account) {
            message.from = account->email;
            if (!message.fromName && !account->displayName.isEmpty())
                message.fromName = account->displayName;
        }
    }

    if (m_phipaPolicyOverrides->contains(message.accountID)) {
        std::optional<Account> account;
        try {
            account = co_await loadAccount(message.accountID);
        } catch (const std::exception &error) {
            qCCritical(logger()).noquote() << u"PHIPA preflight account load failed for %1: %2"_s.arg(
                privateValue(message.accountID), errorDescription(error));
        }
        if (account && guard) {
            ComposeDraft draft;
            draft.from = EmailAddress{message.from, message.fromName};
            draft.to = addresses(message.to, message.recipientNames);
            draft.cc = addresses(message.cc, message.recipientNames);
            draft.bcc = addresses(message.bcc, message.recipientNames);
            draft.subject = message.subject;
            draft.textBody = message.bodyText;
            draft.htmlBody = message.bodyHTML;
            draft.attachments = message.draftAttachments;
            const std::optional<PHIPAAlert> alert = co_await phipaAlert(*account, std::move(draft));
            if (!guard)
                co_return failed;
            if (alert) {
                m_lastError = alert->message;
                if (alert->severity == PHIPAAlert::Severity::blocking) {
                    qCCritical(logger()).noquote() << u"PHIPA block: enqueue rejected for clinic account %1"_s.arg(
                        privateValue(message.accountID));
                    co_return failed;
                }
            }
        }
    }
    if (!guard)
        co_return failed;

    const QDateTime clock = now();
    Message row = queuedRow(message, clock);
    // Only a well-formed UUID is taken: the id also names the row's
    // attachment folder.
    const bool ownID = message.id && message.id->size() == 36 && *message.id == message.id->toUpper()
                       && !QUuid::fromString(*message.id).isNull();
    row.id = ownID ? *message.id : freshID();
    const std::optional<QString> trackingID = message.isTrackingEnabled ? std::optional(freshID()) : std::nullopt;
    row.bodyHTML = htmlWithTrackingPixel(message.bodyHTML, trackingID);
    row.isTrackingEnabled = message.isTrackingEnabled;
    row.trackingPixelID = trackingID;
    // Scheduled mail gets its lifetime only from the caller's own expiry.
    row.expirationDate = message.scheduledFor ? std::nullopt
                         : message.expiresAt ? message.expiresAt
                                             : defaultExpirationDate(clock);
    row.expiresAt = message.expiresAt;
    row.requestReadReceipt = message.requestReadReceipt;
    row.outboxStatus = message.scheduledFor ? OutboxStatus::scheduled : OutboxStatus::sending;
    row.scheduledSendAt = message.scheduledFor;

    std::optional<int> replaced;
    std::exception_ptr error;
    try {
        replaced = co_await insertOutboxRow(row, message.draftAttachments, message.recipientNames, replacedID,
                                            message.loopMarks, message.replyTo);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        const QString sentence = errorDescription(error);
        qCCritical(logger()).noquote() << u"Failed to enqueue message: %1"_s.arg(sentence);
        if (guard)
            guard->m_lastError = sentence;
        co_return failed;
    }
    if (!replaced) {
        qCInfo(logger()).noquote() << u"Not replacing outbox message %1: it has already gone out"_s.arg(
            privateValue(replacedID.value_or(QString())));
        co_return EnqueueResult{ReplaceResult::alreadySent, std::nullopt};
    }
    // The row enters the outbox's view (and the one it replaces leaves it).
    if (guard)
        guard->tell(replacedID ? QStringList{row.id, *replacedID} : QStringList{row.id}, true);
    if (replacedID)
        removeAttachmentFolder(*replacedID);
    qCInfo(logger()).noquote() << u"Enqueued message to %1 with %2 attachment(s)"_s.arg(
        privateValue(message.to.join(u", "_s)), QString::number(message.draftAttachments.size()));
    if (guard)
        co_await guard->refreshCounts();
    co_return EnqueueResult{ReplaceResult::replaced, row.id};
}

orvane::Task<> OutboxManager::enqueuePending(QString id, QString accountID, QString from,
                                             std::optional<QString> fromName, QStringList to, QStringList cc,
                                             QStringList bcc, QString subject, QString bodyText,
                                             std::optional<QString> bodyHTML, QList<DraftAttachment> draftAttachments)
{
    QPointer<OutboxManager> guard(this);
    OutgoingMessage message{.accountID = std::move(accountID), .from = std::move(from), .fromName = std::move(fromName),
                            .to = std::move(to), .cc = std::move(cc), .bcc = std::move(bcc),
                            .subject = std::move(subject), .bodyText = std::move(bodyText),
                            .bodyHTML = std::move(bodyHTML), .draftAttachments = std::move(draftAttachments)};
    Message row = queuedRow(message, now());
    row.id = std::move(id);
    row.outboxStatus = OutboxStatus::pending;

    std::exception_ptr error;
    try {
        co_await insertOutboxRow(row, std::move(message.draftAttachments), {}, std::nullopt);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        const QString sentence = errorDescription(error);
        qCCritical(logger()).noquote() << u"Failed to enqueue pending message: %1"_s.arg(sentence);
        if (guard)
            guard->m_lastError = sentence;
    }
    if (guard)
        co_await guard->refreshCounts();
}

orvane::Task<bool> OutboxMailQueue::enqueue(OutgoingMessage message)
{
    const std::optional<QString> stored = co_await m_outbox.enqueue(std::move(message));
    co_return stored.has_value();
}

} // namespace orvane
