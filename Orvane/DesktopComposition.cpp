#include "Orvane/DesktopComposition.h"

#include "OrvaneDomain/AccountSetup/AccountSetupCoordinator.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/MailProviderFactory.h"
#include "OrvaneDomain/Accounts/OAuthAuthenticators.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"

namespace orvane {

namespace {

std::shared_ptr<AccountManager> makeAccountManager()
{
    AccountManager::Services services;
    services.recipes = programRecipeOptions();
    auto manager =
        std::make_shared<AccountManager>(ConnectionPool::create(ConnectionPoolConfig::defaultConfig()), std::move(services));
    installSyncEngines(*manager);
    DeltaSyncPass::installBackfillCoordinator(*manager);
    return manager;
}

} // namespace

DesktopComposition::DesktopComposition()
    : m_accountManager(makeAccountManager()), m_state(std::make_unique<AppState>(m_accountManager))
{
    PipelineServices engines;
    engines.outbox = std::make_shared<OutboxMailQueue>();
    m_pipeline = std::make_shared<NewMessagePipeline>(std::move(engines), m_state->pipelineHost());
    m_state->attachNewMessagePipeline(m_pipeline);
    // The one-off engines (tools, previews) sign OAuth accounts in too.
    MailProviderFactory::setRecipeOptions(programRecipeOptions());
    // Signing an account in again goes through the account setup, which
    // keeps a new token only for the account's own mailbox.
    m_state->setReauthenticationCoordinatorFactory(
        [](AccountManager &manager, std::shared_ptr<ConnectionPool> pool) -> std::unique_ptr<ReauthenticationCoordinator> {
            return std::make_unique<AccountSetupCoordinator>(manager, std::move(pool));
        });
}

DesktopComposition::~DesktopComposition() = default;

} // namespace orvane
