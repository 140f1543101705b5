#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QList>
#include <QString>

namespace orvane {

// The language-model vendors a request can go to. A vendor is stored and
// passed around by its raw text ("claude", "openai", "gemini").
enum class AIService { claude, openAI, gemini };

template<>
struct EnumText<AIService> {
    static constexpr std::pair<AIService, std::string_view> cases[] = {
        {AIService::claude, "claude"}, {AIService::openAI, "openai"}, {AIService::gemini, "gemini"}};
};

namespace ai {

// Claude, OpenAI, Gemini: the order the settings list them in.
QList<AIService> allServices();
// The raw text, which is also the vendor's id.
inline QString rawValue(AIService service) { return toString(service); }
// The vendor the raw text names exactly; none for any other text.
inline std::optional<AIService> serviceFromRawValue(QStringView raw) { return fromString<AIService>(raw); }
// The vendor a stored choice ("ai.preferredService") names; Claude when it
// names none.
AIService serviceOrClaude(QStringView raw);

QString displayName(AIService service);
// The symbol shown beside the vendor in the settings.
QString iconName(AIService service);
// The secret-store item holding the user's key for the vendor:
// "ai.<raw value>.api_key".
QString keychainKey(AIService service);
// The model asked for when neither the caller nor the settings name one.
QString defaultModel(AIService service);
// The settings key of the user's model choice: "ai.<raw value>.model".
QString modelSettingKey(AIService service);

} // namespace ai

} // namespace orvane
