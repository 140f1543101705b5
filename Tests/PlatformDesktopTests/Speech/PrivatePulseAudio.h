#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace orvane::test {

// A PulseAudio server of the test's own (`pulseaudio -n` on a socket in a
// private folder): a pipe source "mic", 16 kHz mono, as the default input,
// a null sink "out" as the default output. The process's PULSE_SERVER
// points at it while it lives, and no client may spawn a server of its own.
class PrivatePulseAudio {
public:
    PrivatePulseAudio();
    ~PrivatePulseAudio();
    PrivatePulseAudio(const PrivatePulseAudio &) = delete;
    PrivatePulseAudio &operator=(const PrivatePulseAudio &) = delete;

    bool start(QString *error);
    QString folder() const { return m_dir.path(); }

    // Writes 16 kHz mono samples into the microphone's pipe from a thread
    // of its own, at about the pace a microphone delivers them.
    void feed(QByteArray samples);
    bool feeding() const { return m_feeding; }

    // Records the null sink's monitor with parecord into `wavPath` until
    // stopRecording().
    bool startRecording(const QString &wavPath, QString *error);
    void stopRecording();

    // The RMS amplitude sox measures in a WAV file; negative on failure.
    static double rmsAmplitude(const QString &wavPath);
    // espeak-ng's speech of `text` as 16 kHz mono samples; empty on failure.
    static QByteArray spokenSamples(const QString &text, const QString &folder);
    // Ends the speech-dispatcher that Qt TextToSpeech spawned for the
    // private runtime folder `runtimeDir`.
    static void stopSpeechDispatcher(const QString &runtimeDir);

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_recorder;
    std::thread m_feeder;
    std::atomic<bool> m_feeding{false};
    std::atomic<bool> m_stopFeeding{false};
    QByteArray m_savedServer;
    QByteArray m_savedConfig;
};

} // namespace orvane::test
