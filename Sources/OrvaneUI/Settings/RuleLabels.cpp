/*
 * Turns the parts of a rule, and whole rules, into the words the settings show, and sets which
 * kinds the pickers offer and how an action's value is edited. It keeps no state beyond constant
 * lists built on first use. The label switches also cover kinds that the choice lists leave out,
 * so a rule holding one can still be described. The sentence builders draw on the same labels as
 * the pickers, so a wording changed once changes in both.
 */
#include "OrvaneUI/Settings/RuleLabels.h"

namespace orvane::rulelabels {

using namespace Qt::StringLiterals;

// conditionSentence lower-cases these labels, so a wording has to read well both ways: "Sender
// Domain" becomes "sender domain" there.
QString fieldLabel(Field field)
{
    switch (field) {
    case Field::from: return u"From"_s;
    case Field::to: return u"To"_s;
    case Field::cc: return u"CC"_s;
    case Field::subject: return u"Subject"_s;
    case Field::body: return u"Body"_s;
    case Field::hasAttachment: return u"Has Attachment"_s;
    case Field::attachmentName: return u"Attachment Name"_s;
    case Field::size: return u"Size (bytes)"_s;
    case Field::date: return u"Date"_s;
    case Field::isRead: return u"Is Read"_s;
    case Field::isStarred: return u"Is Starred"_s;
    case Field::folder: return u"Folder"_s;
    case Field::label: return u"Label"_s;
    case Field::senderDomain: return u"Sender Domain"_s;
    case Field::recipientCount: return u"Recipient Count"_s;
    }
    // Reached only by a value outside the enumerators handled above; the caller then gets an empty
    // label.
    return {};
}

QString comparisonLabel(Comparison comparison)
{
    switch (comparison) {
    case Comparison::contains: return u"contains"_s;
    case Comparison::notContains: return u"does not contain"_s;
    case Comparison::equals: return u"equals"_s;
    case Comparison::notEquals: return u"does not equal"_s;
    case Comparison::startsWith: return u"starts with"_s;
    case Comparison::endsWith: return u"ends with"_s;
    case Comparison::matches: return u"matches regex"_s;
    case Comparison::greaterThan: return u"greater than"_s;
    case Comparison::lessThan: return u"less than"_s;
    case Comparison::exists: return u"exists"_s;
    case Comparison::notExists: return u"does not exist"_s;
    }
    return {};
}

QString actionTypeLabel(ActionType type)
{
    switch (type) {
    case ActionType::moveToFolder: return u"Move to Folder"_s;
    case ActionType::copyToFolder: return u"Copy to Folder"_s;
    case ActionType::addLabel: return u"Add Label"_s;
    case ActionType::removeLabel: return u"Remove Label"_s;
    case ActionType::archive: return u"Archive"_s;
    case ActionType::markRead: return u"Mark as Read"_s;
    case ActionType::markUnread: return u"Mark as Unread"_s;
    case ActionType::star: return u"Star"_s;
    case ActionType::unstar: return u"Remove Star"_s;
    case ActionType::markJunk: return u"Mark as Junk"_s;
    case ActionType::deleteMessage: return u"Delete"_s;
    case ActionType::forward: return u"Forward to"_s;
    case ActionType::redirectTo: return u"Redirect to"_s;
    case ActionType::notify: return u"Notify"_s;
    case ActionType::setBundle: return u"Set Bundle"_s;
    case ActionType::setPriority: return u"Set Priority"_s;
    case ActionType::autoReply: return u"Auto Reply"_s;
    case ActionType::setColorLabel: return u"Set Color Label"_s;
    case ActionType::saveAttachments: return u"Save Attachments to\u2026"_s;
    }
    return {};
}

// A value other than all reads as the OR wording.
QString logicLabel(ConditionLogic logic)
{
    return logic == ConditionLogic::all ? u"All conditions (AND)"_s : u"Any condition (OR)"_s;
}

// A picker row is an index into this list, so row 3 is subject. RulesTabModel turns the row into a
// Field through this same list and keeps the Field in the rule, so reordering the entries moves
// rows without altering rules.
const QList<Field> &fieldChoices()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid between calls.
    static const QList<Field> choices{Field::from,          Field::to,     Field::cc,
                                      Field::subject,       Field::body,   Field::senderDomain,
                                      Field::hasAttachment, Field::attachmentName, Field::size,
                                      Field::isRead,        Field::isStarred, Field::folder,
                                      Field::label};
    return choices;
}

const QList<Comparison> &comparisonChoices()
{
    static const QList<Comparison> choices{Comparison::contains,  Comparison::notContains, Comparison::equals,
                                           Comparison::notEquals, Comparison::startsWith,  Comparison::endsWith,
                                           Comparison::matches,   Comparison::exists,      Comparison::notExists};
    return choices;
}

// The labels shown and the type set from a row both come from this order: row 0 is markRead, row 6
// moveToFolder.
const QList<ActionType> &actionTypeChoices()
{
    static const QList<ActionType> choices{
        ActionType::markRead,     ActionType::markUnread,  ActionType::star,       ActionType::unstar,
        ActionType::archive,      ActionType::deleteMessage, ActionType::moveToFolder, ActionType::addLabel,
        ActionType::removeLabel,  ActionType::markJunk,    ActionType::forward,    ActionType::notify,
        ActionType::setBundle,    ActionType::setPriority, ActionType::autoReply,  ActionType::saveAttachments};
    return choices;
}

// Derives the control from the placeholder: forward has "Email address" and gets a text field,
// archive has none and gets no control. saveAttachments has no placeholder either, so it must be
// tested first or its folder chooser would disappear.
ValueControl valueControl(ActionType type)
{
    if (type == ActionType::saveAttachments)
        return ValueControl::folder;
    return valuePlaceholder(type).isEmpty() ? ValueControl::none : ValueControl::text;
}

// An empty result does more than leave a field without a hint: through valueControl it removes the
// field. A new type whose value is typed needs a case here, and the default label keeps the
// compiler from pointing that out.
QString valuePlaceholder(ActionType type)
{
    switch (type) {
    case ActionType::moveToFolder:
    case ActionType::copyToFolder: return u"Folder name"_s;
    case ActionType::addLabel:
    case ActionType::removeLabel: return u"Label name"_s;
    case ActionType::forward:
    case ActionType::redirectTo: return u"Email address"_s;
    case ActionType::setBundle: return u"Bundle ID"_s;
    case ActionType::setPriority: return u"1-5"_s;
    case ActionType::autoReply: return u"Reply text"_s;
    case ActionType::setColorLabel: return u"red, orange, yellow, green, blue, purple, gray"_s;
    default: return {};
    }
}

// The plural is made by adding an "s", which suits the two words passed in. One condition and no
// actions give "1 condition, 0 actions".
QString ruleSummary(const AutomationRule &rule)
{
    const auto counted = [](qsizetype count, const QString &one) {
        return count == 1 ? u"1 "_s + one : QString::number(count) + u' ' + one + u's';
    };
    return counted(rule.conditions.size(), u"condition"_s) + u", "_s + counted(rule.actions.size(), u"action"_s);
}

// The value is quoted as it stands, and an empty one still gets its quotes.
QString conditionSentence(const RuleCondition &condition)
{
    return u"When "_s + fieldLabel(condition.field).toLower() + u' ' + comparisonLabel(condition.comparison) + u" \""_s
           + condition.value + u'"';
}

// Only an absent value leaves the label alone; a value that is present but empty would show as a
// pair of quotes.
QString actionSentence(const RuleAction &action)
{
    const QString label = actionTypeLabel(action.type);
    return action.value ? label + u": \""_s + *action.value + u'"' : label;
}

} // namespace orvane::rulelabels
