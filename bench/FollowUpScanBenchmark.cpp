// Times the follow-up scan over a large mailbox: 100,000 messages in a fresh
// encrypted database, 2,000 of them sent within the scan's 90 days, about
// half of those answered (by In-Reply-To or by someone else later in the
// thread). Reports the median and the worst of R scans, each the whole
// scanForFollowUps() as the program runs it, and beside it the same
// statement with the same bound values run by Python's sqlite3 on a
// plaintext copy of the same rows.
//
// What is timed, in this process and in the peer's: ours, the whole scan
// (the statement on the encrypted store, the rows read and the list built);
// the peer, the statement and the fetching of every row it finds, its file
// opened beforehand. The runs are split into rounds, each ours then the
// peer's, so a change of the machine's load falls on both.
//
//   FollowUpScanBenchmark [--messages N] [--sent S] [--runs R] [--rounds K] [--python python3] [--plan]

#include "BenchLoop.h"

#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Database/DatabasePool.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/SenderLists/FollowUpEngine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

using bench::out;
using bench::runToEnd;

// The mailbox: received mail over three years from 500 senders in threads
// of their own, and every (N / S)th message one of ours sent within the
// last 88 days; of those, a third answered by In-Reply-To, a third by a
// later message of another sender in the thread, a third unanswered.
void seed(DatabaseConnection &db, int total, int sent, const QDateTime &now)
{
    Account account{.id = u"acct"_s,
                    .email = u"me@example.org"_s,
                    .displayName = u"Me"_s,
                    .provider = EmailProvider::imap,
                    .imapHost = u"imap.example.org"_s,
                    .imapPort = 993,
                    .smtpHost = u"smtp.example.org"_s,
                    .smtpPort = 587};
    records::insert(db, account);
    const int stride = std::max(1, total / std::max(1, sent));
    int sentSoFar = 0;
    for (int n = 0; n < total; ++n) {
        Message m;
        m.id = u"m%1"_s.arg(n);
        m.accountID = account.id;
        m.messageIDRfc5322 = u"<%1@bench.example>"_s.arg(n);
        if (n % stride == 0 && sentSoFar < sent) {
            const int k = sentSoFar++;
            m.fromAddress = account.email;
            m.folderPath = u"Sent"_s;
            m.toAddresses = {u"peer%1@example.net"_s.arg(k % 500)};
            m.subject = u"Question %1"_s.arg(k);
            m.threadID = u"sent-thread-%1"_s.arg(k);
            m.messageIDRfc5322 = u"<sent-%1>"_s.arg(k);
            m.date = now.addSecs(-qint64(k) * 88 * 86400 / std::max(1, sent) - 3600);
        } else {
            m.fromAddress = u"sender%1@example.net"_s.arg(n % 500);
            m.folderPath = u"INBOX"_s;
            m.toAddresses = {account.email};
            m.subject = u"Newsletter %1"_s.arg(n);
            m.threadID = u"thread-%1"_s.arg(n / 3);
            m.date = now.addSecs(-qint64(n) * 3 * 365 * 86400 / total);
        }
        m.createdAt = m.date;
        m.updatedAt = m.date;
        records::insert(db, m);
    }
    // The answers, a message each.
    for (int k = 0; k < sentSoFar; ++k) {
        if (k % 3 == 2)
            continue;
        const QDateTime sentAt = now.addSecs(-qint64(k) * 88 * 86400 / std::max(1, sent) - 3600);
        Message r;
        r.id = u"answer%1"_s.arg(k);
        r.accountID = account.id;
        r.fromAddress = u"peer%1@example.net"_s.arg(k % 500);
        r.folderPath = u"INBOX"_s;
        r.date = sentAt.addSecs(7200);
        r.createdAt = r.date;
        r.updatedAt = r.date;
        if (k % 3 == 0) {
            r.inReplyTo = u"<sent-%1>"_s.arg(k);
            r.threadID = u"reply-thread-%1"_s.arg(k);
        } else {
            r.threadID = u"sent-thread-%1"_s.arg(k);
        }
        records::insert(db, r);
    }
}

struct Figures {
    double median = 0;
    double worst = 0;
};

Figures figures(QList<double> timings)
{
    std::sort(timings.begin(), timings.end());
    const qsizetype n = timings.size();
    const double median = n % 2 ? timings.at(n / 2) : (timings.at(n / 2 - 1) + timings.at(n / 2)) / 2;
    return {median, timings.constLast()};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({u"messages"_s, u"Messages to seed (default 100000)."_s, u"N"_s, u"100000"_s});
    parser.addOption({u"sent"_s, u"Sent messages within the window (default 2000)."_s, u"S"_s, u"2000"_s});
    parser.addOption({u"runs"_s, u"Scans to time (default 50)."_s, u"R"_s, u"50"_s});
    parser.addOption({u"rounds"_s, u"Turns the runs are split into, ours then the peer's (default 5)."_s, u"K"_s, u"5"_s});
    parser.addOption({u"python"_s, u"Python interpreter (default python3)."_s, u"path"_s, u"python3"_s});
    parser.addOption({u"plan"_s, u"Print the statement's query plan."_s});
    parser.addHelpOption();
    parser.process(app);
    const int total = parser.value(u"messages"_s).toInt();
    const int sent = parser.value(u"sent"_s).toInt();
    const int runs = std::max(1, parser.value(u"runs"_s).toInt());
    const int rounds = std::clamp(parser.value(u"rounds"_s).toInt(), 1, runs);

    QTemporaryDir folder;
    qputenv("ORVANE_HOME", folder.path().toUtf8());
    qputenv("ORVANE_TESTING", "1");
    auto &manager = DatabaseManager::shared();
    manager.configureForTesting(folder.path() + u"/bench.sqlite"_s,
                                QByteArrayLiteral("x'7C1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9'"));
    runToEnd(manager.initialize());

    const QDateTime now = QDateTime::currentDateTimeUtc();
    QElapsedTimer seeding;
    seeding.start();
    runToEnd([](int n, int s, QDateTime at) -> orvane::Task<> {
        co_await DatabaseManager::shared().write([n, s, at](DatabaseConnection &db) { seed(db, n, s, at); });
    }(total, sent, now));
    out() << u"Seeded "_s << total << u" messages, "_s << sent << u" sent in the window, in "_s << seeding.elapsed()
          << u" ms"_s << Qt::endl;

    UserDefaults::standard().remove(FollowUpEngine::enabledKey());
    UserDefaults::standard().remove(FollowUpEngine::reminderDaysKey());
    FollowUpEngine engine(DatabaseManager::shared(), std::make_shared<FixedDateProvider>(now));
    const QString cutoff = formatDatabaseDate(now.toLocalTime().addDays(-engine.reminderDays()));
    const QString oldest = formatDatabaseDate(now.toLocalTime().addDays(-FollowUpEngine::windowDays));
    if (parser.isSet(u"plan"_s)) {
        const auto plan = manager.reader()->readSync([&](DatabaseConnection &db) {
            return db.fetchAll(u"EXPLAIN QUERY PLAN "_s + FollowUpEngine::scanStatement(),
                               {cutoff, oldest, FollowUpEngine::maximumItems});
        });
        for (const Row &row : plan)
            out() << u"  plan: "_s << row.text(u"detail"_s) << Qt::endl;
    }

    // The same rows in a plaintext file for the peer.
    const QString plain = folder.path() + u"/plain.sqlite"_s;
    manager.writer()->writeWithoutTransactionSync([&](DatabaseConnection &db) {
        db.execute(u"ATTACH DATABASE ? AS plaintext KEY ''"_s, {plain});
        db.fetchValue(u"SELECT sqlcipher_export('plaintext')"_s);
        db.execute(u"DETACH DATABASE plaintext"_s);
    });
    QFile statement(folder.path() + u"/statement.sql"_s);
    if (!statement.open(QIODevice::WriteOnly))
        return 1;
    statement.write(FollowUpEngine::scanStatement().toUtf8());
    statement.close();

    out() << u"timed: ours, the whole scan on the encrypted store; the peer, the same statement and its rows "
             u"fetched on a plaintext copy (its file opened beforehand); "_s
          << runs << u" runs a side in "_s << rounds << u" rounds, ours then the peer's"_s << Qt::endl;
    QList<double> timings;
    QList<double> peerTimings;
    QString peerRows;
    for (int round = 0; round < rounds; ++round) {
        const int share = runs / rounds + (round < runs % rounds ? 1 : 0);
        for (int run = 0; run < share; ++run) {
            QElapsedTimer scan;
            scan.start();
            runToEnd(engine.scanForFollowUps());
            timings.append(double(scan.nsecsElapsed()) / 1e6);
        }
        QProcess python;
        python.start(parser.value(u"python"_s),
                     {QStringLiteral(ORVANE_BENCH_DIR "/followup_sqlite_peer.py"), plain, statement.fileName(), cutoff,
                      oldest, QString::number(FollowUpEngine::maximumItems), QString::number(share)});
        if (!python.waitForFinished(600000) || python.exitCode() != 0) {
            out() << u"Python's sqlite3: failed: "_s << python.readAllStandardError() << Qt::endl;
            peerTimings.clear();
            break;
        }
        const QStringList parts = QString::fromUtf8(python.readAllStandardOutput()).trimmed().split(u' ');
        peerRows = parts.value(0);
        for (const QString &part : parts.mid(1))
            peerTimings.append(part.toDouble());
    }
    const Figures ours = figures(timings);
    out() << u"scanForFollowUps: "_s << engine.pendingFollowUps().size() << u" listed; median "_s
          << QString::number(ours.median, 'f', 2) << u" ms, worst "_s << QString::number(ours.worst, 'f', 2)
          << u" ms over "_s << runs << u" scans (goal: under 100 ms); the first "_s
          << QString::number(timings.constFirst(), 'f', 2) << u" ms"_s << Qt::endl;
    if (!peerTimings.isEmpty()) {
        const Figures peer = figures(peerTimings);
        out() << u"Python's sqlite3, same statement, plaintext copy: "_s << peerRows << u" rows; median "_s
              << QString::number(peer.median, 'f', 2) << u" ms, worst "_s << QString::number(peer.worst, 'f', 2)
              << u" ms over "_s << peerTimings.size() << u" runs; ours/peer median "_s
              << QString::number(ours.median / std::max(peer.median, 1e-9), 'f', 2) << Qt::endl;
    }
    DatabaseManager::closeShared();
    return 0;
}
