/*
 * Turns queued audio chunks into transcripts, with a thread for each task. makeRequest() starts
 * the model load and hands out a queue; the capture side appends chunks to it, and startTask()
 * starts a thread that waits for the model, takes the chunks out one by one and calls the handler
 * on that same thread. Two mutexes in the decoder keep order: one lets the load start once, the
 * other lets one task decode at a time. Recognizer and tasks share the decoder, which is freed
 * when the last of them lets go.
 */
#include "PlatformDesktop/Speech/PocketSphinxRecognizer.h"

#include <QFileInfo>

#include <sphinxbase/err.h>
#include <pocketsphinx.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace orvane::platform {

using namespace Qt::StringLiterals;

struct PocketSphinxRecognizer::Decoder {
    Model model;
    // Set by the loader before `loaded` is ready; null when loading failed.
    cmd_ln_t *config = nullptr;
    ps_decoder_t *decoder = nullptr;
    // Valid once loading has started.
    std::shared_future<void> loaded;
    // Guards `loaded` alone: it is held while the load is started, not while it runs.
    std::mutex loading;
    // One utterance at a time.
    std::mutex use;

    // The model in memory is some 80 MB, so it is read when dictation is
    // first asked for rather than at start-up: loading takes about half a
    // second, which the first session waits for while its audio queues.
    std::shared_future<void> load()
    {
        const std::lock_guard lock(loading);
        // A failed load leaves a valid future too, so it is not tried again.
        if (!loaded.valid()) {
            loaded = std::async(std::launch::async, [this] {
                         // The byte arrays must live until cmd_ln_init returns, as it is given
                         // bare pointers into them.
                         const QByteArray hmm = QFile::encodeName(model.acousticModel);
                         const QByteArray lm = QFile::encodeName(model.languageModel);
                         const QByteArray dict = QFile::encodeName(model.dictionary);
                         config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm",
                                              lm.constData(), "-dict", dict.constData(), "-samprate", "16000",
                                              nullptr);
                         if (config)
                             decoder = ps_init(config);
                     }).share();
        }
        return loaded;
    }

    bool isLoadStarted()
    {
        const std::lock_guard lock(loading);
        return loaded.valid();
    }

    ~Decoder()
    {
        // The loader writes to this object's fields, so it has to finish before they go.
        if (loaded.valid())
            loaded.wait();
        if (decoder)
            ps_free(decoder);
        if (config)
            cmd_ln_free_r(config);
    }
};

namespace {

// The audio of one task, handed from the capture thread to the decoding one.
class QueuedRequest final : public speech::RecognitionRequest {
public:
    void append(const speech::AudioChunk &chunk) override
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_ended)
                return;
            m_chunks.push_back(chunk);
        }
        m_changed.notify_one();
    }
    void endAudio() override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_one();
    }
    void cancel()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_changed.notify_one();
    }

    // The next chunk; none once the audio ended and was all taken, or the
    // task was cancelled (then `cancelled` is set).
    std::optional<speech::AudioChunk> next(bool &cancelled)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_cancelled || m_ended || !m_chunks.empty(); });
        cancelled = m_cancelled;
        // A cancel gives up the chunks still queued; the end of the audio does not: with two
        // chunks left, two more calls return audio and the third returns none.
        if (m_cancelled || m_chunks.empty())
            return std::nullopt;
        speech::AudioChunk chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        return chunk;
    }
    bool isCancelled()
    {
        const std::lock_guard lock(m_mutex);
        return m_cancelled;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<speech::AudioChunk> m_chunks;
    bool m_ended = false;
    bool m_cancelled = false;
};

QString hypothesis(ps_decoder_t *decoder)
{
    int32 score = 0;
    const char *text = ps_get_hyp(decoder, &score);
    return text ? QString::fromUtf8(text).trimmed() : QString();
}

class DecodingTask final : public speech::RecognitionTask {
public:
    // The thread's closure holds its own share of the decoder and the request and does not touch
    // the task object.
    DecodingTask(std::shared_ptr<PocketSphinxRecognizer::Decoder> decoder, std::shared_ptr<QueuedRequest> request,
                 speech::RecognitionHandler handler)
        : m_request(request), m_thread([decoder = std::move(decoder), request, handler = std::move(handler)] {
              decode(*decoder, *request, handler);
          })
    {
    }
    ~DecodingTask() override
    {
        // The cancel wakes a thread that waits for audio; without it the join could wait for ever.
        // The join also waits for a running model load or handler call. A handler must not destroy
        // its own task, as the thread would then join itself.
        m_request->cancel();
        m_thread.join();
    }
    void cancel() override { m_request->cancel(); }

private:
    static void decode(PocketSphinxRecognizer::Decoder &decoder, QueuedRequest &request,
                       const speech::RecognitionHandler &handler)
    {
        decoder.load().wait();
        // Held until the task ends, so a second task waits here while its audio queues.
        const std::lock_guard use(decoder.use);
        ps_decoder_t *ps = decoder.decoder;
        if (!ps) {
            handler(std::nullopt, speech::RecognitionError{false, u"The recognizer could not load its model"_s});
            return;
        }
        if (ps_start_utt(ps) < 0) {
            handler(std::nullopt, speech::RecognitionError{false, u"The recognizer could not start"_s});
            return;
        }
        QString last;
        bool heardSpeech = false;
        bool cancelled = false;
        while (std::optional<speech::AudioChunk> chunk = request.next(cancelled)) {
            // The decoder counts samples, not bytes: a chunk of 2048 bytes is 1024 samples. The
            // two FALSE flags ask for the search to run now and say that this is not the whole
            // utterance.
            ps_process_raw(ps, reinterpret_cast<const int16 *>(chunk->constData()),
                           size_t(chunk->size()) / sizeof(int16), FALSE, FALSE);
            const bool inSpeech = ps_get_in_speech(ps) != 0;
            const QString text = hypothesis(ps);
            if (!text.isEmpty() && text != last && !request.isCancelled()) {
                last = text;
                handler(speech::RecognitionResult{text, false}, std::nullopt);
            }
            heardSpeech = heardSpeech || inSpeech;
            // Silence alone does not end the task: with chunks of silence, speech, speech,
            // silence, the test first holds at the fourth.
            if (heardSpeech && !inSpeech) {
                // The speaker paused after speaking: that utterance is done.
                ps_end_utt(ps);
                const QString final = hypothesis(ps);
                if (!final.isEmpty()) {
                    if (!request.isCancelled())
                        handler(speech::RecognitionResult{final, true}, std::nullopt);
                    return;
                }
                // Sound without recognized words gives an empty text: listening goes on in a new
                // utterance.
                heardSpeech = false;
                ps_start_utt(ps);
            }
        }
        // Reached when the audio ended or was cancelled. The utterance is closed in both cases,
        // since the next task uses the same decoder and could not start one while this is open.
        ps_end_utt(ps);
        if (cancelled) {
            handler(std::nullopt, speech::RecognitionError{true, u"Recognition was cancelled"_s});
            return;
        }
        const QString final = hypothesis(ps);
        if (final.isEmpty())
            handler(std::nullopt, speech::RecognitionError{false, u"No speech detected"_s});
        else
            handler(speech::RecognitionResult{final, true}, std::nullopt);
    }

    std::shared_ptr<QueuedRequest> m_request;
    std::thread m_thread;
};

} // namespace

PocketSphinxRecognizer::Model PocketSphinxRecognizer::Model::usEnglish()
{
    const QString base = u"/usr/share/pocketsphinx/model/en-us/"_s;
    return {base + u"en-us"_s, base + u"en-us.lm.bin"_s, base + u"cmudict-en-us.dict"_s};
}

// Checks only that the paths exist, the acoustic model being a directory. A model that then fails
// to load is reported by each task as an error.
std::unique_ptr<PocketSphinxRecognizer> PocketSphinxRecognizer::create(const Model &model)
{
    if (!QFileInfo(model.acousticModel).isDir() || !QFileInfo(model.languageModel).isFile()
        || !QFileInfo(model.dictionary).isFile())
        return nullptr;
    // The decoder's own progress lines would flood the program's output.
    err_set_logfp(nullptr);
    auto decoder = std::make_shared<Decoder>();
    decoder->model = model;
    return std::unique_ptr<PocketSphinxRecognizer>(new PocketSphinxRecognizer(std::move(decoder)));
}

PocketSphinxRecognizer::PocketSphinxRecognizer(std::shared_ptr<Decoder> decoder) : m_decoder(std::move(decoder)) {}

PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

std::shared_ptr<speech::RecognitionRequest> PocketSphinxRecognizer::makeRequest()
{
    // Dictation is starting: the model loads while the microphone opens.
    m_decoder->load();
    return std::make_shared<QueuedRequest>();
}

bool PocketSphinxRecognizer::isModelLoadStarted() const
{
    return m_decoder->isLoadStarted();
}

std::unique_ptr<speech::RecognitionTask> PocketSphinxRecognizer::startTask(
    std::shared_ptr<speech::RecognitionRequest> request, speech::RecognitionHandler handler)
{
    // Only a request from makeRequest() has the queue the task reads; for another type the result
    // is null and the handler is not called.
    auto queued = std::dynamic_pointer_cast<QueuedRequest>(request);
    if (!queued)
        return nullptr;
    return std::make_unique<DecodingTask>(m_decoder, std::move(queued), std::move(handler));
}

} // namespace orvane::platform
