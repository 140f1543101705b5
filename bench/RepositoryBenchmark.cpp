// Times the repository's hot reads on a mailbox of realistic size: about
// 100,000 messages over five accounts in a fresh encrypted database. Every
// virtual folder's first page and count, one account's folders, every count
// the sidebar asks for, and, against notmuch over the same mail in the same
// run, the full-text search's first page (asked for the first time, asked
// again, and asked right after a new message arrived) and each folder's count
// (notmuch's count of the query of the same meaning, over headers that carry
// each message's account, folder and state).
//
// Both sides time the ask and the reading of its answer on their own
// process's clock (notmuch through its Python bindings, in one child process
// started beforehand that answers one ask at a time), and take turns ask by
// ask, which side goes first alternating: ours, searchFTS's first page of 50
// (best rank first, whole rows) and each folder's count; notmuch, its first
// 50 newest first (it has no order by rank; the id, file and date of each)
// and its count of the query of the same meaning. Before a first ask each
// side opens its database afresh, untimed.
//
//   RepositoryBenchmark [--messages N] [--runs R] [--skip-notmuch] [--plans]
//                       [--keep PATH | --reuse PATH] [--search-only]
//                       [--queries "meeting,meeting budget"]
//
// Prints, per measurement, the median and the fastest of R runs in
// milliseconds (beside notmuch, the fastest, median and slowest of R turns);
// --plans adds the query plan of every folder's statements.

#include "../Tests/Support/ProcessStores.h"
#include "BenchMailbox.h"
#include "BenchStore.h"
#include "NotmuchPeer.h"

#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Repository/MessageRequest.h"


#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QRegularExpression>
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

// The selection a sidebar tag names.
ViewSelection view(const QString &tag)
{
    return ViewSelection::parse(tag);
}

// Runs the event loop until `task` is done and answers its value.
template<typename T>
T run(orvane::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    const orvane::Task<> runner = [](orvane::Task<T> awaited, std::optional<T> &out, std::exception_ptr &failure, bool &finished,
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

struct Timing {
    double medianMs = 0;
    double fastestMs = 0;
};

// Runs `body` once to warm the caches the way a second look at the same view
// would, then `runs` times; `before`, when set, runs untimed ahead of the
// warm-up and of every timed run.
Timing measureEach(const std::function<void()> &before, const std::function<void()> &body, int runs)
{
    const auto prepare = [&] {
        if (before)
            before();
    };
    prepare();
    body();
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        prepare();
        QElapsedTimer timer;
        timer.start();
        body();
        times.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.first()};
}

Timing measure(const std::function<void()> &body, int runs)
{
    return measureEach({}, body, runs);
}

QString ms(double value)
{
    return QString::number(value, 'f', 2).rightJustified(8);
}

void report(const QString &name, const Timing &timing, const QString &note = QString())
{
    out() << qSetFieldWidth(46) << Qt::left << name << qSetFieldWidth(0) << u"median "_s << ms(timing.medianMs)
          << u" ms  fastest "_s << ms(timing.fastestMs) << u" ms"_s;
    if (!note.isEmpty())
        out() << u"   "_s << note;
    out() << Qt::endl;
}

// One measurement taken in turns: ours, and notmuch's beside it when it ran.
void reportTurns(const QString &name, const bench::Turns &turns, const QString &found)
{
    out() << qSetFieldWidth(46) << Qt::left << (u"ours: "_s + name) << qSetFieldWidth(0)
          << bench::minMedianMax(turns.ours) << u"   "_s << found << Qt::endl;
    if (turns.theirs.isEmpty())
        return;
    const double mine = bench::spread(turns.ours).medianMs;
    const double theirs = bench::spread(turns.theirs).medianMs;
    out() << qSetFieldWidth(46) << Qt::left << (u"notmuch: "_s + name) << qSetFieldWidth(0)
          << bench::minMedianMax(turns.theirs) << u"   "_s << turns.theirHits << u"; ours/notmuch median "_s
          << QString::number(mine / std::max(theirs, 1e-9), 'f', 2) << Qt::endl;
}

void explain(const QString &sql, const StatementArguments &arguments)
{
    const auto rows = run(DatabaseManager::shared().read([sql, arguments](DatabaseConnection &db) {
        return db.fetchAll(u"EXPLAIN QUERY PLAN "_s + sql, arguments);
    }));
    out() << u"  "_s << sql.simplified().left(150) << Qt::endl;
    for (const Row &row : rows)
        out() << u"    "_s << row.text(u"detail"_s) << Qt::endl;
}

const QStringList kVirtualFolders = {u"ALL_INBOXES"_s, u"ALL_SENT"_s,   u"ALL_DRAFTS"_s,  u"ALL_TRASH"_s,
                                     u"ALL_SPAM"_s,    u"ALL_MAIL"_s,   u"ALL_PINNED"_s,  u"ALL_SNOOZED"_s,
                                     u"ALL_SET_ASIDE"_s, u"ALL_OUTBOX"_s};
const QStringList kStandardFolders = {u"INBOX"_s,   u"Set Aside"_s, u"Sent"_s,    u"Drafts"_s,  u"Trash"_s,
                                      u"Archive"_s, u"Outbox"_s,    u"Pinned"_s,  u"Snoozed"_s, u"All Mail"_s};

// The sidebar's favourites (OrvaneUI's unified folders that hold mail), each
// with its folder in one account: the sidebar counts each over every account
// and in each account.
const QList<std::pair<QString, QString>> kSidebarFolders = {
    {u"ALL_INBOXES"_s, u"INBOX"_s},   {u"ALL_PINNED"_s, u"Pinned"_s}, {u"ALL_SET_ASIDE"_s, u"Set Aside"_s},
    {u"ALL_SNOOZED"_s, u"Snoozed"_s}, {u"ALL_FOLLOWUP"_s, u"Follow-Up"_s}, {u"ALL_SENT"_s, u"Sent"_s},
    {u"ALL_OUTBOX"_s, u"Outbox"_s},   {u"ALL_DRAFTS"_s, u"Drafts"_s}, {u"ALL_TRASH"_s, u"Trash"_s},
    {u"ALL_SPAM"_s, u"Spam"_s},       {u"ALL_MAIL"_s, u"All Mail"_s}};

struct FolderCount {
    QString path;
    qint64 count = 0;
    Timing timing;
};

// The page and the count of each folder, timed apart; answers the counts.
QList<FolderCount> measureFolders(const QStringList &paths, const QList<Account> &accounts, int runs)
{
    auto &store = test::processRepository().messages();
    QList<FolderCount> counts;
    for (const QString &path : paths) {
        int pageSize = 0;
        qint64 count = 0;
        const Timing page = measure([&] { pageSize = int(run(store.fetchMessagesForFolderPath(view(path), accounts, 50)).size()); },
                                    runs);
        const Timing total = measure([&] { count = run(store.countMessagesForFolderPath(view(path), accounts)); }, runs);
        report(path + u": first page of 50"_s, page, u"%1 rows"_s.arg(pageSize));
        report(path + u": count"_s, total, u"%1"_s.arg(count));
        counts.append({path, count, total});
    }
    return counts;
}

// The notmuch query of the same meaning as a folder path (see peerMessages()),
// or none for a path the peer has no words for.
std::optional<QString> notmuchQuery(const QString &path)
{
    static const QHash<QString, QString> views = {
        {u"INBOX"_s, u"State:inbox and not State:done and not State:setaside and not State:trashed and not "
                     "State:archived and not State:draft and not State:snoozed"_s},
        {u"SENT"_s, u"State:sent"_s},
        {u"DRAFTS"_s, u"State:draft"_s},
        {u"TRASH"_s, u"State:trashed"_s},
        {u"SPAM"_s, u"State:spam"_s},
        {u"MAIL"_s, u"not State:trashed"_s},
        {u"PINNED"_s, u"State:pinned"_s},
        {u"SNOOZED"_s, u"State:snoozed"_s},
        {u"SET_ASIDE"_s, u"State:setaside"_s},
        {u"OUTBOX"_s, u"State:outbox"_s},
        {u"ARCHIVE"_s, u"State:archived"_s},
    };
    static const QHash<QString, QString> accountFolders = {
        {u"INBOX"_s, u"INBOX"_s},     {u"Set Aside"_s, u"SET_ASIDE"_s}, {u"Sent"_s, u"SENT"_s},
        {u"Drafts"_s, u"DRAFTS"_s},   {u"Trash"_s, u"TRASH"_s},         {u"Archive"_s, u"ARCHIVE"_s},
        {u"Outbox"_s, u"OUTBOX"_s},   {u"Pinned"_s, u"PINNED"_s},       {u"Snoozed"_s, u"SNOOZED"_s},
        {u"All Mail"_s, u"MAIL"_s},   {u"LABEL/SET_ASIDE"_s, u"SET_ASIDE"_s}};
    if (path.startsWith(u"ALL_"_s)) {
        const auto view = views.constFind(path == u"ALL_INBOXES"_s ? u"INBOX"_s : path.mid(4));
        return view == views.constEnd() ? std::nullopt : std::optional<QString>(*view);
    }
    const qsizetype slash = path.indexOf(u'/');
    const QString account = u"Account:"_s + QString(path.left(slash)).remove(u'-');
    const QString folder = path.mid(slash + 1);
    if (const auto known = accountFolders.constFind(folder); known != accountFolders.constEnd())
        return account + u" and ("_s + views.value(*known) + u')';
    return account + u" and Folder:"_s + folder.toLower().remove(QRegularExpression(u"[^a-z0-9]"_s));
}

void explainFolders(const QStringList &paths, const QList<Account> &accounts)
{
    QSet<QString> ids;
    for (const Account &account : accounts)
        ids.insert(account.id);
    for (const QString &path : paths) {
        const auto request = FolderPathQuery::messageQuery(view(path), ids, QDateTime::currentDateTimeUtc());
        if (!request)
            continue;
        StatementArguments pageArguments = request->arguments;
        pageArguments.emplace_back(50);
        out() << path << Qt::endl;
        explain(FolderPathQuery::pageStatement(view(path), *request), pageArguments);
        const FolderPathQuery::CountStatement count = FolderPathQuery::countStatement(*request);
        explain(count.sql, count.arguments);
    }
}

QList<bench::PeerMessage> peerMessages(const QList<Message> &messages, const QDateTime &now)
{
    QList<bench::PeerMessage> peer;
    peer.reserve(messages.size());
    for (const Message &m : messages) {
        const auto labelled = [&](const QString &label) { return m.labels.contains(label, Qt::CaseInsensitive); };
        QStringList state;
        const std::pair<bool, const char *> words[] = {
            {m.isInbox, "inbox"},
            {m.isDone, "done"},
            {labelled(u"SET_ASIDE"_s), "setaside"},
            {m.isTrashed, "trashed"},
            {m.isArchived, "archived"},
            {m.isDraft || m.folderPath.value_or(QString()).compare(u"DRAFT"_s, Qt::CaseInsensitive) == 0, "draft"},
            {m.snoozedUntil && *m.snoozedUntil > now, "snoozed"},
            {m.isPinned, "pinned"},
            {labelled(u"SENT"_s), "sent"},
            {labelled(u"SPAM"_s) || m.folderPath.value_or(QString()).compare(u"SPAM"_s, Qt::CaseInsensitive) == 0,
             "spam"},
            {m.outboxStatus.has_value(), "outbox"},
            {!m.isRead, "unread"}};
        for (const auto &[holds, word] : words) {
            if (holds)
                state.append(QLatin1String(word));
        }
        peer.append({m.messageIDRfc5322.value_or(QString()).mid(1).chopped(1), m.fromName.value_or(QString()),
                     m.fromAddress, m.toAddresses.join(u", "_s), m.subject.value_or(QString()),
                     m.bodyText.value_or(QString()), m.date, QString(m.accountID).remove(u'-'),
                     m.folderPath.value_or(QString()).toLower().remove(QRegularExpression(u"[^a-z0-9]"_s)), state});
    }
    return peer;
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
    parser.addOption({u"reuse"_s, u"Start from a copy of a database kept earlier with --keep and the same --messages "
                                   "instead of seeding one."_s, u"PATH"_s});
    parser.addOption({u"skip-notmuch"_s, u"Do not build and time the notmuch peer."_s});
    parser.addOption({u"plans"_s, u"Print the query plan of every folder's statements."_s});
    parser.addOption({u"search-only"_s, u"Time only the full-text search, not the folders and counts."_s});
    parser.addOption({u"queries"_s, u"The full-text queries to time, separated by commas."_s, u"LIST"_s});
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
    const bool reuse = parser.isSet(u"reuse"_s);
    if (reuse && !QFile::copy(parser.value(u"reuse"_s), databasePath)) {
        out() << u"cannot copy "_s << parser.value(u"reuse"_s) << Qt::endl;
        return 1;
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
    const QList<Message> messages = bench::seedMailbox(count, accountIDs);
    if (!reuse) {
        run(manager.write([accounts, messages](DatabaseConnection &db) {
            for (const Account &account : accounts)
                records::insert(db, account);
            for (const Message &message : messages)
                records::insert(db, message);
        }));
    }
    bench::settleStore();
    out() << (reuse ? u"Reused "_s : u"Seeded "_s) << count << u" messages over "_s << accounts.size() << u" accounts in "_s
          << seeding.elapsed() << u" ms"_s << Qt::endl
          << Qt::endl;

    auto &repo = test::processRepository();
    MessageStore &store = repo.messages();
    const bool searchOnly = parser.isSet(u"search-only"_s);
    QList<FolderCount> counted;
    QStringList accountFolders;
    for (const QString &name : kStandardFolders)
        accountFolders.append(u"acct-3/"_s + name);
    accountFolders.append(u"acct-3/Archive/2019"_s);
    accountFolders.append(u"acct-3/LABEL/SET_ASIDE"_s);
    if (!searchOnly) {
        out() << u"Virtual folders (all five accounts)"_s << Qt::endl;
        counted = measureFolders(kVirtualFolders, accounts, runs);
        out() << Qt::endl << u"One account's folders (acct-3)"_s << Qt::endl;
        counted += measureFolders(accountFolders, accounts, runs);

        out() << Qt::endl << u"Other mailbox reads"_s << Qt::endl;
        // Every count the sidebar asks for, as it asks: each favourite over every
        // account, then in each account alone.
        QList<std::pair<QString, QList<Account>>> sidebarCounts;
        for (const auto &[tag, component] : kSidebarFolders) {
            sidebarCounts.append({tag, accounts});
            for (const Account &account : accounts)
                sidebarCounts.append({account.id + u'/' + component, {account}});
        }
        report(u"sidebar counts (%1 unified + %2 per account)"_s.arg(kSidebarFolders.size())
                   .arg(sidebarCounts.size() - kSidebarFolders.size()),
               measure([&] {
                   for (const auto &entry : sidebarCounts)
                       run(store.countMessagesForFolderPath(view(entry.first), entry.second));
               }, runs));
        QString slowestPath;
        Timing slowest;
        for (const auto &entry : sidebarCounts) {
            const Timing timing = measure([&] { run(store.countMessagesForFolderPath(view(entry.first), entry.second)); }, runs);
            if (timing.medianMs > slowest.medianMs) {
                slowest = timing;
                slowestPath = entry.first;
            }
        }
        report(u"sidebar: its slowest single count"_s, slowest, slowestPath);
        report(u"snoozed over every account: first page of 50"_s,
               measure([&] { run(store.fetchSnoozedMessages(50)); }, runs));
        report(u"snoozed over every account: count"_s, measure([&] { run(store.fetchSnoozedCount()); }, runs));
        report(u"unread counts per account"_s, measure([&] { run(repo.accounts().fetchUnreadCounts()); }, runs));
        report(u"flag counts"_s, measure([&] { run(repo.state().fetchFlagCounts()); }, runs));
    }

    // Full-text search: our first page of 50 (best rank first) against
    // notmuch's first 50 (newest first) over the same mail, same run, ask by
    // ask in turns, in three kinds of ask, each timed apart: asked for the
    // first time (each side's database opened afresh before the ask,
    // untimed: ours with nothing its connections kept), asked again
    // unchanged, and asked right after one new message was written (ours
    // through the sync's write, notmuch indexing one new file, untimed). The
    // writes come last, on both sides.
    const QStringList queries = parser.isSet(u"queries"_s)
        ? parser.value(u"queries"_s).split(u',', Qt::SkipEmptyParts)
        : QStringList{u"meeting"_s, u"zanzibar"_s, u"meeting budget"_s, u"regards"_s};
    const bool withPeer = !parser.isSet(u"skip-notmuch"_s) && bench::NotmuchPeer::isAvailable();
    if (parser.isSet(u"skip-notmuch"_s))
        out() << Qt::endl << u"notmuch: skipped"_s << Qt::endl;
    else if (!withPeer)
        out() << Qt::endl << u"notmuch: not installed (Debian packages notmuch and python3-notmuch2)"_s << Qt::endl;
    std::optional<bench::NotmuchPeer> peer;
    std::optional<bench::NotmuchSession> session;
    if (withPeer) {
        peer.emplace(folder.path() + u"/notmuch"_s);
        const qint64 indexing = peer->build(peerMessages(messages, QDateTime::currentDateTimeUtc()));
        out() << Qt::endl << u"notmuch indexed the same "_s << count << u" messages in "_s << indexing << u" ms"_s
              << Qt::endl;
        session.emplace(*peer);
    }
    bench::NotmuchSession *turnPeer = session ? &*session : nullptr;
    int written = 0;
    struct SearchKind {
        QString name;
        bench::NotmuchSession::Ask ask;
        std::function<void()> prepare;
        QList<bench::Turns> turns = {};
    };
    SearchKind kinds[] = {
        {u"first ask"_s, bench::NotmuchSession::Ask::first, [] { bench::reopenStore(); }},
        {u"asked again"_s, bench::NotmuchSession::Ask::again, {}},
        {u"after a new message"_s, bench::NotmuchSession::Ask::written,
         [&] { bench::writeNewMessage(u"acct-1"_s, ++written); }},
    };
    const auto searchAll = [&](SearchKind &kind) {
        for (const QString &query : queries) {
            kind.turns.append(bench::takeTurns(
                runs, kind.prepare,
                [&] { return u"%1 hits"_s.arg(run(repo.search().searchFTS(query)).size()); }, turnPeer, kind.ask,
                query, 50));
        }
    };
    searchAll(kinds[0]);
    searchAll(kinds[1]);

    // The folder counts against notmuch's count of the query of the same
    // meaning, in turns; before any write, which notmuch's new files would
    // not be counted in.
    QList<std::pair<QString, bench::Turns>> counts;
    if (session) {
        for (const FolderCount &folderCount : counted) {
            const auto query = notmuchQuery(folderCount.path);
            if (!query)
                continue;
            const QString path = folderCount.path;
            counts.append({path, bench::takeTurns(runs, {}, [&] {
                               return QString::number(run(store.countMessagesForFolderPath(view(path), accounts)));
                           }, turnPeer, bench::NotmuchSession::Ask::count, *query, 0)});
        }
    }
    searchAll(kinds[2]);

    for (const SearchKind &kind : kinds) {
        out() << Qt::endl << u"Full-text search, first page of 50, "_s << kind.name
              << u" (ours best rank first, whole rows; notmuch newest first, id, file and date; min/median/max of "_s
              << runs << u" turns)"_s << Qt::endl;
        for (qsizetype i = 0; i < queries.size(); ++i)
            reportTurns(u"\""_s + queries[i] + u'"', kind.turns[i], kind.turns[i].found);
    }
    if (!counts.isEmpty()) {
        out() << Qt::endl << u"Counts beside notmuch's count of the same query, in turns"_s << Qt::endl;
        for (const auto &[path, turns] : counts)
            reportTurns(path, turns, turns.found);
    }

    if (parser.isSet(u"plans"_s)) {
        out() << Qt::endl << u"Query plans"_s << Qt::endl;
        explainFolders(kVirtualFolders, accounts);
        explainFolders(accountFolders, accounts);
    }

    manager.close();
    return 0;
}
