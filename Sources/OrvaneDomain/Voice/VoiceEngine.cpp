/*
 * Runs dictation and reading aloud by driving a recogniser, a microphone and a synthesiser.
 * startListening() tears down what an earlier session left, starts capture and then the
 * recognition task; audio flows from the tap into the request, and reports come back through
 * resultHandler() as queued calls. m_liveSession decides whether such a report still counts, so
 * each teardown path sets it to 0 before stopListeningInternal() cancels the task. Speaking shares
 * m_state with dictation but none of its session objects.
 */
#include "OrvaneDomain/Voice/VoiceEngine.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Text/UserPerceivedText.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace orvane {

ORVANE_LOG_CATEGORY(lcVoiceEngine, "VoiceEngine")

using namespace Qt::StringLiterals;

// The code is the position of the case in Kind, so recognizerUnavailable reads
// "(OrvaneDomain.VoiceEngineError error 2.)". Reordering Kind changes these numbers. The text
// leaves out reason(), which callers must read for themselves.
QString VoiceEngineError::description() const
{
    return u"The operation couldn\u2019t be completed. (%1 error %2.)"_s.arg(domain()).arg(code());
}

namespace {

// Stands in where the program installed no synthesiser: it never speaks.
class SilentSynthesizer final : public speech::SpeechSynthesizer {
public:
    bool isSpeaking() const override { return false; }
    bool isPaused() const override { return false; }
    void speak(const speech::Utterance &) override {}
    void stopSpeakingImmediately() override {}
    void pauseAtWordBoundary() override {}
    void continueSpeaking() override {}
};

// The larger of the value and `low`, then the smaller of that and `high`.
float clamped(float value, float low, float high)
{
    return std::min(std::max(value, low), high);
}

} // namespace

VoiceEngine::VoiceEngine(speech::SpeechServices services, QObject *parent)
    : QObject(parent), m_speechRecognizer(std::move(services.recognizer)),
      m_microphone(std::move(services.microphone)), m_synthesizer(std::move(services.synthesizer))
{
    // From here on m_synthesizer is not null, so the speaking methods use it unchecked. The
    // recogniser and the microphone may stay null and are tested where they are used.
    if (!m_synthesizer)
        m_synthesizer = std::make_unique<SilentSynthesizer>();
}

VoiceEngine::~VoiceEngine()
{
    // With no live session, a report that the cancellation sets off cannot act on an engine that
    // is going away.
    m_liveSession = 0;
    stopListeningInternal();
    if (m_synthesizer->isSpeaking())
        m_synthesizer->stopSpeakingImmediately();
}

bool VoiceEngine::isTestHost()
{
    if (QFileInfo(QCoreApplication::applicationFilePath()).fileName() == u"xctest"_s)
        return true;
    const QStringList arguments = QCoreApplication::arguments();
    if (std::any_of(arguments.cbegin(), arguments.cend(), [](const QString &a) { return a.contains(u".xctest"_s); }))
        return true;
    // Being set is enough here, even to an empty value.
    if (qEnvironmentVariableIsSet("XCTestConfigurationFilePath"))
        return true;
    const QByteArray testing = qgetenv("ORVANE_TESTING");
    // Unset, empty and "0" mean no test run; any other value, even "false", means one.
    return !testing.isEmpty() && testing != "0";
}

orvane::Task<bool> VoiceEngine::requestAuthorization()
{
    if (isTestHost()) {
        updateState(VoiceEngineState::unavailable);
        co_return false;
    }
    // Linux has no speech permission to ask for: recognition is allowed
    // wherever a recogniser exists.
    const bool authorized = m_speechRecognizer != nullptr;
    if (!authorized) {
        // As a refusal does: the change lands after the answer.
        QMetaObject::invokeMethod(
            this, [this] { updateState(VoiceEngineState::unavailable); }, Qt::QueuedConnection);
    }
    co_return authorized;
}

bool VoiceEngine::isAvailable() const
{
    return m_speechRecognizer && m_speechRecognizer->isAvailable();
}

orvane::Task<> VoiceEngine::startListening(std::function<void(QString)> onResult)
{
    // No permission to check on Linux (see requestAuthorization), so
    // notAuthorized is never raised here.
    if (!m_speechRecognizer || !m_speechRecognizer->isAvailable()) {
        qCCritical(lcVoiceEngine) << "Speech recognizer unavailable";
        updateState(VoiceEngineState::unavailable);
        throw VoiceEngineError::recognizerUnavailable();
    }
    // Goes by the state and not by m_liveSession: once speak() has changed the state, a new
    // session may start and replace the one still held.
    if (m_state == VoiceEngineState::listening) {
        qCCritical(lcVoiceEngine) << "Already listening — ignoring duplicate startListening call";
        throw VoiceEngineError::alreadyListening();
    }
    // A session the state no longer calls listening may still hold its
    // objects (speech began meanwhile): it ends here, and its late reports
    // find it is no longer the live one.
    m_liveSession = 0;
    stopListeningInternal();

    std::shared_ptr<speech::RecognitionRequest> request = m_speechRecognizer->makeRequest();
    std::unique_ptr<speech::AudioEngine> audioEngine =
        m_microphone ? m_microphone->makeAudioEngine() : std::unique_ptr<speech::AudioEngine>();
    // No microphone object and an input without channels end the same way. The session before is
    // already torn down by now, and m_state keeps its value.
    if (!audioEngine || audioEngine->inputChannelCount() == 0) {
        qCCritical(lcVoiceEngine) << "Audio input node has zero channels — no microphone available";
        throw VoiceEngineError::audioEngineFailure(u"No microphone available"_s);
    }
    // The tap holds the request; it runs on the capture thread.
    audioEngine->installTap(1024, [request](const speech::AudioChunk &chunk) { request->append(chunk); });
    audioEngine->prepare();
    // The audio engine and the request are still locals, so a throw here drops them and leaves the
    // session members empty. They move into the members only once capture runs.
    if (const std::optional<QString> failure = audioEngine->start()) {
        audioEngine->removeTap();
        qCCritical(lcVoiceEngine).noquote() << u"Audio engine failed to start: %1"_s.arg(privateValue(*failure));
        throw VoiceEngineError::audioEngineFailure(*failure);
    }
    m_audioEngine = std::move(audioEngine);
    m_recognitionRequest = request;
    m_transcribedText.clear();
    updateState(VoiceEngineState::listening);
    qCInfo(lcVoiceEngine) << "Started listening for speech input";
    // The number must exist before the task starts, because the handler captures it. Counting up
    // first makes the first session 1, which keeps 0 free to mean "none".
    m_liveSession = ++m_sessionCounter;
    m_recognitionTask = m_speechRecognizer->startTask(request, resultHandler(m_liveSession, std::move(onResult)));
    co_return;
}

// The returned handler touches no session state itself. The number is compared inside the queued
// call, on the engine's thread, because a session can end between the report and its turn in the
// event queue.
speech::RecognitionHandler VoiceEngine::resultHandler(quint64 session, std::function<void(QString)> onResult)
{
    const QPointer<VoiceEngine> engine(this);
    return [engine, session, onResult](std::optional<speech::RecognitionResult> result,
                                       std::optional<speech::RecognitionError> error) {
        if (!engine)
            return;
        // Each piece of work is its own queued call on the engine's thread.
        if (result) {
            QMetaObject::invokeMethod(
                engine.data(),
                [engine, session, onResult, text = result->text] {
                    if (engine && engine->m_liveSession == session)
                        engine->handleTranscription(text, onResult);
                },
                Qt::QueuedConnection);
            // Queued after the transcript's own call, so the final text reaches the callback while
            // the session is still live; stopListening() then ends it. If the callback has already
            // ended the session, this call does nothing.
            if (result->isFinal) {
                QMetaObject::invokeMethod(
                    engine.data(),
                    [engine, session] {
                        if (engine && engine->m_liveSession == session)
                            engine->stopListening();
                    },
                    Qt::QueuedConnection);
            }
        }
        if (error) {
            QMetaObject::invokeMethod(
                engine.data(),
                [engine, session, failure = *error] {
                    if (!engine)
                        return;
                    // An error from the live session ends it. From a session already torn down,
                    // the expected cancellation leaves a debug line and other errors are dropped
                    // silently.
                    if (engine->m_liveSession == session)
                        engine->handleRecognitionError(failure);
                    else if (failure.expectedCancellation)
                        qCDebug(lcVoiceEngine) << "Recognition ended (expected cancellation)";
                },
                Qt::QueuedConnection);
        }
    };
}

void VoiceEngine::handleTranscription(const QString &text, const std::function<void(QString)> &onResult)
{
    // Replaces the text, since each result holds the whole transcript. It is stored before the
    // callback runs, so a callback that reads transcribedText() sees the new text.
    m_transcribedText = text;
    if (onResult)
        onResult(text);
}

void VoiceEngine::handleRecognitionError(const speech::RecognitionError &error)
{
    if (error.expectedCancellation)
        qCDebug(lcVoiceEngine) << "Recognition ended (expected cancellation)";
    else
        qCCritical(lcVoiceEngine).noquote() << u"Recognition error: %1"_s.arg(privateValue(error.description));
    // An expected cancellation also gets here when the task of the live session reports it, and is
    // torn down in the same way as a failure; only the log line differs.
    m_liveSession = 0;
    stopListeningInternal();
    updateState(VoiceEngineState::idle);
}

void VoiceEngine::stopListening()
{
    m_liveSession = 0;
    stopListeningInternal();
    updateState(VoiceEngineState::idle);
    qCInfo(lcVoiceEngine) << "Stopped listening";
}

// Takes down whatever the session still holds; each part is tested and reset, so a second call
// does nothing. Capture stops first, so that the tap no longer feeds the request when its audio is
// ended, and the task is cancelled last. m_liveSession and m_state are left to the callers.
void VoiceEngine::stopListeningInternal()
{
    if (m_audioEngine) {
        m_audioEngine->stop();
        m_audioEngine->removeTap();
        m_audioEngine.reset();
    }
    if (m_recognitionRequest) {
        m_recognitionRequest->endAudio();
        m_recognitionRequest.reset();
    }
    if (m_recognitionTask) {
        m_recognitionTask->cancel();
        m_recognitionTask.reset();
    }
}

void VoiceEngine::speak(const QString &text, float rate)
{
    // Blank text changes nothing: a running utterance goes on and the state stays.
    if (text.trimmed().isEmpty()) {
        qCCritical(lcVoiceEngine) << "speak() called with empty text — ignoring";
        return;
    }
    // A new text replaces the running or paused one instead of queueing behind it.
    if (m_synthesizer->isSpeaking())
        m_synthesizer->stopSpeakingImmediately();
    speech::Utterance utterance;
    utterance.text = text;
    utterance.voiceLanguage = u"en-US"_s;
    // A rate of 1.7 becomes 1.0 and one of -0.2 becomes 0.0.
    utterance.rate = clamped(rate, speech::minimumSpeechRate, speech::maximumSpeechRate);
    utterance.pitchMultiplier = 1.0f;
    utterance.preUtteranceDelay = std::chrono::milliseconds(100);
    updateState(VoiceEngineState::speaking);
    m_synthesizer->speak(utterance);
    qCInfo(lcVoiceEngine).noquote() << u"Speaking text (%1 characters)"_s.arg(perceived::count(text));
}

void VoiceEngine::stopSpeaking()
{
    // Without this test, a call during dictation would set the state from listening to idle while
    // the session went on.
    if (!m_synthesizer->isSpeaking())
        return;
    m_synthesizer->stopSpeakingImmediately();
    updateState(VoiceEngineState::idle);
    qCInfo(lcVoiceEngine) << "Stopped speaking";
}

void VoiceEngine::pauseSpeaking()
{
    // A pause leaves m_state alone, and isSpeaking() stays true through it.
    if (!m_synthesizer->isSpeaking())
        return;
    m_synthesizer->pauseAtWordBoundary();
    qCInfo(lcVoiceEngine) << "Paused speaking";
}

void VoiceEngine::resumeSpeaking()
{
    // Tests isPaused() because isSpeaking() is also true for an utterance that is not paused and
    // needs no resuming.
    if (!m_synthesizer->isPaused())
        return;
    m_synthesizer->continueSpeaking();
    updateState(VoiceEngineState::speaking);
    qCInfo(lcVoiceEngine) << "Resumed speaking";
}

bool VoiceEngine::isSpeaking() const
{
    // Asks the synthesiser and not m_state, so an utterance that ended by itself no longer counts.
    return m_synthesizer->isSpeaking() || m_synthesizer->isPaused();
}

} // namespace orvane
