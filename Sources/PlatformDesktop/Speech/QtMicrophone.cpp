/*
 * Reads the default audio input on a thread of its own and hands it to a tap in chunks of a fixed
 * number of frames. The engine picks the format and owns the thread; its start() makes a Capture,
 * moves it to that thread and opens the source there. Arriving data then passes through read(),
 * the downmixer and the tap, all on the capture thread. stop() blocks its caller until that thread
 * has answered, so it must not be called from the tap.
 */
#include "PlatformDesktop/Speech/QtMicrophone.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>

#include <cmath>

namespace orvane::platform {

using namespace Qt::StringLiterals;

namespace {

// Frames of any rate and channel count turned into 16 kHz mono, the channels
// averaged and the rate changed by linear interpolation.
class Downmixer {
public:
    explicit Downmixer(const QAudioFormat &format) : m_format(format) {}

    // The read position and the last frame are kept between calls, so one instance must get the
    // chunks of one stream in order.
    speech::AudioChunk convert(const char *data, qsizetype frames)
    {
        if (m_format.sampleRate() == speech::recognizerSampleRate && m_format.channelCount() == 1
            && m_format.sampleFormat() == QAudioFormat::Int16)
            return speech::AudioChunk(data, frames * 2);
        const int channels = m_format.channelCount();
        const int bytes = m_format.bytesPerSample();
        QList<float> mono(frames);
        for (qsizetype f = 0; f < frames; ++f) {
            float sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += m_format.normalizedSampleValue(data + (f * channels + c) * bytes);
            mono[f] = sum / float(channels);
        }
        // At 48 kHz the step is 3, so 1024 frames are read at positions 1, 4, 7 and so on to 1021
        // and give 341 samples.
        const double step = double(m_format.sampleRate()) / speech::recognizerSampleRate;
        speech::AudioChunk out;
        // m_position runs over this chunk's frames, m_previous standing
        // before the first.
        for (; m_position < double(frames); m_position += step) {
            const qsizetype index = qsizetype(std::floor(m_position));
            const double fraction = m_position - double(index);
            const float before = index == 0 ? m_previous : mono[index - 1];
            const float sample = float(before + (mono[index] - before) * fraction);
            const qint16 value = qint16(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
            out.append(reinterpret_cast<const char *>(&value), sizeof value);
        }
        // What ran past the end carries over: position 1024 becomes 0 in the next chunk, which
        // picks the saved last frame, so the spacing holds across the seam.
        m_position -= double(frames);
        if (frames > 0)
            m_previous = mono.last();
        return out;
    }

private:
    QAudioFormat m_format;
    // Position 1.0 is exactly frame 0 of the chunk, and 0.0 is the last frame of the chunk before,
    // held in m_previous.
    double m_position = 1.0;
    float m_previous = 0;
};

// Lives on the capture thread: owns the source and cuts its stream into
// chunks for the tap.
class Capture final : public QObject {
public:
    Capture(QAudioDevice device, QAudioFormat format, int bufferFrames,
            std::function<void(const speech::AudioChunk &)> tap)
        : m_device(std::move(device)), m_format(format), m_bufferFrames(bufferFrames), m_tap(std::move(tap)),
          m_downmix(format)
    {
    }

    std::optional<QString> start()
    {
        // Made here rather than in the constructor, which runs on the thread of the engine's
        // caller: the source must belong to the capture thread.
        m_source = new QAudioSource(m_device, m_format, this);
        m_io = m_source->start();
        if (!m_io || m_source->error() != QAudio::NoError)
            return u"The audio input could not be opened (%1)"_s.arg(errorName(m_source->error()));
        connect(m_io, &QIODevice::readyRead, this, [this] { read(); });
        return std::nullopt;
    }
    void stop()
    {
        if (m_source)
            m_source->stop();
        // The device in m_io belongs to the source, so both pointers are cleared; read() tests
        // m_io before using it.
        delete m_source;
        m_source = nullptr;
        m_io = nullptr;
    }

private:
    static QString errorName(QAudio::Error error)
    {
        switch (error) {
        case QAudio::NoError:
            return u"no error"_s;
        case QAudio::OpenError:
            return u"open error"_s;
        case QAudio::IOError:
            return u"I/O error"_s;
        case QAudio::UnderrunError:
            return u"underrun"_s;
        case QAudio::FatalError:
            break;
        }
        return u"fatal error"_s;
    }

    void read()
    {
        if (!m_io)
            return;
        m_pending += m_io->readAll();
        const qsizetype chunkBytes = qsizetype(m_bufferFrames) * m_format.bytesPerFrame();
        qsizetype at = 0;
        // A remainder waits for the next data: with chunks of 2048 bytes, 5000 bytes give two
        // chunks and leave 904.
        for (; m_pending.size() - at >= chunkBytes; at += chunkBytes) {
            if (m_tap)
                m_tap(m_downmix.convert(m_pending.constData() + at, m_bufferFrames));
        }
        m_pending.remove(0, at);
    }

    QAudioDevice m_device;
    QAudioFormat m_format;
    int m_bufferFrames;
    std::function<void(const speech::AudioChunk &)> m_tap;
    Downmixer m_downmix;
    QAudioSource *m_source = nullptr;
    QIODevice *m_io = nullptr;
    QByteArray m_pending;
};

class QtAudioEngine final : public speech::AudioEngine {
public:
    QtAudioEngine() : m_device(QMediaDevices::defaultAudioInput())
    {
        if (m_device.isNull())
            return;
        QAudioFormat wanted;
        wanted.setSampleRate(speech::recognizerSampleRate);
        wanted.setChannelCount(1);
        wanted.setSampleFormat(QAudioFormat::Int16);
        m_format = m_device.isFormatSupported(wanted) ? wanted : m_device.preferredFormat();
    }
    ~QtAudioEngine() override { stop(); }

    int inputChannelCount() const override { return m_device.isNull() ? 0 : m_format.channelCount(); }
    void installTap(int bufferFrames, std::function<void(const speech::AudioChunk &)> tap) override
    {
        m_bufferFrames = bufferFrames;
        m_tap = std::move(tap);
    }
    void removeTap() override { m_tap = nullptr; }
    void prepare() override {}

    std::optional<QString> start() override
    {
        if (m_thread)
            return std::nullopt;
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(u"audio capture"_s);
        // The tap and the frame count are copied here, so they have to be set before start(). The
        // capture has no parent, as an object with one cannot be moved to another thread.
        m_capture = new Capture(m_device, m_format, m_bufferFrames, m_tap);
        m_capture->moveToThread(m_thread.get());
        // Deletes the capture when the thread ends; m_capture does not own it.
        QObject::connect(m_thread.get(), &QThread::finished, m_capture, &QObject::deleteLater);
        m_thread->start();
        std::optional<QString> failure;
        // Blocking keeps `failure` alive while the capture thread writes to it.
        QMetaObject::invokeMethod(
            m_capture, [this, &failure] { failure = m_capture->start(); }, Qt::BlockingQueuedConnection);
        if (failure)
            stop();
        return failure;
    }

    void stop() override
    {
        if (!m_thread)
            return;
        // The source is taken down on its own thread while that thread's event loop still runs;
        // only then is the thread told to end.
        QMetaObject::invokeMethod(
            m_capture, [capture = m_capture] { capture->stop(); }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        m_thread.reset();
        m_capture = nullptr;
    }

private:
    QAudioDevice m_device;
    QAudioFormat m_format;
    int m_bufferFrames = 1024;
    std::function<void(const speech::AudioChunk &)> m_tap;
    std::unique_ptr<QThread> m_thread;
    Capture *m_capture = nullptr;
};

} // namespace

std::unique_ptr<speech::AudioEngine> QtMicrophone::makeAudioEngine()
{
    return std::make_unique<QtAudioEngine>();
}

} // namespace orvane::platform
