#include "Orvane/DesktopComposition.h"

#include "OrvaneDomain/Accounts/MailProviderFactory.h"
#include "OrvaneDomain/Accounts/OAuthAuthenticators.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"

namespace orvane {

DesktopComposition::DesktopComposition() : m_state(std::make_unique<AppState>())
{
    PipelineServices engines;
    engines.outbox = std::make_shared<OutboxMailQueue>();
    m_pipeline = std::make_shared<NewMessagePipeline>(std::move(engines), m_state->pipelineHost());
    m_state->attachNewMessagePipeline(m_pipeline);
    // The one-off engines (tools, previews) sign OAuth accounts in too.
    ProviderRecipeOptions oneOff;
    oneOff.authenticators = makeOAuthAuthenticatorFactory();
    oneOff.graphProvider = makeGraphProviderBuilder();
    MailProviderFactory::setRecipeOptions(std::move(oneOff));
}

DesktopComposition::~DesktopComposition() = default;

} // namespace orvane
