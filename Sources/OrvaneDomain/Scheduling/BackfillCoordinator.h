#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/SyncDelta.h"
#include "OrvaneDomain/Repository/BackfillPositions.h"
#include "OrvaneNetwork/IMAP/IMAPSyncToken.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AccountManager;
class GmailProvider;
class MailProvider;
struct SyncToken;

namespace imap {
class IMAPProvider;
}

// Pages in an account's older mail a batch at a time, after the sync pass has
// brought in the newest: in the background (batch after batch, until nothing
// is left) or one batch on demand for the folder on screen.
// Each batch records the position it reached in the database, in the
// transaction that stores its messages (BackfillPositions), so a program
// killed mid-way, or the other program sharing the file, pages on from the
// last stored batch. The account's sync token (the IMAP token's backfill
// map, the Gmail token's listing page) takes the positions once the paging
// ends: when the background task stops, or after a batch asked for on
// demand; reading, the positions are laid over what the token says.
//
// The background tasks are registered in the account manager's
// backfillTasks, one per account. Main thread only.
class BackfillCoordinator : public std::enable_shared_from_this<BackfillCoordinator> {
public:
    // Stores one delta's envelopes for the account, matching rows already
    // stored by their Message-ID, and the position the batch reached, in one
    // transaction; throws the database's error.
    using DeltaWriter =
        std::function<orvane::Task<>(SyncDelta delta, QString accountID, std::optional<BackfillPosition> position)>;

    // The most envelopes one batch fetches, unless the coordinator is given
    // another size (a Gmail page holds fewer either way). Each
    // batch is one search, one fetch and one transaction: at 200 a first
    // sync of 20,000 messages spent more time committing and re-indexing
    // the same pages of messages' indexes, and searching the folder's UIDs
    // again, than storing the rows. The newest mail still comes in small
    // pages (the sync pass's), so the first rows show as soon as before.
    // A batch's envelopes and its transaction's pages are held until it
    // commits: at 1,000 the background agent's first sync once rose above
    // its 150 MB budget; since the writer keeps a smaller page cache it
    // stays under it. The bodies fetched meanwhile take the writer between
    // two batches, so at 500 twice as many body transactions came between
    // the older mail's batches, and a first sync's envelopes waited behind
    // them most of a second longer.
    static constexpr int defaultBatchSize = 1000;

    // `writeDelta` is the sync pass's own writer in the programs
    // (DeltaSyncPass::installBackfillCoordinator).
    BackfillCoordinator(AccountManager &accountManager, DeltaWriter writeDelta, int batchSize = defaultBatchSize);

    // Replaces the account's background task with a new one from the current
    // token. Never fails.
    orvane::Task<> startBackground(QString accountID);
    // Cancels the account's task, if any, and drops its entry.
    void cancelBackground(const QString &accountID);
    // One batch: the number of envelopes fetched and stored, 0 when there was
    // nothing to do. `folder` is the folder on screen (none: INBOX first,
    // then the other folders by name); a Gmail account pages its whole
    // mailbox, one listing page per batch. Fails with the fetch's or the write's
    // error, or CancellationError when `token` was cancelled before the write;
    // the token is then left as it was.
    orvane::Task<qint64> runOneBatch(QString accountID, std::optional<QString> folder,
                                     CancellationToken token = {});
    // Whether the stored progress says older mail remains. Never fails.
    orvane::Task<bool> hasMoreToBackfill(QString accountID);

    // `token` with the stored positions laid over its paging state: per IMAP
    // folder the token lists, a position under the folder's UIDVALIDITY
    // (none known: 0) that has come further (done, else a lower UID); for a
    // Gmail token the mailbox's position (its page, or done). Anything else
    // comes back as given.
    static QString withStoredPositions(const QString &token, const QList<BackfillPosition> &positions);

    // The folder the next batch pages: the requested one, else INBOX, else
    // the first by name, each only while not done and not `skipped`; the
    // `deferred` folders (refused before) come after all others.
    static std::optional<QString> chooseFolder(const std::optional<QString> &requestedFolder,
                                               const imap::BackfillMap &backfill,
                                               const QSet<QString> &deferred = {}, const QSet<QString> &skipped = {});

private:
    struct OwnHandle;
    // What one batch did besides fetching: a folder gone from the server
    // left the backfill, or one the server refused to open was passed over.
    struct BatchOutcome {
        qint64 fetched = 0;
        bool folderLeft = false;
        std::optional<QString> refusedFolder;
        std::exception_ptr refusal;
        // The stored progress moved on although nothing was fetched (a
        // Gmail listing page without messages).
        bool advanced = false;
    };
    static orvane::Task<> backgroundLoop(std::weak_ptr<BackfillCoordinator> weakSelf, QString accountID,
                                         CancellationToken token, std::shared_ptr<OwnHandle> own);
    orvane::Task<BatchOutcome> runBatch(QString accountID, std::optional<QString> folder, CancellationToken token,
                                        QSet<QString> skipped, bool fetchAhead);
    orvane::Task<BatchOutcome> runIMAPBatch(std::shared_ptr<imap::IMAPProvider> provider, SyncToken token,
                                            QString accountID, std::optional<QString> requestedFolder,
                                            CancellationToken cancellation, QSet<QString> skipped,
                                            bool fetchAhead);
    // One listing page of a Gmail mailbox, from the page the token names.
    orvane::Task<BatchOutcome> runGmailBatch(std::shared_ptr<GmailProvider> provider, SyncToken token,
                                             QString accountID, CancellationToken cancellation);
    // The envelopes of `folder` below `beforeUID`: the fetch started ahead
    // for exactly that batch when there is one, else a fresh fetch.
    orvane::Task<QList<MessageEnvelope>> olderBatch(std::shared_ptr<imap::IMAPProvider> provider, QString accountID,
                                                    QString folder, qint64 beforeUID);
    // Starts the fetch of the batch that follows `map` for the account,
    // which the next batch takes over while this one is being written.
    void fetchAhead(const std::shared_ptr<imap::IMAPProvider> &provider, const QString &accountID,
                    const imap::BackfillMap &map, const QSet<QString> &skipped);
    // Whether a folder outside `skipped` has older mail left.
    orvane::Task<bool> hasMoreOutside(QString accountID, QSet<QString> skipped) const;
    // The account's token as this program holds it (memory, else the
    // secret store), and with the stored positions laid over it.
    orvane::Task<std::optional<SyncToken>> ownToken(QString accountID) const;
    orvane::Task<std::optional<SyncToken>> currentToken(QString accountID) const;
    // The positions in the database; none when it cannot be read.
    orvane::Task<QList<BackfillPosition>> storedPositions(QString accountID) const;
    // Stores the token with the positions reached over whatever token the
    // account holds now, keeping the further progress of each; nothing when
    // the positions add nothing to it or the token was reset meanwhile.
    orvane::Task<> saveProgress(QString accountID);

    QPointer<AccountManager> m_accountManager;
    DeltaWriter m_writeDelta;
    int m_batchSize;
    // Per account, the folders whose SELECT the server refused: each round
    // passes over them once and pages them after every other folder.
    QHash<QString, QSet<QString>> m_refused;
    // Per account, the fetch of the next background batch, started while the
    // batch before it is written: the envelopes are on their way while the
    // database stores the last ones. Taken by the batch it was started for
    // (same provider, folder and position), dropped otherwise.
    struct Ahead {
        std::weak_ptr<imap::IMAPProvider> provider;
        QString folder;
        qint64 beforeUID = 0;
        std::shared_ptr<orvane::Task<QList<MessageEnvelope>>> fetch;
    };
    QHash<QString, Ahead> m_ahead;
};

} // namespace orvane
