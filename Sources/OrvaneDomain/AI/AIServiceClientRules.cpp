// Rules described in a sentence, read back from the model's JSON object.

#include "OrvaneDomain/AI/AIServiceClient.h"

#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneDomain/Rules/RuleJsonMembers.h"

namespace orvane {

namespace {

// The object the rule prompt asks for. Every member is required; one
// faulty condition or action fails the whole reply.
struct ParsedRuleResponse {
    QString name;
    QList<RuleCondition> conditions;
    QList<RuleAction> actions;

    static ParsedRuleResponse fromJson(const QJsonValue &value)
    {
        const QJsonObject object = rulejson::object(value);
        ParsedRuleResponse response;
        response.name = rulejson::required<QString>(object, "name");
        response.conditions = listMember<RuleCondition>(object, "conditions");
        response.actions = listMember<RuleAction>(object, "actions");
        return response;
    }

    template<typename T>
    static QList<T> listMember(const QJsonObject &object, const char *name)
    {
        return rulejson::requiredList<T>(object, name, &T::fromJson);
    }
};

} // namespace

QString AIServiceClient::rulePrompt(const QString &naturalLanguage)
{
    return QStringLiteral("Parse this email rule into structured conditions and actions.\n"
                          "\n"
                          "Rule description: \"")
           + naturalLanguage
           + QStringLiteral(
               "\"\n"
               "\n"
               "Return ONLY a JSON object with this exact format:\n"
               "{\n"
               "  \"name\": \"<short human-readable rule name>\",\n"
               "  \"conditions\": [\n"
               "    {\"field\": \"<field>\", \"comparison\": \"<comparison>\", \"value\": \"<value>\"}\n"
               "  ],\n"
               "  \"actions\": [\n"
               "    {\"type\": \"<type>\", \"value\": \"<value or null>\"}\n"
               "  ]\n"
               "}\n"
               "\n"
               "Valid field values: from, to, cc, subject, body, senderDomain, hasAttachment, attachmentName, size, "
               "isRead, isStarred, folder, label\n"
               "Valid comparison values: contains, notContains, equals, notEquals, startsWith, endsWith, matches, "
               "greaterThan, lessThan, exists, notExists\n"
               "Valid action types: moveToFolder, addLabel, removeLabel, archive, markRead, markUnread, star, unstar, "
               "markJunk, delete, forward, notify, setBundle, setPriority, autoReply\n"
               "\n"
               "Actions that require a value: moveToFolder, addLabel, removeLabel, forward, setBundle, setPriority, "
               "autoReply\n"
               "Actions that do NOT use a value: archive, markRead, markUnread, star, unstar, markJunk, delete, notify\n"
               "\n"
               "Example:\n"
               "{\"name\":\"School to Family\",\"conditions\":[{\"field\":\"from\",\"comparison\":\"contains\","
               "\"value\":\"school\"}],\"actions\":[{\"type\":\"moveToFolder\",\"value\":\"Family\"}]}");
}

orvane::Task<AutomationRule> AIServiceClient::parseRule(QString naturalLanguage, AIService service)
{
    ParsedRuleResponse parsed = co_await generateStructured<ParsedRuleResponse>(rulePrompt(naturalLanguage), service);
    if (parsed.conditions.isEmpty() || parsed.actions.isEmpty())
        throw AIServiceError::invalidResponse();
    // The pipeline saves attachments into the folder this value names; a
    // model's reply (steered by whatever mail it was shown) must not pick it.
    for (RuleAction &action : parsed.actions) {
        if (action.type == RuleAction::ActionType::saveAttachments)
            action.value.reset();
    }
    AutomationRule rule;
    rule.name = parsed.name.trimmed().isEmpty() ? perceived::prefix(naturalLanguage, 50) : parsed.name;
    rule.conditions = std::move(parsed.conditions);
    rule.actions = std::move(parsed.actions);
    co_return rule;
}

orvane::Task<AIServiceClient::ParsedRuleParts> AIServiceClient::parseNaturalLanguageRule(QString naturalLanguage,
                                                                                        AIService service)
{
    AutomationRule rule = co_await parseRule(std::move(naturalLanguage), service);
    co_return ParsedRuleParts{std::move(rule.conditions), std::move(rule.actions)};
}

} // namespace orvane
