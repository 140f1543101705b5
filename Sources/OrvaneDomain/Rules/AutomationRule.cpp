#include "OrvaneDomain/Rules/AutomationRule.h"

#include "OrvaneDomain/Rules/RuleJsonMembers.h"

#include <QRegularExpression>
#include <QUuid>

namespace orvane {

using namespace Qt::StringLiterals;

QString newRuleIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString ruleDateText(const QDateTime &date)
{
    return date.toUTC().toString(Qt::ISODateWithMs);
}

namespace rulejson {

QJsonObject object(const QJsonValue &value)
{
    if (!value.isObject())
        json::detail::failType("an object", value);
    return value.toObject();
}

QDateTime readDate(const QJsonValue &value)
{
    static const QRegularExpression form(u"^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"_s);
    if (!value.isString())
        json::detail::failType("a string", value);
    const QString text = value.toString();
    const QDateTime date = form.match(text).hasMatch() ? QDateTime::fromString(text, Qt::ISODateWithMs) : QDateTime();
    if (!date.isValid())
        json::detail::fail(u"not a date: \"%1\""_s.arg(text));
    return date.toUTC();
}

} // namespace rulejson

void RuleCondition::writeJson(json::Writer &writer) const
{
    writer.beginObject();
    writer.key(u"id");
    writer.string(id);
    writer.key(u"field");
    writer.string(toString(field));
    writer.key(u"comparison");
    writer.string(toString(comparison));
    writer.key(u"value");
    writer.string(value);
    writer.endObject();
}

RuleCondition RuleCondition::fromJson(const QJsonValue &value)
{
    const QJsonObject object = rulejson::object(value);
    RuleCondition condition;
    if (std::optional<QString> id = rulejson::optional<QString>(object, "id"))
        condition.id = *id;
    condition.field = rulejson::required<ConditionField>(object, "field");
    condition.comparison = rulejson::required<ConditionComparison>(object, "comparison");
    condition.value = rulejson::required<QString>(object, "value");
    return condition;
}

void RuleAction::writeJson(json::Writer &writer) const
{
    writer.beginObject();
    writer.key(u"id");
    writer.string(id);
    writer.key(u"type");
    writer.string(toString(type));
    if (value) {
        writer.key(u"value");
        writer.string(*value);
    }
    writer.endObject();
}

RuleAction RuleAction::fromJson(const QJsonValue &value)
{
    const QJsonObject object = rulejson::object(value);
    RuleAction action;
    if (std::optional<QString> id = rulejson::optional<QString>(object, "id"))
        action.id = *id;
    action.type = rulejson::required<ActionType>(object, "type");
    action.value = rulejson::optional<QString>(object, "value");
    return action;
}

void AutomationRule::writeJson(json::Writer &writer) const
{
    writer.beginObject();
    writer.key(u"id");
    writer.string(id);
    writer.key(u"name");
    writer.string(name);
    writer.key(u"isEnabled");
    writer.boolean(isEnabled);
    writer.key(u"conditions");
    writer.beginArray();
    for (const RuleCondition &condition : conditions)
        condition.writeJson(writer);
    writer.endArray();
    writer.key(u"conditionLogic");
    writer.string(toString(conditionLogic));
    writer.key(u"actions");
    writer.beginArray();
    for (const RuleAction &action : actions)
        action.writeJson(writer);
    writer.endArray();
    writer.key(u"priority");
    writer.integer(priority);
    writer.key(u"stopProcessing");
    writer.boolean(stopProcessing);
    writer.key(u"createdAt");
    writer.string(ruleDateText(createdAt));
    writer.key(u"updatedAt");
    writer.string(ruleDateText(updatedAt));
    writer.endObject();
}

QByteArray AutomationRule::toJson() const
{
    json::Writer writer;
    writeJson(writer);
    return writer.result();
}

AutomationRule AutomationRule::fromJson(const QJsonValue &value)
{
    const QJsonObject object = rulejson::object(value);
    AutomationRule rule;
    rule.id = rulejson::required<QString>(object, "id");
    rule.name = rulejson::required<QString>(object, "name");
    rule.isEnabled = rulejson::required<bool>(object, "isEnabled");
    rule.conditions = rulejson::requiredList<RuleCondition>(object, "conditions", &RuleCondition::fromJson);
    rule.conditionLogic = rulejson::required<ConditionLogic>(object, "conditionLogic");
    rule.actions = rulejson::requiredList<RuleAction>(object, "actions", &RuleAction::fromJson);
    rule.priority = rulejson::required<qint64>(object, "priority");
    rule.stopProcessing = rulejson::required<bool>(object, "stopProcessing");
    rule.createdAt = rulejson::required<QDateTime>(object, "createdAt");
    rule.updatedAt = rulejson::required<QDateTime>(object, "updatedAt");
    return rule;
}

QByteArray AutomationRule::encodeList(const QList<AutomationRule> &rules)
{
    json::Writer writer;
    writer.beginArray();
    for (const AutomationRule &rule : rules)
        rule.writeJson(writer);
    writer.endArray();
    return writer.result();
}

QList<AutomationRule> AutomationRule::decodeList(const QJsonValue &value)
{
    if (!value.isArray())
        json::detail::failType("an array", value);
    const QJsonArray array = value.toArray();
    QList<AutomationRule> rules;
    for (qsizetype i = 0; i < array.size(); ++i) {
        try {
            rules.append(fromJson(array.at(i)));
        } catch (const JsonDecodingError &error) {
            throw error.atIndex(i);
        }
    }
    return rules;
}

} // namespace orvane
