#include "AwaitTask.h"
#include "ChildProcess.h"
#include "LogRecorder.h"
#include "PrivatePulseAudio.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestWaits.h"

#include "OrvaneDomain/Voice/VoiceEngine.h"
#include "PlatformDesktop/Speech/LinuxSpeechServices.h"
#include "PlatformDesktop/Speech/PocketSphinxRecognizer.h"

#include <QTest>

#include <atomic>
#include <mutex>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QString startOutcome(VoiceEngine &engine, std::function<void(QString)> onResult = {})
{
    try {
        awaitTask(engine.startListening(std::move(onResult)));
        return u"ok"_s;
    } catch (const VoiceEngineError &error) {
        return u"error %1: %2"_s.arg(int(error.kind())).arg(error.reason());
    }
}

} // namespace

// Without a PulseAudio server there is no input device. Run as a child with
// PULSE_SERVER pointing nowhere, since Qt Multimedia connects once a process.
class NoInputDeviceTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noMicrophone()
    {
        TestEnvironment env;
        LogRecorder log;
        VoiceEngine engine(platform::linuxSpeechServices());
        QVERIFY(engine.isAvailable());
        QCOMPARE(startOutcome(engine), u"error 0: No microphone available"_s);
        QVERIFY(engine.state() == VoiceEngineState::idle);
        QCOMPARE(log.count(u"Audio input node has zero channels — no microphone available"_s), 1);
    }
};
ORVANE_CHILD_TEST_CLASS(NoInputDeviceTests)

// Dictation and speech through PocketSphinx, the default PulseAudio input
// and speech-dispatcher, each against the real thing. One PulseAudio and one
// home for the suite: Qt Multimedia connects once a process, and the
// speech-dispatcher client keeps the runtime folder it first saw.
class LinuxSpeechTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<PrivatePulseAudio> m_pulse;

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_pulse = std::make_unique<PrivatePulseAudio>();
        QString error;
        QVERIFY2(m_pulse->start(&error), qPrintable(error));
    }
    void cleanupTestCase()
    {
        PrivatePulseAudio::stopSpeechDispatcher(m_env->runtimeDir());
        m_pulse.reset();
        m_env.reset();
    }

    // espeak-ng's speech into the microphone, then silence: the callback
    // hears a growing transcript, and the end of the utterance ends the
    // session with the final text kept.
    void dictatesSpokenAudio()
    {
        const QByteArray speech =
            PrivatePulseAudio::spokenSamples(u"hello world this is a test of dictation"_s, m_pulse->folder());
        QVERIFY(!speech.isEmpty());
        LogRecorder log;
        VoiceEngine engine(platform::linuxSpeechServices());
        QStringList heard;
        QCOMPARE(startOutcome(engine, [&](QString text) { heard.append(text); }), u"ok"_s);
        QVERIFY(engine.state() == VoiceEngineState::listening);
        m_pulse->feed(QByteArray(16000, '\0') + speech + QByteArray(3 * 32000, '\0'));
        QTRY_VERIFY_WITH_TIMEOUT(engine.state() == VoiceEngineState::idle, 120000);
        QVERIFY2(heard.size() >= 3, qPrintable(heard.join(u" | "_s)));
        QVERIFY2(heard.last().size() > heard.first().size(), qPrintable(heard.join(u" | "_s)));
        QCOMPARE(engine.transcribedText(), heard.last());
        QCOMPARE(log.count(u"Stopped listening"_s, QtInfoMsg), 1);
        QCOMPARE(log.count(u"Recognition error"_s), 0);
    }

    void noInputDevice()
    {
        QProcessEnvironment environment;
        environment.insert(u"PULSE_SERVER"_s, u"unix:"_s + m_pulse->folder() + u"/nothing-here"_s);
        const ChildResult child = runChildTestClass("NoInputDeviceTests", nullptr, environment);
        QVERIFY(child.started);
        QVERIFY2(child.exitCode == 0, child.output.constData());
    }

    // The model is read when dictation is first asked for, not when the
    // program starts; a session that ends without speech still gets its
    // answer once it has loaded.
    void modelLoadsWithTheFirstSession()
    {
        const auto recognizer = platform::PocketSphinxRecognizer::create();
        QVERIFY(recognizer);
        QVERIFY(!recognizer->isModelLoadStarted());
        const std::shared_ptr<speech::RecognitionRequest> request = recognizer->makeRequest();
        QVERIFY(recognizer->isModelLoadStarted());
        std::atomic<bool> answered = false;
        QString error;
        std::mutex errorMutex;
        auto task = recognizer->startTask(request, [&](std::optional<speech::RecognitionResult>,
                                                       std::optional<speech::RecognitionError> failure) {
            const std::lock_guard lock(errorMutex);
            if (failure)
                error = failure->description;
            answered = true;
        });
        QVERIFY(task);
        request->append(speech::AudioChunk(3200, '\0'));
        request->endAudio();
        QTRY_VERIFY_WITH_TIMEOUT(answered.load(), 120000);
        const std::lock_guard lock(errorMutex);
        QCOMPARE(error, u"No speech detected"_s);
    }

    void noModelNoRecognizer()
    {
        platform::PocketSphinxRecognizer::Model missing = platform::PocketSphinxRecognizer::Model::usEnglish();
        missing.acousticModel = m_pulse->folder() + u"/no-model"_s;
        speech::SpeechServices services = platform::linuxSpeechServices();
        services.recognizer = platform::PocketSphinxRecognizer::create(missing);
        QVERIFY(!services.recognizer);
        VoiceEngine engine(std::move(services));
        QVERIFY(!engine.isAvailable());
        QCOMPARE(startOutcome(engine), u"error 2: "_s);
        QVERIFY(engine.state() == VoiceEngineState::unavailable);
    }

    // Ending dictation leaves speech playing: speech-dispatcher's output
    // reaches the null sink; and an utterance that ended leaves `speaking`.
    void speechPlaysOnThroughStopListening()
    {
        const QString recording = m_pulse->folder() + u"/heard.wav"_s;
        QString error;
        QVERIFY2(m_pulse->startRecording(recording, &error), qPrintable(error));
        VoiceEngine engine(platform::linuxSpeechServices());
        QCOMPARE(startOutcome(engine), u"ok"_s);
        engine.speak(u"This sentence is read aloud while dictation ends."_s);
        QVERIFY(engine.isSpeaking());
        engine.stopListening();
        QVERIFY(engine.state() == VoiceEngineState::idle);
        QVERIFY(engine.isSpeaking());
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isSpeaking(), 60000);
        m_pulse->stopRecording();
        const double rms = PrivatePulseAudio::rmsAmplitude(recording);
        QVERIFY2(rms > 0.01, qPrintable(QString::number(rms)));

        engine.speak(u"Hi."_s);
        QVERIFY(engine.state() == VoiceEngineState::speaking);
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isSpeaking(), 60000);
        QVERIFY(engine.state() == VoiceEngineState::speaking);
    }
};

ORVANE_TEST_CLASS(LinuxSpeechTests)
#include "LinuxSpeechTests.moc"
