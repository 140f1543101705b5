// Times the repository's hot reads on a mailbox of realistic size: about
// 100,000 messages over five accounts in a fresh encrypted database.
//
//   RepositoryBenchmark [--messages N] [--runs R]
//
// Prints, per measurement, the median and the fastest of R runs in
// milliseconds, and the query plan of the statements behind them.

#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneData/Database/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// Runs the event loop until `task` is done and answers its value.
template<typename T>
T run(orvane::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    [](orvane::Task<T> awaited, std::optional<T> &out, std::exception_ptr &failure, bool &finished,
       QEventLoop &eventLoop) -> orvane::Task<> {
        try {
            out.emplace(co_await std::move(awaited));
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
        eventLoop.quit();
    }(std::move(task), value, error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

void run(orvane::Task<> task)
{
    run([](orvane::Task<> awaited) -> orvane::Task<bool> {
        co_await std::move(awaited);
        co_return true;
    }(std::move(task)));
}

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

const QStringList kCommonWords = {u"project"_s, u"update"_s, u"invoice"_s, u"team"_s,     u"schedule"_s,
                                  u"review"_s,  u"budget"_s, u"notes"_s,   u"customer"_s, u"release"_s,
                                  u"weekly"_s,  u"report"_s, u"question"_s, u"lunch"_s,   u"travel"_s};

// A deterministic mailbox: dates over three years, most mail in the inbox and
// read, some sent, archived, trashed, flagged, snoozed or set aside. "meeting"
// is in about a fifth of the subjects; "zanzibar" in twelve bodies.
QList<Message> seed(int count, const QStringList &accounts)
{
    QRandomGenerator random(20240301);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<Message> messages;
    messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        Message m;
        m.id = u"msg-%1"_s.arg(i, 6, 10, QChar(u'0'));
        m.accountID = accounts[i % accounts.size()];
        const int sender = int(random.bounded(2000));
        m.fromAddress = u"sender%1@domain%2.example"_s.arg(sender).arg(sender % 300);
        m.fromName = u"Sender %1"_s.arg(sender);
        m.toAddresses = {m.accountID + u"@example.org"_s};
        const QString word = kCommonWords[int(random.bounded(kCommonWords.size()))];
        m.subject = (random.bounded(5) == 0 ? u"Meeting about the %1"_s : u"The %1 for this week"_s).arg(word);
        // Bodies of varied length, as real mail has: the full-text rank
        // depends on it, and equal ranks are ordered by date.
        QStringList filler;
        for (int w = int(random.bounded(40)); w > 0; --w)
            filler.append(kCommonWords[int(random.bounded(kCommonWords.size()))]);
        m.bodyText = u"Hello, here is the %1 we talked about. %2 Regards, Sender %3%4"_s.arg(word)
                         .arg(filler.join(u' '))
                         .arg(sender)
                         .arg(i % (count / 12 + 1) == 7 ? u" (sent from zanzibar)"_s : QString());
        m.snippet = m.bodyText->left(80);
        m.date = now.addSecs(-qint64(random.bounded(3 * 365 * 86400)));
        m.createdAt = m.date;
        m.updatedAt = m.date;
        m.threadID = u"thread-%1"_s.arg(i / 3);
        m.messageIDRfc5322 = u"<%1@bench>"_s.arg(i);
        m.isRead = random.bounded(100) >= 15;
        const int place = int(random.bounded(100));
        if (place < 65) {
            m.isInbox = true;
            m.labels = {u"INBOX"_s};
            m.folderPath = u"INBOX"_s;
        } else if (place < 80) {
            m.labels = {u"SENT"_s};
            m.folderPath = u"Sent"_s;
            m.isRead = true;
        } else if (place < 95) {
            m.isArchived = true;
            m.folderPath = u"Archive"_s;
        } else if (place < 98) {
            m.isTrashed = true;
            m.folderPath = u"Trash"_s;
        } else {
            m.labels = {u"SPAM"_s};
            m.folderPath = u"Spam"_s;
        }
        if (random.bounded(50) == 0)
            m.isStarred = m.isPinned = true;
        if (random.bounded(200) == 0)
            m.snoozedUntil = now.addSecs(qint64(random.bounded(7 * 86400)));
        if (m.isInbox && random.bounded(100) == 0)
            m.labels.append(u"SET_ASIDE"_s);
        if (random.bounded(40) == 0)
            m.flagColor = u"red"_s;
        messages.append(m);
    }
    return messages;
}

struct Measurement {
    QString name;
    std::function<void()> body;
};

void measure(const Measurement &m, int runs)
{
    m.body(); // warm the caches the way a second look at the same view would
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        m.body();
        times.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    out() << qSetFieldWidth(44) << Qt::left << m.name << qSetFieldWidth(0) << u"  median "_s
          << QString::number(times[times.size() / 2], 'f', 2) << u" ms   fastest "_s
          << QString::number(times.first(), 'f', 2) << u" ms"_s << Qt::endl;
}

void explain(const QString &sql, const StatementArguments &arguments)
{
    const auto rows = run(DatabaseManager::shared().read([sql, arguments](DatabaseConnection &db) {
        return db.fetchAll(u"EXPLAIN QUERY PLAN "_s + sql, arguments);
    }));
    out() << u"  plan: "_s << sql.simplified().left(110) << Qt::endl;
    for (const Row &row : rows)
        out() << u"    "_s << row.text(u"detail"_s) << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({u"messages"_s, u"Number of messages to seed."_s, u"N"_s, u"100000"_s});
    parser.addOption({u"runs"_s, u"Timed runs per measurement."_s, u"R"_s, u"25"_s});
    parser.addOption({u"keep"_s, u"Keep the seeded database at PATH (replaced if present) to study it further."_s,
                      u"PATH"_s});
    parser.addHelpOption();
    parser.process(app);
    const int count = parser.value(u"messages"_s).toInt();
    const int runs = std::max(1, parser.value(u"runs"_s).toInt());

    QTemporaryDir folder;
    qputenv("ORVANE_HOME", folder.path().toUtf8());
    auto &manager = DatabaseManager::shared();
    QString databasePath = folder.path() + u"/bench.sqlite"_s;
    if (parser.isSet(u"keep"_s)) {
        databasePath = parser.value(u"keep"_s);
        for (const QString &suffix : {QString(), u"-wal"_s, u"-shm"_s})
            QFile::remove(databasePath + suffix);
    }
    manager.configureForTesting(databasePath,
                                QByteArrayLiteral("x'5A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9'"));
    run(manager.initialize());

    const QStringList accountIDs = {u"acct-1"_s, u"acct-2"_s, u"acct-3"_s, u"acct-4"_s, u"acct-5"_s};
    QList<Account> accounts;
    for (const QString &id : accountIDs) {
        Account account{.id = id,
                        .email = id + u"@example.org"_s,
                        .displayName = id,
                        .provider = EmailProvider::imap,
                        .imapHost = u"imap.example.org"_s,
                        .imapPort = 993,
                        .smtpHost = u"smtp.example.org"_s,
                        .smtpPort = 587};
        accounts.append(account);
    }

    QElapsedTimer seeding;
    seeding.start();
    const QList<Message> messages = seed(count, accountIDs);
    run(manager.write([accounts, messages](DatabaseConnection &db) {
        for (const Account &account : accounts)
            records::insert(db, account);
        for (const Message &message : messages)
            records::insert(db, message);
    }));
    out() << u"Seeded "_s << count << u" messages over "_s << accounts.size() << u" accounts in "_s
          << seeding.elapsed() << u" ms"_s << Qt::endl
          << Qt::endl;

    auto &repo = MessageRepository::shared();
    const QStringList sidebar = {u"ALL_INBOXES"_s, u"ALL_SENT"_s,   u"ALL_DRAFTS"_s,    u"ALL_TRASH"_s,
                                 u"ALL_SPAM"_s,    u"ALL_PINNED"_s, u"ALL_SNOOZED"_s,   u"ALL_SET_ASIDE"_s,
                                 u"ALL_OUTBOX"_s};
    qint64 inboxCount = 0;
    int commonHits = 0;
    int rareHits = 0;
    const QList<Measurement> measurements = {
        {u"unified inbox: first page of 50 + count"_s,
         [&] {
             run(repo.fetchMessagesForFolderPath(u"ALL_INBOXES"_s, accounts, 50));
             inboxCount = run(repo.countMessagesForFolderPath(u"ALL_INBOXES"_s, accounts));
         }},
        {u"unified inbox: first page of 50 only"_s,
         [&] { run(repo.fetchMessagesForFolderPath(u"ALL_INBOXES"_s, accounts, 50)); }},
        {u"one account's inbox: first page of 50 + count"_s,
         [&] {
             run(repo.fetchMessagesForFolderPath(u"acct-3/INBOX"_s, accounts, 50));
             run(repo.countMessagesForFolderPath(u"acct-3/INBOX"_s, accounts));
         }},
        {u"sidebar counts (9 unified + 5 inboxes)"_s,
         [&] {
             for (const QString &path : sidebar)
                 run(repo.countMessagesForFolderPath(path, accounts));
             for (const QString &id : accountIDs)
                 run(repo.countMessagesForFolderPath(id + u"/INBOX"_s, accounts));
         }},
        {u"full-text search, common word (50 hits)"_s,
         [&] { commonHits = int(run(repo.searchFTS(u"meeting"_s)).size()); }},
        {u"full-text search, rare word"_s, [&] { rareHits = int(run(repo.searchFTS(u"zanzibar"_s)).size()); }},
        {u"unread counts per account"_s, [&] { run(repo.fetchUnreadCounts()); }},
        {u"flag counts"_s, [&] { run(repo.fetchFlagCounts()); }},
    };
    for (const Measurement &m : measurements)
        measure(m, runs);
    out() << Qt::endl
          << u"unified inbox holds "_s << inboxCount << u"; common word page "_s << commonHits << u", rare word "_s
          << rareHits << u" hits"_s << Qt::endl
          << Qt::endl;

    // The statements behind the slowest views, to see which index they use.
    const QString placeholders5 = u"?, ?, ?, ?, ?"_s;
    StatementArguments inboxArguments{u"%\"SET\\_ASIDE\"%"_s};
    for (const QString &id : accountIDs)
        inboxArguments.push_back(id);
    const QString inboxWhere = u"WHERE isInbox = 1 AND isDone = 0 AND NOT (labels LIKE ? ESCAPE '\\') AND "
                               "isTrashed = 0 AND isArchived = 0 AND isDraft = 0 AND accountID IN ("_s
        + placeholders5 + u')';
    explain(u"SELECT * FROM messages "_s + inboxWhere + u" ORDER BY date DESC LIMIT 50"_s, inboxArguments);
    explain(u"SELECT COUNT(*) FROM messages "_s + inboxWhere, inboxArguments);
    explain(u"SELECT accountID, COUNT(*) FROM messages WHERE isRead = 0 AND isTrashed = 0 AND isArchived = 0 "
            "GROUP BY accountID"_s,
            {});

    manager.close();
    return 0;
}
