/*
 * Maps rules to their table and turns condition and action lists into JSON text and back. Encoding
 * writes the text by hand through StoredForms. Decoding parses the whole text, requires an array,
 * requires an object for each element, and only then reads the keys. A check that fails throws
 * RecordDecodingError naming "rules" and the list's column. The texts are parsed again on each
 * decode call, as no result is kept.
 */
#include "OrvaneData/Records/Rule.h"

#include "OrvaneCore/Foundation/JsonMember.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace orvane {

namespace {

// The key says which member to read, while column only labels the error, so a fault is reported
// against the list it came from.
QString requiredText(const QJsonObject &object, const QString &key, const QString &column)
{
    const jsonmember::Member<QString> member = jsonmember::read<QString>(object, key);
    if (!member.isPresent())
        throw RecordDecodingError(QStringLiteral("rules"), column, QStringLiteral("\"%1\" is not a string").arg(key));
    return member.value;
}

QJsonArray parseArray(const QString &text, const QString &column)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // An empty text fails here, since it is not a JSON document; "[]" passes and gives an empty
    // array.
    if (error.error != QJsonParseError::NoError)
        throw RecordDecodingError(QStringLiteral("rules"), column, error.errorString());
    // Without this check a text such as "{}" would parse, and array() would return an empty array
    // that looks like a rule with no entries.
    if (!document.isArray())
        throw RecordDecodingError(QStringLiteral("rules"), column, QStringLiteral("not a JSON array"));
    return document.array();
}

QJsonObject elementObject(const QJsonValue &element, const QString &column)
{
    // toObject() gives an empty object for anything else, so an element such as 5 would otherwise
    // be reported as a missing key.
    if (!element.isObject())
        throw RecordDecodingError(QStringLiteral("rules"), column, QStringLiteral("an element is not an object"));
    return element.toObject();
}

} // namespace

QJsonObject StoredRuleCondition::toJson() const
{
    return {{QStringLiteral("field"), field}, {QStringLiteral("operation"), operation}, {QStringLiteral("value"), value}};
}

StoredRuleCondition StoredRuleCondition::fromJson(const QJsonObject &object)
{
    const QString column = QStringLiteral("conditions");
    // Braced initialisers run left to right, so with several keys missing the error names the
    // first of field, operation and value.
    return {requiredText(object, QStringLiteral("field"), column),
            requiredText(object, QStringLiteral("operation"), column),
            requiredText(object, QStringLiteral("value"), column)};
}

QJsonObject StoredRuleAction::toJson() const
{
    QJsonObject object{{QStringLiteral("type"), type}};
    // Only an absent value drops the key; an empty string that is present is still written as "".
    if (value)
        object.insert(QStringLiteral("value"), *value);
    return object;
}

StoredRuleAction StoredRuleAction::fromJson(const QJsonObject &object)
{
    const QString column = QStringLiteral("actions");
    StoredRuleAction action{requiredText(object, QStringLiteral("type"), column), std::nullopt};
    // A missing key reads as undefined, which leaves the value absent just as null does. A string
    // is kept even when empty, and a number such as 7 throws.
    const QJsonValue value = object.value(QStringLiteral("value"));
    if (value.isString())
        action.value = value.toString();
    else if (!value.isNull() && !value.isUndefined())
        throw RecordDecodingError(QStringLiteral("rules"), column, QStringLiteral("\"value\" is not a string"));
    return action;
}

const RecordTable<Rule> &Rule::table()
{
    static const RecordTable<Rule> instance{
        QStringLiteral("rules"),
        {
            column<&Rule::id>("id"),
            column<&Rule::name>("name"),
            column<&Rule::isEnabled>("isEnabled"),
            column<&Rule::priority>("priority"),
            column<&Rule::conditions>("conditions"),
            column<&Rule::actions>("actions"),
            column<&Rule::naturalLanguageDescription>("naturalLanguageDescription"),
            column<&Rule::createdAt>("createdAt"),
            column<&Rule::updatedAt>("updatedAt"),
        },
    };
    return instance;
}

// The objects are written by hand, keys in ascending order (field, operation,
// value; type, value), with the same string escaping as every stored list.
QString Rule::encode(const QList<StoredRuleCondition> &conditions)
{
    // One condition with field "subject", operation "contains" and value "a/b" becomes
    // [{"field":"subject","operation":"contains","value":"a\/b"}]. The loop does not run for an
    // empty list, which leaves "[]".
    QString out = QStringLiteral("[");
    for (qsizetype i = 0; i < conditions.size(); ++i) {
        const StoredRuleCondition &c = conditions[i];
        if (i > 0)
            out += QLatin1Char(',');
        out += QLatin1String("{\"field\":");
        StoredForms::appendJSONString(out, c.field);
        out += QLatin1String(",\"operation\":");
        StoredForms::appendJSONString(out, c.operation);
        out += QLatin1String(",\"value\":");
        StoredForms::appendJSONString(out, c.value);
        out += QLatin1Char('}');
    }
    out += QLatin1Char(']');
    return out;
}

QString Rule::encode(const QList<StoredRuleAction> &actions)
{
    QString out = QStringLiteral("[");
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const StoredRuleAction &a = actions[i];
        if (i > 0)
            out += QLatin1Char(',');
        out += QLatin1String("{\"type\":");
        StoredForms::appendJSONString(out, a.type);
        // An action of type "archive" without a value becomes {"type":"archive"}, the form that
        // StoredRuleAction::fromJson reads back as absent.
        if (a.value) {
            out += QLatin1String(",\"value\":");
            StoredForms::appendJSONString(out, *a.value);
        }
        out += QLatin1Char('}');
    }
    out += QLatin1Char(']');
    return out;
}

QList<StoredRuleCondition> Rule::decodedConditions() const
{
    const QString column = QStringLiteral("conditions");
    QList<StoredRuleCondition> result;
    // An exception from any element leaves the function before the return, and the entries
    // gathered so far are discarded with result.
    for (const QJsonValue &element : parseArray(conditions, column))
        result.append(StoredRuleCondition::fromJson(elementObject(element, column)));
    return result;
}

QList<StoredRuleAction> Rule::decodedActions() const
{
    const QString column = QStringLiteral("actions");
    QList<StoredRuleAction> result;
    for (const QJsonValue &element : parseArray(actions, column))
        result.append(StoredRuleAction::fromJson(elementObject(element, column)));
    return result;
}

Rule Rule::updatingTimestamp() const
{
    // Only the copy gets the new time; this record and its row stay as they are until the caller
    // stores the copy.
    Rule copy = *this;
    copy.updatedAt = RecordClock::now();
    return copy;
}

} // namespace orvane
