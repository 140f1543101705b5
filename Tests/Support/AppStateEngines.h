#pragma once

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/OAuthAuthenticators.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"
#include "OrvaneDomain/Propagation/ServerPropagation.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"
#include "ProcessStores.h"

#include <memory>

namespace orvane::test {

// An account manager for a state object, set up as the desktop program's
// composition root sets up its own: a connection pool of its own, the
// programs' recipes, the backfill coordinator.
// `configureProvider` is the last touch on every engine the recipes build
// (a test's trust in its own servers' authority).
inline std::shared_ptr<AccountManager> desktopAccountManager(std::function<void(MailProvider &)> configureProvider = {})
{
    AccountManager::Services services;
    services.recipes = programRecipeOptions();
    services.recipes.configureProvider = std::move(configureProvider);
    auto manager = std::make_shared<AccountManager>(DatabaseManager::shared(), test::processRepository().changes(),
                                                    ConnectionPool::create(ConnectionPoolConfig::defaultConfig()),
                                                    std::move(services));
    installSyncEngines(*manager);
    DeltaSyncPass::installBackfillCoordinator(*manager);
    return manager;
}

// The process's own store, the one the test environment opens, and the
// repository over it: a state's reads and writes go there, as the desktop
// program's root hands its state the program's store.
inline AppState::Store processStore()
{
    return {DatabaseManager::shared(), test::processRepository()};
}

// `collaborators` with a new-message pipeline over `services` and the store
// the fixtures open, made as the desktop program's composition root makes its
// own; `made`, when given, receives it once the state has made it. Unless
// `services` names its own, its notifications go to the process's notifier
// and its rules fetch attachments through the process's repository (where a
// test installs its provider factory). A pipeline keeps the engines it was
// built with: a test that changes one builds a fresh state.
inline AppState::Collaborators withPipeline(PipelineServices services, AppState::Collaborators collaborators = {},
                                            std::shared_ptr<NewMessagePipeline> *made = nullptr)
{
    if (!services.notify) {
        services.notify = [](QString accountID, std::optional<QString> accountEmail, QList<MessageEnvelope> messages) {
            return processNotifications().handleNewMessages(std::move(accountID), std::move(accountEmail),
                                                            std::move(messages));
        };
    }
    if (!services.attachmentDownloads)
        services.attachmentDownloads = &processRepository().attachmentDownloads();
    collaborators.newMessagePipeline = [services = std::move(services), made](NewMessagePipeline::Host host) {
        auto pipeline = std::make_shared<NewMessagePipeline>(
            DatabaseManager::shared(), test::processRepository().changes(), services, std::move(host));
        if (made)
            *made = pipeline;
        return pipeline;
    };
    return collaborators;
}

// `collaborators` with the server propagation the desktop program's
// composition root gives a state, so its moves and flag changes reach the
// servers.
inline AppState::Collaborators withPropagation(AppState::Collaborators collaborators = {})
{
    collaborators.serverPropagation = [](ServerPropagation::Host host) {
        return std::make_shared<ServerPropagation>(DatabaseManager::shared(), test::processRepository().changes(),
                                                   std::move(host));
    };
    return collaborators;
}

} // namespace orvane::test
