// The initial sync of a generated mailbox from a local Dovecot over TLS into
// the encrypted database (envelopes, then every body with its snippet), timed
// beside mbsync pulling the same mailbox into a Maildir and notmuch indexing
// that Maildir, the local copy power users build for the same job.
//
// Every contestant runs as a child process, so its wall time, CPU time and
// peak memory are its own (wait4's resource usage). The mailbox is written
// straight into Dovecot's Maildir and read once before the first run, so no
// contestant pays for a cold page cache or for Dovecot's first indexing.
// Every contestant talks to Dovecot's own TLS listener: the tests' relay in
// front of the other ports copies every byte once more in Python and would
// cap them all.
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Sync/BodyFetching.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"
#include "OrvaneDomain/Sync/SyncEngines.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include "AccountHooks.h"
#include "AwaitTask.h"
#include "TestServers.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <limits>
#include <vector>

using namespace orvane;
using namespace orvane::imap;
using namespace Qt::StringLiterals;

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// A whole initial sync takes minutes; nothing here is a test's short wait.
template<typename T>
T run(orvane::Task<T> task)
{
    return test::awaitTask(std::move(task), std::chrono::hours(2));
}

// ---- The measured child: our initial sync ---------------------------------

struct OursOptions {
    QString host;
    quint16 port = 0;
    QString password;
    QString caFile;
    QString folder;
};

// The longest time the event loop went without turning while the sync ran:
// a precise 5 ms timer notes every gap between two of its ticks.
class StallProbe {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTick);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // Beyond the tick itself, in milliseconds.
    double longestStallMs() const { return std::max<qint64>(m_longest / 1000 - kTick * 1000, 0) / 1000.0; }

private:
    static constexpr int kTick = 5;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

std::shared_ptr<IMAPProvider> benchProvider(const OursOptions &options, const QString &accountID)
{
    auto provider = std::make_shared<IMAPProvider>(accountID, options.host, options.port, true, u"alice"_s,
                                                   IMAPProvider::IMAPAuthMethod::withPassword(options.password),
                                                   nullptr);
    provider->setExtraCaCertificates(QSslCertificate::fromPath(options.caFile, QSsl::Pem));
    return provider;
}

// Waits on the loop, without holding it, until `done` answers true.
orvane::Task<> until(const std::function<orvane::Task<bool>()> &done)
{
    while (!co_await done())
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
}

// The account's first sync as the programs run it: the manager's sync pass
// (newest mail first, each page stored as it streams in), the backfill
// coordinator paging the older mail in behind it, and the body fetches those
// start, run until every message has its body. The benchmark only watches;
// should the road ever stop with bodies missing (the programs would wait
// for their next periodic pass), it starts the body fetch again and counts
// how often it had to.
orvane::Task<QJsonObject> initialSync(OursOptions options)
{
    auto &database = DatabaseManager::shared();
    const QString accountID = u"bench"_s;
    const Account account{.id = accountID,
                          .email = u"alice@example.org"_s,
                          .displayName = u"Alice"_s,
                          .provider = EmailProvider::imap,
                          .imapHost = options.host,
                          .imapPort = options.port,
                          .smtpHost = options.host,
                          .smtpPort = 587};
    co_await database.write([account](DatabaseConnection &db) { records::insert(db, account); });
    AccountManager manager;
    installSyncEngines(manager);
    DeltaSyncPass::installBackfillCoordinator(manager);
    manager.replaceAccounts(QList<Account>{account});
    auto provider = benchProvider(options, accountID);

    QElapsedTimer clock;
    clock.start();
    co_await provider->connect();
    const qint64 connectedAt = clock.elapsed();
    // From here on: the connect before it read the system's trusted roots
    // once, which only the benchmark's own certificate authority makes the
    // engine do (the programs let TLS look roots up as it needs them).
    StallProbe stalls;
    manager.adoptProvider(accountID, provider);
    qint64 streamed = 0;
    qint64 first50 = -1;
    const std::shared_ptr<test::HookObserver> hooks = test::observe(manager);
    hooks->onNewMessages = [&](QString, QList<MessageEnvelope> envelopes) -> orvane::Task<> {
        streamed += envelopes.size();
        if (first50 < 0 && streamed >= 50)
            first50 = clock.elapsed();
        co_return;
    };
    co_await manager.syncAccount(accountID);
    co_await until([&]() -> orvane::Task<bool> { co_return manager.backfillTasks().isEmpty(); });
    const qint64 envelopesAt = clock.elapsed();

    const auto bodyless = [&]() -> orvane::Task<qint64> {
        co_return co_await database.read([accountID](DatabaseConnection &db) {
            return db.fetchInteger(u"SELECT COUNT(*) FROM messages WHERE accountID = ? AND bodyText IS NULL AND "
                                   u"bodyHTML IS NULL"_s,
                                   {accountID})
                .value_or(0);
        });
    };
    const auto idle = [&] { return !manager.coordinatorTask().has_value() && manager.bodyFetchTasks().isEmpty(); };
    int restarts = 0;
    co_await until([&]() -> orvane::Task<bool> {
        if (!idle())
            co_return false;
        if (co_await bodyless() == 0)
            co_return true;
        // Still idle after the count: nothing is on its way.
        if (idle() && restarts < 100) {
            ++restarts;
            BodyFetching::triggerCoordinatedBodyFetch(manager);
        }
        co_return restarts >= 100;
    });
    const qint64 allAt = clock.elapsed();
    for (const AccountTaskHandle &task : manager.bodyFetchTasks())
        task.cancel();
    co_await provider->disconnect();

    const qint64 messages = co_await database.read([](DatabaseConnection &db) {
        return db.fetchInteger(u"SELECT COUNT(*) FROM messages"_s).value_or(0);
    });
    co_return QJsonObject{{u"connectedMs"_s, connectedAt}, {u"first50Ms"_s, first50},
                          {u"envelopesMs"_s, envelopesAt},
                          {u"allMs"_s, allAt},             {u"messages"_s, messages},
                          {u"withoutBody"_s, co_await bodyless()}, {u"bodyRestarts"_s, restarts},
                          {u"longestStallMs"_s, stalls.longestStallMs()}};
}

// The IMAP engine alone: every envelope of the folder, newest first, 2000 to
// a fetch (a command naming more UIDs is longer than the server takes),
// parsed and dropped.
orvane::Task<QJsonObject> rawEnvelopes(OursOptions options)
{
    auto provider = benchProvider(options, u"bench"_s);
    co_await provider->connect();
    QElapsedTimer clock;
    clock.start();
    qint64 fetched = 0;
    qint64 below = std::numeric_limits<qint32>::max();
    for (;;) {
        const QList<MessageEnvelope> envelopes = co_await provider->fetchOlderBatch(u"INBOX"_s, below, 2000);
        if (envelopes.isEmpty())
            break;
        fetched += envelopes.size();
        for (const MessageEnvelope &envelope : envelopes)
            below = std::min(below, envelope.providerUID.toLongLong());
    }
    const qint64 fetchedAt = clock.elapsed();
    co_await provider->disconnect();
    co_return QJsonObject{{u"envelopesMs"_s, fetchedAt}, {u"messages"_s, fetched}};
}

int runOurs(const QCommandLineParser &parser)
{
    QTemporaryDir home;
    qputenv("ORVANE_HOME", home.path().toUtf8());
    auto &manager = DatabaseManager::shared();
    manager.configureForTesting(home.path() + u"/bench.sqlite"_s,
                                QByteArrayLiteral("x'5A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9'"));
    run(manager.initialize());
    OursOptions options;
    options.host = parser.value(u"host"_s);
    options.port = quint16(parser.value(u"port"_s).toUInt());
    options.password = qEnvironmentVariable("ORVANE_BENCH_IMAP_PASSWORD");
    options.caFile = parser.value(u"ca"_s);
    const QJsonObject result = run(parser.isSet(u"raw"_s) ? rawEnvelopes(options) : initialSync(options));
    out() << QJsonDocument(result).toJson(QJsonDocument::Compact) << Qt::endl;
    DatabaseManager::closeShared();
    return 0;
}

// ---- The parent: mailbox, server and the three contestants -----------------

struct Measured {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peakMB = 0;
    int exitCode = -1;
    QByteArray output;
};

// Runs `program` with `arguments` (no shell) and reports what it cost.
Measured measure(const QString &program, const QStringList &arguments, const QMap<QString, QString> &environment = {})
{
    Measured result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return result;
    std::vector<QByteArray> storage;
    storage.push_back(program.toLocal8Bit());
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    QElapsedTimer wall;
    wall.start();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            setenv(it.key().toLocal8Bit().constData(), it.value().toLocal8Bit().constData(), 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.wallSeconds = wall.nsecsElapsed() / 1e9;
    result.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
        + usage.ru_stime.tv_usec / 1e6;
    result.peakMB = usage.ru_maxrss / 1024.0;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(text);
}

QString row(const QString &name, const Measured &m, int messages)
{
    return u"%1 %2 s  %3 msg/s  CPU %4 s  peak %5 MB"_s.arg(name, -26)
        .arg(m.wallSeconds, 8, 'f', 2)
        .arg(messages / std::max(m.wallSeconds, 1e-9), 8, 'f', 0)
        .arg(m.cpuSeconds, 7, 'f', 2)
        .arg(m.peakMB, 6, 'f', 0);
}

int runBenchmark(const QCommandLineParser &parser)
{
    const int count = parser.value(u"messages"_s).toInt();
    test::DovecotServer server;
    QString error;
    if (!server.start(&error, {u"--direct-listener"_s}) || server.directImapsPort() == 0) {
        out() << u"Dovecot did not start: "_s << error << Qt::endl;
        return 1;
    }
    const QString mailRoot = server.workdir() + u"/mail"_s;
    const QString maildir = mailRoot + u"/alice/Maildir"_s;
    QElapsedTimer timer;
    timer.start();
    QProcess generator;
    generator.start(u"/usr/bin/python3"_s, {QStringLiteral(ORVANE_BENCH_DIR) + u"/generate_mailbox.py"_s,
                                           u"--maildir"_s, maildir, u"--count"_s, QString::number(count),
                                           u"--owner-of"_s, mailRoot});
    generator.waitForFinished(-1);
    out() << u"Generated: "_s << generator.readAllStandardOutput().trimmed() << u" in "_s << timer.elapsed() / 1000
          << u" s"_s << Qt::endl;
    if (generator.exitCode() != 0)
        return 1;
    // Dovecot indexes the folder once, and every file is read once, before
    // anything is timed.
    server.doveadm({u"index"_s, u"-u"_s, u"alice"_s, u"INBOX"_s});
    server.doveadm({u"mailbox"_s, u"status"_s, u"-u"_s, u"alice"_s, u"messages"_s, u"INBOX"_s});
    for (QDirIterator it(maildir + u"/cur"_s, QDir::Files); it.hasNext();) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            while (!file.read(1 << 20).isEmpty()) {
            }
    }

    const QString caFile = server.info().value(u"caCert"_s).toString();
    const QString password = server.password(u"alice"_s);
    const QStringList childArguments{u"--host"_s, server.host(), u"--port"_s,
                                     QString::number(server.directImapsPort()), u"--ca"_s, caFile};
    const QMap<QString, QString> childEnvironment{{u"ORVANE_BENCH_IMAP_PASSWORD"_s, password},
                                                  {u"QT_LOGGING_RULES"_s, u"com.orvane.app.*.info=false"_s}};
    const Measured raw = measure(QCoreApplication::applicationFilePath(),
                                 QStringList{u"--ours"_s, u"--raw"_s} + childArguments, childEnvironment);
    const QJsonObject rawDetail = QJsonDocument::fromJson(raw.output.trimmed().split('\n').last()).object();
    QList<QPair<QString, Measured>> ours;
    QJsonObject oursDetail;
    for (int round = 0; round < parser.value(u"runs"_s).toInt(); ++round) {
        const Measured m =
            measure(QCoreApplication::applicationFilePath(), QStringList{u"--ours"_s} + childArguments, childEnvironment);
        const QJsonObject detail = QJsonDocument::fromJson(m.output.trimmed().split('\n').last()).object();
        if (m.exitCode != 0 || detail.isEmpty()) {
            out() << u"Our sync failed: "_s << m.output << Qt::endl;
            return 1;
        }
        out() << u"Orvane run "_s << round + 1 << u": "_s
              << QJsonDocument(detail).toJson(QJsonDocument::Compact) << Qt::endl;
        ours.append({u"Orvane (run %1)"_s.arg(round + 1), m});
        oursDetail = detail;
    }

    Measured mbsync;
    Measured mbsyncNoFsync;
    Measured notmuch;
    if (!parser.isSet(u"skip-peers"_s)) {
        // mbsync pulls the folder into a Maildir under `dir`: as it comes,
        // flushing every message to disk, or without the flushes, to show
        // what they cost it (our database writes through its WAL and flushes
        // at checkpoints only).
        const auto pull = [&](const QString &dir, bool flush) {
            QDir().mkpath(dir + u"/mail"_s);
            writeFile(dir + u"/mbsyncrc"_s,
                      ((flush ? QString() : u"FSync no\n\n"_s)
                       + u"IMAPAccount bench\nHost localhost\nPort %1\nUser alice\nPass %2\nSSLType IMAPS\n"
                         u"CertificateFile %3\nPipelineDepth 50\n\nIMAPStore remote\nAccount bench\n\n"
                         u"MaildirStore local\nPath %4/\nInbox %4/INBOX\n\nChannel bench\nFar :remote:\n"
                         u"Near :local:\nPatterns INBOX\nCreate Near\nSync Pull\nSyncState *\n"_s
                             .arg(server.directImapsPort())
                             .arg(password, caFile, dir + u"/mail"_s))
                          .toUtf8());
            return measure(u"mbsync"_s, {u"-q"_s, u"-c"_s, dir + u"/mbsyncrc"_s, u"-a"_s});
        };
        {
            QTemporaryDir unflushed;
            mbsyncNoFsync = pull(unflushed.path(), false);
        }
        QTemporaryDir peer;
        mbsync = pull(peer.path(), true);
        const QString local = peer.path() + u"/mail"_s;
        writeFile(peer.path() + u"/notmuch-config"_s,
                  u"[database]\npath=%1\n[user]\nname=Alice\nprimary_email=alice@example.org\n[new]\ntags=unread;inbox\n"
                  u"[maildir]\nsynchronize_flags=true\n"_s.arg(local)
                      .toUtf8());
        notmuch = measure(u"notmuch"_s, {u"--config=%1/notmuch-config"_s.arg(peer.path()), u"new"_s, u"--quiet"_s});
        if (mbsync.exitCode != 0 || mbsyncNoFsync.exitCode != 0 || notmuch.exitCode != 0)
            out() << u"Peer failed: mbsync "_s << mbsync.exitCode << u", mbsync (FSync no) "_s
                  << mbsyncNoFsync.exitCode << u", notmuch "_s << notmuch.exitCode << Qt::endl;
    }

    out() << Qt::endl << u"Initial sync of "_s << count
          << u" messages over TLS, straight to Dovecot (wall, messages/s, CPU, peak RSS)"_s << Qt::endl;
    for (const auto &[name, m] : ours)
        out() << row(name, m, count) << Qt::endl;
    const qint64 connectedMs = oursDetail.value(u"connectedMs"_s).toInteger();
    const qint64 envelopesMs = oursDetail.value(u"envelopesMs"_s).toInteger();
    out() << u"  first 50 rows in the database after "_s << oursDetail.value(u"first50Ms"_s).toInteger()
          << u" ms, all envelopes after "_s << envelopesMs << u" ms"_s << Qt::endl;
    // Where the time goes, phase by phase, from the last run.
    out() << u"  phases: connect "_s << connectedMs << u" ms, envelopes "_s << envelopesMs - connectedMs
          << u" ms, bodies "_s << oursDetail.value(u"allMs"_s).toInteger() - envelopesMs << u" ms"_s << Qt::endl;
    out() << u"  longest event-loop stall "_s << oursDetail.value(u"longestStallMs"_s).toDouble()
          << u" ms; body fetch started again by the benchmark "_s << oursDetail.value(u"bodyRestarts"_s).toInteger()
          << u" times"_s << Qt::endl;
    out() << u"  the IMAP engine alone: "_s << rawDetail.value(u"messages"_s).toInteger() << u" envelopes in "_s
          << rawDetail.value(u"envelopesMs"_s).toInteger() << u" ms (ours "_s
          << QString::number(double(envelopesMs - connectedMs) / std::max<qint64>(rawDetail.value(u"envelopesMs"_s).toInteger(), 1), 'f', 2)
          << u"x)"_s << Qt::endl;
    if (!parser.isSet(u"skip-peers"_s)) {
        out() << row(u"mbsync"_s, mbsync, count) << Qt::endl;
        out() << row(u"mbsync (FSync no)"_s, mbsyncNoFsync, count) << Qt::endl;
        out() << row(u"notmuch new"_s, notmuch, count) << Qt::endl;
        Measured both;
        both.wallSeconds = mbsync.wallSeconds + notmuch.wallSeconds;
        both.cpuSeconds = mbsync.cpuSeconds + notmuch.cpuSeconds;
        both.peakMB = std::max(mbsync.peakMB, notmuch.peakMB);
        out() << row(u"mbsync + notmuch new"_s, both, count) << Qt::endl;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({u"messages"_s, u"Messages in the generated mailbox."_s, u"N"_s, u"20000"_s});
    parser.addOption({u"runs"_s, u"Timed runs of our sync."_s, u"R"_s, u"1"_s});
    parser.addOption({u"skip-peers"_s, u"Do not time mbsync and notmuch."_s});
    // The measured child's own options.
    parser.addOption({u"ours"_s, u"(internal) Run our initial sync."_s});
    parser.addOption({u"raw"_s, u"(internal) With --ours: only the IMAP engine's envelope fetch."_s});
    parser.addOption({u"host"_s, u"(internal)"_s, u"HOST"_s});
    parser.addOption({u"port"_s, u"(internal)"_s, u"PORT"_s});
    parser.addOption({u"ca"_s, u"(internal)"_s, u"FILE"_s});
    parser.addHelpOption();
    parser.process(app);
    return parser.isSet(u"ours"_s) ? runOurs(parser) : runBenchmark(parser);
}
