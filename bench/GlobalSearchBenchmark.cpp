// The search of the Ctrl+K palette over a large store: for each of five
// queries, the quick search of the repository that the message and sender
// entries share and the filter over the fixed entries and both halves of its
// answer, as the overlay runs them once typing pauses. notmuch answers the same queries
// in the same run.
//   build/bench/GlobalSearchBenchmark [--messages N] [--runs R] [--skip-notmuch]
// Prints per query the median and 95th percentile of R searches.

#include "BenchLoop.h"
#include "BenchStore.h"
#include "../Tests/Support/ProcessStores.h"

#include "AwaitTask.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/Search/PaletteEntries.h"
#include "OrvaneUI/Search/SearchStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>

using namespace orvane;
using namespace Qt::StringLiterals;
using bench::out;

namespace {

// One search as the overlay runs it; the number of entries it shows.
orvane::Task<int> paletteSearch(QString query)
{
    const std::shared_ptr<ui::SearchStore> store = ui::SearchStore::over(test::processRepository());
    const ui::DatabaseEntries found = co_await ui::searchDatabase(store, {}, query);
    co_return int(ui::filterResults(ui::defaultResults({}) + found.messages + found.contacts, query).size());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({u"messages"_s, u"Number of messages to seed."_s, u"N"_s, u"100000"_s});
    parser.addOption({u"runs"_s, u"Timed searches per query."_s, u"R"_s, u"40"_s});
    parser.addOption({u"skip-notmuch"_s, u"Do not build and time the notmuch peer."_s});
    parser.addHelpOption();
    parser.process(app);
    const int count = parser.value(u"messages"_s).toInt();
    const int runs = std::max(1, parser.value(u"runs"_s).toInt());

    QTemporaryDir folder;
    qputenv("ORVANE_HOME", folder.path().toUtf8());
    const QList<Message> messages = bench::seedStore(folder.path(), count, {u"acct-1"_s, u"acct-2"_s, u"acct-3"_s});
    out() << u"seeded "_s << count << u" messages"_s << Qt::endl;

    const QStringList queries = {u"meeting"_s, u"invoice"_s, u"meeting budget"_s, u"regards"_s, u"zanzibar"_s};
    for (const QString &query : queries) {
        int shown = test::awaitTask(paletteSearch(query));
        QList<double> times;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            shown = test::awaitTask(paletteSearch(query));
            times.append(double(timer.nsecsElapsed()) / 1e6);
        }
        const bench::Spread s = bench::spread(times);
        out() << u"palette search \""_s << query << u"\": median "_s << QString::number(s.medianMs, 'f', 2)
              << u" ms, p95 "_s << QString::number(s.p95Ms, 'f', 2) << u" ms, "_s << shown << u" entries"_s
              << Qt::endl;
    }

    if (parser.isSet(u"skip-notmuch"_s) || !bench::NotmuchPeer::isAvailable()) {
        out() << u"notmuch: skipped or not installed"_s << Qt::endl;
        return 0;
    }
    bench::NotmuchPeer peer(folder.path() + u"/notmuch"_s);
    const qint64 indexing = peer.build(bench::peerMessages(messages));
    out() << u"notmuch new of the same messages: "_s << indexing << u" ms"_s << Qt::endl;
    for (const bench::PeerTiming &t : peer.time(queries, ui::quickSearchLimit, runs)) {
        out() << u"notmuch \""_s << t.query << u"\": median "_s << QString::number(t.medianMs, 'f', 2) << u" ms, "_s
              << t.hits << u" ids"_s << Qt::endl;
    }
    return 0;
}
