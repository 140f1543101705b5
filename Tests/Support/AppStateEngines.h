#pragma once

#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"

#include <memory>

namespace orvane::test {

// Gives `state` a new-message pipeline over `services`, built as the desktop
// program's composition root builds its own. A test that changes an engine
// attaches a fresh pipeline: one keeps the engines it was built with.
inline std::shared_ptr<NewMessagePipeline> attachPipeline(AppState &state, PipelineServices services = {})
{
    auto pipeline = std::make_shared<NewMessagePipeline>(std::move(services), state.pipelineHost());
    state.attachNewMessagePipeline(pipeline);
    return pipeline;
}

} // namespace orvane::test
