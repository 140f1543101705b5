#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneDomain/Pipeline/PipelineServices.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

class AppState;
class DatabaseManager;

// The phases every batch of newly synced mail of one account runs through,
// in order: blocked senders, muted threads, spam and triage scores, the
// security scan, bundles with the new-mail notifications, the rules, the
// senders' contacts rows, subscriptions and receipts, the sender screener,
// the out-of-office reply, and the hand-offs to the search index (awaited)
// and to the address book (not awaited).
// Each writing phase is one transaction: a failure rolls back that phase
// only, is logged, and the next phase runs. Nothing reaches the caller.
// Main thread; the state object must outlive a run.
class NewMessagePipeline {
public:
    static constexpr qint64 defaultBackfillLimit = 5000;

    explicit NewMessagePipeline(AppState &state) : m_state(state) {}

    orvane::Task<> run(QString accountID, QList<MessageEnvelope> messages);
    orvane::Task<> backfillBundleAssignments(qint64 limit);
    orvane::Task<std::optional<QString>> bundleID(QString fromAddress, std::optional<QString> subject,
                                                  std::optional<QString> snippet, bool useAI);
    orvane::Task<> executeRuleAction(RuleAction action, MessageEnvelope message, QString accountID);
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
    orvane::Task<> scanSecurity(QList<MessageEnvelope> working);
    orvane::Task<> assignBundles(QString accountID, QList<MessageEnvelope> working);
    orvane::Task<> notify(QString accountID, QList<MessageEnvelope> toNotify);
    orvane::Task<> runRules(QString accountID, QList<MessageEnvelope> messages);
    orvane::Task<> executeSaveAttachments(RuleAction action, QString messageID, QString accountID);
    // NewMessagePipelineSenders.cpp
    orvane::Task<> trackSubscriptions(QString accountID, QList<MessageEnvelope> working);
    orvane::Task<> detectReceipts(QList<MessageEnvelope> working);
    // NewMessagePipelineScreener.cpp
    orvane::Task<> screenUnknownSenders(QString accountID, QList<MessageEnvelope> working);
    // NewMessagePipelineVacation.cpp
    orvane::Task<> replyWhileAway(QString accountID, QList<MessageEnvelope> working);

    DatabaseManager &database() const;
    QDateTime now() const;

    AppState &m_state;
};

} // namespace orvane
