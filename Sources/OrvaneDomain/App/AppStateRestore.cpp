#include "OrvaneDomain/App/AppState.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"

namespace orvane {

orvane::Task<> AppState::suspendForBackupRestore()
{
    if (m_recoveryServices->outbox)
        m_recoveryServices->outbox->stop();
    co_await m_accountManager->shutdown();
    // The close waits for the accesses in progress to finish; it waits on a
    // pool thread so the interface keeps turning meanwhile. Requests that
    // come later (a sync, a flag propagation) meet the store's refusal.
    co_await runOnPool([database = &m_database]() { database->close(); });
}

orvane::Task<> AppState::resumeAfterBackupRestore()
{
    const QPointer<AppState> guard(this);
    // Throws before anything else is touched: the old accounts stay, the
    // account manager stays down and the outbox stopped until a later resume.
    co_await m_database.initialize();
    if (!guard)
        co_return;
    // The settings may have come back too: the rules engine drops the rules
    // it held, so its next change is made to the restored ones.
    if (m_automationEngine)
        m_automationEngine->readStoredState();
    co_await loadAccounts();
    if (!guard)
        co_return;
    // A sync request that arrived while the store was closed may have
    // connected an account again (its pass then met the closed store);
    // start from a manager with nothing running, as after the suspend.
    co_await m_accountManager->shutdown();
    if (!guard)
        co_return;
    co_await m_accountManager->initialize(m_parts->roster.accounts());
    if (!guard)
        co_return;
    co_await refreshUnreadCounts();
    if (!guard)
        co_return;
    // The restored database replaced every row the views held: nothing of
    // theirs is left to update in place, so they read their pages again.
    signalListRefresh();
    if (m_recoveryServices->outbox)
        m_recoveryServices->outbox->start(*m_accountManager);
    setBackupStatusMessage(QStringLiteral("Encrypted backup restored."));
}

} // namespace orvane
