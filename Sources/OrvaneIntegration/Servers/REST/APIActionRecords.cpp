/*
 * Turns rule requests, snooze names and scores from the API into the program's own values.
 * validatedRuleCreateRequest() trims and checks each part and fills a Rule only after all have
 * passed; a failed check leaves through refuse() as a RESTError with status 400, so a partly
 * checked rule is never returned. snoozePresetFromAPI() refuses nothing and falls back to a
 * default instead.
 */
#include "OrvaneIntegration/Servers/REST/APIActionRecords.h"

#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"

#include <QSet>

#include <charconv>
#include <cstdlib>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// The refusal texts below spell out 120 and 10 themselves, so a changed limit needs its text
// changed too.
constexpr qsizetype maxRuleNameCharacters = 120;
constexpr qsizetype maxRuleParts = 10;
constexpr qsizetype maxRuleValueCharacters = 500;
constexpr qsizetype maxRuleDescriptionCharacters = 1000;

// Built once, on the first call. Lookups are case-sensitive: "senderDomain" passes, "senderdomain"
// is refused.
const QSet<QString> &conditionFields()
{
    static const QSet<QString> fields{u"from"_s,     u"to"_s,          u"cc"_s,            u"subject"_s,
                                      u"body"_s,     u"senderDomain"_s, u"hasAttachment"_s, u"attachmentName"_s,
                                      u"size"_s,     u"isRead"_s,      u"isStarred"_s,     u"folder"_s,
                                      u"label"_s};
    return fields;
}

const QSet<QString> &conditionOperations()
{
    static const QSet<QString> operations{u"contains"_s,   u"notContains"_s, u"equals"_s,
                                          u"notEquals"_s,  u"startsWith"_s,  u"endsWith"_s,
                                          u"matches"_s,    u"exists"_s,      u"notExists"_s};
    return operations;
}

const QSet<QString> &actionTypes()
{
    static const QSet<QString> types{u"markRead"_s,    u"markUnread"_s,  u"star"_s,        u"unstar"_s,
                                     u"archive"_s,     u"delete"_s,      u"moveToFolder"_s, u"addLabel"_s,
                                     u"removeLabel"_s, u"markJunk"_s,    u"forward"_s,     u"notify"_s,
                                     u"setBundle"_s,   u"setPriority"_s, u"autoReply"_s,   u"saveAttachments"_s};
    return types;
}

// The limits are not measured with QString::size(), which counts UTF-16 units and gives 2 for a
// single emoji such as U+1F600.
qsizetype characters(const QString &text)
{
    return perceived::count(text);
}

// Does not return, so the code after a failed check can rely on that check having passed.
[[noreturn]] void refuse(const QString &reason)
{
    throw RESTError(400, reason);
}

} // namespace

APISuccessResponse succeeded(QString message)
{
    return {true, std::move(message)};
}

Rule validatedRuleCreateRequest(const APIRuleCreateRequest &request)
{
    // Trimmed before it is measured: a name of blanks counts as empty, and 120 characters with
    // blanks around them still fit.
    const QString name = request.name.trimmed();
    if (name.isEmpty() || characters(name) > maxRuleNameCharacters)
        refuse(u"Rule name must be 1-120 characters"_s);
    // Both list sizes are checked before any entry is looked at, so 11 conditions are refused for
    // their number even if the first has an unknown field.
    if (request.conditions.isEmpty() || request.conditions.size() > maxRuleParts)
        refuse(u"Rule must include 1-10 conditions"_s);
    if (request.actions.isEmpty() || request.actions.size() > maxRuleParts)
        refuse(u"Rule must include 1-10 actions"_s);

    QList<StoredRuleCondition> conditions;
    for (const APIRuleCondition &condition : request.conditions) {
        // The trimmed texts are what is checked and stored, so " from " is accepted as "from". An
        // empty value passes.
        StoredRuleCondition stored{condition.field.trimmed(), condition.operation.trimmed(), condition.value.trimmed()};
        if (!conditionFields().contains(stored.field))
            refuse(u"Unsupported rule condition field: "_s + stored.field);
        if (!conditionOperations().contains(stored.operation))
            refuse(u"Unsupported rule condition operation: "_s + stored.operation);
        if (characters(stored.value) > maxRuleValueCharacters)
            refuse(u"Rule condition value is too long"_s);
        conditions.append(std::move(stored));
    }

    QList<StoredRuleAction> actions;
    for (const APIRuleAction &action : request.actions) {
        StoredRuleAction stored{action.type.trimmed(), std::nullopt};
        // A blank value stays, as an empty one: the action was given one.
        if (action.value)
            stored.value = action.value->trimmed();
        if (!actionTypes().contains(stored.type))
            refuse(u"Unsupported rule action type: "_s + stored.type);
        // An action without a value skips the length check and is stored without one.
        if (stored.value && characters(*stored.value) > maxRuleValueCharacters)
            refuse(u"Rule action value is too long"_s);
        actions.append(std::move(stored));
    }

    std::optional<QString> description;
    if (request.description) {
        const QString trimmed = request.description->trimmed();
        if (characters(trimmed) > maxRuleDescriptionCharacters)
            refuse(u"Rule description is too long"_s);
        // A blank description is stored as none, unlike a blank action value.
        if (!trimmed.isEmpty())
            description = trimmed;
    }

    Rule rule;
    rule.name = name;
    rule.isEnabled = true;
    rule.priority = 0;
    rule.conditions = Rule::encode(conditions);
    rule.actions = Rule::encode(actions);
    rule.naturalLanguageDescription = description;
    return rule;
}

SnoozePreset snoozePresetFromAPI(const QString &text)
{
    // Lower-casing also brings camel case to a known spelling: "nextWeek" becomes "nextweek".
    // Blanks are not trimmed, so " tonight" ends up as tomorrow.
    const QString preset = text.toLower();
    if (preset == u"later_today" || preset == u"latertoday")
        return SnoozePreset::laterToday;
    if (preset == u"tonight")
        return SnoozePreset::tonight;
    if (preset == u"next_week" || preset == u"nextweek")
        return SnoozePreset::nextWeek;
    if (preset == u"next_month" || preset == u"nextmonth")
        return SnoozePreset::nextMonth;
    return SnoozePreset::tomorrow;
}

double apiPriorityScore(float score)
{
    char text[32];
    // Without a format or precision, to_chars writes the fewest digits that identify the float, so
    // 0.1f becomes "0.1". It adds no terminator, hence the byte held back for the one strtod
    // needs.
    const std::to_chars_result written = std::to_chars(text, text + sizeof text - 1, score);
    if (written.ec != std::errc())
        return double(score);
    *written.ptr = '\0';
    return std::strtod(text, nullptr);
}

} // namespace orvane
