#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Rules/AutomationRule.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace orvane {

class AutomationEngine;
class FolderBookmarks;

// The Rules tab: a working copy of the engine's rules, read afresh each
// time the tab shows, which the editor changes at once and which reaches
// the engine only when a rule is saved, reordered (the order alone),
// deleted or confirmed from a sentence. Unsaved edits, and rules added and
// not yet saved, stay in the copy until the next load.
//
// Every edit names its rule by id and its condition or action by position,
// looked up again at the moment of the edit: a row whose rule or position
// is gone does nothing, so it can never change another rule or action.
//
// The sentence popover's state lives here too, so that it outlives the
// popover being closed and a parse that ends after Cancel still lands.
//
// It uses the rules engine only: made by QML, it takes the engine of the
// view services when QML begins it; made in C++, it is handed one.
class RulesTabModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // [{ id, name, isEnabled, stopProcessing, priority, summary }] in display order.
    Q_PROPERTY(QVariantList rules READ rules NOTIFY rulesChanged)
    // Bumped on every change of the copy, for the editor's bindings.
    Q_PROPERTY(int revision READ revision NOTIFY rulesChanged)
    Q_PROPERTY(QString selectedRuleID READ selectedRuleID NOTIFY selectionChanged)
    // The position of the rule the editor shows; -1 for the empty pane.
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(bool showDeleteConfirmation READ showDeleteConfirmation WRITE setShowDeleteConfirmation NOTIFY
                   deleteConfirmationChanged)
    Q_PROPERTY(QStringList fieldChoiceLabels READ fieldChoiceLabels CONSTANT)
    Q_PROPERTY(QStringList comparisonChoiceLabels READ comparisonChoiceLabels CONSTANT)
    Q_PROPERTY(QStringList logicLabels READ logicLabels CONSTANT)
    Q_PROPERTY(QStringList actionChoiceLabels READ actionChoiceLabels CONSTANT)

    // The sentence popover.
    Q_PROPERTY(bool showNLInput READ showNLInput WRITE setShowNLInput NOTIFY nlStateChanged)
    Q_PROPERTY(QString naturalLanguageText READ naturalLanguageText WRITE setNaturalLanguageText NOTIFY nlStateChanged)
    Q_PROPERTY(bool canParse READ canParse NOTIFY nlStateChanged)
    Q_PROPERTY(bool nlParsingInProgress READ nlParsingInProgress NOTIFY nlStateChanged)
    Q_PROPERTY(QString nlParseError READ nlParseError NOTIFY nlStateChanged)
    Q_PROPERTY(bool showsConfirmation READ showsConfirmation NOTIFY nlStateChanged)
    Q_PROPERTY(QStringList pendingConditionTexts READ pendingConditionTexts NOTIFY nlStateChanged)
    Q_PROPERTY(QStringList pendingActionTexts READ pendingActionTexts NOTIFY nlStateChanged)

public:
    explicit RulesTabModel(QObject *parent = nullptr);
    ~RulesTabModel() override;

    void classBegin() override;
    void componentComplete() override {}
    // The engine whose rules the tab edits; the copy is read again from it.
    void setEngine(std::shared_ptr<AutomationEngine> engine);

    const QList<AutomationRule> &localRules() const { return m_rules; }
    QVariantList rules() const;
    int revision() const { return m_revision; }
    QString selectedRuleID() const { return m_selectedRuleID.value_or(QString()); }
    int selectedIndex() const;
    bool showDeleteConfirmation() const { return m_showDeleteConfirmation; }
    void setShowDeleteConfirmation(bool shown);
    static QStringList fieldChoiceLabels();
    static QStringList comparisonChoiceLabels();
    static QStringList logicLabels();
    static QStringList actionChoiceLabels();

    // --- The list.
    // The engine's rules in place of the copy; the selection stays.
    Q_INVOKABLE void load();
    Q_INVOKABLE void selectRule(const QString &ruleID);
    Q_INVOKABLE void addNewRule();
    // "Create Rule from Message": a new rule for mail from that sender (From
    // contains the address, Mark as Read) named after it, after the last and
    // selected; the engine's only once saved. Add Rule makes the same with
    // no sender, named "New Rule".
    Q_INVOKABLE void addRuleFromSender(const QString &senderEmail);
    // The delete button: asks first, while a rule is selected.
    Q_INVOKABLE void requestDelete();
    Q_INVOKABLE void deleteSelectedRule();
    Q_INVOKABLE void saveRule(const QString &ruleID);
    // A drag of the row at `from` to stand at `to` (positions after the move).
    Q_INVOKABLE void moveRule(int from, int to);
    // As a list reports a drag: the rows at `offsets` go before the row at
    // `toOffset` of the list as it was.
    void moveRules(QList<int> offsets, int toOffset);

    // --- The editor. A rule's settings: { name, isEnabled, stopProcessing,
    // logicIndex }; empty for an unknown id.
    Q_INVOKABLE QVariantMap ruleSettings(const QString &ruleID) const;
    Q_INVOKABLE void setRuleName(const QString &ruleID, const QString &name);
    Q_INVOKABLE void setRuleEnabled(const QString &ruleID, bool enabled);
    Q_INVOKABLE void setRuleStopsProcessing(const QString &ruleID, bool stops);
    Q_INVOKABLE void setRuleLogic(const QString &ruleID, int logicIndex);

    Q_INVOKABLE int conditionCount(const QString &ruleID) const;
    // { fieldIndex, comparisonIndex, value }; an index is -1 for a value the
    // picker does not offer.
    Q_INVOKABLE QVariantMap condition(const QString &ruleID, int position) const;
    Q_INVOKABLE void addCondition(const QString &ruleID);
    Q_INVOKABLE void removeCondition(const QString &ruleID, int position);
    Q_INVOKABLE void setConditionField(const QString &ruleID, int position, int choiceIndex);
    Q_INVOKABLE void setConditionComparison(const QString &ruleID, int position, int choiceIndex);
    Q_INVOKABLE void setConditionValue(const QString &ruleID, int position, const QString &value);

    Q_INVOKABLE int actionCount(const QString &ruleID) const;
    // { id, typeIndex, control ("none", "text", "folder"), placeholder,
    // value (empty when none), folderText }.
    Q_INVOKABLE QVariantMap action(const QString &ruleID, int position) const;
    Q_INVOKABLE void addAction(const QString &ruleID);
    Q_INVOKABLE void removeAction(const QString &ruleID, int position);
    Q_INVOKABLE void setActionType(const QString &ruleID, int position, int choiceIndex);
    // The text as typed; the empty text leaves no value.
    Q_INVOKABLE void setActionValue(const QString &ruleID, int position, const QString &value);
    // Asks the view's chooser (folderChooserRequested); its answer comes
    // back through folderChosen, for the same action wherever it now stands.
    Q_INVOKABLE void chooseAttachmentFolder(const QString &ruleID, int position);
    Q_INVOKABLE void folderChosen(const QString &ruleID, const QString &actionID, const QUrl &folder);
    // The chosen folder's path, or "No folder selected".
    QString folderText(const std::optional<QString> &value) const;

    // --- The sentence popover.
    bool showNLInput() const { return m_showNLInput; }
    void setShowNLInput(bool shown);
    Q_INVOKABLE void toggleNLInput() { setShowNLInput(!m_showNLInput); }
    QString naturalLanguageText() const { return m_naturalLanguageText; }
    void setNaturalLanguageText(const QString &text);
    bool canParse() const;
    bool nlParsingInProgress() const { return m_nlParsingInProgress; }
    QString nlParseError() const { return m_nlParseError.value_or(QString()); }
    bool showsConfirmation() const { return m_showNLConfirmation && m_pendingNLRule.has_value(); }
    const std::optional<AutomationRule> &pendingNLRule() const { return m_pendingNLRule; }
    QStringList pendingConditionTexts() const;
    QStringList pendingActionTexts() const;
    Q_INVOKABLE void parseNLRule();
    // "Save Rule" hands the rule to the engine; "Edit" (forEditing) puts it
    // in the copy, for the engine at Save.
    Q_INVOKABLE void acceptPendingNLRule(bool forEditing);
    Q_INVOKABLE void resetNLState();

Q_SIGNALS:
    void rulesChanged();
    void selectionChanged();
    void deleteConfirmationChanged();
    void nlStateChanged();
    void folderChooserRequested(const QString &ruleID, const QString &actionID);

private:
    AutomationRule *ruleWithID(const QString &ruleID);
    const AutomationRule *ruleWithID(const QString &ruleID) const;
    RuleCondition *conditionAt(const QString &ruleID, int position);
    RuleAction *actionAt(const QString &ruleID, int position);
    void renumberPriorities();
    void copyChanged();
    void setSelectedRuleID(std::optional<QString> id);
    orvane::Task<> runParse(QString description, quint64 parse);

    std::shared_ptr<AutomationEngine> m_engine;
    std::shared_ptr<FolderBookmarks> m_bookmarks;
    QList<AutomationRule> m_rules;
    // Rules of the copy the engine does not hold yet: added here (or taken
    // from a sentence to edit) and not saved since.
    QSet<QString> m_unsavedRuleIDs;
    int m_revision = 0;
    std::optional<QString> m_selectedRuleID;
    bool m_showDeleteConfirmation = false;

    bool m_showNLInput = false;
    QString m_naturalLanguageText;
    std::optional<AutomationRule> m_pendingNLRule;
    bool m_showNLConfirmation = false;
    bool m_nlParsingInProgress = false;
    std::optional<QString> m_nlParseError;
    // Counts the parses started; only the latest one may write its outcome.
    quint64 m_nlParseCount = 0;
};

} // namespace orvane
