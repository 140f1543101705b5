#pragma once

#include "OrvaneDomain/Voice/SpeechServices.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <thread>

namespace orvane::test {

// Doubles of the three speech faces that record what the engine asks and
// report from threads of their own, as the real ones do. A shared log keeps
// what happened, in order.
struct SpeechScript {
    QStringList events;
    // Recogniser.
    bool recognizerAvailable = true;
    QList<speech::RecognitionHandler> handlers;
    QList<std::shared_ptr<speech::RecognitionRequest>> requests;
    // Microphone.
    int channels = 1;
    std::optional<QString> startFailure;
    std::function<void(const speech::AudioChunk &)> tap;
    int tapFrames = 0;
    // Synthesiser.
    bool speaking = false;
    bool paused = false;
    QList<speech::Utterance> utterances;

    // A report of task `task`, delivered from another thread.
    void report(qsizetype task, std::optional<speech::RecognitionResult> result,
                std::optional<speech::RecognitionError> error = std::nullopt)
    {
        const speech::RecognitionHandler handler = handlers.at(task);
        std::thread([&] { handler(result, error); }).join();
    }
};

class ScriptedRequest final : public speech::RecognitionRequest {
public:
    explicit ScriptedRequest(SpeechScript &script) : m_script(script) {}
    void append(const speech::AudioChunk &) override {}
    void endAudio() override { m_script.events.append(QStringLiteral("endAudio")); }

private:
    SpeechScript &m_script;
};

class ScriptedTask final : public speech::RecognitionTask {
public:
    explicit ScriptedTask(SpeechScript &script) : m_script(script) {}
    void cancel() override { m_script.events.append(QStringLiteral("cancel")); }

private:
    SpeechScript &m_script;
};

class ScriptedRecognizer final : public speech::SpeechRecognizer {
public:
    explicit ScriptedRecognizer(SpeechScript &script) : m_script(script) {}
    bool isAvailable() const override { return m_script.recognizerAvailable; }
    std::shared_ptr<speech::RecognitionRequest> makeRequest() override
    {
        auto request = std::make_shared<ScriptedRequest>(m_script);
        m_script.requests.append(request);
        return request;
    }
    std::unique_ptr<speech::RecognitionTask> startTask(std::shared_ptr<speech::RecognitionRequest>,
                                                       speech::RecognitionHandler handler) override
    {
        m_script.handlers.append(std::move(handler));
        m_script.events.append(QStringLiteral("task"));
        return std::make_unique<ScriptedTask>(m_script);
    }

private:
    SpeechScript &m_script;
};

class ScriptedAudioEngine final : public speech::AudioEngine {
public:
    explicit ScriptedAudioEngine(SpeechScript &script) : m_script(script) {}
    int inputChannelCount() const override { return m_script.channels; }
    void installTap(int frames, std::function<void(const speech::AudioChunk &)> tap) override
    {
        m_script.tapFrames = frames;
        m_script.tap = std::move(tap);
        m_script.events.append(QStringLiteral("tap"));
    }
    void removeTap() override
    {
        m_script.tap = nullptr;
        m_script.events.append(QStringLiteral("removeTap"));
    }
    void prepare() override {}
    std::optional<QString> start() override
    {
        m_script.events.append(QStringLiteral("start"));
        return m_script.startFailure;
    }
    void stop() override { m_script.events.append(QStringLiteral("stop")); }

private:
    SpeechScript &m_script;
};

class ScriptedMicrophone final : public speech::Microphone {
public:
    explicit ScriptedMicrophone(SpeechScript &script) : m_script(script) {}
    std::unique_ptr<speech::AudioEngine> makeAudioEngine() override
    {
        return std::make_unique<ScriptedAudioEngine>(m_script);
    }

private:
    SpeechScript &m_script;
};

class ScriptedSynthesizer final : public speech::SpeechSynthesizer {
public:
    explicit ScriptedSynthesizer(SpeechScript &script) : m_script(script) {}
    bool isSpeaking() const override { return m_script.speaking; }
    bool isPaused() const override { return m_script.paused; }
    void speak(const speech::Utterance &utterance) override
    {
        m_script.utterances.append(utterance);
        m_script.speaking = true;
        m_script.events.append(QStringLiteral("speak"));
    }
    void stopSpeakingImmediately() override
    {
        m_script.speaking = m_script.paused = false;
        m_script.events.append(QStringLiteral("stopSpeaking"));
    }
    void pauseAtWordBoundary() override
    {
        m_script.paused = true;
        m_script.events.append(QStringLiteral("pause"));
    }
    void continueSpeaking() override
    {
        m_script.paused = false;
        m_script.events.append(QStringLiteral("continue"));
    }

private:
    SpeechScript &m_script;
};

// The three doubles over `script`; no recogniser when `withRecognizer` is off.
inline speech::SpeechServices scriptedServices(SpeechScript &script, bool withRecognizer = true)
{
    speech::SpeechServices services;
    if (withRecognizer)
        services.recognizer = std::make_unique<ScriptedRecognizer>(script);
    services.microphone = std::make_unique<ScriptedMicrophone>(script);
    services.synthesizer = std::make_unique<ScriptedSynthesizer>(script);
    return services;
}

} // namespace orvane::test
