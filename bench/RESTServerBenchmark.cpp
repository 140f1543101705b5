// The local REST API's health route under load, beside lighttpd serving the
// same bytes from a file: both on loopback, both driven by wrk in one run.
//   build/bench/RESTServerBenchmark [--duration 20s] [--connections 64] [--threads 2]
// Reports requests/s, p50 and p99 of both, and whether the goals hold: at
// least half of lighttpd's requests/s, p99 under 5 ms, no error or non-2xx.

#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <optional>

using namespace orvane;

namespace {

struct WrkFigures {
    double requestsPerSecond = 0;
    QString p50;
    QString p99;
    double p99Ms = 0;
    qint64 errors = 0;
    qint64 non2xx = 0;
    bool ok = false;
};

double milliseconds(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^([0-9.]+)(us|ms|s)$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return -1;
    const double value = m.captured(1).toDouble();
    if (m.captured(2) == QStringLiteral("us"))
        return value / 1000;
    if (m.captured(2) == QStringLiteral("s"))
        return value * 1000;
    return value;
}

// Runs wrk with the event loop turning, so a server on this thread answers.
WrkFigures runWrk(const QString &url, const QStringList &load)
{
    QProcess wrk;
    QEventLoop loop;
    QObject::connect(&wrk, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&wrk, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    wrk.start(QStringLiteral("wrk"), load + QStringList{QStringLiteral("--latency"), url});
    loop.exec();
    const QString out = QString::fromUtf8(wrk.readAllStandardOutput());
    WrkFigures figures;
    const QRegularExpressionMatch rps = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(out);
    const QRegularExpressionMatch p50 = QRegularExpression(QStringLiteral("\\n\\s+50%\\s+(\\S+)")).match(out);
    const QRegularExpressionMatch p99 = QRegularExpression(QStringLiteral("\\n\\s+99%\\s+(\\S+)")).match(out);
    const QRegularExpressionMatch non2xx =
        QRegularExpression(QStringLiteral("Non-2xx or 3xx responses:\\s+(\\d+)")).match(out);
    const QRegularExpressionMatch errors = QRegularExpression(
        QStringLiteral("Socket errors: connect (\\d+), read (\\d+), write (\\d+), timeout (\\d+)")).match(out);
    figures.ok = wrk.exitStatus() == QProcess::NormalExit && wrk.exitCode() == 0 && rps.hasMatch();
    if (!figures.ok) {
        std::fprintf(stderr, "wrk failed:\n%s%s\n", qPrintable(out), wrk.readAllStandardError().constData());
        return figures;
    }
    figures.requestsPerSecond = rps.captured(1).toDouble();
    figures.p50 = p50.captured(1);
    figures.p99 = p99.captured(1);
    figures.p99Ms = milliseconds(figures.p99);
    figures.non2xx = non2xx.hasMatch() ? non2xx.captured(1).toLongLong() : 0;
    if (errors.hasMatch()) {
        for (int i = 1; i <= 4; ++i)
            figures.errors += errors.captured(i).toLongLong();
    }
    return figures;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The body of one health reply, read over a plain socket.
QByteArray healthBody(quint16 port)
{
    QTcpSocket socket;
    QByteArray received;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
        socket.write("GET /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    loop.exec();
    return received.mid(received.indexOf("\r\n\r\n") + 4);
}

void report(const char *name, const WrkFigures &f)
{
    std::printf("%-12s %12.0f %10s %10s %8lld %8lld\n", name, f.requestsPerSecond, qPrintable(f.p50),
                qPrintable(f.p99), qint64(f.errors), qint64(f.non2xx));
}

} // namespace

int main(int argc, char **argv)
{
    // The token lives in the in-memory store: the benchmark touches no keyring.
    qputenv("ORVANE_TESTING", "1");
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("duration"), QStringLiteral("wrk -d"), QStringLiteral("d"), QStringLiteral("20s")});
    parser.addOption({QStringLiteral("connections"), QStringLiteral("wrk -c"), QStringLiteral("c"), QStringLiteral("64")});
    parser.addOption({QStringLiteral("threads"), QStringLiteral("wrk -t"), QStringLiteral("t"), QStringLiteral("2")});
    parser.process(app);
    const QStringList load{QStringLiteral("-t") + parser.value(QStringLiteral("threads")),
                           QStringLiteral("-c") + parser.value(QStringLiteral("connections")),
                           QStringLiteral("-d") + parser.value(QStringLiteral("duration"))};
    QLoggingCategory::setFilterRules(QStringLiteral("com.orvane.app.*.info=false\ndefault.info=false"));

    LocalRESTServer server(0);
    bool started = false;
    std::exception_ptr failure;
    QEventLoop startLoop;
    auto starter = [](LocalRESTServer &s, bool &done, std::exception_ptr &error, QEventLoop &loop) -> orvane::Task<> {
        try {
            co_await s.start();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    }(server, started, failure, startLoop);
    if (!started)
        startLoop.exec();
    if (failure || !server.isRunning()) {
        std::fprintf(stderr, "the REST server did not start\n");
        return 1;
    }

    QTemporaryDir root;
    const QByteArray body = healthBody(server.port());
    QFile file(root.filePath(QStringLiteral("health.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size())
        return 1;
    file.close();
    const quint16 lighttpdPort = freePort();
    QFile config(root.filePath(QStringLiteral("lighttpd.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return 1;
    config.write(QStringLiteral("server.document-root = \"%1\"\nserver.bind = \"127.0.0.1\"\nserver.port = %2\n"
                                "server.errorlog = \"%1/error.log\"\n"
                                "mimetype.assign = (\".json\" => \"application/json; charset=utf-8\")\n")
                     .arg(root.path())
                     .arg(lighttpdPort)
                     .toUtf8());
    config.close();
    QProcess lighttpd;
    lighttpd.start(QStringLiteral("lighttpd"), {QStringLiteral("-D"), QStringLiteral("-f"), config.fileName()});
    if (!lighttpd.waitForStarted()) {
        std::fprintf(stderr, "lighttpd did not start\n");
        return 1;
    }
    // lighttpd listens once it answers.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), lighttpdPort);
        if (probe.waitForConnected(100))
            break;
        QThread::msleep(50);
    }

    const WrkFigures ours =
        runWrk(QStringLiteral("http://127.0.0.1:%1/api/health").arg(server.port()), load);
    const WrkFigures peer = runWrk(QStringLiteral("http://127.0.0.1:%1/health.json").arg(lighttpdPort), load);
    lighttpd.terminate();
    lighttpd.waitForFinished();
    if (!ours.ok || !peer.ok)
        return 1;

    std::printf("%-12s %12s %10s %10s %8s %8s\n", "server", "requests/s", "p50", "p99", "errors", "non-2xx");
    report("Orvane REST", ours);
    report("lighttpd", peer);
    const bool throughput = ours.requestsPerSecond >= peer.requestsPerSecond / 2;
    const bool latency = ours.p99Ms >= 0 && ours.p99Ms < 5;
    const bool clean = ours.errors == 0 && ours.non2xx == 0;
    std::printf("goals: half of lighttpd's requests/s %s, p99 under 5 ms %s, no error or non-2xx %s\n",
                throughput ? "met" : "MISSED", latency ? "met" : "MISSED", clean ? "met" : "MISSED");
    return throughput && latency && clean ? 0 : 2;
}
