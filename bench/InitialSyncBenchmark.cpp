// The initial sync of a generated mailbox from a local Dovecot over TLS into
// the encrypted database (envelopes, then every body with its snippet), timed
// beside mbsync pulling the same mailbox into a Maildir and notmuch indexing
// that Maildir, the local copy power users build for the same job. Two
// corpora, each on a Dovecot of its own: the heavy one, whose bytes are
// mostly attachments (a few of several megabytes), and the small one, mail
// as most of it is (about 15 KB a message), where the cost per message
// rather than per byte shows.
//
// What is timed, on each side, from the start of its own process:
//  - our sync road: a child of this benchmark that connects, runs the
//    account's first sync as the programs do (envelopes newest first, the
//    older mail paged in behind, every body fetched and stored with its
//    preview) and exits once every message has its body;
//  - each program's own first sync (OrvaneAgent, the desktop Orvane): from
//    its start on a fresh home until a watcher sees every message and every
//    body in its database;
//  - mbsync: pulling the folder into a fresh Maildir until it exits, with
//    `FSync no` (our database flushes at checkpoints only, so this is the
//    like-for-like peer and the one the goal is set against: OrvaneAgent
//    within 2x of it on both corpora) and with its flushes of every message;
//  - notmuch new indexing the Maildir mbsync pulled, on its own.
// Every contestant runs once a round, in that order, for --runs rounds, so
// a change of the machine's load falls on all of them; the summary gives
// each one's medians and the agent's ratio to mbsync `FSync no` in each round.
// --programs picks which of ours run (road, agent, desktop); --other-agent
// adds another build of the agent (an installed one, say) to every round, so
// a change to the sync is timed against what it changed in the same run.
//
// Every contestant runs as a child process, so its wall time and CPU time are
// its own (wait4's resource usage). Its peak memory is read by GNU time,
// which starts it: a child forked from this process would count this
// process's pages in its peak (Linux keeps the peak across exec). The mailbox is written
// straight into Dovecot's Maildir and read once before the first run, so no
// contestant pays for a cold page cache or for Dovecot's first indexing.
// Every contestant talks to Dovecot's own TLS listeners: the tests' relay in
// front of the other ports copies every byte once more in Python and would
// cap them all.
//
// Each program starts on a fresh home that holds what the account sheet
// leaves (the encrypted database with the account, its key and password in
// the secret store); the watcher process reads the database until every
// message and every body is in.
#include "../Tests/Support/ProcessStores.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneDomain/Sync/BodyFetching.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/Transport/TestCertificateAuthority.h"
#include "Platform/Secrets/PlatformSecretStore.h"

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

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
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
    AccountManager manager(DatabaseManager::shared(), test::processRepository().changes());
    installSyncEngines(manager);
    DeltaSyncPass::installBackfillCoordinator(manager);
    manager.replaceAccounts(QList<Account>{account});
    auto provider = benchProvider(options, accountID);
    // The first connection of the process reads and parses the system's
    // trusted roots, which only the benchmark's own certificate authority
    // makes the engine do (the programs let TLS look roots up as it needs
    // them): one connection made and closed before the clock starts pays
    // for it.
    {
        auto warmUp = benchProvider(options, accountID);
        co_await warmUp->connect();
        co_await warmUp->disconnect();
    }

    QElapsedTimer clock;
    clock.start();
    co_await provider->connect();
    const qint64 connectedAt = clock.elapsed();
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

// ---- The programs' own first sync -----------------------------------------

// The clock every process on the machine shares.
qint64 monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// In a program's fresh home (the environment names it): the database with
// alice's account on Dovecot's direct STARTTLS port, its key and her
// password in the secret store, as the account sheet leaves them.
int seedProgramHome(const QCommandLineParser &parser)
{
    net::installTestCertificateAuthority();
    platform::installPlatformSecretStore();
    run(DatabaseManager::shared().initialize());
    const Account account{.email = u"alice"_s,
                          .displayName = u"Alice"_s,
                          .provider = EmailProvider::imap,
                          .imapHost = parser.value(u"host"_s),
                          .imapPort = parser.value(u"port"_s).toInt(),
                          .smtpHost = parser.value(u"host"_s),
                          .smtpPort = 587};
    run([](Account account) -> orvane::Task<> {
        co_await DatabaseManager::shared().write([account](DatabaseConnection &db) { records::insert(db, account); });
        co_await KeychainManager::shared().save(providerRecipes::canonicalPasswordKey(account.id),
                                                qEnvironmentVariable("ORVANE_BENCH_IMAP_PASSWORD"));
    }(account));
    DatabaseManager::closeShared();
    return 0;
}

// Reads the program's database until it holds `expected` messages, then
// until none is without its body; prints both moments on the monotonic
// clock every process shares, so the parent can set them against the
// program's start. It opens the database and says "ready" before the
// parent starts the program, so its own opening (the key derivation, the
// migrations check) neither competes with the program's start nor comes
// after it. Each look is one count over the table (a few milliseconds:
// SQLite sees a NULL body in the row's header); it looks every 200 ms while
// many are still to come and more often as fewer are (every 10 ms for the
// last hundred), so the last one is seen within about 10 ms of its commit
// while the looks take a small share of the cores.
int watchProgramSync(const QCommandLineParser &parser)
{
    platform::installPlatformSecretStore();
    const qint64 expected = parser.value(u"watch"_s).toLongLong();
    const auto nextLookAfter = [](qint64 toCome) { return std::clamp<qint64>(toCome / 10, 10, 200); };
    const auto watch = [&]() -> orvane::Task<QJsonObject> {
        auto &database = DatabaseManager::shared();
        co_await database.initialize();
        const auto count = [&database](QString sql) -> orvane::Task<qint64> {
            co_return co_await database.read(
                [sql](DatabaseConnection &db) { return db.fetchInteger(sql).value_or(0); });
        };
        const QString all = u"SELECT COUNT(*) FROM messages"_s;
        const QString withoutBody = u"SELECT COUNT(*) FROM messages WHERE bodyText IS NULL AND bodyHTML IS NULL"_s;
        qint64 stored = co_await count(all);
        out() << "ready" << Qt::endl;
        qint64 envelopesAt = -1;
        qint64 bodyless = -1;
        QElapsedTimer limit;
        limit.start();
        while (limit.elapsed() < 30 * 60 * 1000) {
            qint64 interval = 0;
            if (envelopesAt < 0) {
                stored = co_await count(all);
                if (stored >= expected)
                    envelopesAt = monotonicMs();
                interval = nextLookAfter(expected - stored);
            }
            if (envelopesAt >= 0) {
                bodyless = co_await count(withoutBody);
                if (bodyless == 0)
                    co_return QJsonObject{{u"envelopesAt"_s, envelopesAt},
                                          {u"allAt"_s, monotonicMs()},
                                          {u"messages"_s, stored}};
                interval = nextLookAfter(bodyless);
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(interval));
        }
        co_return QJsonObject{{u"timedOut"_s, true}, {u"messages"_s, stored}, {u"withoutBody"_s, bodyless}};
    };
    const QJsonObject result = run(watch());
    out() << QJsonDocument(result).toJson(QJsonDocument::Compact) << Qt::endl;
    DatabaseManager::closeShared();
    return 0;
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

struct Spawned {
    pid_t pid = -1;
    int output = -1; // the read end of its standard output, or -1
    QElapsedTimer wall;
    // Where GNU time writes the contestant's peak (KiB), when it starts it.
    std::shared_ptr<QTemporaryDir> peakDir;
};

constexpr const char *kGnuTime = "/usr/bin/time";

QString peakFileOf(const Spawned &child)
{
    return child.peakDir ? child.peakDir->path() + u"/peak"_s : QString();
}

// The contestant itself: GNU time's child when time starts it.
pid_t contestantPid(const Spawned &child)
{
    if (!child.peakDir)
        return child.pid;
    QFile children(u"/proc/%1/task/%1/children"_s.arg(child.pid));
    if (children.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const pid_t pid = children.readAll().trimmed().split(' ').value(0).toInt(&ok);
        if (ok && pid > 0)
            return pid;
    }
    return child.pid;
}

// Starts `program` with `arguments` (no shell, through GNU time where the
// machine has it); its standard output comes
// back through a pipe, or goes to `logFile` when one is named (with its
// standard error).
Spawned spawn(const QString &program, const QStringList &arguments, const QMap<QString, QString> &environment,
              const QString &logFile = {})
{
    Spawned child;
    int pipeFds[2] = {-1, -1};
    if (logFile.isEmpty() && pipe(pipeFds) != 0)
        return child;
    std::vector<QByteArray> storage;
    if (access(kGnuTime, X_OK) == 0) {
        child.peakDir = std::make_shared<QTemporaryDir>();
        for (const QString &part : {QString::fromLatin1(kGnuTime), u"-f"_s, u"%M"_s, u"-o"_s, peakFileOf(child)})
            storage.push_back(part.toLocal8Bit());
    }
    storage.push_back(program.toLocal8Bit());
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    const QByteArray logPath = logFile.toLocal8Bit();
    child.wall.start();
    child.pid = fork();
    if (child.pid == 0) {
        if (logPath.isEmpty()) {
            dup2(pipeFds[1], STDOUT_FILENO);
            close(pipeFds[0]);
            close(pipeFds[1]);
        } else {
            const int log = open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            close(log);
        }
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            setenv(it.key().toLocal8Bit().constData(), it.value().toLocal8Bit().constData(), 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (logPath.isEmpty()) {
        close(pipeFds[1]);
        child.output = pipeFds[0];
    }
    return child;
}

// Reads what the child writes until it closes its output, waits for it
// and reports what it cost.
Measured collect(Spawned &child)
{
    Measured result;
    if (child.pid < 0)
        return result;
    if (child.output >= 0) {
        char buffer[4096];
        for (ssize_t n; (n = read(child.output, buffer, sizeof buffer)) > 0;)
            result.output.append(buffer, n);
        close(child.output);
    }
    int status = 0;
    rusage usage{};
    wait4(child.pid, &status, 0, &usage);
    result.wallSeconds = child.wall.nsecsElapsed() / 1e9;
    result.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
        + usage.ru_stime.tv_usec / 1e6;
    result.peakMB = usage.ru_maxrss / 1024.0;
    if (child.peakDir) {
        // The last line is the figure; a line before it may say how the
        // contestant ended.
        QFile peak(peakFileOf(child));
        bool ok = false;
        const double kib =
            peak.open(QIODevice::ReadOnly) ? peak.readAll().trimmed().split('\n').last().toDouble(&ok) : 0;
        if (ok)
            result.peakMB = kib / 1024.0;
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Runs `program` with `arguments` (no shell) and reports what it cost.
Measured measure(const QString &program, const QStringList &arguments, const QMap<QString, QString> &environment = {})
{
    Spawned child = spawn(program, arguments, environment);
    return collect(child);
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

// One program's own first sync: from its start on a fresh home until the
// watcher has seen every message with its body; then it is asked to quit,
// and its CPU time and peak memory are its own up to its exit.
struct ProgramSync {
    Measured cost;
    qint64 envelopesMs = -1;
    qint64 allMs = -1;
    QString failure;
};

ProgramSync programFirstSync(const QString &executable, const QMap<QString, QString> &programEnvironment,
                             const test::DovecotServer &server, const QString &caFile, int count,
                             const QString &keptLog)
{
    ProgramSync result;
    QTemporaryDir home;
    const QString orvaneHome = home.path() + u"/orvane"_s;
    const QString runtime = home.path() + u"/runtime"_s;
    QDir().mkpath(orvaneHome + u"/config/orvane"_s);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Past the first start's terms and the address book's question, which
    // the benchmark has no one to answer.
    writeFile(orvaneHome + u"/config/orvane/com.orvane.app.json"_s,
              R"({"com.orvane.eula.acceptedVersion": "1.0", "compose.contactsPermissionPrompted": true})");
    QMap<QString, QString> environment{{u"HOME"_s, home.path()},
                                       {u"ORVANE_HOME"_s, orvaneHome},
                                       {u"XDG_CONFIG_HOME"_s, home.path() + u"/.config"_s},
                                       {u"XDG_DATA_HOME"_s, home.path() + u"/.local/share"_s},
                                       {u"XDG_CACHE_HOME"_s, home.path() + u"/.cache"_s},
                                       {u"XDG_RUNTIME_DIR"_s, runtime},
                                       {u"LANG"_s, u"C.UTF-8"_s},
                                       // The real database place and key path, secrets in the
                                       // file store, the run's certificate authority trusted.
                                       {u"ORVANE_TESTING"_s, u"0"_s},
                                       {u"ORVANE_SECRET_STORE"_s, u"file"_s},
                                       {u"ORVANE_TEST_CA_FILE"_s, caFile},
                                       {u"ORVANE_BENCH_IMAP_PASSWORD"_s, server.password(u"alice"_s)},
                                       {u"QT_LOGGING_RULES"_s, u"com.orvane.app.*.info=false"_s}};
    const QString self = QCoreApplication::applicationFilePath();
    // The preparing and the watching processes say nothing; the program logs
    // as it would for the user.
    QMap<QString, QString> quiet = environment;
    quiet.insert(u"QT_LOGGING_RULES"_s, u"com.orvane.app.*=false"_s);
    const Measured seeded = measure(
        self, {u"--seed"_s, u"--host"_s, server.host(), u"--port"_s, QString::number(server.directImapPort())},
        quiet);
    if (seeded.exitCode != 0) {
        result.failure = u"the home could not be prepared: "_s + QString::fromUtf8(seeded.output);
        return result;
    }
    QMap<QString, QString> launched = environment;
    launched.insert(programEnvironment);
    const QString log = home.path() + u"/program.log"_s;
    // The watcher is ready on the database before the program starts.
    Spawned watching = spawn(self, {u"--watch"_s, QString::number(count)}, quiet);
    QByteArray said;
    char byte = 0;
    while (!said.endsWith("ready\n") && read(watching.output, &byte, 1) == 1)
        said.append(byte);
    const qint64 startedAt = monotonicMs();
    Spawned program = spawn(executable, {}, launched, log);
    Measured watcher = collect(watching);
    watcher.output.prepend(said);
    kill(contestantPid(program), SIGTERM);
    result.cost = collect(program);
    if (!keptLog.isEmpty()) {
        QFile::remove(keptLog);
        QFile::copy(log, keptLog);
    }
    const QJsonObject seen = QJsonDocument::fromJson(watcher.output.trimmed().split('\n').last()).object();
    if (!seen.contains(u"allAt"_s)) {
        QFile file(log);
        file.open(QIODevice::ReadOnly);
        result.failure = u"the watcher saw "_s + QString::fromUtf8(watcher.output.trimmed()) + u"; the program's log ends:\n"_s
            + QString::fromUtf8(file.readAll().right(4000));
        return result;
    }
    result.envelopesMs = seen.value(u"envelopesAt"_s).toInteger() - startedAt;
    result.allMs = seen.value(u"allAt"_s).toInteger() - startedAt;
    return result;
}

// One peer's pull of the mailbox into a fresh Maildir under `dir`: mbsync as
// it comes, flushing every message to disk, or with `FSync no` (our database
// writes through its WAL and flushes at checkpoints only); with `index`,
// notmuch then indexes what mbsync pulled, timed on its own.
struct PeerPull {
    Measured mbsync;
    Measured notmuch;
};

PeerPull pull(const test::DovecotServer &server, const QString &caFile, bool flush, bool index)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + u"/mail"_s);
    writeFile(dir.path() + u"/mbsyncrc"_s,
              ((flush ? QString() : u"FSync no\n\n"_s)
               + u"IMAPAccount bench\nHost localhost\nPort %1\nUser alice\nPass %2\nSSLType IMAPS\n"
                 u"CertificateFile %3\n\nIMAPStore remote\nAccount bench\n\n"
                 u"MaildirStore local\nPath %4/\nInbox %4/INBOX\n\nChannel bench\nFar :remote:\n"
                 u"Near :local:\nPatterns INBOX\nCreate Near\nSync Pull\nSyncState *\n"_s
                     .arg(server.directImapsPort())
                     .arg(server.password(u"alice"_s), caFile, dir.path() + u"/mail"_s))
                  .toUtf8());
    PeerPull result;
    result.mbsync = measure(u"mbsync"_s, {u"-q"_s, u"-c"_s, dir.path() + u"/mbsyncrc"_s, u"-a"_s});
    if (index) {
        writeFile(dir.path() + u"/notmuch-config"_s,
                  u"[database]\npath=%1/mail\n[user]\nname=Alice\nprimary_email=alice@example.org\n"
                  u"[new]\ntags=unread;inbox\n[maildir]\nsynchronize_flags=true\n"_s.arg(dir.path())
                      .toUtf8());
        result.notmuch =
            measure(u"notmuch"_s, {u"--config=%1/notmuch-config"_s.arg(dir.path()), u"new"_s, u"--quiet"_s});
    }
    return result;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median of each figure over the runs.
Measured medianOf(const QList<Measured> &runs)
{
    QList<double> wall, cpu, peak;
    for (const Measured &m : runs) {
        wall.append(m.wallSeconds);
        cpu.append(m.cpuSeconds);
        peak.append(m.peakMB);
    }
    Measured result;
    result.wallSeconds = median(wall);
    result.cpuSeconds = median(cpu);
    result.peakMB = median(peak);
    return result;
}

// Our sync road's medians, with the last run's phases and the IMAP engine's
// own envelope fetch beside them.
void reportRoad(const Measured &median, const QJsonObject &oursDetail, const QJsonObject &rawDetail, int count)
{
    out() << row(u"Orvane sync road"_s, median, count) << Qt::endl;
    const qint64 connectedMs = oursDetail.value(u"connectedMs"_s).toInteger();
    const qint64 envelopesMs = oursDetail.value(u"envelopesMs"_s).toInteger();
    const qint64 first50Ms = oursDetail.value(u"first50Ms"_s).toInteger();
    out() << u"  (last run) first 50 rows in the database after "_s << first50Ms << u" ms ("_s
          << first50Ms - connectedMs << u" ms after connecting), all envelopes after "_s << envelopesMs << u" ms"_s
          << Qt::endl;
    out() << u"  (last run) phases: connect "_s << connectedMs << u" ms, envelopes "_s << envelopesMs - connectedMs
          << u" ms, bodies "_s << oursDetail.value(u"allMs"_s).toInteger() - envelopesMs << u" ms"_s << Qt::endl;
    out() << u"  (last run) longest event-loop stall "_s << oursDetail.value(u"longestStallMs"_s).toDouble()
          << u" ms; body fetch started again by the benchmark "_s << oursDetail.value(u"bodyRestarts"_s).toInteger()
          << u" times"_s << Qt::endl;
    out() << u"  the IMAP engine alone: "_s << rawDetail.value(u"messages"_s).toInteger() << u" envelopes in "_s
          << rawDetail.value(u"envelopesMs"_s).toInteger() << u" ms (ours "_s
          << QString::number(double(envelopesMs - connectedMs) / std::max<qint64>(rawDetail.value(u"envelopesMs"_s).toInteger(), 1), 'f', 2)
          << u"x)"_s << Qt::endl;
}

// Every contestant on one corpus: Dovecot started with the generated
// mailbox, then `runs` rounds, each timing in turn our sync road, each
// program's own first sync, mbsync with `FSync no`, and mbsync with its
// flushes followed by notmuch, so a change of the machine's load falls on
// every contestant alike.
int runCorpus(const QCommandLineParser &parser, const QString &shape)
{
    const int count = parser.value(u"messages"_s).toInt();
    const int runs = std::max(1, parser.value(u"runs"_s).toInt());
    const bool withPeers = !parser.isSet(u"skip-peers"_s);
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
                                           u"--shape"_s, shape, u"--owner-of"_s, mailRoot});
    generator.waitForFinished(-1);
    out() << Qt::endl
          << u"== The "_s << shape << u" corpus: "_s << generator.readAllStandardOutput().trimmed()
          << u", generated in "_s << timer.elapsed() / 1000 << u" s"_s << Qt::endl;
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
    const QStringList timedPrograms = parser.value(u"programs"_s).split(u',', Qt::SkipEmptyParts);
    const bool withRoad = timedPrograms.contains(u"road"_s);
    QJsonObject rawDetail;
    if (withRoad) {
        const Measured raw = measure(QCoreApplication::applicationFilePath(),
                                     QStringList{u"--ours"_s, u"--raw"_s} + childArguments, childEnvironment);
        rawDetail = QJsonDocument::fromJson(raw.output.trimmed().split('\n').last()).object();
    }

    // The programs as a new user starts them, each on a home of its own.
    struct Program {
        QString name;
        QString tag; // its logs' name
        QString executable;
        QMap<QString, QString> environment;
        QList<ProgramSync> runs;
    };
    QList<Program> programs;
    if (timedPrograms.contains(u"agent"_s))
        programs.append({u"OrvaneAgent"_s, u"agent"_s, QStringLiteral(ORVANE_AGENT_PROGRAM), {}, {}});
    // Another build of the agent (an installed one, say) in the same rounds,
    // to set a change against what it changed.
    if (parser.isSet(u"other-agent"_s))
        programs.append({u"OrvaneAgent ("_s + parser.value(u"other-agent"_s) + u')', u"other-agent"_s,
                         parser.value(u"other-agent"_s), {}, {}});
    if (timedPrograms.contains(u"desktop"_s))
        programs.append({u"Orvane (desktop)"_s, u"desktop"_s, QStringLiteral(ORVANE_DESKTOP_PROGRAM),
                         {{u"QT_QPA_PLATFORM"_s, u"offscreen"_s}, {u"QT_QUICK_BACKEND"_s, u"software"_s}}, {}});
    // The programs log as they would for the user; --logs keeps each log.
    const auto keptLog = [&](const QString &name, int round) {
        return parser.isSet(u"logs"_s)
            ? u"%1/%2-%3-%4.log"_s.arg(parser.value(u"logs"_s), shape, name).arg(round + 1)
            : QString();
    };

    QList<Measured> ours;
    QJsonObject oursDetail;
    QList<Measured> mbsync;
    QList<Measured> mbsyncNoFsync;
    QList<Measured> notmuch;
    const auto say = [&](const QString &name, int round, const Measured &m) {
        out() << u"  run "_s << round + 1 << u": "_s << row(name, m, count) << Qt::endl;
    };
    for (int round = 0; round < runs; ++round) {
        if (withRoad) {
            const Measured m = measure(QCoreApplication::applicationFilePath(), QStringList{u"--ours"_s} + childArguments,
                                       childEnvironment);
            const QJsonObject detail = QJsonDocument::fromJson(m.output.trimmed().split('\n').last()).object();
            if (m.exitCode != 0 || detail.isEmpty()) {
                out() << u"Our sync failed: "_s << m.output << Qt::endl;
                return 1;
            }
            ours.append(m);
            oursDetail = detail;
            say(u"Orvane sync road"_s, round, m);
        }
        for (Program &program : programs) {
            program.runs.append(programFirstSync(program.executable, program.environment, server, caFile, count,
                                                 keptLog(program.tag, round)));
            const ProgramSync &sync = program.runs.last();
            if (!sync.failure.isEmpty()) {
                out() << u"  run "_s << round + 1 << u": "_s << program.name << u": "_s << sync.failure << Qt::endl;
                continue;
            }
            Measured untilDone = sync.cost;
            untilDone.wallSeconds = sync.allMs / 1000.0;
            say(program.name + u" program"_s, round, untilDone);
        }
        if (!withPeers)
            continue;
        const PeerPull unflushed = pull(server, caFile, false, false);
        const PeerPull flushed = pull(server, caFile, true, true);
        mbsyncNoFsync.append(unflushed.mbsync);
        mbsync.append(flushed.mbsync);
        notmuch.append(flushed.notmuch);
        if (flushed.mbsync.exitCode != 0 || unflushed.mbsync.exitCode != 0 || flushed.notmuch.exitCode != 0)
            out() << u"  Peer failed: mbsync "_s << flushed.mbsync.exitCode << u", mbsync (FSync no) "_s
                  << unflushed.mbsync.exitCode << u", notmuch "_s << flushed.notmuch.exitCode << Qt::endl;
        say(u"mbsync (FSync no)"_s, round, unflushed.mbsync);
        say(u"mbsync"_s, round, flushed.mbsync);
        say(u"notmuch new"_s, round, flushed.notmuch);
    }

    // With --logs the server's own log is kept too: its logout lines count
    // each session's bytes and commands.
    if (parser.isSet(u"logs"_s)) {
        const QString kept = parser.value(u"logs"_s) + u"/dovecot-"_s + shape + u".log"_s;
        QFile::remove(kept);
        QFile::copy(server.workdir() + u"/dovecot.log"_s, kept);
    }

    out() << Qt::endl << u"Initial sync of the "_s << shape << u" corpus ("_s << count
          << u" messages) over TLS, straight to Dovecot; the median of "_s << runs
          << u" interleaved runs (wall, messages/s, CPU, peak RSS)"_s << Qt::endl;
    if (withRoad)
        reportRoad(medianOf(ours), oursDetail, rawDetail, count);
    // Each agent's wall time in every round, a failed round as none.
    QList<QPair<QString, QList<std::optional<double>>>> agentWalls;
    for (const Program &program : programs) {
        QList<Measured> done;
        QList<double> envelopes;
        for (const ProgramSync &sync : program.runs) {
            if (!sync.failure.isEmpty())
                continue;
            Measured untilDone = sync.cost;
            untilDone.wallSeconds = sync.allMs / 1000.0;
            done.append(untilDone);
            envelopes.append(sync.envelopesMs);
        }
        if (done.isEmpty()) {
            out() << program.name << u" program: no run finished"_s << Qt::endl;
            continue;
        }
        out() << row(program.name + u" program"_s, medianOf(done), count) << Qt::endl;
        out() << u"  its own first sync: all envelopes after "_s << median(envelopes) << u" ms, all bodies after "_s
              << qint64(medianOf(done).wallSeconds * 1000) << u" ms (from its start; CPU and peak up to its exit)"_s
              << Qt::endl;
        if (program.tag.endsWith(u"agent"_s)) {
            QList<std::optional<double>> walls;
            for (const ProgramSync &sync : program.runs)
                walls.append(sync.failure.isEmpty() ? std::optional(sync.allMs / 1000.0) : std::nullopt);
            agentWalls.append({program.name, walls});
        }
    }
    if (!withPeers)
        return 0;
    const Measured unflushed = medianOf(mbsyncNoFsync);
    out() << row(u"mbsync (FSync no)"_s, unflushed, count) << Qt::endl;
    out() << row(u"mbsync"_s, medianOf(mbsync), count) << Qt::endl;
    out() << row(u"notmuch new"_s, medianOf(notmuch), count) << Qt::endl;
    QList<Measured> both;
    for (qsizetype i = 0; i < mbsync.size(); ++i) {
        Measured sum;
        sum.wallSeconds = mbsync[i].wallSeconds + notmuch[i].wallSeconds;
        sum.cpuSeconds = mbsync[i].cpuSeconds + notmuch[i].cpuSeconds;
        sum.peakMB = std::max(mbsync[i].peakMB, notmuch[i].peakMB);
        both.append(sum);
    }
    out() << row(u"mbsync + notmuch new"_s, medianOf(both), count) << Qt::endl;
    for (const auto &[name, walls] : agentWalls) {
        QStringList ratios;
        QList<double> finished;
        for (qsizetype i = 0; i < walls.size() && i < mbsyncNoFsync.size(); ++i) {
            if (!walls[i]) {
                ratios.append(u"failed"_s);
                continue;
            }
            finished.append(*walls[i]);
            ratios.append(QString::number(*walls[i] / std::max(mbsyncNoFsync[i].wallSeconds, 1e-9), 'f', 2));
        }
        if (finished.isEmpty())
            continue;
        const double ratio = median(finished) / std::max(unflushed.wallSeconds, 1e-9);
        out() << name << u"'s first sync / mbsync (FSync no), wall: "_s << QString::number(ratio, 'f', 2)
              << u"x of the medians (each round: "_s << ratios.join(u", "_s) << u"); the goal, within 2x, "_s
              << (ratio <= 2.0 ? u"holds"_s : u"is missed"_s) << Qt::endl;
    }
    return 0;
}

int runBenchmark(const QCommandLineParser &parser)
{
    out() << u"Timed on each side, from the process's start: our sync road (a child that connects, syncs every "
             u"envelope and body into the encrypted database, and exits), each program's own first sync (until a "
             u"watcher sees every message and body in its database), mbsync pulling the folder into a Maildir "
             u"(until it exits, with FSync no and with its flushes), and notmuch new indexing that Maildir."_s
          << Qt::endl;
    for (const QString &shape : parser.value(u"corpus"_s).split(u',', Qt::SkipEmptyParts)) {
        if (shape != u"heavy"_s && shape != u"small"_s) {
            out() << u"Unknown corpus "_s << shape << u" (heavy, small)"_s << Qt::endl;
            return 1;
        }
        if (const int failed = runCorpus(parser, shape))
            return failed;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({u"messages"_s, u"Messages in the generated mailbox."_s, u"N"_s, u"20000"_s});
    parser.addOption({u"runs"_s, u"Rounds, each timing every contestant once in turn."_s, u"R"_s, u"1"_s});
    parser.addOption({u"corpus"_s, u"The corpora: heavy (bytes of attachments), small (about 15 KB a message)."_s,
                      u"LIST"_s, u"heavy,small"_s});
    parser.addOption({u"skip-peers"_s, u"Do not time mbsync and notmuch."_s});
    parser.addOption({u"programs"_s,
                      u"What is timed of ours: road (the sync road in a child), agent, desktop (their own first sync)."_s,
                      u"LIST"_s, u"road,agent,desktop"_s});
    parser.addOption({u"other-agent"_s, u"Also time this agent program's own first sync in each round."_s, u"PATH"_s});
    parser.addOption({u"logs"_s, u"Keep each timed program's log, and the server's, in DIR."_s, u"DIR"_s});
    // The measured child's own options.
    parser.addOption({u"ours"_s, u"(internal) Run our initial sync."_s});
    parser.addOption({u"raw"_s, u"(internal) With --ours: only the IMAP engine's envelope fetch."_s});
    parser.addOption({u"seed"_s, u"(internal) Prepare a program's home with the account."_s});
    parser.addOption({u"watch"_s, u"(internal) Wait for N messages with their bodies in a program's home."_s, u"N"_s});
    parser.addOption({u"host"_s, u"(internal)"_s, u"HOST"_s});
    parser.addOption({u"port"_s, u"(internal)"_s, u"PORT"_s});
    parser.addOption({u"ca"_s, u"(internal)"_s, u"FILE"_s});
    parser.addHelpOption();
    parser.process(app);
    if (parser.isSet(u"seed"_s))
        return seedProgramHome(parser);
    if (parser.isSet(u"watch"_s))
        return watchProgramSync(parser);
    return parser.isSet(u"ours"_s) ? runOurs(parser) : runBenchmark(parser);
}
