#pragma once

#include "OrvaneData/Records/RecordColumns.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

// One condition of a stored rule. The words in `field` and `operation` belong
// to the rules engine's vocabulary; the record stores them unchecked.
struct StoredRuleCondition {
    QString field;
    QString operation;
    QString value;

    QJsonObject toJson() const;
    // All three keys are required strings; extra keys are ignored. Throws
    // RecordDecodingError.
    static StoredRuleCondition fromJson(const QJsonObject &object);
};

// One action of a stored rule; `value` is absent for an action that takes
// none, and then no "value" key is written.
struct StoredRuleAction {
    QString type;
    std::optional<QString> value;

    QJsonObject toJson() const;
    // "type" is a required string; a missing or null "value" reads as absent.
    static StoredRuleAction fromJson(const QJsonObject &object);
};

// A stored mail rule. The condition and action lists are kept as the JSON
// text of their arrays, exactly as stored; build the texts with
// Rule::encode(...) and read them with decodedConditions()/decodedActions():
//
//     Rule rule{.name = "Receipts", .conditions = Rule::encode(conditions),
//               .actions = Rule::encode(actions)};
//
// One row of "rules"; a decoded row keeps its texts as they stand, so a
// malformed list shows only when it is decoded.
struct Rule {
    QString id = newRecordID();
    QString name;
    bool isEnabled = true;
    qint64 priority = 0;
    QString conditions = QStringLiteral("[]");
    QString actions = QStringLiteral("[]");
    std::optional<QString> naturalLanguageDescription;
    QDateTime createdAt = RecordClock::now();
    QDateTime updatedAt = RecordClock::now();

    enum class Columns { id, name, isEnabled, priority, conditions, actions, naturalLanguageDescription, createdAt, updatedAt };

    static const RecordTable<Rule> &table();
    static QString tableName() { return table().name; }

    // Compact JSON with every object's keys in ascending order. Encoding
    // cannot fail: a text that UTF-8 cannot carry has the offending
    // characters replaced, so no condition is ever dropped (an empty list
    // would make the rule match everything).
    static QString encode(const QList<StoredRuleCondition> &conditions);
    static QString encode(const QList<StoredRuleAction> &actions);

    // The lists held in the texts. Any fault (not JSON, not an array, an
    // element lacking a required key or of the wrong type) throws
    // RecordDecodingError and gives no partial list.
    QList<StoredRuleCondition> decodedConditions() const;
    QList<StoredRuleAction> decodedActions() const;

    Rule updatingTimestamp() const;
};

} // namespace orvane
