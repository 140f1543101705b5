#include "PrivatePulseAudio.h"

#include "TestWaits.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace orvane::test {

using namespace Qt::StringLiterals;

namespace {

bool runTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(kWaitMs) || process.exitStatus() != QProcess::NormalExit)
        return false;
    if (output)
        *output = process.readAll();
    return process.exitCode() == 0;
}

} // namespace

PrivatePulseAudio::PrivatePulseAudio()
{
    m_savedServer = qgetenv("PULSE_SERVER");
    m_savedConfig = qgetenv("PULSE_CLIENTCONFIG");
}

PrivatePulseAudio::~PrivatePulseAudio()
{
    m_stopFeeding = true;
    if (m_feeder.joinable())
        m_feeder.join();
    stopRecording();
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(kWaitMs))
            m_server.kill();
        m_server.waitForFinished(kWaitMs);
    }
    const auto restore = [](const char *name, const QByteArray &value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("PULSE_SERVER", m_savedServer);
    restore("PULSE_CLIENTCONFIG", m_savedConfig);
}

bool PrivatePulseAudio::start(QString *error)
{
    const QString dir = m_dir.path();
    QFile script(dir + u"/default.pa"_s);
    QFile client(dir + u"/client.conf"_s);
    if (!script.open(QIODevice::WriteOnly) || !client.open(QIODevice::WriteOnly)) {
        *error = u"cannot write the PulseAudio configuration"_s;
        return false;
    }
    script.write(u"load-module module-native-protocol-unix socket=%1/native auth-anonymous=1\n"
                 "load-module module-pipe-source source_name=mic file=%1/mic format=s16le rate=16000 channels=1\n"
                 "load-module module-null-sink sink_name=out\n"
                 "set-default-source mic\n"
                 "set-default-sink out\n"_s.arg(dir)
                     .toUtf8());
    script.close();
    client.write("autospawn = no\n");
    client.close();
    qputenv("PULSE_SERVER", ("unix:" + dir + u"/native"_s).toUtf8());
    qputenv("PULSE_CLIENTCONFIG", client.fileName().toUtf8());

    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.start(u"pulseaudio"_s, {u"-n"_s, u"-F"_s, script.fileName(), u"--daemonize=no"_s,
                                     u"--exit-idle-time=-1"_s, u"--use-pid-file=no"_s, u"--disable-shm=yes"_s});
    if (!m_server.waitForStarted(kWaitMs)) {
        *error = u"pulseaudio did not start: "_s + m_server.errorString();
        return false;
    }
    const bool ready = QTest::qWaitFor(
        [&] {
            QByteArray info;
            return m_server.state() == QProcess::Running && runTool(u"pactl"_s, {u"info"_s}, &info)
                   && info.contains("Default Source: mic");
        },
        kWaitMs);
    if (!ready) {
        *error = u"pulseaudio did not answer: "_s + QString::fromUtf8(m_server.readAll());
        return false;
    }
    return true;
}

void PrivatePulseAudio::feed(QByteArray samples)
{
    if (m_feeder.joinable())
        m_feeder.join();
    m_feeding = true;
    m_feeder = std::thread([this, samples = std::move(samples), path = QFile::encodeName(m_dir.path() + u"/mic"_s)] {
        // A source nobody records from stops reading its pipe: writes must
        // not block the end of the test.
        const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            // 100 ms of audio at a time, each after the time it lasts.
            constexpr qsizetype piece = 3200;
            auto next = std::chrono::steady_clock::now();
            for (qsizetype at = 0; at < samples.size() && !m_stopFeeding;) {
                const qsizetype length = std::min(piece, samples.size() - at);
                const ssize_t written = ::write(fd, samples.constData() + at, size_t(length));
                if (written < 0 && errno != EAGAIN)
                    break;
                if (written > 0)
                    at += written;
                next += std::chrono::milliseconds(written > 0 ? 100 * written / piece : 10);
                std::this_thread::sleep_until(next);
            }
            ::close(fd);
        }
        m_feeding = false;
    });
}

bool PrivatePulseAudio::startRecording(const QString &wavPath, QString *error)
{
    m_recorder.setProcessChannelMode(QProcess::MergedChannels);
    m_recorder.start(u"parecord"_s, {u"--device=out.monitor"_s, u"--file-format=wav"_s, wavPath});
    if (!m_recorder.waitForStarted(kWaitMs)) {
        *error = u"parecord did not start: "_s + m_recorder.errorString();
        return false;
    }
    // Recording has begun once the file holds its header.
    if (!QTest::qWaitFor([&] { return QFileInfo(wavPath).size() > 0; }, kWaitMs)) {
        *error = u"parecord wrote nothing: "_s + QString::fromUtf8(m_recorder.readAll());
        return false;
    }
    return true;
}

void PrivatePulseAudio::stopRecording()
{
    if (m_recorder.state() == QProcess::NotRunning)
        return;
    // parecord finishes its file on SIGTERM.
    m_recorder.terminate();
    if (!m_recorder.waitForFinished(kWaitMs))
        m_recorder.kill();
    m_recorder.waitForFinished(kWaitMs);
}

double PrivatePulseAudio::rmsAmplitude(const QString &wavPath)
{
    QByteArray report;
    // `stat` reports on standard error and exits 0.
    if (!runTool(u"sox"_s, {wavPath, u"-n"_s, u"stat"_s}, &report))
        return -1;
    const QRegularExpressionMatch match =
        QRegularExpression(u"RMS\\s+amplitude:\\s+([0-9.]+)"_s).match(QString::fromUtf8(report));
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

QByteArray PrivatePulseAudio::spokenSamples(const QString &text, const QString &folder)
{
    const QString wav = folder + u"/spoken.wav"_s;
    const QString raw = folder + u"/spoken.raw"_s;
    if (!runTool(u"espeak-ng"_s, {u"-v"_s, u"en-us"_s, u"-w"_s, wav, text})
        || !runTool(u"sox"_s, {wav, u"-r"_s, u"16000"_s, u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, u"-e"_s,
                               u"signed-integer"_s, u"-t"_s, u"raw"_s, raw}))
        return {};
    QFile file(raw);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void PrivatePulseAudio::stopSpeechDispatcher(const QString &runtimeDir)
{
    QFile pidFile(runtimeDir + u"/speech-dispatcher/pid/speech-dispatcher.pid"_s);
    if (!pidFile.open(QIODevice::ReadOnly))
        return;
    const qint64 pid = pidFile.readAll().trimmed().toLongLong();
    if (pid > 1)
        ::kill(pid_t(pid), SIGTERM);
}

} // namespace orvane::test
