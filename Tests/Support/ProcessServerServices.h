#pragma once

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneIntegration/MCPServer/MCPServer.h"
#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"

#include <memory>

namespace orvane::test {

// The local servers' engines as the programs' roots hand them down: the
// process's own store, search, outbox, assistant and secret store. Made
// after a test has configured or reset those it uses, so the servers work
// on the ones the test set up.
inline RESTServices processRESTServices()
{
    return {DatabaseManager::shared(), MessageRepository::shared().search(), OutboxManager::shared(),
            AIAssistant::shared()};
}

inline MCPServices processMCPServices(std::shared_ptr<ServerPropagation> propagation = nullptr)
{
    return {DatabaseManager::shared(), OutboxManager::shared(), KeychainManager::shared(),
            MessageRepository::shared().messages(), std::move(propagation)};
}

} // namespace orvane::test
