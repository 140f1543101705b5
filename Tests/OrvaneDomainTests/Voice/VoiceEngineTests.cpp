/*
 * Runs VoiceEngine over a scripted recogniser, microphone and speaker, so no real audio is
 * involved. A test sets fields of m_script to choose how the backend behaves, drives the engine,
 * and then compares its state, its log lines and the ordered list of backend calls in
 * m_script->events. report() plays a recogniser callback into a session, numbered from 0 in order
 * of start. Those reports take effect through the event loop, so the checks after them wait with
 * QTRY_COMPARE or process events first.
 */
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "ScriptedSpeech.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneDomain/Voice/VoiceEngine.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using State = VoiceEngineState;

namespace {

// Comparing names rather than enum values makes a failed QCOMPARE print readable states.
QString stateName(State state)
{
    switch (state) {
    case State::idle:
        return u"idle"_s;
    case State::listening:
        return u"listening"_s;
    case State::speaking:
        return u"speaking"_s;
    // Leaves the switch so that the return after it serves this case and gives the function a
    // value on each path.
    case State::unavailable:
        break;
    }
    return u"unavailable"_s;
}

// "ok", or the error's case and reason.
QString startOutcome(VoiceEngine &engine, std::function<void(QString)> onResult = {})
{
    // A failure inside the start task is rethrown by awaitTask(), so refusals and backend failures
    // both arrive in the catch below.
    try {
        awaitTask(engine.startListening(std::move(onResult)));
        return u"ok"_s;
    } catch (const VoiceEngineError &error) {
        // Indexed by the numeric value of the error kind, so the order here has to follow the
        // enum. A new kind placed in the middle would shift the names, and one past the end would
        // fail in at().
        static const QStringList kinds{u"audioEngineFailure"_s, u"notAuthorized"_s, u"recognizerUnavailable"_s,
                                       u"alreadyListening"_s, u"alreadySpeaking"_s};
        // The colon appears only with a reason: "alreadyListening" stands alone, while a failed
        // audio start reads "audioEngineFailure: device busy".
        return kinds.at(int(error.kind())) + (error.reason().isEmpty() ? QString() : u": "_s + error.reason());
    }
}

} // namespace

// The voice engine over scripted speech faces: its guards, states, log
// lines and the rate clamp, and that a torn-down session's late reports
// change nothing.
class VoiceEngineTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    // The engine's services are made from a reference to this object, so it has to outlive
    // m_engine.
    std::unique_ptr<SpeechScript> m_script;
    std::unique_ptr<VoiceEngine> m_engine;
    // Texts received by recorder() callbacks, in order of arrival; sessions that share the
    // recorder append to the same list.
    QStringList m_heard;

    // A second call within a test destroys the engine of the first, so references from the earlier
    // call must not be used again. The script is kept, with its settings and its recorded events.
    VoiceEngine &engine(bool withRecognizer = true)
    {
        m_engine = std::make_unique<VoiceEngine>(scriptedServices(*m_script, withRecognizer));
        return *m_engine;
    }
    std::function<void(QString)> recorder()
    {
        return [this](QString text) { m_heard.append(text); };
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_script = std::make_unique<SpeechScript>();
        m_heard.clear();
    }
    void cleanup()
    {
        // Reverse order of creation: the engine goes before the script it works on, and the
        // environment goes last.
        m_engine.reset();
        m_script.reset();
        m_env.reset();
    }

    // The rate is held between 0 and 1: 5.0 becomes 1.0, -1.0 becomes 0.0, and 0.5 passes
    // unchanged.
    void speakClampsAndLogs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<float>("rate");
        QTest::addColumn<float>("spoken");
        QTest::addColumn<QString>("logged");
        QTest::newRow("above the maximum") << u"Hello"_s << 5.0f << 1.0f << u"Speaking text (5 characters)"_s;
        QTest::newRow("negative") << u"Hello"_s << -1.0f << 0.0f << u"Speaking text (5 characters)"_s;
        // Seven characters: two blanks, H, i, a blank, the emoji and the line break. The emoji
        // takes two UTF-16 units, so QString::size() would say 8; the log counts it once. The text
        // itself is spoken untrimmed.
        QTest::newRow("blanks counted, spoken as given")
            << u"  Hi \U0001F44B\n"_s << 0.5f << 0.5f << u"Speaking text (7 characters)"_s;
    }
    void speakClampsAndLogs()
    {
        QFETCH(QString, text);
        QFETCH(float, rate);
        QFETCH(float, spoken);
        QFETCH(QString, logged);
        LogRecorder log;
        VoiceEngine &voice = engine();
        voice.speak(text, rate);
        QCOMPARE(m_script->utterances.size(), 1);
        const speech::Utterance &utterance = m_script->utterances.first();
        QCOMPARE(utterance.text, text);
        QCOMPARE(utterance.rate, spoken);
        // Pitch, delay and language are not parameters of speak(); these lines pin the values the
        // engine fills in.
        QCOMPARE(utterance.pitchMultiplier, 1.0f);
        QCOMPARE(utterance.preUtteranceDelay, std::chrono::milliseconds(100));
        QCOMPARE(utterance.voiceLanguage, u"en-US"_s);
        QCOMPARE(stateName(voice.state()), u"speaking"_s);
        QCOMPARE(log.count(logged, QtInfoMsg), 1);
    }

    void speechControls()
    {
        LogRecorder log;
        VoiceEngine &voice = engine();
        voice.speak(u"First"_s);
        // The rate used when the caller passes none.
        QCOMPARE(m_script->utterances.first().rate, 0.5f);
        // Blank text changes nothing and keeps the speech going.
        voice.stopListening();
        // Ending listening sets the state to idle even while speech is running. That gives the
        // blank-text check a state that would visibly change if speak() went further than its
        // guard.
        QCOMPARE(stateName(voice.state()), u"idle"_s);
        voice.speak(u" \n\t"_s);
        QCOMPARE(log.count(u"speak() called with empty text — ignoring"_s, QtCriticalMsg), 1);
        QCOMPARE(stateName(voice.state()), u"idle"_s);
        QVERIFY(m_script->speaking);
        // A new utterance cuts the running one first.
        m_script->events.clear();
        voice.speak(u"Second"_s);
        QCOMPARE(m_script->events, (QStringList{u"stopSpeaking"_s, u"speak"_s}));

        voice.pauseSpeaking();
        // Paused speech still counts as speaking, both for the backend query and for the state.
        QVERIFY(voice.isSpeaking());
        QCOMPARE(stateName(voice.state()), u"speaking"_s);
        // Puts the state back to idle, so that the resume has something to change.
        voice.stopListening();
        voice.resumeSpeaking();
        QCOMPARE(stateName(voice.state()), u"speaking"_s);
        // One line of each kind; the resume that follows finds nothing paused and must not add
        // another.
        QCOMPARE(log.count(u"Paused speaking"_s) + log.count(u"Resumed speaking"_s), 2);
        voice.resumeSpeaking(); // nothing paused
        QCOMPARE(log.count(u"Resumed speaking"_s), 1);

        voice.stopSpeaking();
        QCOMPARE(stateName(voice.state()), u"idle"_s);
        QCOMPARE(log.count(u"Stopped speaking"_s, QtInfoMsg), 1);

        // An utterance that ended by itself leaves `speaking`.
        voice.speak(u"Third"_s);
        // The utterance ends in the backend without telling the engine. isSpeaking() asks the
        // backend and turns false, while the state is the engine's own record and stays until
        // someone stops it.
        m_script->speaking = false;
        QVERIFY(!voice.isSpeaking());
        QCOMPARE(stateName(voice.state()), u"speaking"_s);
        // With nothing being spoken, neither call logs, so both counts remain at 1 from the
        // earlier steps.
        voice.stopSpeaking();
        voice.pauseSpeaking();
        QCOMPARE(log.count(u"Stopped speaking"_s), 1);
        QCOMPARE(log.count(u"Paused speaking"_s), 1);
    }

    void startGuards()
    {
        LogRecorder log;
        {
            // No recogniser at all. The next case has one that reports itself unavailable, and
            // both give the same error.
            VoiceEngine &voice = engine(false);
            QVERIFY(!voice.isAvailable());
            QCOMPARE(startOutcome(voice), u"recognizerUnavailable"_s);
            QCOMPARE(stateName(voice.state()), u"unavailable"_s);
            QCOMPARE(log.count(u"Speech recognizer unavailable"_s, QtCriticalMsg), 1);
        }
        m_script->recognizerAvailable = false;
        QCOMPARE(startOutcome(engine()), u"recognizerUnavailable"_s);

        m_script->recognizerAvailable = true;
        m_script->channels = 0;
        VoiceEngine &voice = engine();
        // Speaking first gives the state a value other than idle, so the checks below show that a
        // failed start leaves it alone.
        voice.speak(u"talking"_s);
        QCOMPARE(startOutcome(voice), u"audioEngineFailure: No microphone available"_s);
        QCOMPARE(stateName(voice.state()), u"speaking"_s);
        // The channel check comes before a tap is installed, so there is nothing to undo on this
        // path.
        QVERIFY(!m_script->events.contains(u"tap"_s));
        QCOMPARE(log.count(u"Audio input node has zero channels — no microphone available"_s), 1);

        m_script->channels = 2;
        m_script->startFailure = u"device busy"_s;
        m_script->events.clear();
        QCOMPARE(startOutcome(voice), u"audioEngineFailure: device busy"_s);
        // A start that fails after the tap was installed has to remove it again, or the next
        // attempt would find it still in place.
        QCOMPARE(m_script->events, (QStringList{u"tap"_s, u"start"_s, u"removeTap"_s}));
        // The reason reaches the caller in the error but is masked in the log.
        QCOMPARE(log.count(u"Audio engine failed to start: <private>"_s, QtCriticalMsg), 1);
        QCOMPARE(stateName(voice.state()), u"speaking"_s);

        // The next attempt is accepted.
        m_script->startFailure.reset();
        QCOMPARE(startOutcome(voice), u"ok"_s);
        // The buffer size requested for the tap, in frames.
        QCOMPARE(m_script->tapFrames, 1024);
        QCOMPARE(stateName(voice.state()), u"listening"_s);
    }

    // Partial results, then the final one ends the session; a second start
    // meanwhile is refused and the first goes on.
    void sessionDeliversAndEnds()
    {
        LogRecorder log;
        VoiceEngine &voice = engine();
        QCOMPARE(startOutcome(voice, recorder()), u"ok"_s);
        QCOMPARE(log.count(u"Started listening for speech input"_s, QtInfoMsg), 1);
        // The refused callback must never run; the results reported below would trigger the QFAIL
        // if it had replaced the first one.
        QCOMPARE(startOutcome(voice, [](QString) { QFAIL("second callback"); }), u"alreadyListening"_s);
        QCOMPARE(log.count(u"Already listening — ignoring duplicate startListening call"_s, QtCriticalMsg), 1);
        // One handler means that the refused start opened no second recognition session.
        QCOMPARE(m_script->handlers.size(), 1);

        m_script->report(0, speech::RecognitionResult{u"hello"_s, false});
        m_script->report(0, speech::RecognitionResult{u"hello world"_s, false});
        // The callback receives each partial text whole, not just the words added since the last
        // one.
        QTRY_COMPARE(m_heard, (QStringList{u"hello"_s, u"hello world"_s}));
        QCOMPARE(stateName(voice.state()), u"listening"_s);
        // Drops the events of the start, leaving the teardown's calls for the comparison below.
        m_script->events.clear();
        m_script->report(0, speech::RecognitionResult{u"hello world again"_s, true});
        // Waiting for this line means the teardown has run, so the checks after it can read their
        // values directly.
        QTRY_COMPARE(log.count(u"Stopped listening"_s, QtInfoMsg), 1);
        QCOMPARE(m_heard.last(), u"hello world again"_s);
        QCOMPARE(voice.transcribedText(), u"hello world again"_s);
        QCOMPARE(stateName(voice.state()), u"idle"_s);
        // Teardown order: the audio stops and the tap goes first, so no buffer can arrive once the
        // request has been told its audio has ended; the task is cancelled last.
        QCOMPARE(m_script->events, (QStringList{u"stop"_s, u"removeTap"_s, u"endAudio"_s, u"cancel"_s}));

        // A new session starts empty.
        QCOMPARE(startOutcome(voice, recorder()), u"ok"_s);
        // The transcript of the previous session must not show through before the first new
        // result.
        QVERIFY(voice.transcribedText().isEmpty());
    }

    // An expected cancellation is routine and logged at debug level; a real failure is critical,
    // with its text masked. Both end the session.
    void recognitionErrors_data()
    {
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("level");
        QTest::newRow("cancellation") << true << u"Recognition ended (expected cancellation)"_s << int(QtDebugMsg);
        QTest::newRow("failure") << false << u"Recognition error: <private>"_s << int(QtCriticalMsg);
    }
    void recognitionErrors()
    {
        QFETCH(bool, expected);
        QFETCH(QString, line);
        QFETCH(int, level);
        LogRecorder log;
        VoiceEngine &voice = engine();
        QCOMPARE(startOutcome(voice, recorder()), u"ok"_s);
        m_script->report(0, std::nullopt, speech::RecognitionError{expected, u"network down"_s});
        QTRY_COMPARE(stateName(voice.state()), u"idle"_s);
        QCOMPARE(log.count(line, QtMsgType(level)), 1);
        // Looks for the wording of the other row, so an error that was logged both ways would be
        // caught.
        QCOMPARE(log.count(expected ? u"Recognition error"_s : u"expected cancellation"_s), 0);
        QVERIFY(m_heard.isEmpty());
        QVERIFY(m_script->events.contains(u"cancel"_s));
    }

    // A session torn down by a later start (speech had set `speaking`)
    // reports late: its result, its final and its cancellation change
    // nothing of the new session.
    void lateReportsOfATornDownSession()
    {
        VoiceEngine &voice = engine();
        QStringList older;
        QCOMPARE(startOutcome(voice, [&](QString text) { older.append(text); }), u"ok"_s);
        // Speaking moves the state away from listening while session 0 is still open. That is what
        // lets the second start through instead of being refused as alreadyListening, and it
        // forces that start to tear down session 0.
        voice.speak(u"Reading aloud"_s);
        QCOMPARE(startOutcome(voice, recorder()), u"ok"_s);
        QCOMPARE(stateName(voice.state()), u"listening"_s);

        // Result and cancellation arrive in one report, and the result is marked final. Taken for
        // the current session, it would change the transcript and end the listening.
        m_script->report(0, speech::RecognitionResult{u"old words"_s, true},
                         speech::RecognitionError{true, u"cancelled"_s});
        m_script->report(0, std::nullopt, speech::RecognitionError{false, u"late failure"_s});
        // The live session reports last, so the wait below also gives the stale reports time to do
        // damage if they could.
        m_script->report(1, speech::RecognitionResult{u"new words"_s, false});
        QTRY_COMPARE(m_heard, QStringList{u"new words"_s});
        QVERIFY(older.isEmpty());
        QCOMPARE(voice.transcribedText(), u"new words"_s);
        QCOMPARE(stateName(voice.state()), u"listening"_s);

        // After a stop, the stopped session's cancellation does not undo
        // speech begun since.
        voice.stopListening();
        voice.speak(u"More"_s);
        // Session 1 is over by now. Without a check of which session is reporting, this would
        // reset the new speaking state to idle.
        m_script->report(1, std::nullopt, speech::RecognitionError{true, u"cancelled"_s});
        // Nothing is expected to change, so there is no condition to wait for; the queued report
        // is given its turn before the state is read.
        QCoreApplication::processEvents();
        QCOMPARE(stateName(voice.state()), u"speaking"_s);
    }

    // Listening and speaking share one state value but not one lifetime: the state turns idle, yet
    // the utterance goes on and the backend gets no stopSpeaking.
    void stopListeningLeavesSpeech()
    {
        VoiceEngine &voice = engine();
        QCOMPARE(startOutcome(voice, recorder()), u"ok"_s);
        voice.speak(u"Reading"_s);
        m_script->events.clear();
        voice.stopListening();
        QCOMPARE(stateName(voice.state()), u"idle"_s);
        QVERIFY(m_script->speaking);
        QVERIFY(!m_script->events.contains(u"stopSpeaking"_s));
    }

    void authorization()
    {
        // A test host is never asked.
        VoiceEngine &voice = engine();
        QVERIFY(VoiceEngine::isTestHost());
        // The answer is false without a request being made, and the state records it as
        // unavailable.
        QVERIFY(!awaitTask(voice.requestAuthorization()));
        QCOMPARE(stateName(voice.state()), u"unavailable"_s);

        // The variable is read again at each call, so setting it to "0" ends the test-host
        // treatment in the middle of the test.
        m_env->setEnv("ORVANE_TESTING", "0");
        QVERIFY(!VoiceEngine::isTestHost());
        // Granted while a recogniser exists; the state stays as it was.
        QVERIFY(awaitTask(voice.requestAuthorization()));
        QCOMPARE(stateName(voice.state()), u"unavailable"_s);
        QVERIFY(voice.isAvailable());

        // Replaces the engine, so `voice` is dangling from here on.
        VoiceEngine &deaf = engine(false);
        QVERIFY(!awaitTask(deaf.requestAuthorization()));
        QTRY_COMPARE(stateName(deaf.state()), u"unavailable"_s);
    }
};

ORVANE_TEST_CLASS(VoiceEngineTests)
#include "VoiceEngineTests.moc"
