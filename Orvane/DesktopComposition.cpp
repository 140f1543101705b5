#include "Orvane/DesktopComposition.h"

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
}

DesktopComposition::~DesktopComposition() = default;

} // namespace orvane
