#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The three narrow faces the voice engine speaks to: a speech recogniser, a
// microphone and a speech synthesiser. The desktop program installs their
// Linux forms (PocketSphinx, Qt Multimedia, Qt TextToSpeech); tests put
// doubles or the same forms behind them.
namespace orvane::speech {

// Audio as the recogniser takes it: 16 kHz mono, signed 16-bit samples in
// the machine's byte order.
using AudioChunk = QByteArray;
inline constexpr int recognizerSampleRate = 16000;

// The audio of one recognition session. Thread-safe: the capture thread
// appends while the engine ends it.
class RecognitionRequest {
public:
    virtual ~RecognitionRequest() = default;
    virtual void append(const AudioChunk &chunk) = 0;
    // No more audio comes; what was heard is finished.
    virtual void endAudio() = 0;
};

class RecognitionTask {
public:
    virtual ~RecognitionTask() = default;
    // Stops recognition; the task then reports the expected cancellation.
    virtual void cancel() = 0;
};

struct RecognitionResult {
    // The whole best transcript of the session so far.
    QString text;
    bool isFinal = false;
};

struct RecognitionError {
    // The end of a task cancelled by its owner, not a failure.
    bool expectedCancellation = false;
    QString description;
};

// Called from a thread of the recogniser's choosing, with a result, an
// error, or both (the result first).
using RecognitionHandler =
    std::function<void(std::optional<RecognitionResult> result, std::optional<RecognitionError> error)>;

// Offline recognition of US English. Partial results are always on.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    virtual bool isAvailable() const = 0;
    virtual std::shared_ptr<RecognitionRequest> makeRequest() = 0;
    virtual std::unique_ptr<RecognitionTask> startTask(std::shared_ptr<RecognitionRequest> request,
                                                       RecognitionHandler handler) = 0;
};

// The capture side of one session: made for it and dropped at its end.
class AudioEngine {
public:
    virtual ~AudioEngine() = default;
    // Channels of the input's format; 0 when there is no input device.
    virtual int inputChannelCount() const = 0;
    // `tap` runs on the capture thread for every `bufferFrames` frames of
    // input, handed over as 16 kHz mono.
    virtual void installTap(int bufferFrames, std::function<void(const AudioChunk &)> tap) = 0;
    virtual void removeTap() = 0;
    virtual void prepare() = 0;
    // The failure's description when capture cannot start.
    virtual std::optional<QString> start() = 0;
    virtual void stop() = 0;
};

class Microphone {
public:
    virtual ~Microphone() = default;
    virtual std::unique_ptr<AudioEngine> makeAudioEngine() = 0;
};

struct Utterance {
    QString text;
    // From minimumSpeechRate to maximumSpeechRate; 0.5 is the normal pace.
    float rate = 0.5f;
    float pitchMultiplier = 1.0f;
    std::chrono::milliseconds preUtteranceDelay{0};
    // The voice's language ("en-US"); the synthesiser's default voice when
    // it has none for it.
    QString voiceLanguage;
};

inline constexpr float minimumSpeechRate = 0.0f;
inline constexpr float maximumSpeechRate = 1.0f;

// Reports nothing back: callers ask whether it speaks.
class SpeechSynthesizer {
public:
    virtual ~SpeechSynthesizer() = default;
    // True from speak() on (the pre-utterance delay included) until the
    // utterance ends or is stopped; also while paused.
    virtual bool isSpeaking() const = 0;
    virtual bool isPaused() const = 0;
    virtual void speak(const Utterance &utterance) = 0;
    virtual void stopSpeakingImmediately() = 0;
    virtual void pauseAtWordBoundary() = 0;
    virtual void continueSpeaking() = 0;
};

struct SpeechServices {
    // None when no recogniser exists (no model files).
    std::unique_ptr<SpeechRecognizer> recognizer;
    std::unique_ptr<Microphone> microphone;
    std::unique_ptr<SpeechSynthesizer> synthesizer;
};

} // namespace orvane::speech
