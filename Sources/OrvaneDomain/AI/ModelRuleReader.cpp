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

ModelRuleReader::ModelRuleReader(std::shared_ptr<AIServiceClient> client) : m_client(std::move(client)) {}

orvane::Task<AutomationRule> ModelRuleReader::readRule(QString description)
{
    // Held for the whole request: the reader may go meanwhile.
    const std::shared_ptr<AIServiceClient> client = m_client;
    co_return co_await client->parseRule(description, preferredService());
}

} // namespace orvane
