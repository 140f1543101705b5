#include "OrvaneDomain/Scheduling/BackfillCoordinator.h"

#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Scheduling/SyncTokenProgress.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/SyncToken.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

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

} // namespace

// The handle of a background task, filled in once it is registered, so the
// task can tell its own entry from a successor's.
struct BackfillCoordinator::OwnHandle {
    std::optional<AccountTaskHandle> handle;
};

BackfillCoordinator::BackfillCoordinator(AccountManager &accountManager)
    : BackfillCoordinator(accountManager, [manager = QPointer<AccountManager>(&accountManager)](
                                              SyncDelta delta, QString accountID) -> orvane::Task<> {
        if (!manager)
            throw CancellationError();
        co_await DeltaSyncPass::persist(*manager, std::move(delta), std::move(accountID));
    })
{
}

BackfillCoordinator::BackfillCoordinator(AccountManager &accountManager, DeltaWriter writeDelta)
    : m_accountManager(&accountManager)
    , m_writeDelta(std::move(writeDelta))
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
        manager->backfillTasks.insert(accountID, handle);
}

void BackfillCoordinator::cancelBackground(const QString &accountID)
{
    AccountManager *manager = m_accountManager;
    if (manager && manager->backfillTasks->contains(accountID))
        manager->backfillTasks.take(accountID).cancel();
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
        if (manager && own->handle && manager->backfillTasks->value(accountID) == *own->handle)
            manager->backfillTasks.remove(accountID);
    };

    while (!token.isCancelled()) {
        bool keepGoing = false;
        std::exception_ptr failure;
        try {
            const qint64 fetched = co_await self->runOneBatch(accountID, std::nullopt, token);
            // A batch that stored nothing ends the loop; the next pass that
            // reports more starts a new one.
            keepGoing = fetched > 0 && co_await self->hasMoreToBackfill(accountID);
            if (keepGoing) {
                AccountManager *manager = self->m_accountManager;
                if (!manager)
                    throw CancellationError();
                co_await manager->clock()->sleep(batchPause, token);
                token.throwIfCancelled();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            logFailure(accountID, failure);
        if (failure || !keepGoing)
            break;
    }
    removeOwnEntry();
}

std::optional<SyncToken> BackfillCoordinator::currentToken(const QString &accountID) const
{
    AccountManager *manager = m_accountManager;
    if (!manager)
        return std::nullopt;
    if (manager->syncTokens->contains(accountID))
        return manager->syncTokens->value(accountID);
    return manager->loadSyncToken(accountID);
}

orvane::Task<qint64> BackfillCoordinator::runOneBatch(QString accountID, std::optional<QString> folder,
                                                      CancellationToken token)
{
    AccountManager *manager = m_accountManager;
    if (!manager)
        co_return 0;
    const std::shared_ptr<MailProvider> provider = manager->providerFor(accountID);
    if (!provider)
        co_return 0;
    const std::optional<SyncToken> current = currentToken(accountID);
    if (!current)
        co_return 0;
    if (auto imapProvider = std::dynamic_pointer_cast<imap::IMAPProvider>(provider))
        co_return co_await runIMAPBatch(std::move(imapProvider), *current, accountID, folder, token);
    co_return 0;
}

std::optional<QString> BackfillCoordinator::chooseFolder(const std::optional<QString> &requestedFolder,
                                                         const BackfillMap &backfill)
{
    if (requestedFolder && backfill.contains(*requestedFolder) && !backfill.value(*requestedFolder).done)
        return requestedFolder;
    for (auto it = backfill.cbegin(); it != backfill.cend(); ++it) {
        if (it.key().compare(u"INBOX"_s, Qt::CaseInsensitive) == 0 && !it.value().done)
            return it.key();
    }
    // QMap keeps its keys in code-point order.
    for (auto it = backfill.cbegin(); it != backfill.cend(); ++it) {
        if (!it.value().done)
            return it.key();
    }
    return std::nullopt;
}

orvane::Task<qint64> BackfillCoordinator::runIMAPBatch(std::shared_ptr<imap::IMAPProvider> provider, SyncToken token,
                                                       QString accountID, std::optional<QString> requestedFolder,
                                                       CancellationToken cancellation)
{
    const imap::DecodedSyncToken decoded = imap::IMAPProvider::decodeToken(token.value);
    if (!decoded.uidCursors)
        co_return 0;
    BackfillMap map;
    if (decoded.backfill) {
        map = *decoded.backfill;
    } else {
        for (auto it = decoded.uidCursors->cbegin(); it != decoded.uidCursors->cend(); ++it)
            map.insert(it.key(), BackfillState{it.value(), it.value() <= 1});
    }
    const std::optional<QString> folder = chooseFolder(requestedFolder, map);
    if (!folder)
        co_return 0;
    const BackfillState state = map.value(*folder);
    if (state.done)
        co_return 0;

    const QList<MessageEnvelope> envelopes = co_await provider->fetchOlderBatch(*folder, state.low, batchSize);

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
    SyncDelta delta(std::nullopt);
    delta.newMessages = envelopes;
    co_await m_writeDelta(std::move(delta), accountID);

    storeToken(accountID, imap::IMAPProvider::encodeToken(*decoded.uidCursors, map,
                                                          decoded.uidValidity.value_or(imap::UIDCursorMap{})));
    if (AccountManager *manager = m_accountManager)
        co_await manager->callOnAccountSynced(accountID);
    co_return qint64(envelopes.size());
}

void BackfillCoordinator::storeToken(const QString &accountID, const QString &written)
{
    AccountManager *manager = m_accountManager;
    if (!manager)
        return;
    // The sync pass (or the other program, through the secret store) may
    // have moved the token on while this batch fetched and wrote.
    SyncTokenProgress::store(*manager, accountID, SyncToken{written, manager->now().toUTC()},
                             SyncTokenProgress::Writer::backfill);
}

orvane::Task<bool> BackfillCoordinator::hasMoreToBackfill(QString accountID)
{
    AccountManager *manager = m_accountManager;
    if (!manager || !manager->providerFor(accountID))
        co_return false;
    const std::optional<SyncToken> token = currentToken(accountID);
    if (!token)
        co_return false;
    if (std::dynamic_pointer_cast<imap::IMAPProvider>(manager->providerFor(accountID))) {
        const imap::DecodedSyncToken decoded = imap::IMAPProvider::decodeToken(token->value);
        if (!decoded.backfill)
            co_return false;
        co_return std::any_of(decoded.backfill->cbegin(), decoded.backfill->cend(),
                              [](const BackfillState &state) { return !state.done; });
    }
    co_return false;
}

} // namespace orvane
