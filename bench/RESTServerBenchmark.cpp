// The local REST API under load, beside lighttpd serving the same reply bytes
// from files: both on loopback, both driven by wrk in one run. Three routes:
// the health route, the newest 50 messages and a full-text search, the last
// two over a generated store of --messages (100,000) messages.
//   build/bench/RESTServerBenchmark [--duration 20s] [--connections 64] [--threads 2] [--messages N]
// Reports requests/s, p50 and p99 of each pair, and whether the goals hold:
// health at least half of lighttpd's requests/s with p99 under 5 ms, the list
// p99 under 50 ms, the search p99 under 100 ms, and no error or non-2xx.

#include "BenchMailbox.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/RecordStore.h"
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

const QByteArray apiToken = "B3E1F0A2-5C6D-4E7F-8091-A2B3C4D5E6F7";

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

// The body of one reply to GET `target`, read over a plain socket.
QByteArray replyBody(quint16 port, const QByteArray &target)
{
    QTcpSocket socket;
    QByteArray received;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
        socket.write("GET " + target + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + apiToken +
                     "\r\nConnection: close\r\n\r\n");
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    loop.exec();
    return received.mid(received.indexOf("\r\n\r\n") + 4);
}

// Runs `task` to its end with the event loop turning; false when it threw.
bool runToEnd(orvane::Task<> task)
{
    bool finished = false;
    bool failed = false;
    QEventLoop loop;
    auto runner = [](orvane::Task<> awaited, bool &done, bool &error, QEventLoop &l) -> orvane::Task<> {
        try {
            co_await std::move(awaited);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            error = true;
        }
        done = true;
        l.quit();
    }(std::move(task), finished, failed, loop);
    if (!finished)
        loop.exec();
    return !failed;
}

// A migrated store in `folder` holding the generated mailbox.
bool seedStore(const QString &folder, int count)
{
    auto &database = DatabaseManager::shared();
    database.configureForTesting(folder + QStringLiteral("/bench.sqlite"),
                                 QByteArrayLiteral("x'6B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90A'"));
    if (!runToEnd(database.initialize()))
        return false;
    const QStringList accountIDs = {QStringLiteral("acct-1"), QStringLiteral("acct-2"), QStringLiteral("acct-3"),
                                    QStringLiteral("acct-4"), QStringLiteral("acct-5")};
    const QList<Message> messages = bench::seedMailbox(count, accountIDs);
    return runToEnd([](QStringList ids, QList<Message> rows) -> orvane::Task<> {
        co_await DatabaseManager::shared().write([ids, rows](DatabaseConnection &db) {
            for (const QString &id : ids)
                records::insert(db, Account{.id = id, .email = id + QStringLiteral("@example.org"), .displayName = id});
            for (const Message &message : rows)
                records::insert(db, message);
        });
    }(accountIDs, messages));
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
    QTemporaryDir root;
    qputenv("ORVANE_HOME", root.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("duration"), QStringLiteral("wrk -d"), QStringLiteral("d"), QStringLiteral("20s")});
    parser.addOption({QStringLiteral("connections"), QStringLiteral("wrk -c"), QStringLiteral("c"), QStringLiteral("64")});
    parser.addOption({QStringLiteral("threads"), QStringLiteral("wrk -t"), QStringLiteral("t"), QStringLiteral("2")});
    parser.addOption({QStringLiteral("messages"), QStringLiteral("Messages in the store."), QStringLiteral("N"),
                      QStringLiteral("100000")});
    parser.process(app);
    const QStringList load{QStringLiteral("-t") + parser.value(QStringLiteral("threads")),
                           QStringLiteral("-c") + parser.value(QStringLiteral("connections")),
                           QStringLiteral("-d") + parser.value(QStringLiteral("duration"))};
    QLoggingCategory::setFilterRules(QStringLiteral("com.orvane.app.*.info=false\ndefault.info=false"));

    const int count = parser.value(QStringLiteral("messages")).toInt();
    if (!seedStore(root.path(), count)) {
        std::fprintf(stderr, "the store could not be filled\n");
        return 1;
    }
    std::printf("Seeded %d messages over 5 accounts\n", count);
    KeychainManager::shared().saveStringSync(QStringLiteral("com.orvane.keychain.integration.api_bearer_token"),
                                             QString::fromLatin1(apiToken));

    LocalRESTServer server(0);
    if (!runToEnd(server.start()) || !server.isRunning()) {
        std::fprintf(stderr, "the REST server did not start\n");
        return 1;
    }

    // Each route beside lighttpd serving the bytes it answered.
    struct Pair {
        const char *name;
        QByteArray target;
        QString file;
        WrkFigures ours;
        WrkFigures peer;
    };
    QList<Pair> pairs{{"health", "/api/health", QStringLiteral("health.json"), {}, {}},
                      {"list 50", "/api/messages?limit=50", QStringLiteral("list.json"), {}, {}},
                      {"search", "/api/messages?search=invoice", QStringLiteral("search.json"), {}, {}}};
    for (const Pair &pair : pairs) {
        const QByteArray body = replyBody(server.port(), pair.target);
        QFile file(root.filePath(pair.file));
        if (body.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(body) != body.size())
            return 1;
    }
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

    const QStringList withToken =
        load + QStringList{QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + QString::fromLatin1(apiToken)};
    bool ran = true;
    for (Pair &pair : pairs) {
        pair.ours = runWrk(QStringLiteral("http://127.0.0.1:%1").arg(server.port()) + QString::fromLatin1(pair.target),
                           withToken);
        pair.peer = runWrk(QStringLiteral("http://127.0.0.1:%1/").arg(lighttpdPort) + pair.file, load);
        ran = ran && pair.ours.ok && pair.peer.ok;
    }
    lighttpd.terminate();
    lighttpd.waitForFinished();
    if (!ran)
        return 1;

    std::printf("%-20s %12s %10s %10s %8s %8s\n", "route", "requests/s", "p50", "p99", "errors", "non-2xx");
    bool clean = true;
    for (const Pair &pair : pairs) {
        report(qPrintable(QStringLiteral("Orvane %1").arg(QString::fromLatin1(pair.name))), pair.ours);
        report(qPrintable(QStringLiteral("lighttpd %1").arg(QString::fromLatin1(pair.name))), pair.peer);
        clean = clean && pair.ours.errors == 0 && pair.ours.non2xx == 0;
    }
    const WrkFigures &health = pairs.at(0).ours;
    const bool throughput = health.requestsPerSecond >= pairs.at(0).peer.requestsPerSecond / 2;
    const bool latency = health.p99Ms >= 0 && health.p99Ms < 5;
    const bool list = pairs.at(1).ours.p99Ms >= 0 && pairs.at(1).ours.p99Ms < 50;
    const bool search = pairs.at(2).ours.p99Ms >= 0 && pairs.at(2).ours.p99Ms < 100;
    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::printf("goals: health half of lighttpd's requests/s %s, health p99 under 5 ms %s, list p99 under 50 ms %s, "
                "search p99 under 100 ms %s, no error or non-2xx %s\n",
                verdict(throughput), verdict(latency), verdict(list), verdict(search), verdict(clean));
    return throughput && latency && list && search && clean ? 0 : 2;
}
