#include "OrvaneDomain/Scheduling/BackfillCoordinator.h"

#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Scheduling/SyncTokenProgress.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Mail/SyncToken.h"
#include "OrvaneNetwork/Gmail/GmailProvider.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;
using imap::BackfillMap;
using imap::BackfillState;

namespace {

ORVANE_LOG_CATEGORY(lcBackfill, "BackfillCoordinator")

void logFailure(const QString &accountID, std::exception_ptr error)
{
    qCCritical(lcBackfill).noquote()
        << u"Backfill failed for %1: %2"_s.arg(accountID, privateValue(errorDescription(error)));
}

BackfillState furtherPosition(const BackfillState &a, const BackfillState &b)
{
    if (a.done != b.done)
        return a.done ? a : b;
    return a.low <= b.low ? a : b;
}

// The token's paging state; a token without one pages every folder from its
// cursor down.
BackfillMap backfillOf(const imap::DecodedSyncToken &decoded)
{
    if (decoded.backfill)
        return *decoded.backfill;
    BackfillMap map;
    for (auto it = decoded.uidCursors->cbegin(); it != decoded.uidCursors->cend(); ++it)
        map.insert(it.key(), BackfillState{it.value(), it.value() <= 1});
    return map;
}

BackfillPosition imapPosition(const imap::DecodedSyncToken &decoded, const QString &folder, const BackfillState &state)
{
    return BackfillPosition{.folderPath = folder,
                            .uidValidity = decoded.uidValidity.value_or(imap::UIDCursorMap{}).value(folder, 0),
                            .low = state.low,
                            .pageToken = std::nullopt,
                            .done = state.done};
}

} // namespace

// The handle of a background task, filled in once it is registered, so the
// task can tell its own entry from a successor's.
struct BackfillCoordinator::OwnHandle {
    std::optional<AccountTaskHandle> handle;
};

BackfillCoordinator::BackfillCoordinator(AccountManager &accountManager, DeltaWriter writeDelta, int batchSize)
    : m_accountManager(&accountManager)
    , m_writeDelta(std::move(writeDelta))
    , m_batchSize(batchSize)
{
}

orvane::Task<> BackfillCoordinator::startBackground(QString accountID)
{
    // Cancel, start and register without a suspension in between.
    cancelBackground(accountID);
    AccountManager *manager = m_accountManager;
    if (!manager)
        co_return;
    auto own = std::make_shared<OwnHandle>();
    AccountTaskHandle handle = AccountTaskHandle::start(
        [weakSelf = weak_from_this(), accountID, own](CancellationToken token) {
            return backgroundLoop(weakSelf, accountID, std::move(token), own);
        },
        u"Backfill"_s);
    own->handle = handle;
    // A loop that ended before its first suspension has nothing to register.
    if (!handle.isFinished())
        manager->setBackfillTask(accountID, handle);
}

void BackfillCoordinator::cancelBackground(const QString &accountID)
{
    // A fetch started ahead for the cancelled task runs to its end unused.
    m_ahead.remove(accountID);
    AccountManager *manager = m_accountManager;
    if (manager)
        manager->cancelBackfill(accountID);
}

orvane::Task<> BackfillCoordinator::backgroundLoop(std::weak_ptr<BackfillCoordinator> weakSelf, QString accountID,
                                                   CancellationToken token, std::shared_ptr<OwnHandle> own)
{
    const std::shared_ptr<BackfillCoordinator> self = weakSelf.lock();
    if (!self)
        co_return;
    // Only the entry this task registered goes: a successor that replaced it
    // keeps its own.
    auto removeOwnEntry = [&] {
        AccountManager *manager = self->m_accountManager;
        if (manager && own->handle && manager->backfillTasks().value(accountID) == *own->handle) {
            manager->clearBackfillTask(accountID, *own->handle);
            self->m_ahead.remove(accountID);
        }
    };

    // Folders the server refused to open in this round: the round goes on
    // without them, and a later one tries them again.
    QSet<QString> refusedThisRound;
    while (!token.isCancelled()) {
        bool keepGoing = false;
        std::exception_ptr failure;
        try {
            const BatchOutcome outcome =
                co_await self->runBatch(accountID, std::nullopt, token, refusedThisRound, true);
            if (outcome.refusedFolder)
                refusedThisRound.insert(*outcome.refusedFolder);
            // A batch that stored nothing ends the loop, unless it set a
            // folder aside or moved past an empty page; the next pass that
            // reports more starts a new one.
            const bool setAside = outcome.folderLeft || outcome.refusedFolder;
            keepGoing = (outcome.fetched > 0 || setAside || outcome.advanced)
                && co_await self->hasMoreOutside(accountID, refusedThisRound);
            // The next batch follows at once: each batch takes the main
            // connection's lock afresh, and the lock serves in turn, so
            // anything the user asks for meanwhile goes before it.
            if (keepGoing && !self->m_accountManager)
                throw CancellationError();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            logFailure(accountID, failure);
        if (failure || !keepGoing)
            break;
    }
    // The pass ends: its progress goes into the token once, not per batch.
    co_await self->saveProgress(accountID);
    removeOwnEntry();
}

orvane::Task<std::optional<SyncToken>> BackfillCoordinator::ownToken(QString accountID) const
{
    AccountManager *manager = m_accountManager;
    if (!manager)
        co_return std::nullopt;
    if (manager->syncTokens().contains(accountID))
        co_return manager->syncTokens().value(accountID);
    co_return co_await manager->loadSyncToken(accountID);
}

orvane::Task<std::optional<SyncToken>> BackfillCoordinator::currentToken(QString accountID) const
{
    std::optional<SyncToken> token = co_await ownToken(accountID);
    if (!token)
        co_return std::nullopt;
    token->value = withStoredPositions(token->value, co_await storedPositions(accountID));
    co_return token;
}

orvane::Task<QList<BackfillPosition>> BackfillCoordinator::storedPositions(QString accountID) const
{
    AccountManager *manager = m_accountManager;
    if (!manager)
        co_return QList<BackfillPosition>();
    DatabaseManager &database = manager->database();
    try {
        co_return co_await database.read(
            [accountID](DatabaseConnection &db) { return BackfillPositions::read(db, accountID); });
    } catch (...) {
        // The token's own state stands: at worst a batch is fetched again.
        co_return QList<BackfillPosition>();
    }
}

QString BackfillCoordinator::withStoredPositions(const QString &token, const QList<BackfillPosition> &positions)
{
    if (positions.isEmpty())
        return token;
    if (std::optional<GmailProvider::BackfillPageState> page = GmailProvider::decodeSyncToken(token)) {
        for (const BackfillPosition &position : positions) {
            if (!position.folderPath.isEmpty() || page->done)
                continue;
            if (position.done) {
                page->done = true;
                page->nextPageToken.reset();
            } else if (position.pageToken) {
                page->nextPageToken = position.pageToken;
            } else {
                continue;
            }
            return GmailProvider::encodeSyncToken(*page);
        }
        return token;
    }
    const imap::DecodedSyncToken decoded = imap::IMAPProvider::decodeToken(token);
    if (!decoded.uidCursors)
        return token;
    BackfillMap map = backfillOf(decoded);
    bool moved = false;
    for (const BackfillPosition &position : positions) {
        const auto it = map.find(position.folderPath);
        if (it == map.end() || imapPosition(decoded, position.folderPath, *it).uidValidity != position.uidValidity)
            continue;
        const BackfillState further = furtherPosition(*it, BackfillState{position.low, position.done});
        if (further != *it) {
            *it = further;
            moved = true;
        }
    }
    if (!moved)
        return token;
    imap::DecodedSyncToken further = decoded;
    further.backfill = map;
    return imap::synctoken::encode(further);
}

orvane::Task<qint64> BackfillCoordinator::runOneBatch(QString accountID, std::optional<QString> folder,
                                                      CancellationToken token)
{
    const BatchOutcome outcome = co_await runBatch(accountID, std::move(folder), token, {}, false);
    co_await saveProgress(accountID);
    if (outcome.refusal)
        std::rethrow_exception(outcome.refusal);
    co_return outcome.fetched;
}

orvane::Task<BackfillCoordinator::BatchOutcome> BackfillCoordinator::runBatch(QString accountID,
                                                                              std::optional<QString> folder,
                                                                              CancellationToken token,
                                                                              QSet<QString> skipped, bool fetchAhead)
{
    AccountManager *manager = m_accountManager;
    if (!manager)
        co_return BatchOutcome{};
    const std::shared_ptr<MailProvider> provider = manager->providerFor(accountID);
    if (!provider)
        co_return BatchOutcome{};
    const std::optional<SyncToken> current = co_await currentToken(accountID);
    if (!current || !m_accountManager)
        co_return BatchOutcome{};
    if (auto imapProvider = std::dynamic_pointer_cast<imap::IMAPProvider>(provider))
        co_return co_await runIMAPBatch(std::move(imapProvider), *current, accountID, folder, token,
                                        std::move(skipped), fetchAhead);
    if (auto gmailProvider = std::dynamic_pointer_cast<GmailProvider>(provider))
        co_return co_await runGmailBatch(std::move(gmailProvider), *current, accountID, token);
    co_return BatchOutcome{};
}

orvane::Task<BackfillCoordinator::BatchOutcome>
BackfillCoordinator::runGmailBatch(std::shared_ptr<GmailProvider> provider, SyncToken token, QString accountID,
                                   CancellationToken cancellation)
{
    // A bare history id carries no paging state: nothing to page.
    const std::optional<GmailProvider::BackfillPageState> state = GmailProvider::decodeSyncToken(token.value);
    if (!state || state->done || !state->nextPageToken)
        co_return BatchOutcome{};
    const GmailProvider::OlderPage page = co_await provider->fetchOlderPage(*state->nextPageToken, m_batchSize);
    // The history position stays: the sync pass goes on from where it was,
    // however many pages the backfill moves.
    const GmailProvider::BackfillPageState next{state->historyID, page.nextPageToken, !page.nextPageToken.has_value()};

    cancellation.throwIfCancelled();
    const qint64 fetched = page.envelopes.size();
    SyncDelta delta(std::nullopt);
    delta.newMessages = page.envelopes;
    // The next page is recorded with the envelopes: a failed or cancelled
    // batch leaves the position naming the same page, which the next batch
    // asks for again.
    co_await m_writeDelta(std::move(delta), accountID,
                          BackfillPosition{.folderPath = QString(),
                                           .uidValidity = 0,
                                           .low = 0,
                                           .pageToken = next.nextPageToken,
                                           .done = next.done});
    if (AccountManager *manager = m_accountManager)
        co_await manager->announceAccountSynced(accountID);
    BatchOutcome outcome;
    outcome.fetched = fetched;
    outcome.advanced = true;
    co_return outcome;
}

std::optional<QString> BackfillCoordinator::chooseFolder(const std::optional<QString> &requestedFolder,
                                                         const BackfillMap &backfill, const QSet<QString> &deferred,
                                                         const QSet<QString> &skipped)
{
    const auto open = [&](const QString &folder) {
        return backfill.contains(folder) && !backfill.value(folder).done && !skipped.contains(folder);
    };
    if (requestedFolder && open(*requestedFolder))
        return requestedFolder;
    for (const bool takeDeferred : {false, true}) {
        const auto eligible = [&](const QString &folder) {
            return open(folder) && deferred.contains(folder) == takeDeferred;
        };
        for (auto it = backfill.cbegin(); it != backfill.cend(); ++it) {
            if (it.key().compare(u"INBOX"_s, Qt::CaseInsensitive) == 0 && eligible(it.key()))
                return it.key();
        }
        // QMap keeps its keys in code-point order.
        for (auto it = backfill.cbegin(); it != backfill.cend(); ++it) {
            if (eligible(it.key()))
                return it.key();
        }
    }
    return std::nullopt;
}

orvane::Task<BackfillCoordinator::BatchOutcome>
BackfillCoordinator::runIMAPBatch(std::shared_ptr<imap::IMAPProvider> provider, SyncToken token, QString accountID,
                                  std::optional<QString> requestedFolder, CancellationToken cancellation,
                                  QSet<QString> skipped, bool fetchAhead)
{
    const imap::DecodedSyncToken decoded = imap::IMAPProvider::decodeToken(token.value);
    if (!decoded.uidCursors)
        co_return BatchOutcome{};
    BackfillMap map = backfillOf(decoded);
    const std::optional<QString> folder = chooseFolder(requestedFolder, map, m_refused.value(accountID), skipped);
    if (!folder)
        co_return BatchOutcome{};
    const BackfillState state = map.value(*folder);
    if (state.done)
        co_return BatchOutcome{};

    QList<MessageEnvelope> envelopes;
    bool gone = false;
    std::exception_ptr refusal;
    try {
        envelopes = co_await olderBatch(provider, accountID, *folder, state.low);
    } catch (const MailProviderError &error) {
        if (error.kind() == MailProviderError::Kind::folderNotFound)
            gone = true;
        else if (error.kind() == MailProviderError::Kind::serverError)
            refusal = std::current_exception();
        else
            throw;
    }
    if (refusal) {
        // Said once, when the folder is first passed over.
        if (!m_refused[accountID].contains(*folder)) {
            m_refused[accountID].insert(*folder);
            qCWarning(lcBackfill).noquote()
                << u"Backfill of %1 refused by the server: %2; its older mail follows the other folders'"_s.arg(
                       privateValue(*folder), privateValue(errorDescription(refusal)));
        }
        co_return BatchOutcome{0, false, folder, refusal};
    }
    m_refused[accountID].remove(*folder);
    if (gone) {
        // Marked done rather than removed: the writers merge their tokens,
        // and done is the state every merge keeps.
        map[*folder] = BackfillState{state.low, true};
        cancellation.throwIfCancelled();
        co_await m_writeDelta(SyncDelta(std::nullopt), accountID, imapPosition(decoded, *folder, map.value(*folder)));
        qCInfo(lcBackfill).noquote() << u"Folder %1 is gone from the server; it leaves the backfill"_s.arg(
            privateValue(*folder));
        co_return BatchOutcome{0, true, std::nullopt, nullptr};
    }

    qint64 newLow = state.low;
    bool sawUID = false;
    for (const MessageEnvelope &envelope : envelopes) {
        bool ok = false;
        const qint64 uid = envelope.providerUID.toLongLong(&ok);
        if (!ok)
            continue;
        newLow = sawUID ? std::min(newLow, uid) : uid;
        sawUID = true;
    }
    // Fewer than a full batch is not the end: only an empty batch or UID 1 is.
    map[*folder] = BackfillState{newLow, envelopes.isEmpty() || newLow < 2};

    cancellation.throwIfCancelled();
    if (fetchAhead)
        this->fetchAhead(provider, accountID, map, skipped);
    SyncDelta delta(std::nullopt);
    delta.newMessages = envelopes;
    co_await m_writeDelta(std::move(delta), accountID, imapPosition(decoded, *folder, map.value(*folder)));
    if (AccountManager *manager = m_accountManager)
        co_await manager->announceAccountSynced(accountID);
    co_return BatchOutcome{qint64(envelopes.size()), false, std::nullopt, nullptr};
}

orvane::Task<QList<MessageEnvelope>> BackfillCoordinator::olderBatch(std::shared_ptr<imap::IMAPProvider> provider,
                                                                     QString accountID, QString folder,
                                                                     qint64 beforeUID)
{
    const Ahead ahead = m_ahead.take(accountID);
    if (ahead.fetch && ahead.provider.lock() == provider && ahead.folder == folder && ahead.beforeUID == beforeUID)
        co_return co_await *ahead.fetch;
    co_return co_await provider->fetchOlderBatch(folder, beforeUID, m_batchSize);
}

void BackfillCoordinator::fetchAhead(const std::shared_ptr<imap::IMAPProvider> &provider, const QString &accountID,
                                     const BackfillMap &map, const QSet<QString> &skipped)
{
    m_ahead.remove(accountID);
    const std::optional<QString> next = chooseFolder(std::nullopt, map, m_refused.value(accountID), skipped);
    if (!next)
        return;
    const qint64 beforeUID = map.value(*next).low;
    // The task starts at once and takes the main connection's lock in turn;
    // one nobody takes finishes on its own.
    m_ahead.insert(accountID, Ahead{provider, *next, beforeUID,
                                    std::make_shared<orvane::Task<QList<MessageEnvelope>>>(
                                        provider->fetchOlderBatch(*next, beforeUID, m_batchSize))});
}

orvane::Task<> BackfillCoordinator::saveProgress(QString accountID)
{
    const std::optional<SyncToken> own = co_await ownToken(accountID);
    if (!own)
        co_return;
    // Also when this task paged nothing: a program stopped mid-way left its
    // progress in the database alone.
    const QString reached = withStoredPositions(own->value, co_await storedPositions(accountID));
    AccountManager *manager = m_accountManager;
    if (reached == own->value || !manager)
        co_return;
    // The sync pass (or the other program, through the secret store) may
    // have moved the token on while the batches fetched and wrote.
    co_await SyncTokenProgress::store(*manager, accountID, SyncToken{reached, manager->now().toUTC()},
                                      SyncTokenProgress::Writer::backfill);
}

orvane::Task<bool> BackfillCoordinator::hasMoreToBackfill(QString accountID)
{
    co_return co_await hasMoreOutside(accountID, {});
}

orvane::Task<bool> BackfillCoordinator::hasMoreOutside(QString accountID, QSet<QString> skipped) const
{
    AccountManager *manager = m_accountManager;
    if (!manager)
        co_return false;
    const std::shared_ptr<MailProvider> provider = manager->providerFor(accountID);
    const bool gmail = bool(std::dynamic_pointer_cast<GmailProvider>(provider));
    if (!gmail && !std::dynamic_pointer_cast<imap::IMAPProvider>(provider))
        co_return false;
    const std::optional<SyncToken> token = co_await currentToken(accountID);
    if (!token)
        co_return false;
    if (gmail) {
        const std::optional<GmailProvider::BackfillPageState> state = GmailProvider::decodeSyncToken(token->value);
        co_return state && !state->done;
    }
    const imap::DecodedSyncToken decoded = imap::IMAPProvider::decodeToken(token->value);
    if (!decoded.backfill)
        co_return false;
    for (auto it = decoded.backfill->cbegin(); it != decoded.backfill->cend(); ++it) {
        if (!it.value().done && !skipped.contains(it.key()))
            co_return true;
    }
    co_return false;
}

} // namespace orvane
