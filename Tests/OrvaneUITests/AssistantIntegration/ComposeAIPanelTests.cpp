/*
 * Drives one writing-assistant panel per test and reads the outcome from its properties, its
 * signals and the requests the stubs recorded. Keys and preferences are stored first, openPanel()
 * then loads the panel, and stub replies are set before the action that uses them. Answers arrive
 * asynchronously, so tests drain the detached tasks or wait before reading one, while a check
 * placed straight after a call pins the state the panel takes at once.
 */
#include "AIClientFixture.h"
#include "LogRecorder.h"
#include "TestRegistry.h"
#include "TestWaits.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AI/ComposeAIAction.h"
#include "OrvaneUI/Assistant/ComposeAIPanelModel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace orvane::ui;
using namespace Qt::StringLiterals;

namespace {

// Turns services into their text, so that a failed comparison prints readable names and the rows
// can list plain strings.
QStringList rawValues(const QList<AIService> &services)
{
    QStringList values;
    for (const AIService service : services)
        values.append(ai::rawValue(service));
    return values;
}

} // namespace

// The compose window's writing assistant against the vendors' stand-ins:
// which services it offers and picks, what each request sends, the states
// it shows, and what it hands back.
class ComposeAIPanelTests : public QObject {
    Q_OBJECT

    AIClientFixture m_fixture;
    LlmStub &stub(AIService service) { return m_fixture.stub(service); }

    // A panel opened on `body`, its services loaded.
    std::unique_ptr<ComposeAIPanelModel> openPanel(const QString &body)
    {
        // Client and body are in place before appeared(), which starts loading the services. The
        // drain lets that loading finish; if it does not, the caller gets null, which is why the
        // tests verify the pointer before using it.
        auto panel = std::make_unique<ComposeAIPanelModel>();
        panel->setClient(m_fixture.client());
        panel->setBodyText(body);
        panel->appeared();
        if (!drainDetachedTasks())
            return nullptr;
        return panel;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
    }
    void init()
    {
        // The shared settings are reset too, so a preferred service or a switched-off assistant
        // from one test does not reach the next.
        m_fixture.beginTest();
        UserDefaults::resetSharedForTesting();
    }
    void cleanup()
    {
        // Detached work has to end before the fixture closes the test, or a late request would run
        // into a fixture that is already finished.
        QVERIFY(drainDetachedTasks());
        m_fixture.endTest();
    }

    void servicesAndChoice_data()
    {
        QTest::addColumn<QList<AIService>>("keys");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("content");
        QTest::newRow("openai among two") << QList{AIService::claude, AIService::openAI} << u"openai"_s
                                          << QStringList{u"claude"_s, u"openai"_s} << u"openai"_s << u"actions"_s;
        // The preferred service has no key, so the choice moves to one that is offered: gemini is
        // asked for, openai is selected.
        QTest::newRow("gemini without its key") << QList{AIService::openAI} << u"gemini"_s
                                                << QStringList{u"openai"_s} << u"openai"_s << u"actions"_s;
        // The keys are stored as gemini, openai but offered as openai, gemini, so the offer does
        // not follow the order of storing. The unknown preference ends on openai, the first one
        // offered.
        QTest::newRow("an unknown name") << QList{AIService::gemini, AIService::openAI} << u"mistral"_s
                                         << QStringList{u"openai"_s, u"gemini"_s} << u"openai"_s << u"actions"_s;
        // With nothing offered there is still a selected service, and the content tells the view
        // to show the missing-key state instead of the actions.
        QTest::newRow("no key") << QList<AIService>{} << u"claude"_s << QStringList{} << u"claude"_s << u"noKeys"_s;
    }
    void servicesAndChoice()
    {
        QFETCH(QList<AIService>, keys);
        QFETCH(QString, preferred);
        QFETCH(QStringList, offered);
        QFETCH(QString, selected);
        QFETCH(QString, content);
        // Keys and preference must be stored before the panel opens, because its services are
        // loaded on opening.
        m_fixture.storeKeys(keys);
        UserDefaults::standard().set(u"ai.preferredService"_s, preferred);
        const auto panel = openPanel(u"Hello"_s);
        QVERIFY(panel);
        QCOMPARE(rawValues(panel->availableServices()), offered);
        QCOMPARE(ai::rawValue(panel->selectedService()), selected);
        QCOMPARE(panel->content(), content);
    }

    // A blank body stops the ready-made actions before anything is sent;
    // the free instruction still goes, in its fixed wording.
    void blankBodyAndTheFreeInstruction()
    {
        m_fixture.storeKeys({AIService::openAI});
        const QString body = u"  \n\t \n"_s;
        const auto panel = openPanel(body);
        QVERIFY(panel);
        // No drain follows: the refusal is made inside the call, so the error can be read at once
        // and the panel is never left processing.
        panel->chooseAction(u"shorter"_s);
        QCOMPARE(panel->content(), u"result"_s);
        QCOMPARE(*panel->errorMessage(), u"Write some text first, then use AI to improve it."_s);
        QCOMPARE(*panel->resultText(), QString());
        QVERIFY(!panel->isProcessing());
        QVERIFY(stub(AIService::openAI).requests().isEmpty());

        panel->discard();
        QCOMPARE(panel->content(), u"actions"_s);
        // The instruction is still empty here, so submitting it must send nothing either.
        panel->submitCustomPrompt();
        QVERIFY(stub(AIService::openAI).requests().isEmpty());
        stub(AIService::openAI).setReplyText(u"Done."_s);
        panel->setCustomPrompt(u"Make it formal"_s);
        panel->submitCustomPrompt();
        QVERIFY(drainDetachedTasks());
        // The whitespace-only body appears in the prompt exactly as it was set, neither trimmed
        // nor replaced.
        QCOMPARE(stub(AIService::openAI).requestPrompt(),
                 u"Given the following email text, follow the user's instruction.\nReturn only the result, nothing "
                 "else.\n\nEmail text:\n"_s
                     + body + u"\n\nInstruction: Make it formal"_s);
        // Index 0 is the free instruction, since the two attempts before it sent nothing.
        const QJsonObject sent = stub(AIService::openAI).requestBody(0);
        QCOMPARE(sent.value(u"temperature"_s).toDouble(), 0.5);
        QCOMPARE(sent.value(u"max_tokens"_s).toInt(), 2048);
        QCOMPARE(*panel->resultText(), u"Done."_s);
        // A successful answer clears the instruction, whereas a failed one keeps it for another
        // try.
        QCOMPARE(panel->customPrompt(), QString());
    }

    void actionsSendTheirPrompts()
    {
        m_fixture.storeKeys({AIService::claude});
        const QString body = u"\n  Thanks for the notes, I will read them tonight.  \n"_s;
        const auto panel = openPanel(body);
        QVERIFY(panel);
        LlmStub &claude = stub(AIService::claude);
        claude.setReplyText(u"Thanks, reading tonight."_s);
        panel->chooseAction(u"shorter"_s);
        QVERIFY(drainDetachedTasks());
        // The expected prompt is built from the body with its outer blanks and line breaks, so the
        // panel has to pass the text on untouched.
        QCOMPARE(claude.requestPrompt(0), compose_ai::buildPrompt(ComposeAIAction::makeShorter, body));
        QCOMPARE(claude.requestBody(0).value(u"temperature"_s).toDouble(), 0.4);
        QCOMPARE(*panel->resultText(), u"Thanks, reading tonight."_s);

        panel->discard();
        // Translating takes two steps: the action only opens the language picker, leaving the
        // count at the one earlier request, and choosing a language sends the second, found at
        // index 1.
        panel->chooseAction(u"translate"_s);
        QVERIFY(panel->showTranslateLanguagePicker());
        QCOMPARE(claude.requests().size(), 1);
        QVERIFY(panel->translationLanguages().contains(u"Persian (Farsi)"_s));
        QCOMPARE(panel->translationLanguages().size(), 17);
        panel->chooseLanguage(u"Persian (Farsi)"_s);
        QVERIFY(!panel->showTranslateLanguagePicker());
        QVERIFY(drainDetachedTasks());
        QCOMPARE(claude.requestPrompt(1), compose_ai::buildPrompt(ComposeAIAction::translate, body, u"Persian (Farsi)"_s));
    }

    // A failure shows its sentence with an empty preview and keeps the
    // instruction; one log line under the panel's category. An answer the
    // vendor cut at the token limit is one: offered for Replace All, it
    // would leave only the beginning of the text.
    void failureKeepsTheInstruction_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QJsonArray>("replies");
        QTest::addColumn<QString>("error");
        QTest::newRow("rate limited") << u"rate_limited"_s << QJsonArray()
                                      << u"Rate limited. Please wait a moment and try again."_s;
        // The stub stays in its normal mode; the reply's length alone brings the error. The
        // sentence has 26 characters with its trailing space, so 400 copies make 10,400.
        QTest::newRow("cut at the token limit")
            << u"normal"_s << QJsonArray{QJsonObject{{u"text"_s, u"Every line of the letter. "_s.repeated(400)}}}
            << u"AI request failed: Claude stopped at its length limit before the answer was complete. Try it on a "
               "shorter text."_s;
    }
    void failureKeepsTheInstruction()
    {
        QFETCH(QString, mode);
        QFETCH(QJsonArray, replies);
        QFETCH(QString, error);
        LogRecorder log;
        m_fixture.storeKeys({AIService::claude});
        const auto panel = openPanel(u"Hello"_s);
        QVERIFY(panel);
        stub(AIService::claude).setMode(mode);
        stub(AIService::claude).setReplies(replies);
        panel->setCustomPrompt(u"Shorter please"_s);
        panel->submitCustomPrompt();
        QVERIFY(drainDetachedTasks());
        // A failure uses the same result view as an answer; the error message tells the two apart.
        QCOMPARE(panel->content(), u"result"_s);
        QVERIFY(panel->errorMessage().has_value());
        QCOMPARE(*panel->errorMessage(), error);
        QCOMPARE(*panel->resultText(), QString());
        QCOMPARE(panel->customPrompt(), u"Shorter please"_s);
        QCOMPARE(log.countIn(u"com.orvane.app.ComposeAIPanel"_s, u"Unhandled error in ComposeAIPanel: "_s), 1);
        // The empty preview is not handed out: Replace All would empty the draft.
        QSignalSpy results(panel.get(), &ComposeAIPanelModel::resultChosen);
        // Neither call may emit a result or leave the view, so the error stays readable.
        panel->replaceAll();
        panel->insert();
        QCOMPARE(results.count(), 0);
        QCOMPARE(panel->content(), u"result"_s);
    }

    // While Gemini works the progress names it; Cancel goes back to the
    // actions and the answer still lands; Insert and Replace All hand out
    // the preview as it came, then close.
    void progressCancelAndHandOver()
    {
        m_fixture.storeKeys({AIService::gemini});
        const auto panel = openPanel(u"Hello"_s);
        QVERIFY(panel);
        stub(AIService::gemini).setReplyText(u"Hello there, Anna."_s);
        panel->chooseAction(u"improve"_s);
        // Checked before any drain, while the request cannot have been answered yet.
        QCOMPARE(panel->content(), u"progress"_s);
        QCOMPARE(panel->property("selectedServiceName").toString(), u"Gemini"_s);
        // Cancelling changes only the view. The request keeps running, so the drain below brings
        // its answer in and the view moves from actions to result.
        panel->cancel();
        QCOMPARE(panel->content(), u"actions"_s);
        QVERIFY(drainDetachedTasks());
        QCOMPARE(panel->content(), u"result"_s);

        QSignalSpy results(panel.get(), &ComposeAIPanelModel::resultChosen);
        QSignalSpy closed(panel.get(), &ComposeAIPanelModel::dismissed);
        // Handing out the preview does not use it up: the second call still finds the text, so two
        // results and two dismissals are counted.
        panel->insert();
        panel->replaceAll();
        QCOMPARE(results.count(), 2);
        QVERIFY(results.at(0).at(0).value<ComposeAIResult>().kind == ComposeAIResult::Kind::insert);
        QVERIFY(results.at(1).at(0).value<ComposeAIResult>().kind == ComposeAIResult::Kind::replaceAll);
        QCOMPARE(results.at(1).at(0).value<ComposeAIResult>().text, u"Hello there, Anna."_s);
        QCOMPARE(closed.count(), 2);
    }

    // A request asked after Cancel supersedes the cancelled one: the older
    // answer, landing last, must not take the place of the preview the user
    // is about to hand to the draft.
    void aCancelledRequestDoesNotReplaceALaterPreview()
    {
        m_fixture.storeKeys({AIService::claude});
        const auto panel = openPanel(u"Hello  there,, Anna"_s);
        QVERIFY(panel);
        stub(AIService::claude).setMode(u"hold_until_released"_s);
        // The later request is answered first, the held one after it.
        stub(AIService::claude).setReplies(
            {QJsonObject{{u"text"_s, u"Hello there, Anna."_s}}, QJsonObject{{u"text"_s, u"Hi Anna."_s}}});
        panel->chooseAction(u"shorter"_s);
        // The first request must have reached the stub before it is cancelled; otherwise it might
        // not be the held one, and the replies would go to the wrong requests.
        QTRY_COMPARE_WITH_TIMEOUT(stub(AIService::claude).requests().size(), 1, kWaitMs);
        panel->cancel();
        panel->chooseAction(u"grammar"_s);
        // Waits on the view instead of draining, because the held request is still open and a
        // drain could not finish.
        QTRY_COMPARE_WITH_TIMEOUT(panel->content(), u"result"_s, kWaitMs);
        QCOMPARE(*panel->resultText(), u"Hello there, Anna."_s);
        // Leaving the hold mode lets the first request be answered with "Hi Anna.", and the drain
        // makes sure that answer has landed before the preview is checked again.
        stub(AIService::claude).setMode(u"normal"_s);
        QVERIFY(drainDetachedTasks());
        // Two requests prove that the cancelled one really was sent, so the unchanged preview is
        // not just the result of a single answer.
        QCOMPARE(stub(AIService::claude).requests().size(), 2);
        QCOMPARE(*panel->resultText(), u"Hello there, Anna."_s);
        QVERIFY(!panel->isProcessing());
        QSignalSpy results(panel.get(), &ComposeAIPanelModel::resultChosen);
        panel->replaceAll();
        QCOMPARE(results.at(0).at(0).value<ComposeAIResult>().text, u"Hello there, Anna."_s);
    }

    // Turning the switch off while the panel is open shows the disabled
    // view over a preview; nothing leaves once it is off.
    void theSwitchIsFollowedLive()
    {
        m_fixture.storeKeys({AIService::claude});
        const auto panel = openPanel(u"Hello"_s);
        QVERIFY(panel);
        panel->chooseAction(u"improve"_s);
        QVERIFY(drainDetachedTasks());
        QCOMPARE(panel->content(), u"result"_s);
        // The panel hears of the changed setting some time after the write, hence the timed wait
        // below.
        UserDefaults::standard().set(u"orvane.pref.aiEnabled"_s, false);
        QTRY_COMPARE_WITH_TIMEOUT(panel->content(), u"disabled"_s, kWaitMs);
        panel->discard();
        // Asking again while switched off ends in the error sentence, and the stub's count stays
        // at the one request from before the switch.
        panel->chooseAction(u"improve"_s);
        QVERIFY(drainDetachedTasks());
        QCOMPARE(stub(AIService::claude).requests().size(), 1);
        QCOMPARE(*panel->errorMessage(), u"AI features are disabled. Enable them in Settings → AI."_s);
    }
};

ORVANE_TEST_CLASS(ComposeAIPanelTests)
#include "ComposeAIPanelTests.moc"
