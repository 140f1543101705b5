#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Files/FolderBookmark.h"
#include "OrvaneCore/Mail/DraftAttachment.h"
#include "OrvaneCore/Mail/MessageBody.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneDomain/Rules/SpamScorer.h"
#include "OrvaneDomain/Security/IncomingMailScanner.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AttachmentDownloader;
class DateProvider;
class ReceiptDetector;
class SenderProfileBook;
class SubscriptionTracker;
class TriageEngine;

// The narrow views of the engines the new-message pipeline calls. Each is
// owned by the subsystem that fills it in; an engine not installed is
// skipped by its phase.

// Whether a sender is blocked.
class BlockedSenderLookup {
public:
    virtual ~BlockedSenderLookup() = default;
    virtual bool isBlocked(const QString &address) const = 0;
};

// Whether a thread is muted.
class MutedThreadLookup {
public:
    virtual ~MutedThreadLookup() = default;
    virtual bool isMuted(const std::optional<QString> &threadID) const = 0;
};

// The in-memory sender lists: an allowed address or domain wins over a
// blocked one. Addresses compare without case.
class BlockedSenderSets final : public BlockedSenderLookup {
public:
    QSet<QString> blockedAddresses, blockedDomains, allowedAddresses, allowedDomains; // lower case
    bool isBlocked(const QString &address) const override;
};

// The in-memory set of muted thread ids (exact match).
class MutedThreadSet final : public MutedThreadLookup {
public:
    QSet<QString> threadIDs;
    bool isMuted(const std::optional<QString> &threadID) const override
    {
        return threadID && threadIDs.contains(*threadID);
    }
};

class BundleCategorizer {
public:
    virtual ~BundleCategorizer() = default;
    // One of the default bundle ids, or none; local and quick.
    virtual std::optional<QString> categorizeBundleID(const QString &fromAddress, const std::optional<QString> &subject,
                                                      const std::optional<QString> &snippet) const = 0;
};

// One outgoing message as the outbox stores it.
struct OutgoingMessage {
    QString accountID;
    QString from;
    std::optional<QString> fromName;
    QStringList to, cc, bcc;
    // The display names of recipients of the three lists, by address in
    // lower case: what the header fields show beside the address. The lists
    // themselves hold bare addresses, as the messages table does.
    QHash<QString, QString> recipientNames;
    // Where answers should go instead of `from` (the sending identity's
    // Reply-To); empty for none.
    QStringList replyTo;
    QString subject;
    QString bodyText;
    std::optional<QString> bodyHTML;
    QList<DraftAttachment> draftAttachments;
    bool isTrackingEnabled = false;
    bool requestReadReceipt = false;
    std::optional<QDateTime> expiresAt;
    std::optional<QDateTime> scheduledFor;
    // The Message-ID of the message answered; the send step puts it and the
    // thread's references on the wire (RFC 5322 3.6.4).
    std::optional<QString> inReplyTo;
    // The conversation of the message answered, kept on the queued row so
    // the reply joins it in the lists.
    std::optional<QString> threadID;
    // The row id the caller chose (an upper-case UUID text), so that what
    // it wrote into the message (the tracked links) names the sent row;
    // none, or anything else, gives a fresh one.
    std::optional<QString> id;
    // A rule's forward: the addresses of the user's accounts whose rules
    // forwarded the message so far, this one's last. They go out in its
    // X-Loop field, so that a forward that comes back to one of them goes
    // no further; empty for any other message.
    QStringList loopMarks;

    static constexpr const char *loopField = "X-Loop";
};

// The outbox's queue of mail to send.
class OutgoingMailQueue {
public:
    virtual ~OutgoingMailQueue() = default;
    // True when the message was stored for sending; false when the account's
    // policy refused it or storing failed (the outbox logs why). Never throws.
    virtual orvane::Task<bool> enqueue(OutgoingMessage message) = 0;
};

// Everything the pipeline calls out to, installed on the application state.
struct PipelineServices {
    using NotificationHandOff = std::function<orvane::Task<>(QString accountID, std::optional<QString> accountEmail,
                                                             QList<MessageEnvelope> messages)>;
    std::shared_ptr<BlockedSenderLookup> blockedSenders;
    std::shared_ptr<MutedThreadLookup> mutedThreads;
    std::shared_ptr<SpamScorer> spamScorer;
    std::shared_ptr<AutomationEngine> automationEngine;
    std::shared_ptr<TriageEngine> triageEngine;
    // Brings the senders' profiles up to date in that engine before a batch
    // is scored; none: the engine scores with what it has.
    std::shared_ptr<SenderProfileBook> senderProfiles;
    std::shared_ptr<IncomingMailScanner> securitySentinel;
    std::shared_ptr<BundleCategorizer> bundleCategorizer;
    std::shared_ptr<FolderBookmarks> folderBookmarks;
    // Detection/'s engines; their stand-ins derive from them.
    std::shared_ptr<SubscriptionTracker> subscriptionTracker;
    std::shared_ptr<ReceiptDetector> receiptDetector;
    // Where vacation replies go; none: no reply is written.
    std::shared_ptr<OutgoingMailQueue> outbox;
    // The header fields of a new message as its server holds them, which
    // the vacation reply reads before it answers: an envelope carries none
    // of those that mark automatic, bulk or list mail. None when they
    // cannot be read. Unset: read through the account's connected engine.
    using HeaderLookup = std::function<orvane::Task<std::optional<QMap<QString, QString>>>(QString accountID,
                                                                                         MessageEnvelope message)>;
    HeaderLookup messageHeaders;
    // The wall clock of the contacts, screener and vacation phases. None: the system clock.
    std::shared_ptr<const DateProvider> dates;
    // The new-mail notifications. None: nothing is notified.
    NotificationHandOff notify;
    // Where the forwarding and saving rules get a message's attachments (the
    // repository's downloads, with the provider factory installed on them);
    // it outlives the pipeline. None: a rule that needs one fails.
    AttachmentDownloader *attachmentDownloads = nullptr;
};

} // namespace orvane
