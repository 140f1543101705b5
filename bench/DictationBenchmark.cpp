// Times the dictation path (PocketSphinxRecognizer: the decoder's load, the
// audio handed over in the microphone's 1024-frame chunks, the final text)
// over 30 s of espeak-ng speech at 16 kHz, and runs pocketsphinx_continuous
// -infile on the same file in the same run, so both figures come from one
// machine at one moment. The text has no punctuation, so espeak-ng makes no
// pause long enough to end the utterance before the audio does.
//
// What is timed, once each a round, in turns: ours, in this process, from
// making the recognizer (the decoder and its model loaded) to the final
// text; the peer, pocketsphinx_continuous from its start to its exit (the
// process, the same model loaded, the file read and decoded). The peer's
// time holds its process start and the file's read, a few milliseconds.
//
//   DictationBenchmark [--runs R] [--seconds S]

#include "PlatformDesktop/Speech/PocketSphinxRecognizer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <future>

using namespace orvane;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

struct Ours {
    double total = 0;
    QString text;
};

Ours recognise(const QByteArray &samples)
{
    const auto start = Clock::now();
    auto recognizer = platform::PocketSphinxRecognizer::create();
    if (!recognizer)
        qFatal("no PocketSphinx model");
    std::promise<QString> finalText;
    auto request = recognizer->makeRequest();
    bool answered = false;
    auto task = recognizer->startTask(request, [&](std::optional<speech::RecognitionResult> result,
                                                   std::optional<speech::RecognitionError> error) {
        if (answered)
            return;
        if (result && result->isFinal) {
            answered = true;
            finalText.set_value(result->text);
        } else if (error) {
            answered = true;
            finalText.set_value(QStringLiteral("<error: %1>").arg(error->description));
        }
    });
    constexpr qsizetype chunk = 1024 * 2;
    for (qsizetype at = 0; at < samples.size(); at += chunk)
        request->append(samples.mid(at, chunk));
    request->endAudio();
    Ours ours;
    ours.text = finalText.get_future().get();
    ours.total = secondsSince(start);
    return ours;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs of each side."), QStringLiteral("R"),
                      QStringLiteral("3")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Length of the speech."), QStringLiteral("S"),
                      QStringLiteral("30")});
    parser.process(app);
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    const QString seconds = parser.value(QStringLiteral("seconds"));
    QTextStream out(stdout);

    QTemporaryDir dir;
    const QString spoken = dir.filePath(QStringLiteral("spoken.wav"));
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    QString text;
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("please send the quarterly report to the team before the meeting on friday and "
                               "let me know if the numbers look right ");
    if (!run(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-w"),
                                           spoken, text})
        || !run(QStringLiteral("sox"), {spoken, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                        QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                        QStringLiteral("-e"), QStringLiteral("signed-integer"), wav,
                                        QStringLiteral("trim"), QStringLiteral("0"), seconds})) {
        out << "espeak-ng or sox failed\n";
        return 1;
    }
    QFile file(wav);
    if (!file.open(QIODevice::ReadOnly)) {
        out << "cannot read the speech\n";
        return 1;
    }
    // The canonical 44-byte header sox writes, then the samples.
    const QByteArray samples = file.readAll().mid(44);
    const double audioSeconds = double(samples.size()) / (2.0 * speech::recognizerSampleRate);

    QList<double> ourTotals;
    QList<double> peerTotals;
    QString ourText;
    QString peerText;
    for (int i = 0; i < runs; ++i) {
        const Ours ours = recognise(samples);
        ourTotals.append(ours.total);
        ourText = ours.text;
        QByteArray peerOutput;
        const auto peerStart = Clock::now();
        if (!run(QStringLiteral("pocketsphinx_continuous"),
                 {QStringLiteral("-infile"), wav, QStringLiteral("-logfn"), QStringLiteral("/dev/null")},
                 &peerOutput)) {
            out << "pocketsphinx_continuous failed\n";
            return 1;
        }
        peerTotals.append(secondsSince(peerStart));
        peerText = QString::fromUtf8(peerOutput).simplified();
    }
    const double ours = median(ourTotals);
    const double peer = median(peerTotals);
    out << QStringLiteral("audio: %1 s of espeak-ng speech at 16 kHz, %2 runs each (medians)\n")
               .arg(audioSeconds, 0, 'f', 2)
               .arg(runs);
    out << QStringLiteral("timed: ours from making the recognizer to its final text, in this process; the peer "
                          "from its start to its exit; in turns\n");
    out << QStringLiteral("ours (load + decode): %1 s, %2x real time\n")
               .arg(ours, 0, 'f', 3)
               .arg(audioSeconds / ours, 0, 'f', 1);
    out << QStringLiteral("pocketsphinx_continuous -infile: %1 s, %2x real time\n")
               .arg(peer, 0, 'f', 3)
               .arg(audioSeconds / peer, 0, 'f', 1);
    out << QStringLiteral("ours / peer: %1\n").arg(ours / peer, 0, 'f', 3);
    out << QStringLiteral("our words: %1, peer's words: %2\n")
               .arg(ourText.split(u' ', Qt::SkipEmptyParts).size())
               .arg(peerText.split(u' ', Qt::SkipEmptyParts).size());
    out.flush();
    return 0;
}
