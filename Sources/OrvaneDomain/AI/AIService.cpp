/*
 * Holds the per-vendor facts that requests and settings rely on: names, icons, storage keys,
 * default models and the models on offer. Storage keys are built from the vendor's raw text, so
 * that text ties the enum to what is already saved.
 */
#include "OrvaneDomain/AI/AIService.h"
#include "OrvaneDomain/AI/AIServiceModel.h"

namespace orvane {

namespace ai {

QList<AIService> allServices()
{
    const auto cases = allCases<AIService>();
    // Follows the EnumText table, so a vendor added there is listed without a change here, in the
    // table's order.
    return QList<AIService>(cases.begin(), cases.end());
}

AIService serviceOrClaude(QStringView raw)
{
    // The match is exact: "openai" gives OpenAI, while "OpenAI" or an empty text gives Claude.
    return serviceFromRawValue(raw).value_or(AIService::claude);
}

QString displayName(AIService service)
{
    switch (service) {
    case AIService::claude:
        return QStringLiteral("Claude");
    case AIService::openAI:
        return QStringLiteral("OpenAI");
    case AIService::gemini:
        return QStringLiteral("Gemini");
    }
    return {};
}

QString iconName(AIService service)
{
    switch (service) {
    case AIService::claude:
        return QStringLiteral("brain.head.profile");
    case AIService::openAI:
        return QStringLiteral("cpu");
    case AIService::gemini:
        return QStringLiteral("sparkles");
    }
    return {};
}

QString keychainKey(AIService service)
{
    // Claude gives "ai.claude.api_key". Changing a raw value or this pattern would leave keys that
    // are already stored out of reach.
    return QStringLiteral("ai.") + rawValue(service) + QStringLiteral(".api_key");
}

// Each default is also the "Balanced" entry of the same vendor in AIServiceModel::models; change
// the two together, or the default will be missing from the list.
QString defaultModel(AIService service)
{
    switch (service) {
    case AIService::claude:
        return QStringLiteral("claude-sonnet-4-6");
    case AIService::openAI:
        return QStringLiteral("gpt-4.1");
    case AIService::gemini:
        return QStringLiteral("gemini-2.5-flash");
    }
    return {};
}

QString modelSettingKey(AIService service)
{
    return QStringLiteral("ai.") + rawValue(service) + QStringLiteral(".model");
}

} // namespace ai

// Each entry holds the model id, the name to show and a speed label, ordered from fast to
// powerful. A value outside the enum gives an empty list.
QList<AIServiceModel> AIServiceModel::models(AIService service)
{
    const QString fast = QStringLiteral("Fast");
    const QString balanced = QStringLiteral("Balanced");
    const QString powerful = QStringLiteral("Powerful");
    switch (service) {
    case AIService::claude:
        return {{QStringLiteral("claude-haiku-4-5-20251001"), QStringLiteral("Claude Haiku 4.5"), fast},
                {QStringLiteral("claude-sonnet-4-6"), QStringLiteral("Claude Sonnet 4.6"), balanced},
                {QStringLiteral("claude-opus-4-7"), QStringLiteral("Claude Opus 4.7"), powerful}};
    case AIService::openAI:
        return {{QStringLiteral("gpt-4.1-mini"), QStringLiteral("GPT-4.1 Mini"), fast},
                {QStringLiteral("gpt-4.1"), QStringLiteral("GPT-4.1"), balanced},
                {QStringLiteral("gpt-4.5-preview"), QStringLiteral("GPT-4.5"), powerful}};
    case AIService::gemini:
        return {{QStringLiteral("gemini-2.0-flash"), QStringLiteral("Gemini 2.0 Flash"), fast},
                {QStringLiteral("gemini-2.5-flash"), QStringLiteral("Gemini 2.5 Flash"), balanced},
                {QStringLiteral("gemini-2.5-pro-preview-05-06"), QStringLiteral("Gemini 2.5 Pro"), powerful}};
    }
    return {};
}

} // namespace orvane
