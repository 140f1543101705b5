#include "OrvaneDomain/AI/ModelRuleReader.h"

#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AI/AIServiceClient.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

AIService preferredService()
{
    const std::optional<QString> raw = UserDefaults::standard().stringValue(prefkeys::aiPreferredService);
    return ai::serviceFromRawValue(raw.value_or(ai::rawValue(AIService::claude))).value_or(AIService::claude);
}

} // namespace

orvane::Task<AutomationRule> ModelRuleReader::readRule(QString description)
{
    co_return co_await AIServiceClient::shared().parseRule(description, preferredService());
}

} // namespace orvane
