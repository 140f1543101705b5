#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestWaits.h"

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Files/FolderBookmark.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneUI/Settings/RulesTabModel.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

using Type = RuleAction::ActionType;
using Field = RuleCondition::ConditionField;
using Comparison = RuleCondition::ConditionComparison;

// The real engine, except that a test may fix what allRules() lists and
// hold a sentence's parse until it answers.
class StandInEngine : public AutomationEngine {
public:
    std::optional<QList<AutomationRule>> listed;
    QList<AsyncResult<std::optional<AutomationRule>>> heldParses;
    bool hold = false;

    QList<AutomationRule> allRules() const override { return listed ? *listed : AutomationEngine::allRules(); }
    orvane::Task<std::optional<AutomationRule>> parseNaturalLanguageRule(QString description) override
    {
        if (!hold)
            co_return parseNaturalLanguageRuleLocal(description);
        AsyncResult<std::optional<AutomationRule>> answer;
        heldParses.append(answer);
        co_return co_await answer;
    }
};

AutomationRule storedRule(const QString &name, qint64 priority)
{
    AutomationRule rule{.name = name,
                        .conditions = {RuleCondition{.field = Field::from, .comparison = Comparison::contains,
                                                     .value = name}},
                        .actions = {RuleAction{.type = Type::archive}}};
    rule.priority = priority;
    return rule;
}

QStringList namesOf(const QList<AutomationRule> &rules)
{
    QStringList names;
    for (const AutomationRule &rule : rules)
        names.append(rule.name + u':' + QString::number(rule.priority));
    return names;
}

int choiceOf(Type type)
{
    return int(RulesTabModel::actionChoiceLabels().indexOf([type] {
        static const QHash<Type, QString> labels{{Type::archive, u"Archive"_s},
                                                 {Type::moveToFolder, u"Move to Folder"_s},
                                                 {Type::saveAttachments, u"Save Attachments to\u2026"_s},
                                                 {Type::markRead, u"Mark as Read"_s}};
        return labels.value(type);
    }()));
}

} // namespace

// The Rules tab's working copy over the real engine (its rules in the real
// settings file): the list, the editor's rows addressed by rule id and
// position, and the sentence popover's states.
class RulesTabTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    std::shared_ptr<StandInEngine> m_engine;
    std::unique_ptr<RulesTabModel> m_tab;

    RulesTabModel &tab() { return *m_tab; }
    QString selected() { return tab().selectedRuleID(); }
    const AutomationRule &selectedRule() { return tab().localRules().at(tab().selectedIndex()); }

    void loadFive()
    {
        QList<AutomationRule> rules;
        for (int n = 1; n <= 5; ++n)
            rules.append(storedRule(u"R%1"_s.arg(n), n * 10));
        m_engine->loadRules(rules);
        tab().load();
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        UserDefaults::standard().set(u"orvane.pref.aiEnabled"_s, false);
        m_engine = std::make_shared<StandInEngine>();
        m_tab = std::make_unique<RulesTabModel>();
        m_tab->setEngine(m_engine);
    }
    void cleanup()
    {
        m_tab.reset();
        m_engine.reset();
        m_env.reset();
    }

    void anEmptyTabAndItsFirstRule()
    {
        QVERIFY(tab().rules().isEmpty());
        QCOMPARE(tab().selectedIndex(), -1);
        tab().requestDelete();
        QVERIFY(!tab().showDeleteConfirmation());

        tab().addNewRule();
        QCOMPARE(tab().localRules().size(), 1);
        const AutomationRule &rule = selectedRule();
        QCOMPARE(rule.name, u"New Rule"_s);
        QCOMPARE(rule.priority, 10);
        QVERIFY(rule.isEnabled && !rule.stopProcessing && rule.conditionLogic == ConditionLogic::all);
        QCOMPARE(rule.conditions.size(), 1);
        QVERIFY(rule.conditions.first().field == Field::from);
        QVERIFY(rule.conditions.first().comparison == Comparison::contains);
        QCOMPARE(rule.conditions.first().value, QString());
        QCOMPARE(rule.actions.size(), 1);
        QVERIFY(rule.actions.first().type == Type::markRead && !rule.actions.first().value);
        QCOMPARE(tab().rules().first().toMap().value(u"summary"_s).toString(), u"1 condition, 1 action"_s);

        // Enabled, it matches every sender: the engine holds it only from
        // Save on, so nothing arriving while it is edited is marked read.
        const QString id = rule.id;
        tab().setConditionValue(id, 0, u"news"_s);
        tab().moveRule(0, 0);
        QVERIFY(m_engine->AutomationEngine::allRules().isEmpty());
        tab().saveRule(id);
        QCOMPARE(namesOf(m_engine->AutomationEngine::allRules()), QStringList{u"New Rule:10"_s});
        QCOMPARE(m_engine->AutomationEngine::allRules().first().conditions.first().value, u"news"_s);

        // The engine's rules outlive the tab and the engine itself.
        RulesTabModel again;
        again.setEngine(std::make_shared<AutomationEngine>());
        QCOMPARE(namesOf(again.localRules()), QStringList{u"New Rule:10"_s});
    }

    // "Create Rule from Message": the sender's rule, selected after the
    // last, reaches the engine only at Save, so it marks nothing of that
    // sender's mail while the user looks it over.
    void aRuleFromASenderWaitsForSave()
    {
        loadFive();
        tab().addRuleFromSender(u" bob@example.net "_s);
        QCOMPARE(tab().selectedIndex(), 5);
        const AutomationRule &rule = selectedRule();
        QCOMPARE(rule.name, u"From bob@example.net"_s);
        QCOMPARE(rule.priority, 60);
        QCOMPARE(rule.conditions.size(), 1);
        QVERIFY(rule.conditions.first().field == Field::from);
        QVERIFY(rule.conditions.first().comparison == Comparison::contains);
        QCOMPARE(rule.conditions.first().value, u"bob@example.net"_s);
        QCOMPARE(rule.actions.size(), 1);
        QVERIFY(rule.actions.first().type == Type::markRead);

        MessageEnvelope fromBob;
        fromBob.id = u"b1"_s;
        fromBob.fromAddress = u"bob@example.net"_s;
        QCOMPARE(m_engine->allRules().size(), 5);
        QVERIFY(m_engine->evaluate(fromBob).actions.isEmpty());
        tab().saveRule(rule.id);
        QCOMPARE(namesOf(m_engine->allRules()).last(), u"From bob@example.net:60"_s);
        const QList<RuleAction> acted = m_engine->evaluate(fromBob).actions;
        QCOMPARE(acted.size(), 1);
        QVERIFY(acted.first().type == Type::markRead);
    }

    void aNewRuleFollowsTheLastNotTheLargest()
    {
        m_engine->listed = QList<AutomationRule>{storedRule(u"A"_s, 50), storedRule(u"B"_s, 35)};
        tab().load();
        tab().addNewRule();
        QCOMPARE(selectedRule().priority, 45);
    }

    void draggingRenumbersAndHandsOverEveryRule()
    {
        loadFive();
        tab().selectRule(tab().localRules().at(1).id);
        tab().setRuleName(tab().localRules().at(4).id, u"R5 renamed"_s);
        tab().addNewRule();
        tab().selectRule(tab().localRules().at(1).id);
        tab().moveRule(2, 0);
        QCOMPARE(namesOf(tab().localRules()), (QStringList{u"R3:10"_s, u"R1:20"_s, u"R2:30"_s, u"R4:40"_s,
                                                           u"R5 renamed:50"_s, u"New Rule:60"_s}));
        // The engine takes the order, not the edits or the rule not saved.
        QCOMPARE(namesOf(m_engine->allRules()),
                 (QStringList{u"R3:10"_s, u"R1:20"_s, u"R2:30"_s, u"R4:40"_s, u"R5:50"_s}));
        QCOMPARE(selectedRule().name, u"R2"_s);

        // As a list reports a drag: before the row at 5 of the list as it was.
        tab().moveRules({0}, 5);
        QCOMPARE(namesOf(tab().localRules()).first(), u"R1:10"_s);
        QCOMPARE(namesOf(tab().localRules()).at(4), u"R3:50"_s);
    }

    void deleteAsksFirst()
    {
        loadFive();
        const QString id = tab().localRules().at(3).id;
        tab().selectRule(id);
        tab().requestDelete();
        QVERIFY(tab().showDeleteConfirmation());
        tab().setShowDeleteConfirmation(false); // Cancel
        QCOMPARE(tab().localRules().size(), 5);
        QCOMPARE(selected(), id);

        tab().requestDelete();
        tab().deleteSelectedRule();
        QVERIFY(!tab().showDeleteConfirmation());
        QCOMPARE(tab().selectedIndex(), -1);
        QCOMPARE(selected(), QString());
        QCOMPARE(tab().localRules().size(), 4);
        QCOMPARE(m_engine->allRules().size(), 4);
        tab().deleteSelectedRule(); // nothing selected: nothing happens
        QCOMPARE(m_engine->allRules().size(), 4);

        // A rule added and deleted before Save never reaches the engine.
        tab().addNewRule();
        tab().requestDelete();
        tab().deleteSelectedRule();
        QCOMPARE(tab().localRules().size(), 4);
        QCOMPARE(m_engine->allRules().size(), 4);
    }

    void savingStampsAndStoresTheRuleAsEdited()
    {
        loadFive();
        const QString id = tab().localRules().at(0).id;
        const QDateTime before = tab().localRules().at(0).updatedAt;
        tab().removeCondition(id, 0);
        tab().setRuleName(id, QString());
        QCOMPARE(tab().rules().first().toMap().value(u"summary"_s).toString(), u"0 conditions, 1 action"_s);
        LogRecorder log;
        tab().saveRule(id);
        QCOMPARE(log.count(u"Rule saved: "_s, QtInfoMsg), 1);
        const AutomationRule saved = m_engine->allRules().first();
        QCOMPARE(saved.id, id);
        QVERIFY(saved.conditions.isEmpty());
        QCOMPARE(saved.name, QString());
        QVERIFY(saved.updatedAt >= before);
        QCOMPARE(saved.createdAt, tab().localRules().at(0).createdAt);
    }

    void unsavedEditsAreLostOnTheNextLoad()
    {
        loadFive();
        tab().setRuleName(tab().localRules().at(0).id, u"Renamed"_s);
        QCOMPARE(tab().rules().first().toMap().value(u"name"_s).toString(), u"Renamed"_s);
        tab().load();
        QCOMPARE(tab().localRules().first().name, u"R1"_s);
    }

    // A value a picker does not offer is kept until the user picks one.
    void unofferedValuesStay()
    {
        AutomationRule rule = storedRule(u"Dated"_s, 10);
        rule.conditions = {RuleCondition{.field = Field::date, .comparison = Comparison::greaterThan, .value = u"x"_s}};
        m_engine->loadRules({rule});
        tab().load();
        QVariantMap shown = tab().condition(rule.id, 0);
        QCOMPARE(shown.value(u"fieldIndex"_s).toInt(), -1);
        QCOMPARE(shown.value(u"comparisonIndex"_s).toInt(), -1);
        tab().setConditionValue(rule.id, 0, u"y"_s);
        tab().setConditionComparison(rule.id, 0, 0);
        QVERIFY(tab().localRules().first().conditions.first().field == Field::date);
        QVERIFY(tab().localRules().first().conditions.first().comparison == Comparison::contains);
    }

    void actionRows()
    {
        tab().addNewRule();
        const QString id = selected();
        // Move to Folder with Work, then Archive, then back: Work again.
        tab().setActionType(id, 0, choiceOf(Type::moveToFolder));
        tab().setActionValue(id, 0, u"Work "_s);
        tab().setActionType(id, 0, choiceOf(Type::archive));
        QCOMPARE(tab().action(id, 0).value(u"control"_s).toString(), u"none"_s);
        tab().setActionType(id, 0, choiceOf(Type::moveToFolder));
        QVariantMap shown = tab().action(id, 0);
        QCOMPARE(shown.value(u"control"_s).toString(), u"text"_s);
        QCOMPARE(shown.value(u"placeholder"_s).toString(), u"Folder name"_s);
        QCOMPARE(shown.value(u"value"_s).toString(), u"Work "_s); // untrimmed

        // A text value read as a folder names none; the text stays.
        tab().setActionType(id, 0, choiceOf(Type::saveAttachments));
        QCOMPARE(tab().action(id, 0).value(u"folderText"_s).toString(), u"No folder selected"_s);
        QCOMPARE(*selectedRule().actions.first().value, u"Work "_s);

        // Emptying a field leaves no value at all.
        tab().setActionType(id, 0, choiceOf(Type::moveToFolder));
        tab().setActionValue(id, 0, QString());
        QVERIFY(!selectedRule().actions.first().value.has_value());
    }

    void anUnofferedKindShowsItsField()
    {
        AutomationRule rule = storedRule(u"Copy"_s, 10);
        rule.actions = {RuleAction{.type = Type::copyToFolder, .value = u"Keep"_s}};
        m_engine->loadRules({rule});
        tab().load();
        const QVariantMap shown = tab().action(rule.id, 0);
        QCOMPARE(shown.value(u"typeIndex"_s).toInt(), -1);
        QCOMPARE(shown.value(u"label"_s).toString(), u"Copy to Folder"_s);
        QCOMPARE(shown.value(u"control"_s).toString(), u"text"_s);
        QCOMPARE(shown.value(u"value"_s).toString(), u"Keep"_s);
    }

    // Rows are positions, looked up again at each edit: the third moves up
    // when the second goes, and a position past the end changes nothing.
    void removingAnActionMovesTheRestUp()
    {
        tab().addNewRule();
        const QString id = selected();
        tab().addAction(id);
        tab().addAction(id);
        tab().setActionType(id, 2, choiceOf(Type::archive));
        const QString third = selectedRule().actions.at(2).id;
        tab().removeAction(id, 1);
        QCOMPARE(selectedRule().actions.size(), 2);
        QCOMPARE(selectedRule().actions.at(1).id, third);
        QCOMPARE(tab().action(id, 1).value(u"label"_s).toString(), u"Archive"_s);

        const int revision = tab().revision();
        tab().setActionValue(id, 2, u"x"_s);
        tab().removeAction(id, 5);
        tab().setConditionValue(id, 3, u"x"_s);
        tab().setActionType(u"no such rule"_s, 0, 0);
        QCOMPARE(tab().revision(), revision);
    }

    void aChosenFolderIsKeptAsABookmark()
    {
        tab().addNewRule();
        const QString id = selected();
        tab().addAction(id);
        tab().setActionType(id, 1, choiceOf(Type::saveAttachments));
        QSignalSpy asked(&tab(), &RulesTabModel::folderChooserRequested);
        tab().chooseAttachmentFolder(id, 1);
        QCOMPARE(asked.size(), 1);
        const QString actionID = asked.first().at(1).toString();
        QCOMPARE(actionID, selectedRule().actions.at(1).id);

        // The first action goes while the chooser is open: the answer still
        // lands on the action it was asked for.
        tab().removeAction(id, 0);
        QTemporaryDir folder;
        tab().folderChosen(id, actionID, QUrl::fromLocalFile(folder.path()));
        QCOMPARE(tab().action(id, 0).value(u"folderText"_s).toString(), folder.path());
        const QString stored = *selectedRule().actions.at(0).value;
        QVERIFY(FolderBookmarks::decodeBase64(stored).has_value());

        // No folder (a file, a gone action) changes nothing.
        tab().folderChosen(id, actionID, QUrl::fromLocalFile(folder.filePath(u"missing"_s)));
        tab().folderChosen(id, u"gone"_s, QUrl::fromLocalFile(folder.path()));
        QCOMPARE(*selectedRule().actions.at(0).value, stored);
    }

    void whatCanBeParsed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("spaces and tabs") << u"  \t "_s << false;
        QTest::newRow("a no-break space") << u"\u00a0\u2003"_s << false;
        QTest::newRow("line breaks alone") << u"\n\n"_s << true;
        QTest::newRow("words") << u" from x "_s << true;
    }
    void whatCanBeParsed()
    {
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        tab().setNaturalLanguageText(text);
        QCOMPARE(tab().canParse(), enabled);
        m_engine->hold = true;
        tab().parseNLRule();
        QCOMPARE(tab().nlParsingInProgress(), enabled);
        QCOMPARE(m_engine->heldParses.size(), enabled ? 1 : 0);
        if (enabled)
            m_engine->heldParses.first().setValue(std::nullopt);
        QTRY_VERIFY(!tab().nlParsingInProgress());
    }

    void aSentenceNotUnderstood()
    {
        tab().setShowNLInput(true);
        tab().setNaturalLanguageText(u"archive everything"_s);
        tab().parseNLRule();
        QTRY_COMPARE(tab().nlParseError(), u"Could not understand the rule. Try rephrasing."_s);
        QVERIFY(!tab().nlParsingInProgress());
        QVERIFY(!tab().showsConfirmation());
        QCOMPARE(tab().naturalLanguageText(), u"archive everything"_s);
        tab().setNaturalLanguageText(u"archive everything now"_s);
        QVERIFY(!tab().nlParseError().isEmpty());
    }

    void aParsedRuleIsShownThenAdded_data()
    {
        QTest::addColumn<bool>("forEditing");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("Edit") << true << u"NL rule accepted for editing: "_s;
        QTest::newRow("Save Rule") << false << u"NL rule confirmed and saved: "_s;
    }
    void aParsedRuleIsShownThenAdded()
    {
        QFETCH(bool, forEditing);
        QFETCH(QString, logLine);
        loadFive();
        m_engine->hold = true;
        tab().setShowNLInput(true);
        tab().setNaturalLanguageText(u"  Subject contains invoice, star and move to Finance\t"_s);
        tab().parseNLRule();
        QVERIFY(tab().nlParsingInProgress());
        QVERIFY(!tab().canParse());
        QCOMPARE(m_engine->heldParses.size(), 1);
        AutomationRule answer = *AutomationEngine::parseNaturalLanguageRuleLocal(u"from x, move to y"_s);
        answer.actions.first().value = QString(); // an empty value still shows its quotes
        answer.actions.append(RuleAction{.type = Type::archive});
        LogRecorder log;
        m_engine->heldParses.first().setValue(answer);
        QTRY_VERIFY(tab().showsConfirmation());
        QVERIFY(!tab().nlParsingInProgress());
        QCOMPARE(log.count(u"NL rule parsed, awaiting confirmation: "_s, QtInfoMsg), 1);
        QCOMPARE(tab().pendingConditionTexts(), QStringList{u"When from contains \"x\""_s});
        QCOMPARE(tab().pendingActionTexts(), (QStringList{u"Move to Folder: \"\""_s, u"Archive"_s}));

        // A click outside closes the popover as it stands.
        tab().setShowNLInput(false);
        tab().toggleNLInput();
        QVERIFY(tab().showsConfirmation());

        tab().acceptPendingNLRule(forEditing);
        QCOMPARE(log.count(logLine, QtInfoMsg), 1);
        QCOMPARE(tab().localRules().size(), 6);
        QCOMPARE(tab().localRules().last().id, answer.id);
        QCOMPARE(selected(), answer.id);
        QCOMPARE(tab().localRules().last().priority, 100);
        // "Save Rule" hands it to the engine; "Edit" at the editor's Save.
        QCOMPARE(m_engine->allRules().size(), forEditing ? 5 : 6);
        if (forEditing)
            tab().saveRule(answer.id);
        QCOMPARE(m_engine->allRules().last().id, answer.id);
        QVERIFY(!tab().showNLInput() && !tab().showsConfirmation());
        QCOMPARE(tab().naturalLanguageText(), QString());
        QVERIFY(!tab().pendingNLRule());
    }

    void theTrimmedSentenceReachesTheEngine()
    {
        tab().setNaturalLanguageText(u" \tFrom Boss,  ARCHIVE\n"_s);
        tab().parseNLRule();
        QTRY_VERIFY(tab().showsConfirmation());
        QCOMPARE(tab().pendingNLRule()->name, u"From Boss,  ARCHIVE\n"_s);
    }

    // Cancel does not stop a parse: its outcome still lands, under an
    // empty description, and reopening shows it.
    void cancelDuringAParseKeepsItsOutcome()
    {
        m_engine->hold = true;
        tab().setShowNLInput(true);
        tab().setNaturalLanguageText(u"from x, archive"_s);
        tab().parseNLRule();
        tab().resetNLState();
        QVERIFY(!tab().showNLInput() && !tab().nlParsingInProgress());
        m_engine->heldParses.first().setValue(AutomationEngine::parseNaturalLanguageRuleLocal(u"from x, archive"_s));
        QTRY_VERIFY(tab().pendingNLRule().has_value());
        tab().toggleNLInput();
        QVERIFY(tab().showsConfirmation());
        QCOMPARE(tab().naturalLanguageText(), QString());
        tab().resetNLState(); // Cancel there drops it
        QVERIFY(m_engine->allRules().isEmpty());
    }

    // A sentence asked after Cancel supersedes the one cancelled: the older
    // parse, whenever it lands, never shows or replaces the newer rule.
    void aLaterSentenceIsNotReplacedByAnEarlierParse_data()
    {
        QTest::addColumn<bool>("earlierLandsFirst");
        QTest::newRow("the earlier lands last") << false;
        QTest::newRow("the earlier lands while the later runs") << true;
    }
    void aLaterSentenceIsNotReplacedByAnEarlierParse()
    {
        QFETCH(bool, earlierLandsFirst);
        m_engine->hold = true;
        tab().setShowNLInput(true);
        tab().setNaturalLanguageText(u"from boss, delete"_s);
        tab().parseNLRule();
        tab().resetNLState();
        tab().setShowNLInput(true);
        tab().setNaturalLanguageText(u"from news, archive"_s);
        tab().parseNLRule();
        QCOMPARE(m_engine->heldParses.size(), 2);
        const auto earlier = AutomationEngine::parseNaturalLanguageRuleLocal(u"from boss, delete"_s);
        const auto later = AutomationEngine::parseNaturalLanguageRuleLocal(u"from news, archive"_s);
        if (earlierLandsFirst) {
            m_engine->heldParses.first().setValue(earlier);
            // Its answer resumes the parse through the event queue.
            QCoreApplication::sendPostedEvents();
            QVERIFY(!tab().showsConfirmation());
            QVERIFY(tab().nlParsingInProgress());
            m_engine->heldParses.last().setValue(later);
            QTRY_VERIFY(tab().showsConfirmation());
        } else {
            m_engine->heldParses.last().setValue(later);
            QTRY_VERIFY(tab().showsConfirmation());
            m_engine->heldParses.first().setValue(earlier);
            // Its answer resumes the parse through the event queue.
            QCoreApplication::sendPostedEvents();
        }
        QCOMPARE(tab().pendingNLRule()->id, later->id);
        QCOMPARE(tab().pendingActionTexts(), QStringList{u"Archive"_s});
        tab().acceptPendingNLRule(false);
        QCOMPARE(m_engine->allRules().size(), 1);
        QCOMPARE(m_engine->allRules().first().id, later->id);
    }

    void aParseOutlivesTheTab()
    {
        m_engine->hold = true;
        tab().setNaturalLanguageText(u"from x, archive"_s);
        tab().parseNLRule();
        m_tab.reset();
        m_engine->heldParses.first().setValue(std::nullopt);
        QTRY_VERIFY(m_engine.use_count() == 1);
    }
};

ORVANE_TEST_CLASS(RulesTabTests)
#include "RulesTabTests.moc"
