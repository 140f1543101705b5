/*
 * Drives the Rules tab of the settings window through its RulesTabModel instead of through clicks,
 * and checks both the images grabbed from it and the properties of the drawn items. Each test
 * hands a fresh AutomationEngine to a ViewCapture of SettingsView, then calls showRulesTab, which
 * selects the tab and returns the model that the remaining steps edit. The tests share the
 * process-wide UserDefaults, which init resets before every test function and data row. Settings a
 * window depends on are written before its ViewCapture is built.
 */
#include "SchedulingFixture.h"
#include "TestRegistry.h"
#include "ViewCapture.h"
#include "../Settings/SettingsEngines.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneUI/Settings/RulesTabModel.h"
#include "OrvaneUI/Settings/SettingsWindowModel.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// SettingsView is the root object, so capture.root() is the view itself and its "model" property
// is the SettingsWindowModel.
const QByteArray rulesWindowView = R"(
    import QtQuick
    import Orvane.Settings
    SettingsView { }
)";

// Empties the process-wide defaults key by key, so that a value one test wrote, such as the dark
// themeMode, does not carry over into the next.
void clearSettings()
{
    UserDefaults &defaults = UserDefaults::standard();
    for (const QString &key : defaults.storedKeys())
        defaults.remove(key);
}

} // namespace

// The Rules tab of the settings window (Advanced) as drawn: the empty pane,
// a rule open in the editor, and the sentence popover's confirmation.
class RulesScreenshotTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SchedulingDatabase> db;

    // The settings window on its Rules tab; the tab's model, or none when
    // the window did not load or the tab did not come.
    static RulesTabModel *showRulesTab(ViewCapture &capture)
    {
        if (!capture.root())
            return nullptr;
        capture.root()->property("model").value<SettingsWindowModel *>()->selectTab(u"rules"_s);
        // The tab's item may appear only once events have been processed, so this runs the event
        // loop until the item exists or the wait times out. QTRY_VERIFY cannot stand here: on
        // failure it expands to a bare return, and this function returns a pointer.
        if (!QTest::qWaitFor([&] { return capture.item(u"settings.content.rules"_s) != nullptr; }))
            return nullptr;
        return capture.item(u"settings.content.rules"_s)->property("model").value<RulesTabModel *>();
    }

private Q_SLOTS:
    // Created once and kept across all tests of the class; cleanupTestCase frees it explicitly
    // after the last one.
    void initTestCase() { db = std::make_unique<SchedulingDatabase>(); }
    void cleanupTestCase() { db.reset(); }
    void init()
    {
        // Clearing has to come first, since it would also wipe the two values set after it.
        clearSettings();
        UserDefaults::standard().set(u"settings.mode"_s, u"advanced"_s);
        UserDefaults::standard().set(u"orvane.pref.aiEnabled"_s, false);
    }

    void theRulesTab()
    {
        // Held by the test as well as by the window, so the rules the tab saves can be counted
        // directly in the engine.
        const auto engine = std::make_shared<AutomationEngine>();
        ViewCapture capture(rulesWindowView, QSize(900, 720), {},
                            test::withSettingsEngines({.automationEngine = engine}));
        RulesTabModel *tab = showRulesTab(capture);
        QVERIFY2(tab, qPrintable(capture.errors()));
        QString failure;

        const QImage empty = capture.grab(u"settings-rules-empty"_s);
        QVERIFY2(capture.allShown(empty, {u"rules.createFirst"_s, u"rules.add"_s, u"rules.naturalLanguage"_s}, &failure),
                 qPrintable(failure));
        // With no rule to act on, Delete is present but disabled; the same button is checked again
        // as enabled once a rule is selected.
        QVERIFY(!capture.item(u"rules.delete"_s)->isEnabled());

        // A rule with two conditions, a stop, a moved folder and saved attachments.
        tab->addNewRule();
        // Kept in a variable because adding the second rule further down moves the selection away
        // from this one.
        const QString id = tab->selectedRuleID();
        // The tab the window made edits the engine it was handed.
        tab->saveRule(id);
        QCOMPARE(engine->allRules().size(), 1);
        tab->setRuleName(id, u"Invoices from Billing"_s);
        tab->setRuleStopsProcessing(id, true);
        // A new rule already has a condition and an action at index 0, so these are filled in
        // place; addCondition and addAction then create index 1.
        tab->setConditionValue(id, 0, u"billing@example.com"_s);
        tab->addCondition(id);
        tab->setConditionField(id, 1, 3);
        tab->setConditionValue(id, 1, u"invoice"_s);
        tab->setActionType(id, 0, 6); // Move to Folder
        tab->setActionValue(id, 0, u"Finance"_s);
        tab->addAction(id);
        tab->setActionType(id, 1, 15); // Save Attachments to…
        QTemporaryDir folder;
        // folderChosen takes the action's id, not its index, so the id is read back from the
        // model. first() is this rule only while it is the sole one, which is why the second rule
        // is added afterwards. The temporary folder lives until the end of the test, past the
        // comparison with its path.
        tab->folderChosen(id, tab->localRules().first().actions.at(1).id, QUrl::fromLocalFile(folder.path()));
        tab->addNewRule();
        // The selection is now the second rule. It gives the list its row 1, in the disabled
        // state, before selectRule brings the first rule back into the editor.
        tab->setRuleEnabled(tab->selectedRuleID(), false);
        tab->selectRule(id);
        QTRY_VERIFY(capture.item(u"rules.editor"_s));
        // Both switches on, their knobs at the end of their short slide.
        for (const QString &name : {u"rules.editor.enabled"_s, u"rules.editor.stopProcessing"_s}) {
            auto *indicator = capture.item(name)->property("indicator").value<QQuickItem *>();
            QVERIFY(indicator && !indicator->childItems().isEmpty());
            QQuickItem *knob = indicator->childItems().constFirst();
            // The knob counts as arrived when its right edge is within half a pixel of the
            // track's. On a track 40 wide with a knob 16 wide, x has to reach 23.5. A grab made
            // earlier could catch the switch halfway.
            QTRY_VERIFY(knob->x() + knob->width() >= indicator->width() - 0.5);
        }
        const QImage editor = capture.grab(u"settings-rules-editor"_s);
        QVERIFY2(capture.allShown(editor,
                       {u"rules.row.0"_s, u"rules.row.1"_s, u"rules.editor.name"_s, u"rules.editor.match"_s,
                        u"rules.condition.1.value"_s, u"rules.action.0.value"_s, u"rules.action.1.folder"_s,
                        u"rules.action.1.chooseFolder"_s, u"rules.addAction"_s},
                       &failure),
                 qPrintable(failure));
        QCOMPARE(capture.item(u"rules.action.1.folder"_s)->property("text").toString(), folder.path());
        QVERIFY(capture.item(u"rules.editor.stopProcessing"_s)->property("checked").toBool());
        QVERIFY(capture.item(u"rules.editor.enabled"_s)->property("checked").toBool());
        QVERIFY(capture.item(u"rules.delete"_s)->isEnabled());

        // The sentence popover, understood.
        tab->toggleNLInput();
        tab->setNaturalLanguageText(u"Subject contains invoice, star and move to Finance"_s);
        const QImage input = capture.grab(u"settings-rules-sentence-input"_s);
        QVERIFY2(capture.allShown(input, {u"rules.sentence.text"_s, u"rules.sentence.parse"_s}, &failure),
                 qPrintable(failure));
        tab->parseNLRule();
        // The confirmation may come after parseNLRule has returned, so it is awaited before the
        // frame is grabbed.
        QTRY_VERIFY(tab->showsConfirmation());
        const QImage confirmation = capture.grab(u"settings-rules-sentence-confirmation"_s);
        QVERIFY2(capture.allShown(confirmation,
                       {u"rules.sentence.conditions"_s, u"rules.sentence.actions"_s, u"rules.sentence.save"_s,
                        u"rules.sentence.edit"_s},
                       &failure),
                 qPrintable(failure));
    }

    // Under the dark theme every control of the editor is drawn dark with
    // light words: the buttons, the name and value fields and the condition
    // and action pickers.
    void editorInTheDarkTheme_data()
    {
        // Each row names one item to examine, and the test builds a new window for each. The zeros
        // are the condition and action that a new rule starts with.
        QTest::addColumn<QString>("name");
        QTest::newRow("add condition") << u"rules.addCondition"_s;
        QTest::newRow("add action") << u"rules.addAction"_s;
        QTest::newRow("name field") << u"rules.editor.name"_s;
        QTest::newRow("condition field picker") << u"rules.condition.0.field"_s;
        QTest::newRow("comparison picker") << u"rules.condition.0.comparison"_s;
        QTest::newRow("value field's placeholder") << u"rules.condition.0.value"_s;
        QTest::newRow("action picker") << u"rules.action.0.type"_s;
    }
    void editorInTheDarkTheme()
    {
        QFETCH(QString, name);
        // Stored before the window is built, so that it is created under the dark theme.
        UserDefaults::standard().set(u"themeMode"_s, u"dark"_s);
        ViewCapture capture(rulesWindowView, QSize(900, 720), {},
                            test::withSettingsEngines({.automationEngine = std::make_shared<AutomationEngine>()}));
        RulesTabModel *tab = showRulesTab(capture);
        QVERIFY2(tab, qPrintable(capture.errors()));
        tab->addNewRule();
        QTRY_VERIFY(capture.item(u"rules.editor"_s));
        const QImage frame = capture.grab(u"settings-rules-editor-dark"_s);
        QString why;
        QVERIFY2(ViewCapture::readsDark(capture.item(name), frame, &why),
                 qPrintable(name + u": "_s + why));
    }
};

// The class declares Q_OBJECT inside a .cpp file, so its moc output has to be included here, after
// the class definition.
ORVANE_TEST_CLASS(RulesScreenshotTests)
#include "RulesScreenshotTests.moc"
