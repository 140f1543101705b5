// Times the start-up repair of stored previews over a large mailbox:
// 100,000 messages in a fresh encrypted database, a fifth of them with a
// garbled preview and a stored body. Reports how long the repair takes and
// the longest stall of the main loop while it runs (a 1 ms timer's longest
// gap), and, in the same run for comparison, the same read and
// classification done in one turn of the main loop.
//
// There is no outside peer. What is timed, by turns in each run: the whole
// repair as the program starts it (the read and classification off the
// loop, the previews rebuilt and written back), from its start to its end;
// then only its read and classification, done at once on the main loop,
// from start to end: the freeze the repair spares the interface, less the
// rebuilding and writing it does besides.
//
//   StoredMessageRepairBenchmark [--messages N] [--runs R]

#include "../Tests/Support/ProcessStores.h"
#include "BenchLoop.h"

#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/StartupRepair.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

using bench::out;
using bench::runToEnd;

// The kinds of garbled preview a mailbox collects, in turn.
QString garbledSnippet(int n)
{
    switch (n % 5) {
    case 0:
        return u"<div class=\"header\"><table width=\"100%\"><tr><td>Newsletter %1</td></tr></table></div>"_s.arg(n);
    case 1:
        return u"&nbsp;&nbsp;View this email in your browser %1"_s.arg(n);
    case 2:
        return u"U2FsdGVkX1+vupppZksvRf5pq5g5XjFRlipRkwB0K1Y96Qsv2Lm+31cmzaAILwyt%1"_s.arg(n);
    case 3:
        return u".ExternalClass p { line-height: 100%%; } #outlook a { padding: 0; } %1"_s.arg(n);
    default:
        return u"Go to https://example.com/track?id=%1 now"_s.arg(n);
    }
}

QString proseSnippet(int n)
{
    return u"Hi Sam, following up on our conversation about the quarterly plan; the revised figures for "
           "item %1 are attached and I would value your thoughts before Thursday's review."_s.arg(n);
}

// Every preview as seeded, before the next measurement.
void putPreviewsBack()
{
    runToEnd([]() -> orvane::Task<> {
        co_await DatabaseManager::shared().write([](DatabaseConnection &db) {
            db.execute(u"UPDATE messages SET snippet = "
                       "(SELECT b.snippet FROM bench_snippets b WHERE b.id = messages.id)"_s);
        });
    }());
}

// The main loop's heartbeat: the longest gap between two ticks of a 1 ms
// timer while `work` turns the loop is the longest the interface froze.
qint64 longestStallDuring(const std::function<void()> &work)
{
    qint64 longest = 0;
    QElapsedTimer sinceTick;
    QTimer heartbeat;
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&]() { longest = std::max(longest, sinceTick.restart()); });
    sinceTick.start();
    heartbeat.start();
    work();
    heartbeat.stop();
    return std::max(longest, sinceTick.elapsed());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({u"messages"_s, u"Messages to seed (default 100000)."_s, u"N"_s, u"100000"_s});
    parser.addOption({u"runs"_s, u"Repairs to time, the previews put back in between (default 3)."_s, u"R"_s,
                      u"3"_s});
    parser.addHelpOption();
    parser.process(app);
    const int count = parser.value(u"messages"_s).toInt();
    const int runs = std::max(1, parser.value(u"runs"_s).toInt());

    QTemporaryDir folder;
    qputenv("ORVANE_HOME", folder.path().toUtf8());
    qputenv("ORVANE_TESTING", "1");
    auto &manager = DatabaseManager::shared();
    manager.configureForTesting(folder.path() + u"/bench.sqlite"_s,
                                QByteArrayLiteral("x'7C1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9'"));
    runToEnd(manager.initialize());

    QElapsedTimer seeding;
    seeding.start();
    runToEnd([](int total) -> orvane::Task<> {
        co_await DatabaseManager::shared().write([total](DatabaseConnection &db) {
            Account account{.id = u"acct"_s,
                            .email = u"acct@example.org"_s,
                            .displayName = u"acct"_s,
                            .provider = EmailProvider::imap,
                            .imapHost = u"imap.example.org"_s,
                            .imapPort = 993,
                            .smtpHost = u"smtp.example.org"_s,
                            .smtpPort = 587};
            records::insert(db, account);
            const QDateTime base = QDateTime::currentDateTimeUtc();
            for (int n = 0; n < total; ++n) {
                Message message;
                message.id = u"m%1"_s.arg(n);
                message.accountID = account.id;
                message.fromAddress = u"sender%1@example.org"_s.arg(n % 500);
                message.date = base.addSecs(-n);
                const bool garbled = n % 5 == 0;
                message.snippet = garbled ? garbledSnippet(n / 5) : proseSnippet(n);
                if (garbled)
                    message.bodyText = u"Thanks for your order %1. It ships on Monday and arrives within the week."_s
                                           .arg(n);
                records::insert(db, message);
            }
            // Keyed, so putting the previews back between runs is one lookup per row.
            db.execute(u"CREATE TABLE bench_snippets (id TEXT PRIMARY KEY, snippet TEXT)"_s);
            db.execute(u"INSERT INTO bench_snippets SELECT id, snippet FROM messages"_s);
        });
    }(count));
    out() << u"Seeded "_s << count << u" messages ("_s << (count + 4) / 5 << u" garbled) in "_s << seeding.elapsed()
          << u" ms"_s << Qt::endl;

    // The rows the repair tells the lists, over all notices.
    qint64 toldRows = 0;
    QObject::connect(&test::processRepository().changes(), &MessageChanges::messagesChanged,
                     [&toldRows](const QStringList &ids, const QStringList &) { toldRows += ids.size(); });
    out() << u"timed in turns: the whole repair (off the loop: read, classify, rebuild, write) and, apart, only "
             u"its read and classification in one turn of the main loop (no outside peer)"_s
          << Qt::endl;
    for (int run = 1; run <= runs; ++run) {
        putPreviewsBack();

        toldRows = 0;
        qint64 elapsed = 0;
        const qint64 stall = longestStallDuring([&]() {
            QElapsedTimer repair;
            repair.start();
            runToEnd(repairStoredMessages(DatabaseManager::shared(), test::processRepository().changes()));
            elapsed = repair.elapsed();
        });
        // The same heartbeat over an idle loop of the same length: what the
        // machine itself costs the loop meanwhile.
        const qint64 idleStall = longestStallDuring([&]() {
            QEventLoop idle;
            QTimer::singleShot(elapsed, &idle, &QEventLoop::quit);
            idle.exec();
        });

        qint64 cleared = 0, rebuilt = 0;
        runToEnd([](qint64 &nulls, qint64 &rebuiltRows) -> orvane::Task<> {
            nulls = co_await DatabaseManager::shared().read([](DatabaseConnection &db) {
                return db.fetchInteger(u"SELECT COUNT(*) FROM messages WHERE snippet IS NULL"_s).value_or(0);
            });
            rebuiltRows = co_await DatabaseManager::shared().read([](DatabaseConnection &db) {
                return db.fetchInteger(u"SELECT COUNT(*) FROM messages WHERE snippet LIKE 'Thanks for your order%'"_s)
                    .value_or(0);
            });
        }(cleared, rebuilt));
        out() << u"Run "_s << run << u": repair "_s << elapsed << u" ms, longest main-loop stall "_s << stall
              << u" ms (idle loop: "_s << idleStall << u" ms); "_s << rebuilt << u" previews rebuilt, "_s << cleared
              << u" left empty, "_s << toldRows << u" rows told"_s << Qt::endl;

        // For comparison: the same read and classification in one turn of
        // the main loop, which is how long the interface would freeze.
        putPreviewsBack();
        QElapsedTimer inline_;
        inline_.start();
        const QStringList garbled = manager.reader()->readSync([](DatabaseConnection &db) {
            QStringList ids;
            db.forEachRow(u"SELECT id, snippet FROM messages WHERE snippet IS NOT NULL"_s, {}, [&](const Row &row) {
                if (AppState::isGarbledSnippet(row.text(u"snippet"_s)))
                    ids.append(row.text(u"id"_s));
            });
            return ids;
        });
        out() << u"       same read and classification on the main loop: "_s << inline_.elapsed() << u" ms ("_s
              << garbled.size() << u" garbled)"_s << Qt::endl;
    }
    DatabaseManager::closeShared();
    return 0;
}
