#pragma once

#include "OrvaneDomain/Voice/SpeechServices.h"

#include <QString>

#include <memory>

namespace orvane::platform {

// Offline US English dictation through PocketSphinx. Every change of the
// hypothesis is a partial result carrying the whole transcript so far; the
// end of an utterance after speech gives the final one and ends the task.
// Each task decodes on a thread of its own; the decoder (loaded once, the
// costly part) serves one task at a time.
class PocketSphinxRecognizer final : public speech::SpeechRecognizer {
public:
    struct Model {
        QString acousticModel;
        QString languageModel;
        QString dictionary;
        // The model of Debian's pocketsphinx-en-us.
        static Model usEnglish();
    };

    // None when a model file is missing or the decoder cannot load it.
    static std::unique_ptr<PocketSphinxRecognizer> create(const Model &model = Model::usEnglish());
    ~PocketSphinxRecognizer() override;

    bool isAvailable() const override { return true; }
    std::shared_ptr<speech::RecognitionRequest> makeRequest() override;
    std::unique_ptr<speech::RecognitionTask> startTask(std::shared_ptr<speech::RecognitionRequest> request,
                                                       speech::RecognitionHandler handler) override;
    // Whether the model has begun to load: not before dictation is first
    // asked for.
    bool isModelLoadStarted() const;

    struct Decoder;

private:
    explicit PocketSphinxRecognizer(std::shared_ptr<Decoder> decoder);

    std::shared_ptr<Decoder> m_decoder;
};

} // namespace orvane::platform
