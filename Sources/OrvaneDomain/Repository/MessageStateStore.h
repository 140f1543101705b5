#pragma once

#include "OrvaneDomain/Repository/MessageRepositoryInterfaces.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include "OrvaneData/Database/DatabaseValue.h"
#include "OrvaneData/Records/Message.h"

#include "OrvaneCore/Async/Task.h"
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QList>
#include <QPair>
#include <QSet>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace orvane {

class DatabaseConnection;
class DatabaseManager;
class MessageChanges;

// Changes of a message's state in the local database: read, starred, pinned,
// snoozed, moved, trashed, archived, spam, labels, set aside, done, muted
// threads, colour flags and the expiry sweep. Each change stamps updatedAt
// unless it says otherwise. Open to a subclass so that a test can make single
// changes fail or wait.
class MessageStateStore : public MessageWriting {
public:
    // `changes`: the feed of the repository over `database`, which the writes
    // tell their rows on.
    MessageStateStore(DatabaseManager &database, MessageChanges &changes) : m_database(database), m_changes(changes) {}

    // What the new-mail pipeline sets on the rows of one batch. None of
    // these stamps updatedAt: they are the arrival's own marks, not a change.
    struct ArrivalMarks {
        QStringList trashed; // from a blocked sender
        QStringList muted;   // in a muted thread: muted and read
        // The spam scores worth keeping, worked out inside the write so that
        // the scorer runs off the event loop.
        std::function<QList<QPair<QString, float>>()> spamScores;
        QList<QPair<QString, double>> priorityScores;
        QList<QPair<QString, QString>> bundles;
    };
    // The failure sentence of each part of the marks; none: written.
    struct ArrivalOutcome {
        std::optional<QString> trashed, muted, spamScores, priorityScores, bundles;
    };
    // Writes the marks in one transaction, each part under its own
    // savepoint: a part that fails is rolled back alone and the others are
    // kept. A part with nothing to write costs nothing. When the transaction
    // as a whole fails, every part that had work answers its sentence.
    // Never throws.
    orvane::Task<ArrivalOutcome> applyArrivalMarks(ArrivalMarks marks);

    orvane::Task<> markRead(QString id) override;
    orvane::Task<> toggleRead(QString id) override;
    orvane::Task<> setStarred(QString id, bool starred) override;
    orvane::Task<> togglePinned(QString id) override;
    orvane::Task<> snooze(QString id, QDateTime until) override;
    // Snoozes the row until `until` and marks it read.
    orvane::Task<> snoozeAndMarkRead(QString id, QDateTime until);
    orvane::Task<> moveToFolder(QString id, QString folder, AlsoWrite also = {}) override;
    // All chunks of at most 900 ids in one transaction: all move or none.
    orvane::Task<> bulkMoveToFolder(QStringList ids, QString folder, AlsoWrite also = {});
    orvane::Task<> trash(QString id, AlsoWrite also = {}) override;
    orvane::Task<> archive(QString id, AlsoWrite also = {}) override;
    orvane::Task<> markSpam(QString id);
    orvane::Task<> markSpamWithLabelRewrite(QString id, AlsoWrite also = {}) override;
    orvane::Task<> updateLabels(QString id, QStringList labels) override;
    orvane::Task<> removeLabel(QString id, QString label);
    // Appends the label unless the row has it; nothing else of the row changes.
    orvane::Task<> addLabel(QString id, QString label);
    orvane::Task<> setAside(QString id) override;
    orvane::Task<> returnSetAsideToInbox(QString id) override;
    orvane::Task<> markDone(QString id, bool done = true) override;
    orvane::Task<> muteThread(QString threadID) override;
    orvane::Task<> unmuteThread(QString threadID) override;
    orvane::Task<> setFlag(QString id, std::optional<FlagColor> flag) override;
    // The user let the message show its remote images.
    orvane::Task<> markRemoteImagesLoaded(QString id);

    // The marks a matched rule sets on one message, stamped `at`.
    enum class RuleMark { bundle, priorityScore, flagColor };
    orvane::Task<> setRuleMark(QString id, RuleMark mark, DatabaseValue value, QDateTime at);

    // The new-mail pipeline's own bookkeeping (messages.pipelineState: none,
    // 1 waiting for it, 3 waiting for it from its account's first pass,
    // `taken` once it has run the row). claimForPipeline
    // looks and marks in one transaction, so no other run takes the same row
    // in between, and answers those it leaves out: taken before, or no row
    // of their own (a copy the sync kept in the stored message's row).
    orvane::Task<QSet<QString>> claimForPipeline(QStringList ids, int taken);
    // Marks the rows waiting for the pipeline unless it has seen them;
    // `firstSync`: stored by their account's first pass.
    orvane::Task<> markWaitingForPipeline(QStringList ids, bool firstSync);
    // The account's rows waiting for the pipeline, oldest first: those of
    // its first pass, or the others.
    orvane::Task<std::vector<Message>> waitingForPipeline(QString accountID, int limit, bool firstSync);

    // Holds these messages of the account for the screener, in one
    // transaction: each sender (folded) gets one pending queue row per
    // account, however many of its messages arrive, queued at `queuedAt`.
    // A sender approved by then is let through. Answers how many were held.
    struct ScreenerHold {
        QString id;
        QString sender;
        std::optional<QString> name;
    };
    orvane::Task<qint64> holdForScreener(QList<ScreenerHold> held, QString accountID, QString queuedAt);

    // The screener's decision on a sender (folded, see foldedAddress) in one
    // transaction: its queue rows and its held mail, in whatever case they
    // spell the address, take `status`. Answers the ids of the held,
    // untrashed mail when `collectHeld`.
    orvane::Task<QSet<QString>> decideScreenedSender(QString sender, QString status, QString decidedAt,
                                                     bool collectHeld);
    // The tool server's screener decision on `sender` (folded): its
    // queue rows take `queueWord`, its pending messages `messageStatus` (and
    // go to SPAM when `block`), in one transaction. Answers the messages
    // changed.
    orvane::Task<int> applyScreenerDecision(QString sender, QString queueWord, QString messageStatus, bool block,
                                            QDateTime now);
    // An open of the tracked message with this pixel id: its first open's
    // time is kept, every open counts once.
    orvane::Task<> recordTrackingOpen(QString trackingID, QDateTime at);
    // Deletes the account's rows of a folder that the server emptied (its
    // path in any case, or its role's label), drafts aside; answers their ids.
    // A row whose message has a copy on record in another folder only gives
    // up its copy in this one and stays.
    // The rows of a folder the user renamed on the server, and of the
    // folders under it, take the new paths at once, so that what is done to
    // them before the next sync reaches them there.
    orvane::Task<> renameFolderRows(QString accountID, QString from, QString to, QString delimiter);
    // `serverPaths` are the account's folders as the server lists them: a
    // path that differs only in letter case but is listed there is a folder
    // of its own, and its rows stay.
    orvane::Task<QStringList> deleteFolderRows(QString accountID, QString folderPath, std::optional<QString> label,
                                               QSet<QString> serverPaths = {});
    orvane::Task<QHash<QString, qint64>> fetchFlagCounts();
    orvane::Task<qint64> moveExpiredMessagesToTrash(std::optional<QDateTime> now = std::nullopt);

private:
    // One statement of the form "... updatedAt = ? WHERE id = ?" (plus leading
    // arguments), stamped with the time of the write.
    orvane::Task<> updateOne(QString sql, StatementArguments leading, QString id, AlsoWrite also = {});
    // Runs `change` on the row in one transaction, then tells of the
    // columns it wrote (and, where they can move the row, where it went).
    orvane::Task<> writeOne(QString id, QStringList columns, std::function<void(DatabaseConnection &)> change);

    DatabaseManager &m_database;
    // Each write takes it before its first wait: an area made for one call
    // may be gone by the time the write commits.
    MessageChanges &m_changes;
};

} // namespace orvane
