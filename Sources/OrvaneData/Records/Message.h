#pragma once

#include "OrvaneData/Records/RecordColumns.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

struct Account;
struct Attachment;

// The sender-screener state of a message.
enum class ScreenerStatus { pending, approved, rejected };

// The state of an outgoing message in the outbox.
enum class OutboxStatus { pending, sending, delivering, sent, failed, scheduled };

// Whether the outbox sends a row of this status on its own: a failed one
// waits for the user's retry, a sent one is mail like any other.
constexpr bool outboxStillSends(OutboxStatus status)
{
    return status != OutboxStatus::sent && status != OutboxStatus::failed;
}

template<>
struct EnumText<ScreenerStatus> {
    static constexpr std::pair<ScreenerStatus, std::string_view> cases[] = {
        {ScreenerStatus::pending, "pending"},
        {ScreenerStatus::approved, "approved"},
        {ScreenerStatus::rejected, "rejected"},
    };
};

template<>
struct EnumText<OutboxStatus> {
    static constexpr std::pair<OutboxStatus, std::string_view> cases[] = {
        {OutboxStatus::pending, "pending"},
        {OutboxStatus::sending, "sending"},
        {OutboxStatus::delivering, "delivering"},
        {OutboxStatus::sent, "sent"},
        {OutboxStatus::failed, "failed"},
        {OutboxStatus::scheduled, "scheduled"},
    };
};

// One stored message of an account: headers, bodies, folder and labels, the
// user's markers, scores, open tracking, expiry and the outbox state of
// outgoing mail. One row of "messages". accountID and fromAddress have no
// default.
//
// expirationDate and expiresAt are independent: readers take expiresAt and
// fall back to expirationDate only when expiresAt is absent.
struct Message {
    QString id = newRecordID();
    QString accountID;
    std::optional<QString> messageIDRfc5322;
    std::optional<QString> threadID;
    std::optional<QString> inReplyTo;
    QString fromAddress;
    std::optional<QString> fromName;
    QStringList toAddresses;
    QStringList ccAddresses;
    QStringList bccAddresses;
    std::optional<QString> subject;
    std::optional<QString> bodyText;
    std::optional<QString> bodyHTML;
    std::optional<QString> snippet;
    QDateTime date = RecordClock::now();
    std::optional<QDateTime> receivedDate;
    bool isRead = false;
    bool isStarred = false;
    bool isTrashed = false;
    bool isDraft = false;
    bool isArchived = false;
    bool isPinned = false;
    bool isInbox = false;
    bool isDone = false;
    std::optional<QString> flagColor;
    std::optional<float> priorityScore;
    std::optional<QString> bundleID;
    std::optional<QDateTime> snoozedUntil;
    std::optional<ScreenerStatus> screenerStatus;
    std::optional<QString> providerUID;
    std::optional<QString> folderPath;
    QStringList labels;
    bool hasAttachments = false;
    qint64 attachmentCount = 0;
    qint64 size = 0;
    bool isTrackingEnabled = false;
    std::optional<QString> trackingPixelID;
    std::optional<QDateTime> openedAt;
    qint64 openCount = 0;
    std::optional<QDateTime> expirationDate;
    std::optional<QDateTime> expiresAt;
    bool requestReadReceipt = false;
    bool isMuted = false;
    std::optional<float> spamScore;
    bool remoteImagesLoaded = false;
    std::optional<QString> listUnsubscribeHeader;
    std::optional<OutboxStatus> outboxStatus;
    std::optional<QDateTime> scheduledSendAt;
    std::optional<QString> sendFailureReason;
    QDateTime createdAt = RecordClock::now();
    QDateTime updatedAt = RecordClock::now();
    // An outgoing message the server turned away for now: the tries that
    // failed so, when the first of them did, when the next may start (none:
    // at once) and the sentence of the last failure.
    qint64 sendAttempts = 0;
    std::optional<QDateTime> firstSendFailureAt;
    std::optional<QDateTime> nextSendAttemptAt;
    std::optional<QString> lastSendError;

    enum class Columns {
        id, accountID, messageIDRfc5322, threadID, inReplyTo, fromAddress, fromName, toAddresses, ccAddresses,
        bccAddresses, subject, bodyText, bodyHTML, snippet, date, receivedDate, isRead, isStarred, isTrashed,
        isDraft, isArchived, isPinned, isInbox, isDone, flagColor, priorityScore, bundleID, snoozedUntil,
        screenerStatus, providerUID, folderPath, labels, hasAttachments, attachmentCount, size,
        isTrackingEnabled, trackingPixelID, openedAt, openCount, expirationDate, expiresAt, requestReadReceipt,
        isMuted, spamScore, remoteImagesLoaded, listUnsubscribeHeader, outboxStatus, scheduledSendAt,
        sendFailureReason, createdAt, updatedAt, sendAttempts, firstSendFailureAt, nextSendAttemptAt, lastSendError,
    };

    static const RecordTable<Message> &table();
    static QString tableName() { return table().name; }
    // "accountID" -> accounts; deleting an account deletes its messages.
    static const ForeignKey &accountForeignKey();

    // A copy whose updatedAt is now; this message is not changed.
    Message updatingTimestamp() const;

    // The message's account, and its attachment rows.
    RecordRequest<Account> account() const;
    RecordRequest<Attachment> attachments() const;
};

} // namespace orvane
