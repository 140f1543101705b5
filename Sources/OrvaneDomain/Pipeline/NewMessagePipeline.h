#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneCore/Mail/MessageFlag.h"
#include "OrvaneData/Database/DatabaseValue.h"
#include "OrvaneDomain/Pipeline/PipelineServices.h"
#include "OrvaneDomain/Repository/MessageStateStore.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QList>
#include <QLoggingCategory>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AccountManager;
class DatabaseManager;
class MessageChanges;
struct Account;
struct Message;

// The phases every batch of newly synced mail of one account runs through,
// in order: blocked senders, muted threads, spam and triage scores, the
// security scan, bundles with the new-mail notifications, the rules, the
// senders' contacts rows, subscriptions and receipts, the sender screener,
// the out-of-office reply, and the hand-offs to the search index (awaited)
// and to the address book (not awaited).
// The phases up to the bundles write their marks together, in one
// transaction after the bundles are chosen, each phase under a savepoint of
// its own: a failure rolls back that phase only and is logged, and the
// others are kept. Each later phase writes on its own. Nothing reaches the
// caller.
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
        // The user's own message actions, which the rules take too, so that
        // what a rule does reaches the server: a move to "Archive", "TRASH",
        // "SPAM" or a server folder path, and a read or star change.
        std::function<orvane::Task<>(QSet<QString> ids, QString folder)> moveMessages;
        std::function<orvane::Task<>(QSet<QString> ids, MessageFlag flag, bool value)> setFlag;
        // Mirrors the read mark of these messages to their servers (not
        // awaited), so the next flag sync keeps them read.
        std::function<void(const QStringList &ids)> markReadOnServer;
        // Adds a label as the user's own Add Label does, on the server too;
        // false when the account's server keeps no such label, and the label
        // then stays on the row alone.
        std::function<orvane::Task<bool>(QString accountID, QString id, QString label)> applyLabel;
    };

    // `database`: where the stored rows live; `changes`: the feed of the
    // repository over it, which the marks tell their rows on.
    NewMessagePipeline(DatabaseManager &database, MessageChanges &changes, PipelineServices services, Host host);

    // The channel of the pipeline's log lines (the state's "AppState").
    static const QLoggingCategory &logger();

    // Runs the batch; a message the pipeline has already taken (by another
    // announcement of the same row, or from the waiting mail) is left out,
    // and so is an envelope that has no row of its own (a copy of a stored
    // message in another folder), so each stored message goes through it
    // once.
    // How a batch came: as mail arrives, or by its account's first pass
    // (the mailbox as it stood), which every phase runs over but which
    // announces, answers and forwards nothing. A batch of an account that
    // has not yet completed a pass is the latter whatever it is called.
    enum class Arrival { arriving, firstSync };
    orvane::Task<> run(QString accountID, QList<MessageEnvelope> messages, Arrival arrival = Arrival::arriving);
    // The account's mail that the background agent stored and left waiting
    // (it runs no pipeline), oldest first, through run(). Never throws.
    orvane::Task<> runWaiting(QString accountID);
    // What the agent does with the mail it stores: marks the rows waiting
    // for the desktop program's pipeline, unless the pipeline has taken
    // them already, and how they came. Throws the database's error.
    static orvane::Task<> markWaiting(DatabaseManager &database, MessageChanges &changes, QStringList messageIDs,
                                      Arrival arrival);
    // The envelope a stored row gives: its header fields only (bodies travel
    // separately; References, Bcc, Reply-To and attachments stay empty).
    static MessageEnvelope envelopeFromRow(const Message &row);
    // How many waiting rows one round of runWaiting() takes.
    static constexpr int waitingBatchLimit = 200;
    orvane::Task<> backfillBundleAssignments(qint64 limit);
    // The backfill a sync report asks for, over `limit` rows below the oldest
    // the previous catch-up read, from the newest again once one read fewer:
    // the newest mail no bundle fits would otherwise fill every window, and
    // the older mail of a first sync would never be reached.
    orvane::Task<> catchUpBundleAssignments(qint64 limit);
    orvane::Task<std::optional<QString>> bundleID(QString fromAddress, std::optional<QString> subject,
                                                  std::optional<QString> snippet, bool useAI);
    // Carries out one action of a matched rule on the message. Actions that
    // need the message's body (saving its attachments, forwarding it) wait
    // for the body when it is not stored yet. Never throws.
    orvane::Task<> executeRuleAction(RuleAction action, MessageEnvelope message, QString accountID);
    // The bodies of these messages are stored now: the rule actions waiting
    // for them run, in the order they were asked. Never throws.
    orvane::Task<> bodiesStored(QString accountID, QStringList messageIDs);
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
    // NewMessagePipelineWaiting.cpp: the batch without the messages the
    // pipeline has taken before; those left are taken now.
    orvane::Task<QList<MessageEnvelope>> claim(QList<MessageEnvelope> messages);
    // The working list: the batch without the blocked messages. The marks
    // take the blocked and the muted messages.
    QList<MessageEnvelope> markSenders(QList<MessageEnvelope> messages, MessageStateStore::ArrivalMarks &marks) const;
    void scoreSpam(QList<MessageEnvelope> working, MessageStateStore::ArrivalMarks &marks) const;
    orvane::Task<> scoreTriage(QList<MessageEnvelope> working, MessageStateStore::ArrivalMarks &marks);
    // The ids of the messages the scan flags at warning or above.
    orvane::Task<QSet<QString>> scanSecurity(QList<MessageEnvelope> working);
    orvane::Task<> assignBundles(QList<MessageEnvelope> working, MessageStateStore::ArrivalMarks &marks);
    // The marks in one transaction, then each phase's log line (and the
    // muted mail's read mark to the server, the failed triage write's notice).
    orvane::Task<> writeMarks(QString accountID, MessageStateStore::ArrivalMarks marks);
    // An account's first pass brings the mailbox as it stood, months of it
    // perhaps, not mail that has just come: until the account has completed
    // a pass, nothing is announced and no one is answered.
    bool isFirstSync(const QString &accountID) const;
    orvane::Task<> notify(QString accountID, QList<MessageEnvelope> toNotify, bool firstSync);
    // `blocked`: the ids of the batch's mail from blocked senders.
    orvane::Task<> runRules(QString accountID, QList<MessageEnvelope> messages, bool firstSync,
                            QSet<QString> blocked);
    // NewMessagePipelineRules.cpp
    orvane::Task<> executeSaveAttachments(RuleAction action, QString messageID, QString accountID);
    orvane::Task<> executeNow(RuleAction action, MessageEnvelope message, QString accountID);
    orvane::Task<> forwardMessage(RuleAction action, MessageEnvelope message, QString accountID);
    orvane::Task<> replyAutomatically(RuleAction action, MessageEnvelope message, QString accountID);
    orvane::Task<> notifyByRule(MessageEnvelope message, QString accountID);
    orvane::Task<> writeRow(MessageStateStore::RuleMark mark, DatabaseValue value, QString messageID, const char *failureLog);
    std::optional<Account> accountFor(const QString &accountID) const;
    // The addresses the user's accounts send from, `accountID`'s first.
    QStringList ownAddresses(const QString &accountID) const;
    // The user's own addresses in the X-Loop field of `message`, when one
    // of them sent it: the accounts whose rules forwarded it before.
    orvane::Task<QStringList> receivedLoopMarks(QString accountID, MessageEnvelope message);
    // NewMessagePipelineSenders.cpp
    orvane::Task<> trackSubscriptions(QString accountID, QList<MessageEnvelope> working);
    orvane::Task<> detectReceipts(QList<MessageEnvelope> working);
    // NewMessagePipelineScreener.cpp
    orvane::Task<> screenUnknownSenders(QString accountID, QList<MessageEnvelope> working);
    // The senders of `messages` (lower case) the user turned away in the
    // screener while it is switched on; none when it is off or the read fails.
    orvane::Task<QSet<QString>> rejectedSenders(QList<MessageEnvelope> messages);
    // Whether the account's own address wrote the message (its sent copies).
    bool isOwnMail(const QString &accountID, const MessageEnvelope &message) const;
    // NewMessagePipelineVacation.cpp
    // Whether `message` names someone to answer: one without a sender (no
    // From field, or a group alone) stands under a placeholder address that
    // is nobody's mailbox.
    static bool namesSender(const MessageEnvelope &message);
    orvane::Task<> replyWhileAway(QString accountID, QList<MessageEnvelope> working, bool firstSync);
    // An automatic reply's record in vacation_replies, named `recordID` as
    // its queued row is: the outbox sends such rows marked Auto-Submitted.
    // Written before the reply is queued, so a crash in between cannot lead
    // to a second one; forgotten when the outbox refuses the reply. Both
    // throw the database's error.
    orvane::Task<> recordAutomaticReply(QString recordID, QString sender, QString repliedAt, QString periodID,
                                        QString accountID);
    orvane::Task<> forgetAutomaticReply(QString recordID);
    // The message's header fields from its server (PipelineServices::
    // messageHeaders, else the account's engine); none when unreadable.
    orvane::Task<std::optional<QMap<QString, QString>>> messageHeaders(QString accountID, MessageEnvelope message);

    // Where a backfill's read stopped: its oldest row, in the read's order.
    struct BackfillMark {
        DatabaseValue date;
        QString id;
    };
    // The backfill over unbundled rows below `below` (all without one);
    // answers its oldest row when it read `limit` of them.
    orvane::Task<std::optional<BackfillMark>> backfillBelow(qint64 limit, std::optional<BackfillMark> below);

    DatabaseManager &database() const { return m_database; }
    // The state area over the store, telling its writes on the feed.
    MessageStateStore state() const { return MessageStateStore(m_database, m_changes); }
    QDateTime now() const;

    DatabaseManager &m_database;
    MessageChanges &m_changes;
    const PipelineServices m_services;
    const Host m_host;
    // Where the next catch-up goes on; none: from the newest.
    std::optional<BackfillMark> m_catchUpBelow;
    // Rule actions waiting for their message's body, by message id, in the
    // order they were asked.
    struct AwaitingBody {
        RuleAction action;
        MessageEnvelope message;
        QString accountID;
    };
    QHash<QString, QList<AwaitingBody>> m_awaitingBody;
    // The forwarding marks of the messages a rule forwards, read before
    // their first action, by message id, until their actions are done.
    QHash<QString, QStringList> m_receivedLoopMarks;
    // Accounts whose waiting mail is being run; a request meanwhile makes
    // that round look once more.
    QSet<QString> m_runningWaiting, m_waitingAgain;
};

} // namespace orvane
