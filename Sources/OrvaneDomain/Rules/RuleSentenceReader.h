#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Rules/AutomationRule.h"

#include <QString>

namespace orvane {

// Reads a rule described in a sentence with a language model: a new rule,
// neither stored nor applied. The engine asks it while the AI switch is on
// and falls back to its fixed phrases when it throws.
class RuleSentenceReader {
public:
    virtual ~RuleSentenceReader() = default;
    virtual orvane::Task<AutomationRule> readRule(QString description) = 0;
};

} // namespace orvane
