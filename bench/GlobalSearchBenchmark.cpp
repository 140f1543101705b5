// Two searches over a large store, each beside notmuch asked a question of
// the same reach over the same mail, in the same run, taking turns:
//
//  - The Ctrl+K palette's quick search. Ours: the repository's quick search
//    that the message and sender entries share (the phrase, its last word
//    as a prefix, in the subject, the preview and the sender; the 20 newest
//    messages and up to 15 senders) and the filter over the fixed entries
//    and both halves of its answer, as the overlay runs them once typing
//    pauses. notmuch: the same words in the subject, the preview (indexed
//    as a header of its own) or the sender, one word as a prefix and several
//    as a phrase (Xapian takes no wildcard inside a phrase), the first 20
//    messages newest first; the senders are in the same messages.
//  - The message list's full search. Ours: what the search field runs (the
//    query parsed as the field parses it, the full-text index over subject,
//    body and addresses, the first page of the list's 200 newest matches
//    as whole rows). notmuch: the same words over every field it indexes,
//    the first 200 newest (the id, file and date of each).
//
// Both sides are timed the same way: the ask and the reading of its answer,
// after one warm-up, with the clock of their own process (notmuch through
// its Python bindings in one child process per round, so its start is not
// timed). The runs are split into rounds, each ours then notmuch for every
// query, so a change of the machine's load falls on both.
//   build/bench/GlobalSearchBenchmark [--messages N] [--runs R] [--rounds K] [--skip-notmuch]
// Prints per search and query the median and 95th percentile of R asks on
// each side, the entries or messages found, and the ratio of the medians.

#include "BenchLoop.h"
#include "BenchStore.h"
#include "../Tests/Support/ProcessStores.h"

#include "AwaitTask.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/MessageList/MessageListViewModel.h"
#include "OrvaneUI/MessageList/SearchQuery.h"
#include "OrvaneUI/Search/PaletteEntries.h"
#include "OrvaneUI/Search/SearchStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>

using namespace orvane;
using namespace Qt::StringLiterals;
using bench::out;

namespace {

// One search as the overlay runs it: what the quick search found, and the
// entries the palette shows of it once filtered with the fixed ones.
orvane::Task<QString> paletteSearch(QString query)
{
    const std::shared_ptr<ui::SearchStore> store = ui::SearchStore::over(test::processRepository());
    const ui::DatabaseEntries found = co_await ui::searchDatabase(store, {}, query);
    const qsizetype shown = ui::filterResults(ui::defaultResults({}) + found.messages + found.contacts, query).size();
    co_return u"%1 messages and %2 senders (%3 entries shown)"_s.arg(found.messages.size())
        .arg(found.contacts.size())
        .arg(shown);
}

// The message list's first page of a search typed into its field.
orvane::Task<QString> listSearch(QString query)
{
    const MessageListParsedSearch parsed = parseSearchQuery(query, false, std::nullopt, std::nullopt, std::nullopt);
    const QList<Message> found = co_await test::processRepository().search().advancedSearch(
        parsed.ftsQuery, parsed.fromFilter, parsed.toFilter, parsed.hasAttachments, parsed.isUnread,
        parsed.isStarred, parsed.isPinned, parsed.labelFilter, parsed.beforeDate, parsed.afterDate,
        parsed.folderFilter, std::nullopt, MessageListViewModel::pageSize, parsed.subjectFilter);
    co_return u"%1 messages"_s.arg(found.size());
}

struct Side {
    QList<double> times;
    QString found;
};

void report(const QString &name, const QString &query, const Side &ours, const Side *theirs)
{
    const bench::Spread mine = bench::spread(ours.times);
    out() << u"  \""_s << query << u"\": ours median "_s << QString::number(mine.medianMs, 'f', 2) << u" ms, p95 "_s
          << QString::number(mine.p95Ms, 'f', 2) << u" ms, "_s << ours.found;
    if (theirs && !theirs->times.isEmpty()) {
        const bench::Spread peer = bench::spread(theirs->times);
        out() << u"; notmuch median "_s << QString::number(peer.medianMs, 'f', 2) << u" ms, p95 "_s
              << QString::number(peer.p95Ms, 'f', 2) << u" ms, "_s << theirs->found << u"; ours/notmuch "_s
              << QString::number(mine.medianMs / std::max(peer.medianMs, 1e-9), 'f', 2);
    }
    out() << u"  ("_s << name << u')' << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({u"messages"_s, u"Number of messages to seed."_s, u"N"_s, u"100000"_s});
    parser.addOption({u"runs"_s, u"Timed searches per query and side."_s, u"R"_s, u"40"_s});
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
    out() << u"seeded "_s << count << u" messages"_s << Qt::endl;

    std::optional<bench::NotmuchPeer> peer;
    if (parser.isSet(u"skip-notmuch"_s) || !bench::NotmuchPeer::isAvailable()) {
        out() << u"notmuch: skipped or not installed (Debian packages notmuch and python3-notmuch2)"_s << Qt::endl;
    } else {
        peer.emplace(folder.path() + u"/notmuch"_s);
        const qint64 indexing = peer->build(bench::peerMessages(messages));
        out() << u"notmuch new of the same messages: "_s << indexing << u" ms"_s << Qt::endl;
    }

    const QStringList queries = {u"meeting"_s, u"invoice"_s, u"meeting budget"_s, u"regards"_s, u"zanzibar"_s};
    struct Kind {
        QString name;
        std::function<orvane::Task<QString>(QString)> ours;
        int peerPage;
        std::function<QString(const QString &)> peerQuery;
        QList<Side> mine;
        QList<Side> theirs;
    };
    QList<Kind> kinds{
        {u"palette quick search / notmuch subject, preview and sender, 20 newest"_s, paletteSearch,
         ui::quickSearchLimit,
         [](const QString &query) { return bench::NotmuchPeer::headerQuery(query, bench::NotmuchPeer::Words::phrase); },
         {}, {}},
        {u"message list full search / notmuch all fields, 200 newest"_s, listSearch, MessageListViewModel::pageSize,
         [](const QString &query) { return query; }, {}, {}},
    };
    for (Kind &kind : kinds) {
        kind.mine.resize(queries.size());
        kind.theirs.resize(queries.size());
        for (qsizetype q = 0; q < queries.size(); ++q)
            kind.mine[q].found = test::awaitTask(kind.ours(queries[q])); // the warm-up
    }
    for (int round = 0; round < rounds; ++round) {
        const int share = runs / rounds + (round < runs % rounds ? 1 : 0);
        for (Kind &kind : kinds) {
            for (qsizetype q = 0; q < queries.size(); ++q) {
                for (int i = 0; i < share; ++i) {
                    QElapsedTimer timer;
                    timer.start();
                    kind.mine[q].found = test::awaitTask(kind.ours(queries[q]));
                    kind.mine[q].times.append(double(timer.nsecsElapsed()) / 1e6);
                }
            }
            if (!peer)
                continue;
            QStringList asked;
            for (const QString &query : queries)
                asked.append(kind.peerQuery(query));
            const QList<bench::PeerTiming> timings = peer->time(asked, kind.peerPage, share);
            for (qsizetype q = 0; q < timings.size() && q < queries.size(); ++q) {
                kind.theirs[q].times += timings[q].times;
                kind.theirs[q].found = u"%1 messages"_s.arg(timings[q].hits);
            }
        }
    }

    for (const Kind &kind : kinds) {
        out() << Qt::endl << kind.name << u" ("_s << runs << u" asks a side in "_s << rounds << u" rounds)"_s << Qt::endl;
        for (qsizetype q = 0; q < queries.size(); ++q)
            report(u"notmuch asked: "_s + kind.peerQuery(queries[q]), queries[q], kind.mine[q],
                   peer ? &kind.theirs[q] : nullptr);
    }
    return 0;
}
