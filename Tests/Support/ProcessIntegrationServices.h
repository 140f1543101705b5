#pragma once

#include "ProcessEngines.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneIntegration/Connectors/OAuthIntegrationManager.h"
#include "OrvaneIntegration/MCPServer/MCPServer.h"
#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"
#include "ProcessStores.h"

#include <memory>
#include <vector>

namespace orvane::test {

// The integrations' engines as the programs' roots hand them down: the
// process's own store, search, outbox, assistant, secret store and sign-in
// router. Made after a test has configured or reset those it uses, so the
// servers work on the ones the test set up.
inline RESTServices processRESTServices()
{
    return {DatabaseManager::shared(), test::processRepository().search(), test::processOutbox(),
            processAssistant()};
}

inline MCPServices processMCPServices(std::shared_ptr<ServerPropagation> propagation = nullptr)
{
    // A message store over the store open now: the process's repository
    // keeps the first store it was made over, which a test's reset may
    // since have closed and freed. Each is kept for the rest of the run, as
    // the server made with it may outlive this call.
    static std::vector<std::unique_ptr<MessageStore>> messageStores;
    messageStores.push_back(std::make_unique<MessageStore>(DatabaseManager::shared()));
    return {DatabaseManager::shared(), test::processOutbox(), KeychainManager::shared(), *messageStores.back(),
            std::move(propagation)};
}

inline OAuthIntegrationServices processSignInServices()
{
    return {KeychainManager::shared(), WebAuthCallbackRouter::shared()};
}

} // namespace orvane::test
