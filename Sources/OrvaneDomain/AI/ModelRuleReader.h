#pragma once

#include "OrvaneDomain/Rules/RuleSentenceReader.h"

namespace orvane {

// Rules described in a sentence, read by the user's preferred language
// model through the shared AI client.
class ModelRuleReader final : public RuleSentenceReader {
public:
    orvane::Task<AutomationRule> readRule(QString description) override;
};

} // namespace orvane
