#pragma once

#include "OrvaneDomain/Rules/AutomationRule.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace orvane::rulelabels {

using Field = RuleCondition::ConditionField;
using Comparison = RuleCondition::ConditionComparison;
using ActionType = RuleAction::ActionType;

QString fieldLabel(Field field);
QString comparisonLabel(Comparison comparison);
QString actionTypeLabel(ActionType type);
QString logicLabel(ConditionLogic logic);

// What the editor's pickers offer, in their order. date and recipientCount,
// greaterThan and lessThan, and copyToFolder, redirectTo and setColorLabel
// are labelled but never offered: a rule that holds one keeps it.
const QList<Field> &fieldChoices();
const QList<Comparison> &comparisonChoices();
const QList<ActionType> &actionTypeChoices();

// How an action's value is edited: a text field, the folder chooser, or not
// at all (the value, if any, is kept).
enum class ValueControl { none, text, folder };
ValueControl valueControl(ActionType type);
// The text field's placeholder; empty for the other controls.
QString valuePlaceholder(ActionType type);

// "1 condition, 2 actions".
QString ruleSummary(const AutomationRule &rule);
// The confirmation's lines: When from contains "x"; Move to Folder: "y".
QString conditionSentence(const RuleCondition &condition);
QString actionSentence(const RuleAction &action);

} // namespace orvane::rulelabels
