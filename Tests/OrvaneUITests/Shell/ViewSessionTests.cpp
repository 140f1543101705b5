#include "LogRecorder.h"
#include "SignalRecorder.h"
#include "TestRegistry.h"

#include "OrvaneUI/Shell/ViewSession.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;
using test::SignalRecorder;

class ViewSessionTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void overlaysToggleAndSay()
    {
        test::LogRecorder log;
        ViewSession session;
        session.toggleSearchOverlay();
        session.toggleSearchOverlay();
        QCOMPARE(log.count(u"Search overlay shown"_s), 1);
        QCOMPARE(log.count(u"Search overlay hidden"_s), 1);
        QVERIFY(!session.isKeyboardShortcutsVisible());
        session.toggleKeyboardShortcuts();
        QVERIFY(session.isKeyboardShortcutsVisible() && !session.isSearchOverlayVisible());
        QCOMPARE(log.count(u"Keyboard shortcuts sheet shown"_s), 1);

        // The window hands a closed popup's flag back through the property.
        SignalRecorder recorder(&session);
        QVERIFY(session.setProperty("isKeyboardShortcutsVisible", false));
        QVERIFY(session.setProperty("isKeyboardShortcutsVisible", false));
        QCOMPARE(recorder.names(), QStringList({"isKeyboardShortcutsVisibleChanged"}));
    }

    void togglingShowsAndHidesThePanel()
    {
        test::LogRecorder log;
        ViewSession session;
        session.triggerTriageAction(TriagePanelTrigger::summarize);

        session.toggleTriagePanel();
        QVERIFY(!session.isTriagePanelVisible());
        QCOMPARE(session.triagePanelTrigger(), TriagePanelTrigger::none);
        QVERIFY(log.contains("AI Triage panel hidden"));

        // Showing keeps whatever trigger is set.
        session.setTriagePanelTrigger(TriagePanelTrigger::score);
        session.toggleTriagePanel();
        QVERIFY(session.isTriagePanelVisible());
        QCOMPARE(session.triagePanelTrigger(), TriagePanelTrigger::score);
        QCOMPARE(log.count("AI Triage panel shown", QtInfoMsg), 1);
    }

    void triggeringOpensThePanelWithTheAction()
    {
        test::LogRecorder log;
        ViewSession session;
        SignalRecorder recorder(&session);

        session.triggerTriageAction(TriagePanelTrigger::fullTriage);
        QVERIFY(session.isTriagePanelVisible());
        QCOMPARE(session.triagePanelTrigger(), TriagePanelTrigger::fullTriage);
        QCOMPARE(recorder.names(), QStringList({"isTriagePanelVisibleChanged", "triagePanelTriggerChanged"}));
        QVERIFY(log.contains("AI Triage triggered: fullTriage"));

        // Still pending: the same request changes nothing.
        recorder.clear();
        session.triggerTriageAction(TriagePanelTrigger::fullTriage);
        QCOMPARE(recorder.names(), QStringList());

        // Once the reading pane has run it and reset the trigger, asking
        // again is heard.
        session.setTriagePanelTrigger(TriagePanelTrigger::none);
        recorder.clear();
        session.triggerTriageAction(TriagePanelTrigger::fullTriage);
        QCOMPARE(recorder.names(), QStringList({"triagePanelTriggerChanged"}));
    }

    void triggeringNoneOnlyOpensThePanel()
    {
        test::LogRecorder log;
        ViewSession session;
        session.triggerTriageAction(TriagePanelTrigger::none);
        QVERIFY(session.isTriagePanelVisible());
        QCOMPARE(session.triagePanelTrigger(), TriagePanelTrigger::none);
        QVERIFY(log.contains("AI Triage triggered: none"));
    }

    void triggerNamesReachTheWindow()
    {
        test::LogRecorder log;
        ViewSession session;
        QVERIFY(session.setProperty("triagePanelTrigger", "fullTriage"));
        QCOMPARE(session.triagePanelTrigger(), TriagePanelTrigger::fullTriage);
        QVERIFY(session.setProperty("triagePanelTrigger", "later"));
        QCOMPARE(session.property("triagePanelTrigger").toString(), u"fullTriage"_s);
        QCOMPARE(log.count(u"Ignoring unknown triage trigger"_s, QtWarningMsg), 1);
    }

    void aPickedReplyWaitsForTheComposeWindow()
    {
        ViewSession session;
        QCOMPARE(session.pendingComposeBody(), std::nullopt);
        SignalRecorder recorder(&session);
        QVERIFY(session.setProperty("pendingComposeBody", u"Thanks, see you then."_s));
        QVERIFY(session.setProperty("pendingComposeBody", u"Thanks, see you then."_s));
        QCOMPARE(session.pendingComposeBody(), std::optional<QString>(u"Thanks, see you then."_s));
        // An empty text from the window is no body.
        QVERIFY(session.setProperty("pendingComposeBody", QString()));
        QCOMPARE(session.pendingComposeBody(), std::nullopt);
        QCOMPARE(recorder.names(), QStringList({"pendingComposeBodyChanged", "pendingComposeBodyChanged"}));
    }
};

ORVANE_TEST_CLASS(ViewSessionTests)
#include "ViewSessionTests.moc"
