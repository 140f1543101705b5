#pragma once

#include "OrvaneDomain/Rules/RuleSentenceReader.h"

#include <memory>

namespace orvane {

class AIServiceClient;

// Rules described in a sentence, read by the user's preferred language
// model through the given AI client.
class ModelRuleReader final : public RuleSentenceReader {
public:
    explicit ModelRuleReader(std::shared_ptr<AIServiceClient> client);
    orvane::Task<AutomationRule> readRule(QString description) override;

private:
    std::shared_ptr<AIServiceClient> m_client;
};

} // namespace orvane
