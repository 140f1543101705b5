// The desktop search provider over a large store: a full rebuild of the
// search items from the messages table, then the shell's first question
// (GetInitialResultSet) over D-Bus for five queries. notmuch, in the same
// run, indexes the same mail (`notmuch new`) and answers queries of the
// same reach.
//
// What is timed: the rebuild from the start of reindexAll() to its end,
// beside `notmuch new` of the same messages from its start to its exit (a
// different job: notmuch indexes whole messages, the rebuild the subject,
// preview and sender of each). Then each question: ours, from the call's
// sending over D-Bus by a second connection to its answer (every word as a
// prefix in the subject, the preview or the sender, the newest first, at
// most the provider's 20 ids); notmuch, through its Python bindings in a
// process started beforehand, the query that keeps to the same three
// fields with every word as a prefix, the first 20 newest first read. The
// runs are split into rounds, each ours then notmuch.
// Run in a session bus of its own:
//   dbus-run-session build/bench/SearchIndexBenchmark [--messages N] [--runs R] [--rounds K] [--skip-notmuch]
// Prints the rebuild's time beside notmuch's indexing, and per query the
// median and 95th percentile of R answers on each side.

#include "BenchStore.h"

#include "AwaitTask.h"
#include "Orvane/SearchProvider.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneIntegration/System/SearchIndex.h"
#include "OrvaneIntegration/System/SearchIndexer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// Seeding and rebuilding a large store take minutes, not the tests' limit.
template<typename T>
T await(orvane::Task<T> task)
{
    return test::awaitTask(std::move(task), std::chrono::hours(1));
}

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// One asynchronous call from a second connection, so the provider's delayed
// answer comes through this thread's event loop as the shell's would.
QStringList ask(QDBusInterface &provider, const QString &query)
{
    QDBusPendingCallWatcher watcher(provider.asyncCall(u"GetInitialResultSet"_s, QStringList{query}));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!watcher.isFinished())
        loop.exec();
    const QDBusPendingReply<QStringList> reply = watcher;
    return reply.isError() ? QStringList() : reply.value();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({u"messages"_s, u"Number of messages to seed."_s, u"N"_s, u"100000"_s});
    parser.addOption({u"runs"_s, u"Timed answers per query."_s, u"R"_s, u"40"_s});
    parser.addOption({u"rounds"_s, u"Turns the runs are split into, ours then notmuch in each."_s, u"K"_s, u"4"_s});
    parser.addOption({u"skip-notmuch"_s, u"Do not build and time the notmuch peer."_s});
    parser.addHelpOption();
    parser.process(app);
    const int count = parser.value(u"messages"_s).toInt();
    const int runs = std::max(1, parser.value(u"runs"_s).toInt());
    const int rounds = std::clamp(parser.value(u"rounds"_s).toInt(), 1, runs);

    QTemporaryDir folder;
    qputenv("ORVANE_HOME", folder.path().toUtf8());
    const QList<Message> messages = bench::seedStore(folder.path(), count, {u"acct-1"_s, u"acct-2"_s, u"acct-3"_s});

    auto store = std::make_shared<StoreSearchIndex>(DatabaseManager::shared());
    SpotlightIndexer indexer(store, SpotlightMessageSource::database(DatabaseManager::shared()));
    QElapsedTimer rebuild;
    rebuild.start();
    await(indexer.reindexAll());
    out() << u"reindexAll of "_s << count << u" messages: "_s << rebuild.elapsed() << u" ms"_s << Qt::endl;

    const QStringList queries = {u"meeting"_s, u"invoice"_s, u"meeting budget"_s, u"regards"_s, u"zanzibar"_s};
    QDBusConnection session = QDBusConnection::sessionBus();
    SearchProvider provider(store, [](const QString &) { return true; });
    if (!provider.exportOnSessionBus()) {
        out() << u"No session bus: run in dbus-run-session"_s << Qt::endl;
        return 1;
    }
    QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"bench-caller"_s);
    QDBusInterface client(SearchProvider::busName(), SearchProvider::objectPath(), u"org.gnome.Shell.SearchProvider2"_s,
                          caller);

    std::optional<bench::NotmuchPeer> peer;
    if (parser.isSet(u"skip-notmuch"_s) || !bench::NotmuchPeer::isAvailable()) {
        out() << u"notmuch: skipped or not installed"_s << Qt::endl;
    } else {
        peer.emplace(folder.path() + u"/notmuch"_s);
        const qint64 indexing = peer->build(bench::peerMessages(messages));
        out() << u"notmuch new of the same messages: "_s << indexing << u" ms"_s << Qt::endl;
    }
    QStringList peerQueries;
    for (const QString &query : queries)
        peerQueries.append(bench::NotmuchPeer::headerQuery(query, bench::NotmuchPeer::Words::everyAsPrefix));

    QList<QList<double>> ours(queries.size());
    QList<int> hits(queries.size());
    QList<QList<double>> theirs(queries.size());
    QList<int> theirHits(queries.size());
    for (qsizetype q = 0; q < queries.size(); ++q)
        hits[q] = int(ask(client, queries[q]).size()); // the warm-up
    for (int round = 0; round < rounds; ++round) {
        const int share = runs / rounds + (round < runs % rounds ? 1 : 0);
        for (qsizetype q = 0; q < queries.size(); ++q) {
            for (int i = 0; i < share; ++i) {
                QElapsedTimer timer;
                timer.start();
                hits[q] = int(ask(client, queries[q]).size());
                ours[q].append(double(timer.nsecsElapsed()) / 1e6);
            }
        }
        if (!peer)
            continue;
        const QList<bench::PeerTiming> timings = peer->time(peerQueries, SearchProvider::maximumResults, share);
        for (qsizetype q = 0; q < timings.size() && q < queries.size(); ++q) {
            theirs[q] += timings[q].times;
            theirHits[q] = timings[q].hits;
        }
    }
    out() << Qt::endl
          << runs << u" answers a query and side in "_s << rounds
          << u" rounds: ours over D-Bus, notmuch in its own process"_s << Qt::endl;
    for (qsizetype q = 0; q < queries.size(); ++q) {
        const bench::Spread s = bench::spread(ours[q]);
        out() << u"GetInitialResultSet \""_s << queries[q] << u"\": median "_s << QString::number(s.medianMs, 'f', 2)
              << u" ms, p95 "_s << QString::number(s.p95Ms, 'f', 2) << u" ms, "_s << hits[q] << u" ids"_s << Qt::endl;
        if (!peer || theirs[q].isEmpty())
            continue;
        const bench::Spread t = bench::spread(theirs[q]);
        out() << u"  notmuch "_s << peerQueries[q] << u": median "_s << QString::number(t.medianMs, 'f', 2)
              << u" ms, p95 "_s << QString::number(t.p95Ms, 'f', 2) << u" ms, "_s << theirHits[q]
              << u" ids; ours/notmuch "_s << QString::number(s.medianMs / std::max(t.medianMs, 1e-9), 'f', 2)
              << Qt::endl;
    }
    return 0;
}
