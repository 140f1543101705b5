/*
 * Edits automation rules in a working copy and passes them to the engine only at certain points.
 * Loading fills the copy from the engine, and the setters change just the copy and announce it;
 * saving a rule sends that one rule on. Deletion reaches the engine at once for a rule it holds,
 * and a move sends it new priorities but not pending edits. A set of ids marks the rules that were
 * never saved, which decides whether the engine is asked to add, update or remove. Rules are
 * addressed by id and their conditions and actions by position, so stale ids and positions are
 * checked and ignored.
 */
#include "OrvaneUI/Settings/RulesTabModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Files/FolderBookmark.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneUI/Settings/RuleLabels.h"
#include "OrvaneUI/Support/ViewServices.h"
#include "Platform/Files/LinuxFolderBookmarks.h"

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;
using namespace rulelabels;

namespace {

ORVANE_LOG_CATEGORY(lcRulesTab, "RulesSettingsTab")

template<typename T>
QStringList labelsOf(const QList<T> &choices, QString (*label)(T))
{
    // One label for each choice in the same order, so a row picked in the view is also the index
    // into the choice list.
    QStringList labels;
    for (const T choice : choices)
        labels.append(label(choice));
    return labels;
}

// The strings are what action() hands the view under "control", so a change here has to be matched
// by whoever compares them.
QString controlName(ValueControl control)
{
    switch (control) {
    case ValueControl::text: return u"text"_s;
    case ValueControl::folder: return u"folder"_s;
    case ValueControl::none: break;
    }
    return u"none"_s;
}

} // namespace

RulesTabModel::RulesTabModel(QObject *parent)
    : QObject(parent), m_bookmarks(std::make_shared<platform::LinuxFolderBookmarks>())
{
}

RulesTabModel::~RulesTabModel() = default;

void RulesTabModel::classBegin()
{
    // The view loads the copy once it is complete.
    m_engine = ViewServices::of(this).automationEngine;
}

// Unlike classBegin, this loads at once, so a new engine replaces the working copy along with any
// unsaved edits.
void RulesTabModel::setEngine(std::shared_ptr<AutomationEngine> engine)
{
    m_engine = std::move(engine);
    load();
}

QVariantList RulesTabModel::rules() const
{
    QVariantList rows;
    for (const AutomationRule &rule : m_rules) {
        rows.append(QVariantMap{{u"id"_s, rule.id},
                                {u"name"_s, rule.name},
                                {u"isEnabled"_s, rule.isEnabled},
                                {u"stopProcessing"_s, rule.stopProcessing},
                                {u"priority"_s, rule.priority},
                                {u"summary"_s, ruleSummary(rule)}});
    }
    return rows;
}

// The selection is kept as an id and its row is worked out on each call, so it follows the rule
// through moves. No selection and an id no longer in the list both give -1.
int RulesTabModel::selectedIndex() const
{
    if (!m_selectedRuleID)
        return -1;
    const auto found = std::find_if(m_rules.cbegin(), m_rules.cend(),
                                    [&](const AutomationRule &rule) { return rule.id == *m_selectedRuleID; });
    return found == m_rules.cend() ? -1 : int(found - m_rules.cbegin());
}

void RulesTabModel::setShowDeleteConfirmation(bool shown)
{
    if (m_showDeleteConfirmation == shown)
        return;
    m_showDeleteConfirmation = shown;
    Q_EMIT deleteConfirmationChanged();
}

QStringList RulesTabModel::fieldChoiceLabels()
{
    return labelsOf(fieldChoices(), &fieldLabel);
}

QStringList RulesTabModel::comparisonChoiceLabels()
{
    return labelsOf(comparisonChoices(), &comparisonLabel);
}

// The order is a contract with ruleSettings and setRuleLogic, where 0 stands for all and 1 for
// any.
QStringList RulesTabModel::logicLabels()
{
    return {logicLabel(ConditionLogic::all), logicLabel(ConditionLogic::any)};
}

QStringList RulesTabModel::actionChoiceLabels()
{
    return labelsOf(actionTypeChoices(), &actionTypeLabel);
}

// --- The list

void RulesTabModel::load()
{
    // Throws away pending edits and rules never saved, so the set of unsaved ids is emptied with
    // them. Without an engine the list becomes empty.
    m_rules = m_engine ? m_engine->allRules() : QList<AutomationRule>();
    m_unsavedRuleIDs.clear();
    copyChanged();
    // Sent although the selected id is unchanged, because its row may have moved or gone with the
    // new list.
    Q_EMIT selectionChanged();
}

void RulesTabModel::selectRule(const QString &ruleID)
{
    // The view has no null string to send, so an empty id stands for no selection. The id is not
    // checked against the list; selectedIndex copes with an unknown one.
    setSelectedRuleID(ruleID.isEmpty() ? std::nullopt : std::optional<QString>(ruleID));
}

void RulesTabModel::addNewRule()
{
    // The same rule as a message gives, its sender left to type.
    addRuleFromSender({});
}

// Blank input names the rule "New Rule" and leaves the condition's value empty; otherwise the
// trimmed address is used in both places. The priority goes 10 past the last rule's: a last rule
// at 30 gives 40, and an empty list gives 10.
void RulesTabModel::addRuleFromSender(const QString &senderEmail)
{
    const QString sender = senderEmail.trimmed();
    AutomationRule rule;
    rule.name = sender.isEmpty() ? u"New Rule"_s : u"From "_s + sender;
    rule.conditions = {RuleCondition{.field = Field::from, .comparison = Comparison::contains, .value = sender}};
    rule.actions = {RuleAction{.type = ActionType::markRead}};
    // After the last rule, which after a drag need not hold the largest.
    rule.priority = m_rules.isEmpty() ? 10 : m_rules.constLast().priority + 10;
    // The engine takes it at Save: a rule that matches every sender must not
    // act on the mail arriving while its conditions are typed.
    m_unsavedRuleIDs.insert(rule.id);
    // The rule joins the list and is announced before it is selected, so a view that reacts to the
    // selection finds its row.
    m_rules.append(rule);
    copyChanged();
    setSelectedRuleID(rule.id);
}

void RulesTabModel::requestDelete()
{
    if (m_selectedRuleID)
        setShowDeleteConfirmation(true);
}

void RulesTabModel::deleteSelectedRule()
{
    setShowDeleteConfirmation(false);
    if (!m_selectedRuleID)
        return;
    // Copied out, since the next line clears the member it comes from. Clearing the selection
    // before the removal means that no listener sees a selected rule that is already gone.
    const QString id = *m_selectedRuleID;
    setSelectedRuleID(std::nullopt);
    m_rules.removeIf([&](const AutomationRule &rule) { return rule.id == id; });
    copyChanged();
    // remove() returns true when the id was in the set, which means the rule was never saved and
    // the engine has nothing to remove.
    if (m_engine && !m_unsavedRuleIDs.remove(id))
        m_engine->removeRule(id);
}

// The first save of a new rule takes its id out of the unsaved set and adds it to the engine;
// later saves find no such id and update instead. An unknown id is ignored.
void RulesTabModel::saveRule(const QString &ruleID)
{
    AutomationRule *rule = ruleWithID(ruleID);
    if (!rule)
        return;
    rule->updatedAt = QDateTime::currentDateTimeUtc();
    // Taken after the time stamp so that the engine receives it, and as a copy so that the calls
    // below do not depend on a pointer into m_rules.
    const AutomationRule copy = *rule;
    if (m_engine) {
        if (m_unsavedRuleIDs.remove(copy.id))
            m_engine->addRule(copy);
        else
            m_engine->updateRule(copy);
    }
    qCInfo(lcRulesTab, "Rule saved: %s", qUtf8Printable(privateValue(copy.name)));
}

void RulesTabModel::moveRule(int from, int to)
{
    if (from < 0 || from >= m_rules.size() || to < 0 || to >= m_rules.size() || from == to)
        return;
    // Here "to" is the row where the rule ends up, while moveRules wants the gap to insert at,
    // counted before anything is taken out. Moving row 1 to row 3 passes 4, and taking out row 1
    // brings that back to 3; moving row 3 to row 1 passes 1 unchanged.
    moveRules({from}, to > from ? to + 1 : to);
}

// Moves the rules at the given rows, in their list order, to a gap counted in the list as it
// stands. With A B C D E, offsets {0, 2} and gap 4, C and A are taken out, both from before the
// gap, so they go in at 4 - 2 = 2 and give B D A C E.
void RulesTabModel::moveRules(QList<int> offsets, int toOffset)
{
    std::sort(offsets.begin(), offsets.end());
    // std::unique drops only neighbouring repeats, hence the sort before it. A repeated row left
    // in would take out a second rule that had slid into its place.
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    offsets.removeIf([&](int offset) { return offset < 0 || offset >= m_rules.size(); });
    // The size itself is allowed and means after the last rule.
    toOffset = std::clamp(toOffset, 0, int(m_rules.size()));
    QList<AutomationRule> moved;
    int before = 0;
    // From the back, so that taking a rule out does not shift the rows still to be taken;
    // prepending restores their order.
    for (auto it = offsets.crbegin(); it != offsets.crend(); ++it) {
        moved.prepend(m_rules.takeAt(*it));
        if (*it < toOffset)
            ++before;
    }
    const int at = toOffset - before;
    for (qsizetype i = 0; i < moved.size(); ++i)
        m_rules.insert(at + i, moved.at(i));
    renumberPriorities();
}

void RulesTabModel::renumberPriorities()
{
    // Priorities follow position in steps of ten: three rules get 10, 20 and 30.
    for (qsizetype i = 0; i < m_rules.size(); ++i)
        m_rules[i].priority = (i + 1) * 10;
    copyChanged();
    // The selected id is the same, but its row may have changed.
    Q_EMIT selectionChanged();
    // The engine gets the new order of the rules it holds, as they were
    // saved: edits not yet saved, and rules never saved, act only at Save.
    if (!m_engine)
        return;
    QHash<QString, qint64> priorities;
    for (const AutomationRule &rule : std::as_const(m_rules))
        priorities.insert(rule.id, rule.priority);
    QList<AutomationRule> saved = m_engine->allRules();
    // Only the priority is carried over. A rule the engine holds but the working copy lacks keeps
    // the priority it had.
    for (AutomationRule &rule : saved)
        rule.priority = priorities.value(rule.id, rule.priority);
    m_engine->loadRules(saved);
}

// --- The editor

QVariantMap RulesTabModel::ruleSettings(const QString &ruleID) const
{
    const AutomationRule *rule = ruleWithID(ruleID);
    if (!rule)
        return {};
    return {{u"name"_s, rule->name},
            {u"isEnabled"_s, rule->isEnabled},
            {u"stopProcessing"_s, rule->stopProcessing},
            {u"logicIndex"_s, rule->conditionLogic == ConditionLogic::all ? 0 : 1}};
}

void RulesTabModel::setRuleName(const QString &ruleID, const QString &name)
{
    // An unchanged name is not announced, so a text field that sends back the text it was just
    // given causes no further round of updates.
    if (AutomationRule *rule = ruleWithID(ruleID); rule && rule->name != name) {
        rule->name = name;
        copyChanged();
    }
}

void RulesTabModel::setRuleEnabled(const QString &ruleID, bool enabled)
{
    if (AutomationRule *rule = ruleWithID(ruleID)) {
        rule->isEnabled = enabled;
        copyChanged();
    }
}

void RulesTabModel::setRuleStopsProcessing(const QString &ruleID, bool stops)
{
    if (AutomationRule *rule = ruleWithID(ruleID)) {
        rule->stopProcessing = stops;
        copyChanged();
    }
}

void RulesTabModel::setRuleLogic(const QString &ruleID, int logicIndex)
{
    AutomationRule *rule = ruleWithID(ruleID);
    if (!rule || (logicIndex != 0 && logicIndex != 1))
        return;
    rule->conditionLogic = logicIndex == 0 ? ConditionLogic::all : ConditionLogic::any;
    copyChanged();
}

int RulesTabModel::conditionCount(const QString &ruleID) const
{
    const AutomationRule *rule = ruleWithID(ruleID);
    return rule ? int(rule->conditions.size()) : 0;
}

// An index is -1 when the rule holds a kind the pickers do not offer: a condition on date gives
// fieldIndex -1 while its value is still passed on. A bad id or position gives an empty map.
QVariantMap RulesTabModel::condition(const QString &ruleID, int position) const
{
    const AutomationRule *rule = ruleWithID(ruleID);
    if (!rule || position < 0 || position >= rule->conditions.size())
        return {};
    const RuleCondition &condition = rule->conditions.at(position);
    return {{u"fieldIndex"_s, int(fieldChoices().indexOf(condition.field))},
            {u"comparisonIndex"_s, int(comparisonChoices().indexOf(condition.comparison))},
            {u"value"_s, condition.value}};
}

void RulesTabModel::addCondition(const QString &ruleID)
{
    if (AutomationRule *rule = ruleWithID(ruleID)) {
        rule->conditions.append({.field = Field::from, .comparison = Comparison::contains, .value = {}});
        copyChanged();
    }
}

void RulesTabModel::removeCondition(const QString &ruleID, int position)
{
    AutomationRule *rule = ruleWithID(ruleID);
    if (!rule || position < 0 || position >= rule->conditions.size())
        return;
    rule->conditions.removeAt(position);
    copyChanged();
}

void RulesTabModel::setConditionField(const QString &ruleID, int position, int choiceIndex)
{
    RuleCondition *condition = conditionAt(ruleID, position);
    // Refusing -1 also protects a kind that is not offered: a picker showing no row cannot
    // overwrite it.
    if (!condition || choiceIndex < 0 || choiceIndex >= fieldChoices().size())
        return;
    condition->field = fieldChoices().at(choiceIndex);
    copyChanged();
}

void RulesTabModel::setConditionComparison(const QString &ruleID, int position, int choiceIndex)
{
    RuleCondition *condition = conditionAt(ruleID, position);
    if (!condition || choiceIndex < 0 || choiceIndex >= comparisonChoices().size())
        return;
    condition->comparison = comparisonChoices().at(choiceIndex);
    copyChanged();
}

void RulesTabModel::setConditionValue(const QString &ruleID, int position, const QString &value)
{
    if (RuleCondition *condition = conditionAt(ruleID, position); condition && condition->value != value) {
        condition->value = value;
        copyChanged();
    }
}

int RulesTabModel::actionCount(const QString &ruleID) const
{
    const AutomationRule *rule = ruleWithID(ruleID);
    return rule ? int(rule->actions.size()) : 0;
}

// The label comes from the type itself and not from the picker row, so copyToFolder has typeIndex
// -1 but still reads "Copy to Folder". The folder text is worked out only for the folder control,
// as other kinds hold plain text in the same value.
QVariantMap RulesTabModel::action(const QString &ruleID, int position) const
{
    const AutomationRule *rule = ruleWithID(ruleID);
    if (!rule || position < 0 || position >= rule->actions.size())
        return {};
    const RuleAction &action = rule->actions.at(position);
    const ValueControl control = valueControl(action.type);
    return {{u"id"_s, action.id},
            {u"typeIndex"_s, int(actionTypeChoices().indexOf(action.type))},
            {u"label"_s, actionTypeLabel(action.type)},
            {u"control"_s, controlName(control)},
            {u"placeholder"_s, valuePlaceholder(action.type)},
            {u"value"_s, action.value.value_or(QString())},
            {u"folderText"_s, control == ValueControl::folder ? folderText(action.value) : QString()}};
}

void RulesTabModel::addAction(const QString &ruleID)
{
    if (AutomationRule *rule = ruleWithID(ruleID)) {
        rule->actions.append({.type = ActionType::markRead});
        copyChanged();
    }
}

void RulesTabModel::removeAction(const QString &ruleID, int position)
{
    AutomationRule *rule = ruleWithID(ruleID);
    if (!rule || position < 0 || position >= rule->actions.size())
        return;
    rule->actions.removeAt(position);
    copyChanged();
}

void RulesTabModel::setActionType(const QString &ruleID, int position, int choiceIndex)
{
    RuleAction *action = actionAt(ruleID, position);
    if (!action || choiceIndex < 0 || choiceIndex >= actionTypeChoices().size())
        return;
    // The value stays: turning back to the earlier kind shows it again.
    action->type = actionTypeChoices().at(choiceIndex);
    copyChanged();
}

void RulesTabModel::setActionValue(const QString &ruleID, int position, const QString &value)
{
    RuleAction *action = actionAt(ruleID, position);
    if (!action)
        return;
    // An emptied field is stored as no value and not as an empty string, which keeps
    // actionSentence from adding empty quotes.
    std::optional<QString> stored = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    if (action->value == stored)
        return;
    action->value = std::move(stored);
    copyChanged();
}

void RulesTabModel::chooseAttachmentFolder(const QString &ruleID, int position)
{
    // Passes on the action's id and not its position, because the answer comes later through
    // folderChosen, when actions may have been added or removed.
    if (const RuleAction *action = actionAt(ruleID, position))
        Q_EMIT folderChooserRequested(ruleID, action->id);
}

// Takes the chooser's answer. A rule or action deleted in the meantime, or a folder that is not on
// the local file system, leaves everything as it was.
void RulesTabModel::folderChosen(const QString &ruleID, const QString &actionID, const QUrl &folder)
{
    AutomationRule *rule = ruleWithID(ruleID);
    if (!rule || !folder.isLocalFile() || !m_bookmarks)
        return;
    const auto action = std::find_if(rule->actions.begin(), rule->actions.end(),
                                     [&](const RuleAction &candidate) { return candidate.id == actionID; });
    if (action == rule->actions.end())
        return;
    QByteArray bookmark;
    try {
        bookmark = m_bookmarks->make(folder.toLocalFile());
    } catch (const FolderBookmarkError &) {
        return; // nothing changes, and nothing is shown
    }
    // The action's value is text while a bookmark is raw bytes, so it is stored as Base64;
    // folderText decodes it again. The assignment comes after make(), so a failure there keeps the
    // earlier folder.
    action->value = QString::fromLatin1(bookmark.toBase64());
    copyChanged();
}

// A value that does not decode and a bookmark that does not resolve end in the same text. That
// covers a value left over from an earlier action kind, since changing the type keeps it.
QString RulesTabModel::folderText(const std::optional<QString> &value) const
{
    const std::optional<QByteArray> bytes = FolderBookmarks::decodeBase64(value.value_or(QString()));
    if (bytes && m_bookmarks) {
        try {
            return m_bookmarks->resolve(*bytes).folderPath;
        } catch (const FolderBookmarkError &) {
        }
    }
    return u"No folder selected"_s;
}

// --- Helpers

AutomationRule *RulesTabModel::ruleWithID(const QString &ruleID)
{
    // The pointer leads into m_rules, so it holds only until that list is changed or reloaded;
    // callers look the rule up afresh on each call. Null means that no rule has the id.
    const auto found =
        std::find_if(m_rules.begin(), m_rules.end(), [&](const AutomationRule &rule) { return rule.id == ruleID; });
    return found == m_rules.end() ? nullptr : &*found;
}

const AutomationRule *RulesTabModel::ruleWithID(const QString &ruleID) const
{
    return const_cast<RulesTabModel *>(this)->ruleWithID(ruleID);
}

// Covers the id and the position in one check, so setters need test only for null. The pointer
// lasts until the rule or its list of conditions changes.
RuleCondition *RulesTabModel::conditionAt(const QString &ruleID, int position)
{
    AutomationRule *rule = ruleWithID(ruleID);
    if (!rule || position < 0 || position >= rule->conditions.size())
        return nullptr;
    return &rule->conditions[position];
}

RuleAction *RulesTabModel::actionAt(const QString &ruleID, int position)
{
    AutomationRule *rule = ruleWithID(ruleID);
    if (!rule || position < 0 || position >= rule->actions.size())
        return nullptr;
    return &rule->actions[position];
}

// To be called after each change to the working copy that views should see. The revision goes up
// before the signal, so a listener already reads the new number.
void RulesTabModel::copyChanged()
{
    ++m_revision;
    Q_EMIT rulesChanged();
}

void RulesTabModel::setSelectedRuleID(std::optional<QString> id)
{
    // Selecting the same rule again sends no signal; load and renumberPriorities therefore send it
    // themselves when only the row may differ.
    if (m_selectedRuleID == id)
        return;
    m_selectedRuleID = std::move(id);
    Q_EMIT selectionChanged();
}

} // namespace orvane
