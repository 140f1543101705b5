#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneDomain/Pipeline/PipelineServices.h"

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AccountManager;
class DatabaseManager;
struct Account;

// The phases every batch of newly synced mail of one account runs through,
// in order: blocked senders, muted threads, spam and triage scores, the
// security scan, bundles with the new-mail notifications, the rules, the
// senders' contacts rows, subscriptions and receipts, the sender screener,
// the out-of-office reply, and the hand-offs to the search index (awaited)
// and to the address book (not awaited).
// Each writing phase is one transaction: a failure rolls back that phase
// only, is logged, and the next phase runs. Nothing reaches the caller.
// Main thread. The program's composition root builds one with the engines
// and the host it reports to, and owns it; a caller keeps its shared pointer
// for as long as a run it started goes on.
class NewMessagePipeline : public std::enable_shared_from_this<NewMessagePipeline> {
public:
    static constexpr qint64 defaultBackfillLimit = 5000;

    // What the pipeline reads of and reports to the program that runs it.
    // Every member may be unset; its step is then skipped.
    struct Host {
        // Where connected accounts (for fetching attachments) come from.
        QPointer<AccountManager> manager;
        // The address of a published account, for the notifications.
        std::function<std::optional<QString>(const QString &accountID)> accountEmail;
        // The hand-off of a batch to the desktop's search index (awaited).
        std::function<orvane::Task<>(QString accountID, QList<MessageEnvelope> envelopes)> indexForSearch;
        // The hand-off of a batch's senders to the address book (not awaited).
        std::function<void(const QList<MessageEnvelope> &envelopes)> handOffNewSenders;
        // A short notice for the user about a failed write.
        std::function<void(QString notice)> notice;
        // Asks the views to reload their lists.
        std::function<void()> refreshLists;
    };

    NewMessagePipeline(PipelineServices services, Host host);

    // The channel of the pipeline's log lines (the state's "AppState").
    static const QLoggingCategory &logger();

    orvane::Task<> run(QString accountID, QList<MessageEnvelope> messages);
    orvane::Task<> backfillBundleAssignments(qint64 limit);
    orvane::Task<std::optional<QString>> bundleID(QString fromAddress, std::optional<QString> subject,
                                                  std::optional<QString> snippet, bool useAI);
    orvane::Task<> executeRuleAction(RuleAction action, MessageEnvelope message, QString accountID);
    // Hands a message whose body has just arrived to subscription tracking;
    // nothing without a tracker. Never throws.
    orvane::Task<> trackSubscription(MessageEnvelope envelope, std::optional<MessageBody> body, QString accountID);
    // The contacts phase alone: every sender of `messages` counted in one
    // transaction (run() calls it after the rules).
    orvane::Task<> countContacts(QList<MessageEnvelope> messages);

    // Whether the local categoriser may pick bundles: "autoCategorization"
    // and the assistant switch, each true while unset.
    static bool categorizationAllowed();
    // Whether unknown senders' mail is held: the always-on flag, else
    // "ai.emailScreener"; only a stored true counts.
    static bool screenerSwitchedOn();

    // The stored form of the screener's and the vacation reply's times:
    // UTC, whole seconds, "Z" ("2026-01-15T09:30:00Z"); such texts sort in
    // time order. Reading takes only that internet form (with "Z" or an
    // offset); anything else reads as absent.
    static QString timestampText(const QDateTime &time);
    static std::optional<QDateTime> parseTimestamp(const QString &text);

private:
    // The working list: the batch without the blocked messages.
    orvane::Task<QList<MessageEnvelope>> markSenders(QList<MessageEnvelope> messages, QSet<QString> &mutedIDs);
    orvane::Task<> scoreSpam(QList<MessageEnvelope> working);
    orvane::Task<> scoreTriage(QString accountID, QList<MessageEnvelope> working);
    // The ids of the messages the scan flags at warning or above.
    orvane::Task<QSet<QString>> scanSecurity(QList<MessageEnvelope> working);
    orvane::Task<> assignBundles(QString accountID, QList<MessageEnvelope> working);
    orvane::Task<> notify(QString accountID, QList<MessageEnvelope> toNotify);
    orvane::Task<> runRules(QString accountID, QList<MessageEnvelope> messages);
    orvane::Task<> executeSaveAttachments(RuleAction action, QString messageID, QString accountID);
    // NewMessagePipelineSenders.cpp
    orvane::Task<> trackSubscriptions(QString accountID, QList<MessageEnvelope> working);
    orvane::Task<> detectReceipts(QList<MessageEnvelope> working);
    // NewMessagePipelineScreener.cpp
    orvane::Task<> screenUnknownSenders(QString accountID, QList<MessageEnvelope> working);
    // Whether the account's own address wrote the message (its sent copies).
    bool isOwnMail(const QString &accountID, const MessageEnvelope &message) const;
    // NewMessagePipelineVacation.cpp
    orvane::Task<> replyWhileAway(QString accountID, QList<MessageEnvelope> working);

    DatabaseManager &database() const;
    QDateTime now() const;

    const PipelineServices m_services;
    const Host m_host;
};

} // namespace orvane
