// Every search of the store that a person or a program asks with words,
// over a large store, each beside notmuch asked a question of the same reach
// over the same mail, in the same run, taking turns ask by ask:
//
//  - The Ctrl+K palette. Ours: the repository's quick search that its
//    message and sender entries share and the filter over the fixed entries
//    and both halves of its answer, as the overlay runs them once typing
//    pauses; it reports what the overlay shows. The filter keeps an entry
//    whose title (a subject, a sender's name) or subtitle (an address)
//    contains the query, so the queries are words the palette shows entries
//    for: a message found by its preview alone is dropped ("regards", in
//    every body, shows none). notmuch: the same words in the subject or the
//    sender, one word as a prefix and several as a phrase (Xapian takes no
//    wildcard inside a phrase), the first 20 newest first.
//  - The message list's full search. Ours: what the search field runs (the
//    query parsed as the field parses it, the full-text index over subject,
//    body and addresses, the first page of the list's 200 newest matches
//    as whole rows). notmuch: the same words over every field it indexes,
//    the first 200 newest (the id, file and date of each).
//  - REST /api/search: the route's handler (the ranked full-text search,
//    best first, its page of 50 as the JSON of the summaries). notmuch: the
//    first 50 newest of the same words.
//  - The tool server's search_emails: the tool (the text anywhere in the
//    subject, the sender or the body, the 20 newest). notmuch: the first 20
//    newest of the same words.
//
// Each is asked in three ways, each side prepared alike and untimed: asked
// again on an open store, asked for the first time (each side's database
// opened afresh before the ask: ours with nothing its connections kept),
// and right after one new message arrived (ours through the sync's write,
// notmuch indexing one new file). Both sides time the ask and the reading
// of its answer with the clock of their own process (notmuch through its
// Python bindings in one child process that answers one ask at a time), and
// take turns ask by ask, which side goes first alternating, so a change of
// the machine's load falls on both.
//   build/bench/GlobalSearchBenchmark [--messages N] [--runs R] [--skip-notmuch]
//                                     [--searches TEXT,...] [--kinds TEXT,...] [--queries Q,...]
// (each keeps only the searches, kinds of ask or queries whose names hold
// one of its texts.)
// Prints per search, kind of ask and query the fastest, median and slowest
// of R asks on each side, what each found, and the ratio of the medians.

#include "BenchLoop.h"
#include "BenchStore.h"
#include "../Tests/Support/ProcessStores.h"

#include "AwaitTask.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/Actions/MessageActions.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneIntegration/MCPServer/MCPServer.h"
#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"
#include "OrvaneUI/MessageList/MessageListViewModel.h"
#include "OrvaneUI/MessageList/SearchQuery.h"
#include "OrvaneUI/Search/PaletteEntries.h"
#include "OrvaneUI/Search/SearchStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
    const QList<ui::SearchResult> shown =
        ui::filterResults(ui::defaultResults({}) + found.messages + found.contacts, query);
    const auto count = [&shown](ui::SearchResult::Category category) {
        return std::count_if(shown.begin(), shown.end(),
                             [category](const ui::SearchResult &entry) { return entry.category == category; });
    };
    co_return u"%1 messages and %2 senders shown (%3 and %4 found)"_s.arg(count(ui::SearchResult::Category::message))
        .arg(count(ui::SearchResult::Category::contact))
        .arg(found.messages.size())
        .arg(found.contacts.size());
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({u"messages"_s, u"Number of messages to seed."_s, u"N"_s, u"100000"_s});
    parser.addOption({u"runs"_s, u"Timed asks per search, kind of ask, query and side."_s, u"R"_s, u"15"_s});
    parser.addOption({u"skip-notmuch"_s, u"Do not build and time the notmuch peer."_s});
    parser.addOption({u"searches"_s, u"Only the searches whose names hold one of these texts."_s, u"TEXT,..."_s});
    parser.addOption({u"kinds"_s, u"Only the kinds of ask whose names hold one of these texts."_s, u"TEXT,..."_s});
    parser.addOption({u"queries"_s, u"Only these queries."_s, u"Q,..."_s});
    parser.addHelpOption();
    parser.process(app);
    const int count = parser.value(u"messages"_s).toInt();
    const int runs = std::max(1, parser.value(u"runs"_s).toInt());

    QTemporaryDir folder;
    qputenv("ORVANE_HOME", folder.path().toUtf8());
    const QList<Message> messages = bench::seedStore(folder.path(), count, {u"acct-1"_s, u"acct-2"_s, u"acct-3"_s});
    out() << u"seeded "_s << count << u" messages"_s << Qt::endl;

    std::optional<bench::NotmuchPeer> peer;
    std::optional<bench::NotmuchSession> session;
    if (parser.isSet(u"skip-notmuch"_s) || !bench::NotmuchPeer::isAvailable()) {
        out() << u"notmuch: skipped or not installed (Debian packages notmuch and python3-notmuch2)"_s << Qt::endl;
    } else {
        peer.emplace(folder.path() + u"/notmuch"_s);
        const qint64 indexing = peer->build(bench::peerMessages(messages));
        out() << u"notmuch new of the same messages: "_s << indexing << u" ms"_s << Qt::endl;
        session.emplace(*peer);
    }

    MessageRepository &repository = test::processRepository();
    AIAssistant assistant;
    const auto actions = std::make_shared<MessageActions>(DatabaseManager::shared(), repository.changes(), nullptr,
                                                          MessageActions::Host{});
    const RESTHandlers rest({DatabaseManager::shared(), repository.search(), test::processOutbox(), assistant,
                             repository.composition(), repository.state(), actions});
    const MCPServices tools{DatabaseManager::shared(), test::processOutbox(), repository.messages(),
                            repository.composition(), repository.state(), actions};

    // Rare and common words, one word and two.
    const QStringList words = {u"meeting"_s, u"invoice"_s, u"meeting budget"_s, u"regards"_s, u"zanzibar"_s};
    const auto allFields = [](const QString &query) { return query; };
    struct Search {
        QString name;
        QStringList queries;
        std::function<QString(const QString &)> ours;
        int peerPage;
        std::function<QString(const QString &)> peerQuery;
    };
    const QList<Search> searches{
        {u"palette quick search, what it shows / notmuch subject and sender, 20 newest"_s,
         {u"meeting"_s, u"meeting about"_s, u"this week"_s, u"sender1999"_s, u"domain299"_s},
         [](const QString &query) { return test::awaitTask(paletteSearch(query)); }, ui::quickSearchLimit,
         [](const QString &query) {
             const QStringList split = query.split(u' ', Qt::SkipEmptyParts);
             const QString term = split.size() == 1 ? split.first() + u'*' : u'"' + split.join(u' ') + u'"';
             return u"subject:"_s + term + u" or from:"_s + term;
         }},
        {u"message list full search / notmuch all fields, 200 newest"_s, words,
         [](const QString &query) { return test::awaitTask(listSearch(query)); }, MessageListViewModel::pageSize,
         allFields},
        {u"REST /api/search, 50 best first as JSON / notmuch all fields, 50 newest"_s, words,
         [&rest](const QString &query) {
             const QByteArray answer = test::awaitTask(rest.handleSearchMessages(APISearchRequest{query, {}, {}, {}}));
             return u"%1 messages"_s.arg(QJsonDocument::fromJson(answer).array().size());
         },
         50, allFields},
        // And a word of one message in about 300 (a sender's domain), whose
        // page lies past the newest 2,000 but well short of the whole table.
        {u"tool server search_emails, 20 newest / notmuch all fields, 20 newest"_s, words + QStringList{u"domain299"_s},
         [&tools](const QString &query) {
             const JSONRPCValue answer = test::awaitTask(
                 MCPServer::toolSearchEmails(tools, JSONRPCObject{{u"query"_s, query}, {u"limit"_s, 20}}));
             const QJsonObject result = answer.toJson().value_or(QJsonValue()).toObject();
             const QString text =
                 result.value(u"content"_s).toArray().at(0).toObject().value(u"text"_s).toString();
             return u"%1 messages"_s.arg(QJsonDocument::fromJson(text.toUtf8()).array().size());
         },
         20, allFields},
    };

    int written = 0;
    struct Kind {
        QString name;
        bench::NotmuchSession::Ask ask;
        std::function<void()> prepare;
    };
    // The writes last, on both sides.
    const QList<Kind> kinds{
        {u"asked again"_s, bench::NotmuchSession::Ask::again, {}},
        {u"first ask"_s, bench::NotmuchSession::Ask::first, [] { bench::reopenStore(); }},
        {u"after a new message"_s, bench::NotmuchSession::Ask::written,
         [&written] { bench::writeNewMessage(u"acct-1"_s, ++written); }},
    };
    const auto chosen = [&parser](const QString &option, const QString &name) {
        const QStringList texts = parser.value(option).split(u',', Qt::SkipEmptyParts);
        return texts.isEmpty()
            || std::any_of(texts.begin(), texts.end(), [&name](const QString &text) { return name.contains(text); });
    };
    // Every figure, printed as it is taken.
    for (const Kind &kind : kinds) {
        for (const Search &search : searches) {
            if (!chosen(u"searches"_s, search.name) || !chosen(u"kinds"_s, kind.name))
                continue;
            out() << Qt::endl << search.name << u", "_s << kind.name << u" (min/median/max of "_s << runs
                  << u" asks a side, in turns)"_s << Qt::endl;
            for (const QString &query : search.queries) {
                if (!chosen(u"queries"_s, query))
                    continue;
                const QString asked = search.peerQuery(query);
                const bench::Turns turns = bench::takeTurns(
                    runs, kind.prepare, [&] { return search.ours(query); }, session ? &*session : nullptr, kind.ask,
                    asked, search.peerPage);
                out() << u"  \""_s << query << u"\": ours "_s << bench::minMedianMax(turns.ours) << u", "_s
                      << turns.found;
                if (!turns.theirs.isEmpty()) {
                    out() << u"; notmuch "_s << bench::minMedianMax(turns.theirs) << u", "_s << turns.theirHits
                          << u" messages; ours/notmuch median "_s
                          << QString::number(bench::spread(turns.ours).medianMs
                                                 / std::max(bench::spread(turns.theirs).medianMs, 1e-9),
                                             'f', 2);
                }
                out() << u"  (notmuch asked: "_s << asked << u')' << Qt::endl;
            }
        }
    }
    return 0;
}
