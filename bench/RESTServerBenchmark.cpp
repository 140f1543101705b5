// The local REST API under load, beside lighttpd serving the same reply bytes
// from files: both on loopback, both driven by wrk in one run, each at every
// connection count. Three routes: the health route, the newest 50 messages
// and a full-text search, the last two over a generated store of --messages
// (100,000) messages whose newest one holds --big (20) MiB of body.
//   build/bench/RESTServerBenchmark [--duration 10s] [--connections 8,64] [--threads 1] [--messages N] [--big MiB]
// Run it on two CPUs (taskset -c A,B): both servers are pinned to the first
// and wrk to the second. Reports requests/s, p50 and p99 of each pair and
// their ratio, the one-connection time of limit=1 (the big message), the
// list again with a write before each of its requests (so an answer kept
// from an earlier read cannot stand in for reading the rows), and
// whether the goals hold: the list at least a third of lighttpd's requests/s
// at every connection count, the list p99 under 50 ms, the search p99 under
// 100 ms, limit=1 p99 under 5 ms, and no error or non-2xx.

#include "BenchMailbox.h"
#include "../Tests/Support/ProcessStores.h"

#include "OrvaneCore/Async/DetachedTasks.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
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
#include <sched.h>
#include <optional>

using namespace orvane;

namespace {

const QByteArray apiToken = "B3E1F0A2-5C6D-4E7F-8091-A2B3C4D5E6F7";

// The CPU wrk runs on; -1: wherever the system puts it.
int wrkCPU = -1;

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
    const QStringList arguments = load + QStringList{QStringLiteral("--latency"), url};
    if (wrkCPU >= 0)
        wrk.start(QStringLiteral("taskset"),
                  QStringList{QStringLiteral("-c"), QString::number(wrkCPU), QStringLiteral("wrk")} + arguments);
    else
        wrk.start(QStringLiteral("wrk"), arguments);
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

// The process's own CPUs, in order: the server takes the first, the load
// generator the second.
QList<int> allowedCPUs()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    QList<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            cpus.append(cpu);
    }
    return cpus;
}

// Pins every thread of this process, those yet to come included, to `cpu`.
bool pinProcess(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    bool pinned = sched_setaffinity(0, sizeof set, &set) == 0;
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        pinned = sched_setaffinity(pid_t(task.toInt()), sizeof set, &set) == 0 && pinned;
    return pinned;
}

// The newest message of the store: `mebibytes` of body (half text, half
// HTML), as a large newsletter
// or a forwarded attachment kept inline would be.
Message bigNewestMessage(int mebibytes)
{
    Message m;
    m.id = QStringLiteral("msg-big");
    m.accountID = QStringLiteral("acct-1");
    m.fromAddress = QStringLiteral("archive@newsletter.example");
    m.fromName = QStringLiteral("The Archive");
    m.toAddresses = {QStringLiteral("acct-1@example.org")};
    m.subject = QStringLiteral("Every issue of the year");
    m.snippet = QStringLiteral("Every issue of the year in one message");
    m.bodyText = QString(mebibytes * 512 * 1024, QLatin1Char('t'));
    m.bodyHTML = QString(mebibytes * 512 * 1024, QLatin1Char('h'));
    m.size = qint64(mebibytes) * 1024 * 1024;
    m.date = QDateTime::currentDateTimeUtc().addSecs(3600);
    m.isInbox = true;
    m.folderPath = QStringLiteral("INBOX");
    m.labels = {QStringLiteral("INBOX")};
    return m;
}

// A migrated store in `folder` holding the generated mailbox.
bool seedStore(const QString &folder, int count, int bigMebibytes)
{
    auto &database = DatabaseManager::shared();
    database.configureForTesting(folder + QStringLiteral("/bench.sqlite"),
                                 QByteArrayLiteral("x'6B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90A'"));
    if (!runToEnd(database.initialize()))
        return false;
    const QStringList accountIDs = {QStringLiteral("acct-1"), QStringLiteral("acct-2"), QStringLiteral("acct-3"),
                                    QStringLiteral("acct-4"), QStringLiteral("acct-5")};
    QList<Message> messages = bench::seedMailbox(count, accountIDs);
    messages.append(bigNewestMessage(bigMebibytes));
    return runToEnd([](QStringList ids, QList<Message> rows) -> orvane::Task<> {
        co_await DatabaseManager::shared().write([ids, rows](DatabaseConnection &db) {
            for (const QString &id : ids)
                records::insert(db, Account{.id = id, .email = id + QStringLiteral("@example.org"), .displayName = id});
            for (const Message &message : rows)
                records::insert(db, message);
        });
    }(accountIDs, messages));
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
    parser.addOption({QStringLiteral("duration"), QStringLiteral("wrk -d of each run"), QStringLiteral("d"),
                      QStringLiteral("10s")});
    parser.addOption({QStringLiteral("connections"), QStringLiteral("wrk -c values, comma-separated"),
                      QStringLiteral("list"), QStringLiteral("8,64")});
    parser.addOption({QStringLiteral("threads"), QStringLiteral("wrk -t"), QStringLiteral("t"), QStringLiteral("1")});
    parser.addOption({QStringLiteral("messages"), QStringLiteral("Messages in the store, besides the big one."),
                      QStringLiteral("N"), QStringLiteral("100000")});
    parser.addOption({QStringLiteral("big"), QStringLiteral("MiB of body in the newest message."), QStringLiteral("M"),
                      QStringLiteral("20")});
    parser.process(app);
    const int bigMebibytes = parser.value(QStringLiteral("big")).toInt();
    const QString duration = parser.value(QStringLiteral("duration"));
    QList<int> connectionCounts;
    for (const QString &count : parser.value(QStringLiteral("connections")).split(QLatin1Char(','), Qt::SkipEmptyParts))
        connectionCounts.append(count.toInt());
    QLoggingCategory::setFilterRules(QStringLiteral("com.orvane.app.*.info=false\ndefault.info=false"));

    const int count = parser.value(QStringLiteral("messages")).toInt();
    if (!seedStore(root.path(), count, bigMebibytes)) {
        std::fprintf(stderr, "the store could not be filled\n");
        return 1;
    }
    std::printf("Seeded %d messages over 5 accounts, and a newest one of %d MiB\n", count, bigMebibytes);
    // A refused save shows in the servers' answers (401), as it would for a user.
    runToEnd(KeychainManager::shared().save(QStringLiteral("com.orvane.keychain.integration.api_bearer_token"),
                                            QString::fromLatin1(apiToken)));

    // Both servers on one CPU and wrk on another, so neither server competes
    // with its load.
    const QList<int> cpus = allowedCPUs();
    int serverCPU = -1;
    if (cpus.size() >= 2) {
        serverCPU = cpus.at(0);
        wrkCPU = cpus.at(1);
        if (!pinProcess(serverCPU))
            return 1;
        std::printf("Servers on CPU %d, wrk on CPU %d\n", serverCPU, wrkCPU);
    } else {
        std::printf("One CPU only: nothing is pinned\n");
    }

    AIAssistant assistant;
    LocalRESTServer server({DatabaseManager::shared(), test::processRepository().search(), test::processOutbox(),
                            assistant},
                           0);
    if (!runToEnd(server.start()) || !server.isRunning()) {
        std::fprintf(stderr, "the REST server did not start\n");
        return 1;
    }

    // Each route beside lighttpd serving the bytes it answered.
    struct Run {
        int connections;
        WrkFigures ours;
        WrkFigures peer;
    };
    struct Pair {
        const char *name;
        QByteArray target;
        QString file;
        qsizetype bytes = 0;
        QList<Run> runs = {};
    };
    QList<Pair> pairs{{"health", "/api/health", QStringLiteral("health.json")},
                      {"list 50", "/api/messages?limit=50", QStringLiteral("list.json")},
                      {"search", "/api/messages?search=invoice", QStringLiteral("search.json")}};
    for (Pair &pair : pairs) {
        const QByteArray body = replyBody(server.port(), pair.target);
        QFile file(root.filePath(pair.file));
        if (body.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(body) != body.size())
            return 1;
        pair.bytes = body.size();
    }
    if (!replyBody(server.port(), "/api/messages?limit=1").startsWith("[{\"id\":\"msg-big\"")) {
        std::fprintf(stderr, "the big message is not the newest in the list\n");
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
    const QStringList lighttpdArguments{QStringLiteral("-D"), QStringLiteral("-f"), config.fileName()};
    if (serverCPU >= 0)
        lighttpd.start(QStringLiteral("taskset"),
                       QStringList{QStringLiteral("-c"), QString::number(serverCPU), QStringLiteral("lighttpd")} +
                           lighttpdArguments);
    else
        lighttpd.start(QStringLiteral("lighttpd"), lighttpdArguments);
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

    const QStringList tokenHeader{QStringLiteral("-H"),
                                  QStringLiteral("Authorization: Bearer ") + QString::fromLatin1(apiToken)};
    const QString ours = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    const QString peer = QStringLiteral("http://127.0.0.1:%1/").arg(lighttpdPort);
    // One request at a time: the time of the newest message alone, which is
    // the big one.
    const WrkFigures newest = runWrk(ours + QStringLiteral("/api/messages?limit=1"),
                                     QStringList{QStringLiteral("-t1"), QStringLiteral("-c1"),
                                                 QStringLiteral("-d") + duration} + tokenHeader);
    bool ran = newest.ok;
    for (Pair &pair : pairs) {
        for (int connections : std::as_const(connectionCounts)) {
            const QStringList load{QStringLiteral("-t") + parser.value(QStringLiteral("threads")),
                                   QStringLiteral("-c") + QString::number(connections),
                                   QStringLiteral("-d") + duration};
            Run run{connections, runWrk(ours + QString::fromLatin1(pair.target), load + tokenHeader),
                    runWrk(peer + pair.file, load)};
            ran = ran && run.ours.ok && run.peer.ok;
            pair.runs.append(run);
        }
    }
    // The list with a write landing before each of its requests: wrk sends,
    // in turn, a PUT that flips the read flag of the page's second message
    // (a small one) and the list itself. Half the requests are lists.
    const QByteArray listBody = replyBody(server.port(), pairs.at(1).target);
    const QRegularExpressionMatchIterator ids =
        QRegularExpression(QStringLiteral("\\{\"id\":\"([^\"]+)\"")).globalMatch(QString::fromUtf8(listBody));
    QStringList pageIDs;
    for (QRegularExpressionMatchIterator it = ids; it.hasNext();)
        pageIDs.append(it.next().captured(1));
    if (pageIDs.size() < 2) {
        std::fprintf(stderr, "the list has too few messages for the written run\n");
        return 1;
    }
    QFile script(root.filePath(QStringLiteral("write-then-list.lua")));
    if (!script.open(QIODevice::WriteOnly))
        return 1;
    script.write(QStringLiteral("local n = 0\n"
                                "local write = wrk.format(\"PUT\", \"/api/messages/%1/read\")\n"
                                "local list = wrk.format(\"GET\", \"%2\")\n"
                                "request = function()\n"
                                "  n = n + 1\n"
                                "  if n % 2 == 1 then return write end\n"
                                "  return list\n"
                                "end\n")
                     .arg(pageIDs.at(1), QString::fromLatin1(pairs.at(1).target))
                     .toUtf8());
    script.close();
    QList<Run> writtenRuns;
    for (int connections : std::as_const(connectionCounts)) {
        const QStringList load{QStringLiteral("-t") + parser.value(QStringLiteral("threads")),
                               QStringLiteral("-c") + QString::number(connections), QStringLiteral("-d") + duration,
                               QStringLiteral("-s"), script.fileName()};
        Run run{connections, runWrk(ours, load + tokenHeader), {}};
        ran = ran && run.ours.ok;
        writtenRuns.append(run);
    }
    lighttpd.terminate();
    lighttpd.waitForFinished();
    // wrk leaves writes it no longer waits for queued on the store's writer:
    // they end before the process does, or its teardown would pull the
    // records' tables away from under them.
    runToEnd(server.stop());
    if (!finishDetachedTasks(std::chrono::minutes(1))) {
        std::fprintf(stderr, "the server's requests did not end\n");
        return 1;
    }
    if (!ran)
        return 1;

    std::printf("\ntimed by wrk the same way on both sides, ours then lighttpd at each connection count: "
                "requests/s and latency; ours answers each route from the store behind its token, lighttpd "
                "sends the same reply bytes from a file\n");
    std::printf("\n%-8s %6s %5s | %10s %9s %9s | %10s %9s %9s | %6s %7s\n", "route", "bytes", "conns", "Orvane r/s",
                "p50", "p99", "lighttpd", "p50", "p99", "ratio", "errors");
    bool clean = newest.errors == 0 && newest.non2xx == 0;
    for (const Pair &pair : pairs) {
        for (const Run &run : pair.runs) {
            std::printf("%-8s %6lld %5d | %10.0f %9s %9s | %10.0f %9s %9s | %6.3f %7lld\n", pair.name,
                        qint64(pair.bytes), run.connections, run.ours.requestsPerSecond, qPrintable(run.ours.p50),
                        qPrintable(run.ours.p99), run.peer.requestsPerSecond, qPrintable(run.peer.p50),
                        qPrintable(run.peer.p99), run.ours.requestsPerSecond / run.peer.requestsPerSecond,
                        qint64(run.ours.errors + run.ours.non2xx));
            clean = clean && run.ours.errors == 0 && run.ours.non2xx == 0;
        }
    }
    for (qsizetype i = 0; i < writtenRuns.size(); ++i) {
        const Run &run = writtenRuns.at(i);
        const double lists = run.ours.requestsPerSecond / 2;
        const double peer = pairs.at(1).runs.at(i).peer.requestsPerSecond;
        std::printf("%-8s %6lld %5d | %10.0f %9s %9s | %10.0f %9s %9s | %6.3f %7lld\n", "written",
                    qint64(pairs.at(1).bytes), run.connections, lists, qPrintable(run.ours.p50),
                    qPrintable(run.ours.p99), peer, "", "", lists / peer, qint64(run.ours.errors + run.ours.non2xx));
        clean = clean && run.ours.errors == 0 && run.ours.non2xx == 0;
    }
    std::printf("(written: list 50 with a write before each; lists/s, and p50 and p99 of the lists and the "
                "writes together)\n");
    std::printf("\nlimit=1 with the %d MiB message newest, one connection: %.0f requests/s, p50 %s, p99 %s\n",
                bigMebibytes, newest.requestsPerSecond, qPrintable(newest.p50), qPrintable(newest.p99));

    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    bool listThird = true;
    bool listLatency = true;
    bool searchLatency = true;
    for (const Run &run : pairs.at(1).runs) {
        listThird = listThird && run.ours.requestsPerSecond * 3 >= run.peer.requestsPerSecond;
        listLatency = listLatency && run.ours.p99Ms >= 0 && run.ours.p99Ms < 50;
    }
    for (const Run &run : pairs.at(2).runs)
        searchLatency = searchLatency && run.ours.p99Ms >= 0 && run.ours.p99Ms < 100;
    const bool newestFast = newest.p99Ms >= 0 && newest.p99Ms < 5;
    std::printf("goals: list 50 at least a third of lighttpd's requests/s at every connection count %s, "
                "list p99 under 50 ms %s, search p99 under 100 ms %s, limit=1 p99 under 5 ms with the big "
                "message newest %s, no error or non-2xx %s\n",
                verdict(listThird), verdict(listLatency), verdict(searchLatency), verdict(newestFast),
                verdict(clean));
    return listThird && listLatency && searchLatency && newestFast && clean ? 0 : 2;
}
