#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/Voice/SpeechServices.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace orvane {

enum class VoiceEngineState { idle, listening, speaking, unavailable };

// Why dictation did not start. The cases carry no sentence of their own:
// callers log or show the generic description.
class VoiceEngineError : public OrvaneError {
public:
    enum class Kind { audioEngineFailure, notAuthorized, recognizerUnavailable, alreadyListening, alreadySpeaking };

    static VoiceEngineError audioEngineFailure(QString reason) { return {Kind::audioEngineFailure, std::move(reason)}; }
    static VoiceEngineError notAuthorized() { return {Kind::notAuthorized, {}}; }
    static VoiceEngineError recognizerUnavailable() { return {Kind::recognizerUnavailable, {}}; }
    static VoiceEngineError alreadyListening() { return {Kind::alreadyListening, {}}; }

    Kind kind() const { return m_kind; }
    // audioEngineFailure: "No microphone available" or the start failure.
    const QString &reason() const { return m_reason; }

    QString description() const override;
    QString domain() const override { return QStringLiteral("OrvaneDomain.VoiceEngineError"); }
    int code() const override { return int(m_kind); }

private:
    VoiceEngineError(Kind kind, QString reason) : m_kind(kind), m_reason(std::move(reason)) {}

    Kind m_kind;
    QString m_reason;
};

// Dictation and reading aloud, US English only, over the three speech
// faces. One session of dictation at a time: the microphone's chunks go to
// the recogniser's request, and every result (partial or final, each the
// whole transcript so far) reaches the caller's callback; a final result
// ends the session. State is reported, not signalled: callers read it.
//
// Lives on the main thread; its operations run there one at a time. The
// capture and recogniser threads only hand work to it. Each session
// carries a number of its own, and a report of a session already torn
// down (a late result, a cancellation arriving after a new session began)
// is dropped.
class VoiceEngine : public QObject {
    Q_OBJECT

public:
    explicit VoiceEngine(speech::SpeechServices services, QObject *parent = nullptr);
    ~VoiceEngine() override;

    // False (and `unavailable`) in a test host, or when there is no
    // recogniser; Linux asks the user no permission.
    orvane::Task<bool> requestAuthorization();
    bool isAvailable() const;
    // Throws VoiceEngineError. `onResult` gets the whole transcript of the
    // session so far, for every result, on the main thread.
    orvane::Task<> startListening(std::function<void(QString)> onResult);
    void stopListening();

    void speak(const QString &text, float rate = 0.5f);
    void stopSpeaking();
    void pauseSpeaking();
    void resumeSpeaking();
    bool isSpeaking() const;

    VoiceEngineState state() const { return m_state; }
    // The latest transcript delivered; emptied when a session starts.
    const QString &transcribedText() const { return m_transcribedText; }

    // Whether this process is a test run (ORVANE_TESTING, or the names a
    // unit-test runner gives itself).
    static bool isTestHost();

private:
    void stopListeningInternal();
    void handleTranscription(const QString &text, const std::function<void(QString)> &onResult);
    void handleRecognitionError(const speech::RecognitionError &error);
    void updateState(VoiceEngineState state) { m_state = state; }
    // The recogniser's handler for session `session`: every report goes to
    // the main thread and acts only while that session is the live one.
    speech::RecognitionHandler resultHandler(quint64 session, std::function<void(QString)> onResult);

    std::unique_ptr<speech::SpeechRecognizer> m_speechRecognizer;
    std::unique_ptr<speech::Microphone> m_microphone;
    std::unique_ptr<speech::SpeechSynthesizer> m_synthesizer;
    std::shared_ptr<speech::RecognitionRequest> m_recognitionRequest;
    std::unique_ptr<speech::RecognitionTask> m_recognitionTask;
    std::unique_ptr<speech::AudioEngine> m_audioEngine;
    VoiceEngineState m_state = VoiceEngineState::idle;
    QString m_transcribedText;
    quint64 m_sessionCounter = 0;
    // The live session's number; 0 while none runs.
    quint64 m_liveSession = 0;
};

} // namespace orvane
