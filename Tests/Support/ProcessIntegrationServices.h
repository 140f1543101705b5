#pragma once

#include "ProcessEngines.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/Actions/MessageActions.h"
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
// Message actions over the process's store and its repository's feed,
// local unless given the server propagation to mirror through.
inline std::shared_ptr<MessageActions> processMessageActions(std::shared_ptr<ServerPropagation> propagation = nullptr,
                                                             MessageActions::Host host = {})
{
    return std::make_shared<MessageActions>(DatabaseManager::shared(), test::processRepository().changes(),
                                            std::move(propagation), std::move(host));
}

inline RESTServices processRESTServices(std::shared_ptr<MessageActions> actions = nullptr)
{
    MessageRepository &repository = test::processRepository();
    return {DatabaseManager::shared(), repository.search(), test::processOutbox(), processAssistant(),
            repository.composition(), repository.state(), actions ? std::move(actions) : processMessageActions()};
}

inline MCPServices processMCPServices(std::shared_ptr<MessageActions> actions = nullptr)
{
    // The areas over the store open now: the process's repository keeps the
    // first store it was made over, which a test's reset may since have
    // closed and freed. Each is kept for the rest of the run, as the server
    // made with it may outlive this call.
    struct Areas {
        MessageStore messages{DatabaseManager::shared()};
        CompositionStore drafts{DatabaseManager::shared(), test::processRepository().changes()};
        MessageStateStore marks{DatabaseManager::shared(), test::processRepository().changes()};
    };
    static std::vector<std::unique_ptr<Areas>> areas;
    areas.push_back(std::make_unique<Areas>());
    return {DatabaseManager::shared(), test::processOutbox(), areas.back()->messages,
            areas.back()->drafts, areas.back()->marks, actions ? std::move(actions) : processMessageActions()};
}

inline OAuthIntegrationServices processSignInServices()
{
    return {KeychainManager::shared(), WebAuthCallbackRouter::shared()};
}

} // namespace orvane::test
