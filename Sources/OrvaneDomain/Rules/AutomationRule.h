#pragma once

#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

namespace json {
class Writer;
}

// A new identifier: a random UUID, 36 characters, upper-case digits.
QString newRuleIdentifier();

// The JSON form of the rule values' dates: ISO 8601 in UTC with
// milliseconds ("2024-03-01T08:30:00.250Z"); decoding takes that form only.
QString ruleDateText(const QDateTime &date);

// How a rule's conditions combine.
enum class ConditionLogic { all, any };

// One test of a rule: what part of the message, how, against what.
// Built with designated initialisers; `id` is new for every value made.
struct RuleCondition {
    enum class ConditionField {
        from, to, cc, subject, body, hasAttachment, attachmentName, size, date, isRead, isStarred, folder, label,
        senderDomain, recipientCount
    };
    enum class ConditionComparison {
        contains, notContains, equals, notEquals, startsWith, endsWith, matches, greaterThan, lessThan, exists,
        notExists
    };

    QString id = newRuleIdentifier();
    ConditionField field{};
    ConditionComparison comparison{};
    QString value;

    void writeJson(json::Writer &writer) const;
    // A missing "id" gets a new one; throws JsonDecodingError.
    static RuleCondition fromJson(const QJsonValue &value);
};

// One action of a rule; what `value` holds depends on the type (for
// saveAttachments: the Base64 text of the destination folder's bookmark).
struct RuleAction {
    // deleteMessage is "delete" in every stored and logged form.
    enum class ActionType {
        moveToFolder, copyToFolder, addLabel, removeLabel, archive, markRead, markUnread, star, unstar, markJunk,
        deleteMessage, forward, redirectTo, notify, setBundle, setPriority, autoReply, setColorLabel, saveAttachments
    };

    QString id = newRuleIdentifier();
    ActionType type{};
    std::optional<QString> value;

    void writeJson(json::Writer &writer) const;
    static RuleAction fromJson(const QJsonValue &value);
};

// A user's automation rule. Rules are told apart by `id`; they have no
// equality. The defaults are worked out afresh for every value made.
struct AutomationRule {
    QString id = newRuleIdentifier();
    QString name;
    bool isEnabled = true;
    QList<RuleCondition> conditions;
    ConditionLogic conditionLogic = ConditionLogic::all;
    QList<RuleAction> actions;
    // Rules run in ascending priority.
    qint64 priority = 100;
    // When this rule matches, no later rule is looked at for that message.
    bool stopProcessing = false;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    QDateTime updatedAt = QDateTime::currentDateTimeUtc();

    void writeJson(json::Writer &writer) const;
    QByteArray toJson() const;
    // Every one of the ten members is required; one bad condition or action
    // fails the whole rule. Throws JsonDecodingError.
    static AutomationRule fromJson(const QJsonValue &value);

    static QByteArray encodeList(const QList<AutomationRule> &rules);
    static QList<AutomationRule> decodeList(const QJsonValue &value);
};

// What the rules found for one message: the enabled rules that matched, in
// evaluation order, and their actions joined in that order.
struct RuleMatchResult {
    MessageEnvelope message;
    QList<AutomationRule> matchedRules;
    QList<RuleAction> actions;
};

template<>
struct EnumText<ConditionLogic> {
    static constexpr std::pair<ConditionLogic, std::string_view> cases[] = {{ConditionLogic::all, "all"},
                                                                            {ConditionLogic::any, "any"}};
};

template<>
struct EnumText<RuleCondition::ConditionField> {
    using F = RuleCondition::ConditionField;
    static constexpr std::pair<F, std::string_view> cases[] = {
        {F::from, "from"},
        {F::to, "to"},
        {F::cc, "cc"},
        {F::subject, "subject"},
        {F::body, "body"},
        {F::hasAttachment, "hasAttachment"},
        {F::attachmentName, "attachmentName"},
        {F::size, "size"},
        {F::date, "date"},
        {F::isRead, "isRead"},
        {F::isStarred, "isStarred"},
        {F::folder, "folder"},
        {F::label, "label"},
        {F::senderDomain, "senderDomain"},
        {F::recipientCount, "recipientCount"},
    };
};

template<>
struct EnumText<RuleCondition::ConditionComparison> {
    using C = RuleCondition::ConditionComparison;
    static constexpr std::pair<C, std::string_view> cases[] = {
        {C::contains, "contains"},       {C::notContains, "notContains"}, {C::equals, "equals"},
        {C::notEquals, "notEquals"},     {C::startsWith, "startsWith"},   {C::endsWith, "endsWith"},
        {C::matches, "matches"},         {C::greaterThan, "greaterThan"}, {C::lessThan, "lessThan"},
        {C::exists, "exists"},           {C::notExists, "notExists"},
    };
};

template<>
struct EnumText<RuleAction::ActionType> {
    using T = RuleAction::ActionType;
    static constexpr std::pair<T, std::string_view> cases[] = {
        {T::moveToFolder, "moveToFolder"},
        {T::copyToFolder, "copyToFolder"},
        {T::addLabel, "addLabel"},
        {T::removeLabel, "removeLabel"},
        {T::archive, "archive"},
        {T::markRead, "markRead"},
        {T::markUnread, "markUnread"},
        {T::star, "star"},
        {T::unstar, "unstar"},
        {T::markJunk, "markJunk"},
        {T::deleteMessage, "delete"},
        {T::forward, "forward"},
        {T::redirectTo, "redirectTo"},
        {T::notify, "notify"},
        {T::setBundle, "setBundle"},
        {T::setPriority, "setPriority"},
        {T::autoReply, "autoReply"},
        {T::setColorLabel, "setColorLabel"},
        {T::saveAttachments, "saveAttachments"},
    };
};

} // namespace orvane
