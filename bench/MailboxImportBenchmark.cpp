// Times the import of one large mbox file into a fresh encrypted database:
// 10,000 generated messages (generate_mailbox.py's mix) in one file, one
// write transaction per message as the importer works. In the same run, for
// comparison, Python's mailbox module reads the same file and sqlite3 stores
// the same columns with one transaction per message.
//
// What is timed, each side once, from the start of the import to its last
// commit: ours, MailboxImporter reading the mbox, parsing every message's
// MIME, keeping its source and attachments and writing its row with every
// index and the full-text index of the schema, into an encrypted store; the
// peer, in its own process (its interpreter's start not counted), Python's
// mailbox module reading the same file and sqlite3 writing the same columns
// (the body undecoded) to a plaintext table without indexes: the floor of
// the job, not the same work.
//
// With --breakdown it also shows where the time goes.
//
//   MailboxImportBenchmark [--messages N] [--python python3] [--breakdown]

#include "BenchLoop.h"
#include "../Tests/Support/ProcessStores.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Import/MailboxImporter.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

using bench::out;
using bench::runToEnd;

QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        out() << program << " failed" << Qt::endl;
        std::exit(1);
    }
    return process.readAllStandardOutput();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({u"messages"_s, u"Messages in the mbox."_s, u"N"_s, u"10000"_s});
    parser.addOption({u"python"_s, u"The Python of the peer."_s, u"python"_s, u"python3"_s});
    parser.addOption({u"breakdown"_s, u"Also time parsing alone, one transaction for all, and no full-text trigger."_s});
    parser.process(app);
    const int messages = parser.value(u"messages"_s).toInt();
    const QString python = parser.value(u"python"_s);
    const QString benchDir = QStringLiteral(ORVANE_BENCH_DIR);

    QTemporaryDir dir;
    // The import keeps each message's source and caches its attachments in
    // the data folder: a folder of the run's own, not the user's.
    qputenv("ORVANE_HOME", dir.filePath(u"home"_s).toLocal8Bit());
    const QString maildir = dir.filePath(u"maildir"_s);
    const QString mbox = dir.filePath(u"mailbox.mbox"_s);
    run(python, {benchDir + u"/generate_mailbox.py"_s, u"--maildir"_s, maildir, u"--count"_s, QString::number(messages)});
    run(python, {benchDir + u"/mailbox_import_peer.py"_s, u"--maildir"_s, maildir, u"--mbox"_s, mbox});
    out() << "mbox: " << messages << " messages, " << QFileInfo(mbox).size() / (1024 * 1024) << " MB" << Qt::endl;

    // One import into a fresh store; `prepare` runs before the clock starts
    // and `body` (the importer unless given) is what is timed.
    DatabaseManager &database = DatabaseManager::shared();
    int stores = 0;
    const auto timed = [&](const std::function<void(DatabaseConnection &)> &prepare,
                           const std::function<orvane::Task<qint64>()> &body, qint64 *count) {
        database.configureForTesting(dir.filePath(u"bench-%1.sqlite"_s.arg(++stores)),
                                     QByteArrayLiteral("x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'"));
        qint64 elapsed = 0;
        runToEnd([&]() -> orvane::Task<> {
            co_await database.initialize();
            co_await database.write([&prepare](DatabaseConnection &db) {
                db.execute(u"INSERT INTO accounts (id, email, displayName, provider, imapHost, imapPort, smtpHost, "
                           "smtpPort, syncState, isEnabled, sortOrder, owner, tier, color, createdAt, updatedAt) VALUES "
                           "('bench', 'b@x', 'b', 'imap', 'h', 993, 'h', 587, 'idle', 1, 0, 'personal', 'primary', "
                           "'#000', 0, 0)"_s);
                if (prepare)
                    prepare(db);
            });
            QElapsedTimer timer;
            timer.start();
            *count = body ? co_await body()
                          : co_await MailboxImporter(DatabaseManager::shared(), test::processAttachmentCache(),
                                                     test::processRepository().changes())
                                .importMessages(QUrl::fromLocalFile(mbox), u"bench"_s);
            elapsed = timer.elapsed();
        }());
        database.close();
        return elapsed;
    };
    qint64 imported = 0;
    const qint64 elapsed = timed({}, {}, &imported);
    out() << "timed: ours from the import's start to its last commit (MIME parsed, encrypted store, every index); "
             "the peer the same, reading with Python's mailbox and storing the raw columns in a plain table"
          << Qt::endl;
    out() << "MailboxImporter: " << imported << " messages in " << elapsed / 1000.0 << " s" << Qt::endl;

    if (parser.isSet(u"breakdown"_s)) {
        // Where the time goes: the same rows parsed only, written in one
        // transaction, and written one transaction each into a store without
        // the full-text trigger.
        const auto messagesOf = [&mbox] {
            QFile file(mbox);
            file.open(QIODevice::ReadOnly);
            return MailboxImporter::splitMBOX(file.readAll());
        };
        qint64 count = 0;
        const qint64 parse = timed({}, [&]() -> orvane::Task<qint64> {
            qint64 parsed = 0;
            for (const MailboxImporter::Piece &piece : messagesOf())
                parsed += MailboxImporter::parseMessage(piece.bytes, u"bench"_s).row.accountID.isEmpty() ? 0 : 1;
            co_return parsed;
        }, &count);
        out() << "  parsing alone: " << count << " messages in " << parse / 1000.0 << " s" << Qt::endl;
        const qint64 single = timed({}, [&]() -> orvane::Task<qint64> {
            const QList<MailboxImporter::Piece> pieces = messagesOf();
            co_await database.write([&pieces](DatabaseConnection &db) {
                for (const MailboxImporter::Piece &piece : pieces)
                    records::insertOrIgnore(db, MailboxImporter::parseMessage(piece.bytes, u"bench"_s).row);
            });
            co_return pieces.size();
        }, &count);
        out() << "  one transaction for all: " << count << " messages in " << single / 1000.0 << " s" << Qt::endl;
        const qint64 plain = timed([](DatabaseConnection &db) { db.execute(u"DROP TRIGGER \"__messages_fts_ai\""_s); },
                                   {}, &count);
        out() << "  one transaction each, no full-text trigger: " << count << " messages in " << plain / 1000.0 << " s"
              << Qt::endl;
    }

    const QList<QByteArray> peer =
        run(python, {benchDir + u"/mailbox_import_peer.py"_s, u"--import"_s, mbox, u"--db"_s, dir.filePath(u"peer.sqlite"_s)})
            .trimmed()
            .split(' ');
    out() << "Python mailbox + sqlite3: " << peer.value(1).constData() << " messages in " << peer.value(0).constData()
          << " s" << Qt::endl;
    return 0;
}
