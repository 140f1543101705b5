/*
 * Starts triage requests on a view model, then compares its phase, its results and what the
 * stubbed services recorded. A request runs as a detached task, so a test first checks what holds
 * right after the call, then drains the tasks, then checks what the answers left behind. One
 * fixture and its stubs serve the whole class; init and cleanup bracket each test, and the
 * absolute request counts rely on starting from zero. Where the pane is involved, the model
 * belongs to its controller and a session trigger can start the work.
 */
#include "AIClientFixture.h"
#include "AppStateEngines.h"
#include "LogRecorder.h"
#include "TestRegistry.h"
#include "ProcessViewServices.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/Assistant/TriagePaneController.h"

#include <QJsonDocument>
#include "OrvaneUI/Assistant/TriageViewModel.h"
#include "OrvaneUI/Shell/ViewSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace orvane::ui;
using namespace Qt::StringLiterals;

namespace {

// The tests that expect no "failed" entry would also pass if this category were misspelt.
// failedScoringKeepsTheSummary expects exactly one entry under it and so proves the name.
const QString triageCategory = u"com.orvane.app.TriageViewModel"_s;
// The score has a third decimal so that a value rounded to 0.76 on the way would not compare equal
// to 0.756f.
const QString priorityReply = uR"({"score": 0.756, "tier": "important", "reasoning": "A deadline tomorrow."})"_s;
// The blank lines matter: the part before the first one is what failedScoringKeepsTheSummary
// expects as the summary text, without the key points and action items.
const QString summaryReply = u"Anna asks to move the review.\n\nKey points:\n- Review moves\n\nAction items:\n- Reply"_s;

ViewServices withAssistant(ViewServices services)
{
    // Only a pointer to the process-wide assistant is stored, in the by-value copy, so the
    // services the caller passed stay as they were.
    services.assistant = &processAssistant();
    return services;
}

// A reading pane's triage controller on the process's desktop state, with
// the session its menu triggers through.
struct TriagePane {
    // Members are destroyed in reverse order, so the controller goes before the session and the
    // state it was given. The tests also unpack this struct by position with a structured binding,
    // so adding or moving a member breaks them.
    test::DesktopState state{desktopAccountManager(), processStore()};
    ViewSession session;
    TriagePaneController pane;
    TriagePane()
    {
        pane.useServices(withAssistant(stateViewServices(state)));
        pane.setSession(&session);
    }
};

} // namespace

// The per-message model against the vendors' stand-ins: one phase for every
// request, answers landing in the order the stub lets them, cancellation
// and release, the provider each request reaches, and the reading pane's
// reset and menu trigger.
class TriageViewModelTests : public QObject {
    Q_OBJECT

    AIClientFixture m_fixture;
    LlmStub &claude() { return m_fixture.stub(AIService::claude); }
    LlmStub &gemini() { return m_fixture.stub(AIService::gemini); }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        // When a check fails in initTestCase, Qt Test skips the test functions, so a fixture that
        // cannot start is reported once, with its reason.
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
    }
    void init()
    {
        m_fixture.beginTest();
        // refusedRequests writes the AI switch into the shared defaults. Without this reset its
        // "off" would carry over and later tests would have their requests refused.
        UserDefaults::resetSharedForTesting();
        // Both services have a key, so an empty request list at one stub means nothing was sent
        // there, not that a key was lacking.
        m_fixture.storeKeys({AIService::claude, AIService::gemini});
    }
    void cleanup()
    {
        // Detached tasks can outlive the test that started them. They are drained while the stubs
        // are still set up, or a late request could land in the next test's counts.
        QVERIFY(drainDetachedTasks());
        m_fixture.endTest();
    }

    void freshModelAndEmptySummary()
    {
        TriageViewModel model;
        model.setAssistant(&processAssistant());
        QCOMPARE(model.phaseKind(), u"idle"_s);
        QVERIFY(model.isExpanded());
        QVERIFY(model.selectedProvider() == AIProvider::claude);
        QVERIFY(!model.summary() && model.replies().isEmpty() && !model.priorityTier());
        QCOMPARE(model.priorityScore(), 0.0f);
        QVERIFY(model.priorityReasoning().isEmpty() && !model.snoozeSuggestion());
        QCOMPARE(model.activeTaskCount(), 0);

        // The spies are attached after the defaults are read and count only what the next call
        // does. An empty message list makes summarize return before it touches the phase or the
        // tasks, so neither signal fires.
        QSignalSpy phase(&model, &TriageViewModel::phaseChanged);
        QSignalSpy tasks(&model, &TriageViewModel::activeTasksChanged);
        model.summarize({});
        QCOMPARE(phase.count(), 0);
        QCOMPARE(tasks.count(), 0);
        QCOMPARE(model.activeTaskCount(), 0);
        QVERIFY(claude().requests().isEmpty());
    }

    // The menu's Full Triage through the pane: summary, score, snooze
    // started in that order, the phase naming the last, ready at the first
    // answer while the others still run.
    void fullTriageFromThePane()
    {
        TriagePane fixture;
        auto &[state, session, pane] = fixture;
        pane.setMessage(u"m1"_s, u"Review"_s, u"anna@example.org"_s, u"Can we move the review?"_s);
        // With two messages selected the trigger is left waiting, as thePanesResetAndTrigger
        // shows, so exactly one is selected here.
        state.setSelectedMessageIDs({u"m1"_s});
        // One answer every reader can take: the first line, the score, a preset.
        claude().setReplyText(priorityReply + u" tonight\n\nKey points:\n- Review moves"_s);
        TriageViewModel &model = *pane.viewModel();
        QStringList started;
        // -1 means no ready phase has been seen yet, which keeps later ready signals from
        // overwriting the first count.
        int resultsAtFirstReady = -1;
        // Loading phases are collected by name to show the start order. At the first ready phase
        // the lambda counts the results present: 1 means that the answer was stored before the
        // phase changed and that the other two were still out.
        connect(&model, &TriageViewModel::phaseChanged, this, [&] {
            if (model.phaseKind() == u"loading")
                started.append(model.phaseOperation());
            if (model.phaseKind() == u"ready" && resultsAtFirstReady < 0)
                resultsAtFirstReady = int(model.summary().has_value()) + int(model.priorityTier().has_value())
                                      + int(model.snoozeSuggestion().has_value());
        });
        session.triggerTriageAction(TriagePanelTrigger::fullTriage);

        // No event loop has run since the trigger, so these checks show that the pane resets the
        // trigger to none and starts its three requests within the call itself.
        QVERIFY(session.triagePanelTrigger() == TriagePanelTrigger::none);
        QCOMPARE(started, QStringList({u"Summarizing"_s, u"Scoring priority"_s, u"Predicting snooze"_s}));
        QCOMPARE(model.phaseOperation(), u"Predicting snooze"_s);
        QCOMPARE(model.activeTaskCount(), 3);
        QVERIFY(drainDetachedTasks());
        QCOMPARE(resultsAtFirstReady, 1);
        QCOMPARE(model.phaseKind(), u"ready"_s);
        QVERIFY(model.summary() && model.priorityTier() && model.snoozeSuggestion());
        QVERIFY(model.snoozeSuggestion() == SnoozePreset::tonight);
        QCOMPARE(claude().requests().size(), 3);
        // Full triage does not ask for replies, which agrees with the three requests counted
        // above.
        QVERIFY(model.replies().isEmpty());
    }

    // The pane reads the shown body from its source when the action runs:
    // the text the source holds then is what the assistant is sent.
    void theActionTakesTheBodyShownWhenItRuns()
    {
        TriagePane fixture;
        auto &[state, session, pane] = fixture;
        // A plain QObject with a dynamic property is enough as a source, because the body is
        // looked up by the property name "bodyText".
        QObject body;
        body.setProperty("bodyText", u"The preview"_s);
        pane.setBodySource(&body);
        // The body argument is left empty, so the text found in the request cannot have come from
        // setMessage.
        pane.setMessage(u"m1"_s, u"Review"_s, u"anna@example.org"_s, QString());
        state.setSelectedMessageIDs({u"m1"_s});
        body.setProperty("bodyText", u"Can we move the review to Friday?"_s);
        claude().setReplyText(u"The review moves to Friday."_s);
        session.triggerTriageAction(TriagePanelTrigger::summarize);
        QVERIFY(drainDetachedTasks());
        QCOMPARE(claude().requests().size(), 1);
        // The recorded request is turned back into JSON text, so the search does not depend on
        // which field carries the body.
        const QString sent = QString::fromUtf8(QJsonDocument(claude().requests().first()).toJson());
        QVERIFY2(sent.contains(u"Can we move the review to Friday?"_s), qPrintable(sent));
        QVERIFY(!sent.contains(u"The preview"_s));
    }

    void cancelledWhileScoringWritesAndLogsNothing()
    {
        LogRecorder log;
        TriageViewModel model;
        model.setAssistant(&processAssistant());
        // 429 is HTTP's "Too Many Requests". Without the cancel this answer would be a failure to
        // report, which is what gives the empty log at the end its meaning.
        claude().setReplies({QJsonObject{{u"status"_s, 429}, {u"json"_s, QJsonObject{}}}});
        model.scorePriority(u"Q3"_s, u"Numbers"_s, u"cfo@example.org"_s, std::nullopt);
        QCOMPARE(model.phaseOperation(), u"Scoring priority"_s);
        model.cancelAll();
        QCOMPARE(model.phaseKind(), u"idle"_s);
        QCOMPARE(model.activeTaskCount(), 0);
        // Cancelling does not keep the request from reaching the stub. Waiting for it first means
        // the last checks cannot pass merely because nothing had happened yet.
        QTRY_COMPARE_WITH_TIMEOUT(claude().requests().size(), 1, kWaitMs);
        QVERIFY(drainDetachedTasks());
        QCOMPARE(model.phaseKind(), u"idle"_s);
        QVERIFY(!model.priorityTier());
        QCOMPARE(log.countIn(triageCategory, u"failed"_s), 0);
    }

    void aReleasedModelWritesAndLogsNothing()
    {
        LogRecorder log;
        claude().setMode(u"rate_limited"_s);
        auto *model = new TriageViewModel;
        model->setAssistant(&processAssistant());
        model->scorePriority(u"Q3"_s, u"Numbers"_s, u"cfo@example.org"_s, std::nullopt);
        // The model goes while its request is still under way. The detached task carries on
        // without it, so it has to find out that the model is gone before it writes a phase or
        // logs the failure.
        delete model;
        QTRY_COMPARE_WITH_TIMEOUT(claude().requests().size(), 1, kWaitMs);
        QVERIFY(drainDetachedTasks());
        QCOMPARE(log.countIn(triageCategory, u"failed"_s), 0);
    }

    // Two predictions keep two tasks; the one that ends last decides.
    void twoPredictionsKeepTheLaterAnswer()
    {
        TriageViewModel model;
        model.setAssistant(&processAssistant());
        claude().setMode(u"hold_until_released"_s);
        // One request is answered ("tonight") while the other is held, then
        // the held one lands last ("next_week").
        claude().setReplies({QJsonObject{{u"text"_s, u"tonight"_s}}, QJsonObject{{u"text"_s, u"next_week"_s}}});
        // Both calls pass the same arguments, so it does not matter which request gets which
        // answer. The count of 2 shows that the second call does not replace the first.
        model.predictSnooze(u"Trip"_s, u"Flights"_s, u"a@example.org"_s);
        model.predictSnooze(u"Trip"_s, u"Flights"_s, u"a@example.org"_s);
        QCOMPARE(model.activeTaskCount(), 2);
        // Waiting for "tonight" here proves that the first answer was shown before the second is
        // let go; otherwise the final value could not tell which one landed last.
        QTRY_COMPARE_WITH_TIMEOUT(model.snoozeSuggestionName(), displayName(SnoozePreset::tonight), kWaitMs);
        claude().setMode(u"normal"_s);
        QVERIFY(drainDetachedTasks());
        QCOMPARE(model.snoozeSuggestionName(), displayName(SnoozePreset::nextWeek));
        // The count does not fall when a task ends: both are finished and it is still 2. It goes
        // back to 0 on cancelAll, or when the pane moves to another message.
        QCOMPARE(model.activeTaskCount(), 2);
        QCOMPARE(model.phaseKind(), u"ready"_s);
    }

    // The provider is read as a request starts; replies always go to Claude.
    void providerChoiceReachesOnlyTheNextStart()
    {
        TriageViewModel model;
        model.setAssistant(&processAssistant());
        claude().setReplyText(summaryReply);
        gemini().setReplyText(summaryReply);
        model.summarize({{u"Plan"_s, u"anna@example.org"_s, u"Shall we meet?"_s}});
        // The choice changes after the call but before the tasks are drained, and the first
        // request still goes to Claude.
        model.setSelectedProvider(AIProvider::gemini);
        QVERIFY(drainDetachedTasks());
        QCOMPARE(claude().requests().size(), 1);
        QCOMPARE(gemini().requests().size(), 0);
        model.summarize({{u"Plan"_s, u"anna@example.org"_s, u"Shall we meet?"_s}});
        QVERIFY(drainDetachedTasks());
        QCOMPARE(gemini().requests().size(), 1);

        // No paragraph: ready, with no replies, asked of Claude.
        claude().setReplyText(u"   \n\n  "_s);
        // Gemini is still selected. Claude's count going from 1 to 2 while Gemini's stays at 1
        // shows that replies ignore the selection.
        model.generateReplies(u"Lunch"_s, u"Friday?"_s, u"Anna"_s);
        QVERIFY(drainDetachedTasks());
        QCOMPARE(claude().requests().size(), 2);
        QCOMPARE(gemini().requests().size(), 1);
        QCOMPARE(model.phaseKind(), u"ready"_s);
        QVERIFY(model.replies().isEmpty());
    }

    void failedScoringKeepsTheSummary()
    {
        LogRecorder log;
        TriageViewModel model;
        model.setAssistant(&processAssistant());
        claude().setReplyText(summaryReply);
        model.summarize({{u"Plan"_s, u"anna@example.org"_s, u"Shall we meet?"_s}});
        QVERIFY(drainDetachedTasks());
        QVERIFY(model.summary());
        claude().setMode(u"rate_limited"_s);
        model.scorePriority(u"Plan"_s, u"Shall we meet?"_s, u"anna@example.org"_s, std::nullopt);
        QVERIFY(drainDetachedTasks());
        QCOMPARE(model.phaseKind(), u"error"_s);
        // The text is the operation's own prefix followed by the description of the error, so a
        // change to either one shows up here.
        QCOMPARE(model.phaseMessage(), u"Scoring failed: Rate limited. Please wait a moment and try again."_s);
        // The first count goes by category and the second by severity. Together they show one
        // entry, logged as critical.
        QCOMPARE(log.countIn(triageCategory, u"Priority scoring failed: "_s), 1);
        QCOMPARE(log.count(u"Priority scoring failed: "_s, QtCriticalMsg), 1);
        QCOMPARE(model.summary()->summary, u"Anna asks to move the review."_s);
    }

    // Requests refused before anything leaves: the switch off, no local model.
    void refusedRequests_data()
    {
        QTest::addColumn<bool>("aiEnabled");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("message");
        QTest::newRow("AI switch off") << false << u"claude"_s
                                       << u"Summarize failed: AI features are disabled. Enable them in Settings → AI."_s;
        // This row has two prefixes: "Summarize failed: " for the operation and "AI request
        // failed: " from the error itself.
        QTest::newRow("on-device") << true << u"on_device"_s
                                   << u"Summarize failed: AI request failed: On-device model not available"_s;
    }
    void refusedRequests()
    {
        QFETCH(bool, aiEnabled);
        QFETCH(QString, provider);
        QFETCH(QString, message);
        UserDefaults::standard().set(u"orvane.pref.aiEnabled"_s, aiEnabled);
        TriageViewModel model;
        model.setAssistant(&processAssistant());
        model.setSelectedProviderText(provider);
        model.summarize({{u"Plan"_s, u"anna@example.org"_s, u"Shall we meet?"_s}});
        QVERIFY(drainDetachedTasks());
        QCOMPARE(model.phaseMessage(), message);
        // Both services have keys and the tasks are drained, so empty lists mean that the refusal
        // came before sending.
        QVERIFY(claude().requests().isEmpty());
        QVERIFY(gemini().requests().isEmpty());
    }

    // Another message clears the results but keeps expansion and provider;
    // a trigger with two messages selected stays as it was.
    void thePanesResetAndTrigger()
    {
        TriagePane fixture;
        auto &[state, session, pane] = fixture;
        TriageViewModel &model = *pane.viewModel();
        claude().setReplyText(priorityReply);
        pane.setMessage(u"m1"_s, u"Q3"_s, u"cfo@example.org"_s, u"Numbers"_s);
        // Scoring is started on the model directly, so no message has to be selected for it.
        model.scorePriority(u"Q3"_s, u"Numbers"_s, u"cfo@example.org"_s, std::nullopt);
        QVERIFY(drainDetachedTasks());
        QCOMPARE(model.priorityScore(), 0.756f);
        model.setIsExpanded(false);
        model.setSelectedProvider(AIProvider::gemini);

        pane.setMessage(u"m2"_s, u"Lunch"_s, u"anna@example.org"_s, u"Friday?"_s);
        QCOMPARE(model.messageIDText(), u"m2"_s);
        QCOMPARE(model.phaseKind(), u"idle"_s);
        QVERIFY(!model.priorityTier());
        QCOMPARE(model.priorityScore(), 0.0f);
        QVERIFY(model.priorityReasoning().isEmpty());
        QVERIFY(!model.isExpanded());
        QVERIFY(model.selectedProvider() == AIProvider::gemini);

        state.setSelectedMessageIDs({u"m1"_s, u"m2"_s});
        session.triggerTriageAction(TriagePanelTrigger::score);
        // The pane leaves the trigger set instead of resetting it to none. The task count of 0
        // shows that nothing was started, and also that moving to m2 dropped the earlier scoring
        // task.
        QVERIFY(session.triagePanelTrigger() == TriagePanelTrigger::score);
        QCOMPARE(model.activeTaskCount(), 0);
        QVERIFY(session.isTriagePanelVisible());
    }
};

// A Q_OBJECT class defined in a source file needs moc's output included in that same file, after
// the class.
ORVANE_TEST_CLASS(TriageViewModelTests)
#include "TriageViewModelTests.moc"
