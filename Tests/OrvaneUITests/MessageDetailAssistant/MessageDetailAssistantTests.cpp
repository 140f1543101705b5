/*
 * Runs translation and meeting notes from the toolbar model through the AI client to stub servers,
 * and checks what reaches the pane, the error line and the memo lists. Each test stores keys and
 * builds a state and view model with makePane, selects a message with show, then starts a toolbar
 * action. The stubs record the prompts and choose the replies, so a test can hold, fail or count
 * requests. Settings and the event store are shared by the whole process, so init sets them up
 * afresh and cleanup takes things down in a fixed order.
 */
#include "AIClientFixture.h"
#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "EdsSession.h"
#include "FakeMessageDetailServices.h"
#include "TestRegistry.h"
#include "TestWaits.h"
#include "ProcessViewServices.h"

#include "OrvaneCore/PersonalData/EventStore.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AI/ComposeAIAction.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneIntegration/System/NotesManager.h"
#include "OrvaneUI/MessageDetail/MessageBodyText.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"
#include "PlatformDesktop/PersonalData/EdsEventStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Created on first use and then kept for the rest of the process, so all tests talk to the same
// session and see the notes earlier tests filed.
EdsSession &session()
{
    static EdsSession instance;
    return instance;
}

// Both prefixes end in a dash and a space. refusalsAndFailures relies on that ending to tell a
// bare prefix from a complete message.
const QString translatePrefix = u"Could not translate message \u2014 "_s;
const QString notesPrefix = u"Could not generate meeting notes \u2014 "_s;
const QString notesReply =
    uR"({"title":"Design review","summary":"We agreed.","attendees":["Ann","Bo"],"decisions":["Ship"],"actionItems":["Write notes"]})"_s;

// The subject contains the id, which lets a test recognise the message in a prompt. Passing
// nullopt for both bodies gives a message that has to be fetched.
Message stored(const QString &id, std::optional<QString> html, std::optional<QString> text)
{
    Message m;
    m.id = id;
    m.accountID = u"acc"_s;
    m.fromAddress = u"ann@example.org"_s;
    m.subject = u"Review "_s + id;
    m.bodyHTML = std::move(html);
    m.bodyText = std::move(text);
    m.labels = {u"INBOX"_s};
    return m;
}

// The notes of the memo lists named "Orvane" in any letter case, as
// [title, body] pairs.
QJsonArray orvaneNotes()
{
    // The script uses gi, registry and EDataServer without setting them up, so pythonOutput has to
    // provide them. It reads the lists through the desktop's own client library, independently of
    // the code under test.
    const QByteArray out = session().pythonOutput(uR"(gi.require_version('ECal', '2.0')
from gi.repository import ECal
import json
notes = []
for s in registry.list_sources(EDataServer.SOURCE_EXTENSION_MEMO_LIST):
    if s.get_display_name().lower() != 'orvane': continue
    c = ECal.Client.connect_sync(s, ECal.ClientSourceType.MEMOS, 0xFFFFFFFF, None)
    ok, found = c.get_object_list_sync('#t', None)
    notes += [[j.get_summary(), j.get_description()] for j in found]
print(json.dumps(notes))
)"_s);
    // Output that is not a JSON array comes back as an empty array.
    return QJsonDocument::fromJson(out).array();
}

} // namespace

// Translation and meeting notes of the shown message through the real AI
// client, the application state's key presence and error line, and the
// desktop's memo lists.
class MessageDetailAssistantTests : public QObject {
    Q_OBJECT

    AIClientFixture m_fixture;
    LlmStub &claude() { return m_fixture.stub(AIService::claude); }
    // Counts the requests at all three vendors, so that a request sent to the wrong one is
    // noticed.
    int allRequests()
    {
        return int(claude().requests().size() + m_fixture.stub(AIService::openAI).requests().size()
                   + m_fixture.stub(AIService::gemini).requests().size());
    }

    // Members are destroyed in reverse order, so the view model goes before the state and the
    // services it was built on.
    std::shared_ptr<FakeMessageDetailServices> m_services;
    std::unique_ptr<test::DesktopState> m_state;
    std::unique_ptr<MessageDetailViewModel> m_vm;

    // A state with the keys given, and a pane following its selection.
    void makePane(const QList<AIService> &keys)
    {
        // The keys must be stored before the client and the state are built. The state learns of
        // them a little later, which is why tests poll hasAnyAIKey before they start an action.
        m_fixture.storeKeys(keys);
        m_services->ai = m_fixture.client();
        m_state = std::make_unique<test::DesktopState>(desktopAccountManager(), processStore());
        m_vm = std::make_unique<MessageDetailViewModel>(m_services, UserDefaults::standard());
        ViewServices services = stateViewServices(*m_state);
        // Replaces the notes service before the set is moved into the view model; after the move,
        // services must not be used.
        services.notes = std::make_shared<NotesManager>();
        m_vm->useServices(std::move(services));
    }
    // Selects a message and waits until the pane has loaded it. The spy is attached first because
    // loading may finish inside the selection call. In that case wait would look for a second
    // signal and time out, so the spy is checked before waiting. Returns false on a timeout, and
    // needs makePane to have run.
    bool show(const QString &id)
    {
        QSignalSpy loaded(m_vm.get(), &MessageDetailViewModel::selectionLoaded);
        m_state->setSelectedMessageIDs({id});
        return !loaded.isEmpty() || loaded.wait(kWaitMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(session().ok(), qPrintable(session().error()));
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
    }
    void init()
    {
        m_fixture.beginTest();
        // The reset comes before the setting below so that switches turned off by one test do not
        // reach the next.
        UserDefaults::resetSharedForTesting();
        UserDefaults::standard().set(u"general.markAsReadDelay"_s, 60);
        // Notes go to the desktop's real store unless a test installs another one before calling
        // makePane.
        EventStore::install(std::make_shared<EdsEventStore>());
        m_services = std::make_shared<FakeMessageDetailServices>();
        // The markup and the plain text differ, so a prompt shows which of the two was sent.
        m_services->messages.insert(u"A"_s, stored(u"A"_s, u"<div><b>Hello</b> <i>there</i></div>"_s,
                                                    u"Hello there"_s));
        m_services->messages.insert(u"B"_s, stored(u"B"_s, u"<p>Second</p>"_s, u"Second"_s));
    }
    void cleanup()
    {
        // The view model goes first because its services come from the state. Detached tasks are
        // then drained while the event store is still installed, so that none of them finds it
        // gone.
        m_vm.reset();
        m_state.reset();
        QVERIFY(drainDetachedTasks());
        EventStore::install(nullptr);
        m_fixture.endTest();
    }

    // The picked language goes out with the text; "Show Original" brings
    // back the loaded markup byte for byte; a changed picker waits for the
    // next translation; another message shows untranslated.
    void translatesIntoThePickedLanguageAndBack()
    {
        makePane({AIService::claude});
        QTRY_VERIFY(m_state->hasAnyAIKey());
        QVERIFY(show(u"A"_s));
        const QString loaded = m_vm->body()->bodyHTML();
        QCOMPARE(m_vm->toolbar()->targetTranslationLanguage(), u"English"_s);
        QCOMPARE(MessageToolbarModel::translationLanguages(),
                 (QStringList{u"English"_s, u"French"_s, u"Spanish"_s, u"Arabic"_s, u"Persian"_s, u"German"_s}));

        m_vm->toolbar()->setTargetTranslationLanguage(u"Spanish"_s);
        // The angle brackets in the reply show whether it is escaped on its way into the HTML
        // body.
        claude().setReplyText(u"Hola <amigo>\n\nhttps://example.org"_s);
        ORV_AWAIT(m_vm->toolbar()->runToggleTranslation());
        QCOMPARE(claude().requests().size(), 1);
        QCOMPARE(claude().requestPrompt(0),
                 compose_ai::buildPrompt(ComposeAIAction::translate, u"Hello there"_s, u"Spanish"_s));
        // The comparison above uses the same prompt builder as the code under test, so it would
        // still hold if the builder dropped the language. This check would not.
        QVERIFY(claude().requestPrompt(0).contains(u"Spanish"_s));
        QVERIFY(m_vm->toolbar()->isTranslated());
        QCOMPARE(m_vm->body()->bodyHTML(), MessageBodyText::plainTextToHTML(u"Hola <amigo>\n\nhttps://example.org"_s));
        QVERIFY(!m_vm->body()->bodyHTML().contains(u"<amigo>"_s));

        m_vm->toolbar()->setTargetTranslationLanguage(u"French"_s);
        QCOMPARE(claude().requests().size(), 1);
        // On a translated message the toggle goes back to the original. The request count stays at
        // 1, since no new request is needed for that.
        ORV_AWAIT(m_vm->toolbar()->runToggleTranslation());
        QVERIFY(!m_vm->toolbar()->isTranslated());
        QCOMPARE(m_vm->body()->bodyHTML(), loaded);
        QCOMPARE(claude().requests().size(), 1);

        // This form returns no task to await, so the result is polled. The prompt at index 1 is
        // the second request and carries the language picked earlier.
        m_vm->toolbar()->toggleTranslation();
        QTRY_VERIFY(m_vm->toolbar()->isTranslated());
        QVERIFY(claude().requestPrompt(1).contains(u"French"_s));

        QVERIFY(show(u"B"_s));
        QVERIFY(!m_vm->toolbar()->isTranslated());
        QCOMPARE(m_vm->body()->bodyHTML(), u"<p>Second</p>"_s);
        QVERIFY(m_state->transientError() == std::nullopt);
    }

    // The body fetched on demand lands behind a translation: the
    // translation stays on screen, and "Show Original" and the next
    // translation take the fetched body, not the preview.
    void aFetchedBodyBecomesTheOriginalBehindATranslation()
    {
        // With neither body present, the pane shows the snippet and asks for the body. The fake
        // keeps that fetch open until release is called.
        Message preview = stored(u"P"_s, std::nullopt, std::nullopt);
        preview.snippet = u"Short preview"_s;
        m_services->messages.insert(u"P"_s, preview);
        m_services->fetchOutcome.insert(u"P"_s, u"The whole body"_s);
        makePane({AIService::claude});
        QTRY_VERIFY(m_state->hasAnyAIKey());
        QVERIFY(show(u"P"_s));
        QTRY_COMPARE(m_services->fetchRequests.size(), 1);
        QVERIFY(m_vm->body()->isLoadingBody());

        claude().setReplyText(u"Kurze Vorschau"_s);
        ORV_AWAIT(m_vm->toolbar()->runToggleTranslation());
        // While the fetch is open, the snippet is the only text there is to translate.
        QCOMPARE(claude().requestPrompt(0),
                 compose_ai::buildPrompt(ComposeAIAction::translate, u"Short preview"_s, u"English"_s));
        const QString translated = m_vm->body()->bodyHTML();

        m_services->release(0);
        QTRY_VERIFY(!m_vm->body()->isLoadingBody());
        QVERIFY(m_vm->toolbar()->isTranslated());
        // The shown HTML and the current body text now differ on purpose: the translation stays
        // visible while the text behind it is already the fetched one.
        QCOMPARE(m_vm->body()->bodyHTML(), translated);
        QCOMPARE(m_vm->body()->currentMessageBodyText(), u"The whole body"_s);

        ORV_AWAIT(m_vm->toolbar()->runToggleTranslation());
        QCOMPARE(m_vm->body()->bodyHTML(), MessageBodyText::plainTextToHTML(u"The whole body"_s));
        claude().setReplyText(u"Der ganze Text"_s);
        ORV_AWAIT(m_vm->toolbar()->runToggleTranslation());
        QCOMPARE(claude().requestPrompt(1),
                 compose_ai::buildPrompt(ComposeAIAction::translate, u"The whole body"_s, u"English"_s));

        // A fetch that fails behind a translation leaves it on screen too,
        // and the original stays the preview.
        Message failing = preview;
        // The copy has no body either, so showing it starts a second fetch, which is released by
        // index 1.
        failing.id = u"F"_s;
        m_services->messages.insert(u"F"_s, failing);
        m_services->fetchOutcome.insert(u"F"_s, u"ERR:The server went away"_s);
        QVERIFY(show(u"F"_s));
        QTRY_COMPARE(m_services->fetchRequests.size(), 2);
        // Taken before translating, as this is what must come back after the failed fetch.
        const QString previewHTML = m_vm->body()->bodyHTML();
        ORV_AWAIT(m_vm->toolbar()->runToggleTranslation());
        const QString failedBehind = m_vm->body()->bodyHTML();
        m_services->release(1);
        QTRY_VERIFY(m_vm->body()->showBodyLoadError());
        QCOMPARE(m_vm->body()->bodyHTML(), failedBehind);
        ORV_AWAIT(m_vm->toolbar()->runToggleTranslation());
        QCOMPARE(m_vm->body()->bodyHTML(), previewHTML);
    }

    // An answer for a message the pane no longer shows writes nothing,
    // even when it lands after the new message's own translation.
    void aLateTranslationIsDropped()
    {
        makePane({AIService::claude});
        QTRY_VERIFY(m_state->hasAnyAIKey());
        QVERIFY(show(u"A"_s));
        claude().setMode(u"hold_until_released"_s);
        // The replies are listed in the order of answering, not of asking. The request for A is
        // held, the one for B is answered at once with "Zweiter", and "Erster" is left for A.
        claude().setReplies({QJsonObject{{u"text"_s, u"Zweiter"_s}}, QJsonObject{{u"text"_s, u"Erster"_s}}});
        orvane::Task<> late = m_vm->toolbar()->runToggleTranslation();
        // The request for A must have reached the stub before the selection changes. Otherwise the
        // one for B could arrive first and be held in its place.
        QTRY_COMPARE(claude().requests().size(), 1);

        QVERIFY(show(u"B"_s));
        ORV_AWAIT(m_vm->toolbar()->runToggleTranslation());
        QCOMPARE(m_vm->body()->bodyHTML(), MessageBodyText::plainTextToHTML(u"Zweiter"_s));
        claude().setMode(u"normal"_s);
        // Waits for the late task to finish; checking earlier would pass simply because the answer
        // had not arrived yet.
        QTRY_VERIFY(late.isReady());
        QVERIFY(m_vm->toolbar()->isTranslated());
        QCOMPARE(m_vm->body()->bodyHTML(), MessageBodyText::plainTextToHTML(u"Zweiter"_s));

        // And one that lands after its own message was loaded again.
        QVERIFY(show(u"A"_s));
        QVERIFY(!m_vm->toolbar()->isTranslated());
        claude().setMode(u"hold_until_released"_s);
        claude().setReplies({QJsonObject{{u"text"_s, u"Neu"_s}}, QJsonObject{{u"text"_s, u"Alt"_s}}});
        orvane::Task<> stale = m_vm->toolbar()->runToggleTranslation();
        // Three requests by now: A and B from the first half, and A again.
        QTRY_COMPARE(claude().requests().size(), 3);
        // Going to B and back makes the shown id the same as when the request was sent. Comparing
        // ids alone would therefore accept the old answer.
        QVERIFY(show(u"B"_s));
        QVERIFY(show(u"A"_s));
        ORV_AWAIT(m_vm->toolbar()->runToggleTranslation());
        QCOMPARE(m_vm->body()->bodyHTML(), MessageBodyText::plainTextToHTML(u"Neu"_s));
        claude().setMode(u"normal"_s);
        QTRY_VERIFY(stale.isReady());
        QCOMPARE(m_vm->body()->bodyHTML(), MessageBodyText::plainTextToHTML(u"Neu"_s));
    }

    // Both actions: silent without a key or with the user's toggle off;
    // after their prefix the client's reason when it refuses or fails, with
    // nothing sent where the client refuses. Always Claude.
    void refusalsAndFailures_data()
    {
        // The setting column names a default to turn off, or is empty. The error column has three
        // forms: empty for silence, a bare prefix when only the start of the message is fixed, and
        // otherwise the exact text.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QList<AIService>>("keys");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("sent");
        const QString noClaudeKey = u"No API key configured for Claude. Add your key in Settings \u2192 AI."_s;
        const QString disabled = u"AI features are disabled. Enable them in Settings \u2192 AI."_s;
        // Five rows for each of the two actions, plus the one for notes after the loop, make
        // eleven.
        for (const auto &[action, prefix, toggle] :
             {std::tuple{u"translate"_s, translatePrefix, u"orvane.feature.ai_translate"_s},
              std::tuple{u"notes"_s, notesPrefix, u"orvane.feature.meeting_notes"_s}}) {
            const QByteArray a = action.toUtf8();
            QTest::newRow(a + " no key") << action << QList<AIService>{} << QString() << u"normal"_s << QString() << 0;
            QTest::newRow(a + " toggle off") << action << QList<AIService>{AIService::claude} << toggle
                                             << u"normal"_s << QString() << 0;
            // Some key is present, so the action is not silent, yet the request is not passed on
            // to the vendor that has one.
            QTest::newRow(a + " only OpenAI") << action << QList<AIService>{AIService::openAI} << QString()
                                              << u"normal"_s << prefix + noClaudeKey << 0;
            // Unlike the toggle of a single feature, the general switch produces a message,
            // because the client itself refuses.
            QTest::newRow(a + " AI switch off") << action << QList<AIService>{AIService::claude}
                                                << u"orvane.pref.aiEnabled"_s << u"normal"_s << prefix + disabled << 0;
            QTest::newRow(a + " vendor overloaded") << action << QList<AIService>{AIService::claude} << QString()
                                                    << u"overloaded"_s << prefix << 1;
        }
        QTest::newRow("notes reply without notes") << u"notes"_s << QList<AIService>{AIService::claude} << QString()
                                                   << u"not_json"_s << notesPrefix << 1;
    }
    void refusalsAndFailures()
    {
        QFETCH(QString, action);
        QFETCH(QList<AIService>, keys);
        QFETCH(QString, setting);
        QFETCH(QString, mode);
        QFETCH(QString, error);
        QFETCH(int, sent);
        if (!setting.isEmpty())
            UserDefaults::standard().set(setting, false);
        claude().setMode(mode);
        makePane(keys);
        // Without keys hasAnyAIKey would stay false, and waiting for it would fail the row.
        if (!keys.isEmpty())
            QTRY_VERIFY(m_state->hasAnyAIKey());
        QVERIFY(show(u"A"_s));
        const QString loaded = m_vm->body()->bodyHTML();
        // The memo lists outlive a single test, so the count is compared with its earlier value
        // and not with zero.
        const qsizetype notesBefore = orvaneNotes().size();
        QSignalSpy progress(m_vm->toolbar(), &MessageToolbarModel::meetingNotesChanged);

        ORV_AWAIT(action == u"translate" ? m_vm->toolbar()->runToggleTranslation() : m_vm->toolbar()->runMeetingNotes());
        // Equal totals for all vendors and for Claude alone mean that nothing went to the other
        // two.
        QCOMPARE(allRequests(), sent);
        QCOMPARE(claude().requests().size(), sent);
        const QString shown = m_state->transientError().value_or(QString());
        // A bare prefix must be followed by some reason, whose wording is left open. An empty
        // expectation takes the exact branch and so requires that no message is shown.
        if (error.endsWith(u"\u2014 "_s))
            QVERIFY2(shown.startsWith(error) && shown.size() > error.size(), qPrintable(shown));
        else
            QCOMPARE(shown, error);
        QVERIFY(!m_vm->toolbar()->isTranslated());
        QCOMPARE(m_vm->body()->bodyHTML(), loaded);
        QVERIFY(!m_vm->toolbar()->isGeneratingMeetingNotes());
        // The condition covers both sides of the "or": silent rows and translations expect no
        // signal. Notes that fail with a message expect two, one when the progress starts and one
        // when it ends.
        QCOMPARE(progress.size(), error.isEmpty() || action == u"translate" ? 0 : 2);
        QCOMPARE(orvaneNotes().size(), notesBefore);
    }

    // One note in the memo list named after the program, titled as the
    // notes are, with the summary and the three headed lists; no message.
    void meetingNotesFileOneNote()
    {
        makePane({AIService::claude});
        QTRY_VERIFY(m_state->hasAnyAIKey());
        QVERIFY(show(u"A"_s));
        // The reply has a sentence before the JSON, so the object has to be found inside the text.
        claude().setReplyText(u"Here you are:\n"_s + notesReply);
        QJsonArray expected = orvaneNotes();
        QList<bool> progress;
        // Records the flag at each signal, which shows that the signal comes after the change and
        // that it fires once for each.
        connect(m_vm->toolbar(), &MessageToolbarModel::meetingNotesChanged, this,
                [&] { progress.append(m_vm->toolbar()->isGeneratingMeetingNotes()); });

        m_vm->toolbar()->generateMeetingNotes();
        // The flag must already be set when the call returns, before any reply can have been
        // handled.
        QVERIFY(m_vm->toolbar()->isGeneratingMeetingNotes());
        QTRY_VERIFY(!m_vm->toolbar()->isGeneratingMeetingNotes());
        QCOMPARE(progress, (QList<bool>{true, false}));
        QCOMPARE(claude().requests().size(), 1);
        QVERIFY(claude().requestPrompt(0).contains(u"Review A"_s));
        // The prompt ends with the plain text of the message, not its markup.
        QVERIFY(claude().requestPrompt(0).endsWith(u"\n\nBody:\nHello there"_s));
        QVERIFY(m_state->transientError() == std::nullopt);
        // Expects the summary first, then each list under its heading with a dash before every
        // entry, separated by blank lines.
        expected.append(QJsonArray{u"Design review"_s, u"We agreed.\n\nAttendees\n- Ann\n- Bo\n\nDecisions\n- Ship\n\n"
                                                       u"Action Items\n- Write notes"_s});
        QCOMPARE(orvaneNotes(), expected);
    }

    // A store that refuses the note gives the same prefix as a failing
    // generation, and the progress ends.
    void aRefusedNoteIsShown()
    {
        // Installed before makePane, so the notes manager built there works with this store from
        // the start.
        auto refusing = std::make_shared<InMemoryEventStore>();
        refusing->setSaveFailure(u"The memo list is read-only"_s);
        EventStore::install(refusing);
        makePane({AIService::claude});
        QTRY_VERIFY(m_state->hasAnyAIKey());
        QVERIFY(show(u"A"_s));
        claude().setReplyText(notesReply);
        ORV_AWAIT(m_vm->toolbar()->runMeetingNotes());
        // The full message has three parts: the action's prefix, the note saving step and the
        // store's own reason.
        QCOMPARE(m_state->transientError().value_or(QString()),
                 notesPrefix + u"Could not save the note: The memo list is read-only"_s);
        QVERIFY(!m_vm->toolbar()->isGeneratingMeetingNotes());
        // The refused save must not leave a newly made, empty memo list behind.
        QVERIFY(refusing->memoLists().isEmpty());
    }
};

ORVANE_TEST_CLASS(MessageDetailAssistantTests)
#include "MessageDetailAssistantTests.moc"
