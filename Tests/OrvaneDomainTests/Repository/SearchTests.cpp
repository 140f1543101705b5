#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneDomain/Repository/RepositorySql.h"

#include "OrvaneData/Database/FullTextRanking.h"
#include "OrvaneData/Database/SQLiteError.h"

#include <sqlite3.h>

#include <QScopeGuard>
#include <QTest>
#include "TestMetaTypes.h"

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;


namespace {
MessageSearch &messageSearch()
{
    return test::processRepository().search();
}

QDateTime day(int offset)
{
    return baseTime().addDays(offset);
}

// The ids of the plain statement's page of `pattern`, filtered by
// `condition`: FTS5's own rank, then the newest first.
QStringList plainRankedPage(RepositoryDatabase &db, const QString &pattern, const QString &condition, int limit)
{
    QStringList ids;
    for (const Row &row : db.rows(u"SELECT messages.id FROM messages JOIN messages_fts ON messages_fts.rowid = "
                                  "messages.rowid WHERE messages_fts MATCH ?"_s
                                      + condition + u" ORDER BY rank, messages.date DESC LIMIT ?"_s,
                                  {pattern, limit}))
        ids.append(row.text(u"id"_s));
    return ids;
}

QList<Message> corpus()
{
    QList<Message> all;
    auto add = [&](const QString &id, const QString &subject, const QString &body, int age, auto &&adjust) {
        Message m = makeMessage(id, u"a"_s, day(-age));
        m.subject = subject;
        m.bodyText = body;
        adjust(m);
        all.append(m);
    };
    const auto plain = [](Message &) {};
    add(u"quarterly"_s, u"Quarterly report"_s, u"see the attachments inside"_s, 1, [](Message &m) {
        m.hasAttachments = true;
        m.labels = {u"INBOX"_s, u"Sent"_s};
        m.isInbox = true;
    });
    add(u"report2"_s, u"Another report"_s, u"nothing else"_s, 2, [](Message &m) { m.labels = {u"SENT"_s}; });
    add(u"trashed"_s, u"Trashed report"_s, u"gone"_s, 3, [](Message &m) {
        m.isTrashed = true;
        m.labels = {u"TRASH"_s};
    });
    add(u"orWord"_s, u"Yes or no"_s, u"(quoted) \"words\""_s, 4, plain);
    add(u"cafe"_s, u"Café meeting"_s, u"Über alles"_s, 5, [](Message &m) {
        m.accountID = u"b"_s;
        m.isRead = true;
        m.isStarred = true;
        m.toAddresses = {u"boss@corp.example"_s};
        m.fromAddress = u"alice@shop.example"_s;
        m.fromName = u"Alice Liddell"_s;
    });
    add(u"percent"_s, u"100% done"_s, u"the_underscore here"_s, 6, [](Message &m) {
        m.labels = {u"Work/2024"_s};
        m.folderPath = u"Projects"_s;
    });
    return all;
}
} // namespace

class SearchTests : public RepositoryTestCase {
    Q_OBJECT

public:
    SearchTests() : RepositoryTestCase(Seeding::once) {}

protected:
    void seed() override
    {
        db->addAccount(u"a"_s);
        db->addAccount(u"b"_s);
        db->insertAll(corpus());
    }

private Q_SLOTS:
    void prefixPatterns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("pattern");
        QTest::newRow("words") << "Quarterly Report" << std::optional<QString>(u"quarterly* report*"_s);
        QTest::newRow("operators are words") << "a OR (b) \"c\" NEAR-d*" << std::optional<QString>(u"a* or* b* c* near* d*"_s);
        QTest::newRow("address") << "Bob.Smith@Example.org" << std::optional<QString>(u"bob* smith* example* org*"_s);
        QTest::newRow("underscore separates") << "snake_case" << std::optional<QString>(u"snake* case*"_s);
        QTest::newRow("non-ASCII kept as is") << "Über Straße" << std::optional<QString>(u"Über* straße*"_s);
        QTest::newRow("empty") << "" << std::optional<QString>();
        QTest::newRow("punctuation only") << " -!\"( " << std::optional<QString>();
        QTest::newRow("blanks and punctuation beyond ASCII separate")
            << u"a\u00a0b\u3000c\u2014d\u2026e \u00abf\u00bb \U0001F600"_s
            << std::optional<QString>(u"a* b* c* d* e* f*"_s);
        QTest::newRow("marks stay in their word") << u"e\u0301t\u00e9 \u0643\u064e\u062a\u064e\u0628"_s
                                                  << std::optional<QString>(u"e\u0301t\u00e9* \u0643\u064e\u062a\u064e\u0628*"_s);
        QTest::newRow("emoji alone") << u"\U0001F600 \u2026"_s << std::optional<QString>();
    }

    void prefixPatterns()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, pattern);
        QCOMPARE(RepositorySql::ftsPrefixPattern(text), pattern);
    }

    void searchTermsAreDistinctAndCapped()
    {
        QCOMPARE(RepositorySql::searchTerms(u"Report report REPORT re-port"_s), (QStringList{"report", "re", "port"}));
        QCOMPARE(RepositorySql::ftsPrefixPattern(QStringList(300, u"Budget"_s).join(u' ')),
                 std::optional<QString>(u"budget*"_s));

        QStringList words;
        for (int i = 0; i < 100; ++i)
            words.append(u"w%1"_s.arg(i));
        QTest::ignoreMessage(QtInfoMsg, "Search uses the first 64 of 100 different words; the rest are ignored");
        const QStringList terms = RepositorySql::searchTerms(words.join(u' ') + u" w0 w1"_s);
        QCOMPARE(terms, words.first(RepositorySql::kMaximumSearchTerms));
    }

    void repeatedWordsSearchAsOne()
    {
        const QStringList once = idsOf(awaitTask(messageSearch().searchFTS(u"report"_s)));
        QCOMPARE(once.size(), 3);
        QCOMPARE(idsOf(awaitTask(messageSearch().searchFTS(QStringList(300, u"REPORT"_s).join(u' ')))), once);
    }

    void likeEscaping()
    {
        QCOMPARE(RepositorySql::escapeLike(u"50%_off\\"_s), uR"(50\%\_off\\)"_s);
        QCOMPARE(RepositorySql::labelPattern(u"Work/2024"_s), uR"(%"Work\\/2024"%)"_s);
    }

    void fullTextSearch_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two prefixes across columns") << "quart attach" << QStringList{"quarterly"};
        QTest::newRow("needs every term") << "quarterly nothing" << QStringList{};
        QTest::newRow("case folded") << "REPORT" << QStringList{"quarterly", "report2", "trashed"};
        QTest::newRow("operators typed by the user are plain words") << "or (quoted) \"words\"" << QStringList{"orWord"};
        QTest::newRow("diacritics") << "café" << QStringList{"cafe"};
        QTest::newRow("sender name") << "liddell" << QStringList{"cafe"};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("punctuation only") << "-*\"" << QStringList{};
        // Blanks and dashes beyond ASCII, as pasted text or an input method
        // gives them, part words as the plain ones do: in any order, each a
        // prefix of its own.
        QTest::newRow("no-break space") << u"report\u00a0quarterly"_s << QStringList{"quarterly"};
        QTest::newRow("ideographic space") << u"report\u3000quart"_s << QStringList{"quarterly"};
        QTest::newRow("em dash") << u"repo\u2014quarterly"_s << QStringList{"quarterly"};
        QTest::newRow("typographic quotes") << u"\u201cyes\u201d \u2018no\u2019"_s << QStringList{"orWord"};
    }

    void fullTextSearch()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QStringList found = idsOf(awaitTask(messageSearch().searchFTS(query)));
        found.sort();
        QCOMPARE(found, expected);
        // The second form never returns trash and never fails on text
        // without words.
        QStringList untrashed = idsOf(awaitTask(messageSearch().searchFTS(query, std::nullopt, std::nullopt, false, false,
                                                                 std::nullopt, std::nullopt, std::nullopt, 50, 0)));
        untrashed.sort();
        expected.removeAll(u"trashed"_s);
        QCOMPARE(untrashed, expected);
    }

    void fullTextFilters()
    {
        auto sorted = [](QStringList ids) {
            ids.sort();
            return ids;
        };
        QCOMPARE(sorted(idsOf(awaitTask(messageSearch().searchFTS(u"report"_s, u"a"_s, std::nullopt, false, day(-2), day(-1))))),
                 (QStringList{"quarterly", "report2"}));
        QCOMPARE(idsOf(awaitTask(messageSearch().searchFTS(u"report"_s, std::nullopt, u"inbox"_s))), QStringList{"quarterly"});
        QCOMPARE(sorted(idsOf(awaitTask(messageSearch().searchFTS(u"report"_s, std::nullopt, u"Sent"_s)))),
                 (QStringList{"quarterly", "report2"}));
        QCOMPARE(idsOf(awaitTask(messageSearch().searchFTS(u"report"_s, std::nullopt, std::nullopt, true))),
                 QStringList{"quarterly"});
        const QStringList all = idsOf(awaitTask(messageSearch().searchFTS(u"report"_s)));
        QCOMPARE(all.size(), 3);
        QCOMPARE(idsOf(awaitTask(messageSearch().searchFTS(u"report"_s, std::nullopt, std::nullopt, std::nullopt,
                                                  std::nullopt, std::nullopt, 1, 1))),
                 QStringList{all[1]});
        QCOMPARE(idsOf(awaitTask(messageSearch().searchFTS(u"done"_s, std::nullopt, u"Projects"_s, true, false,
                                                  u"Work/2024"_s, std::nullopt, std::nullopt, 50, 0))),
                 QStringList{"percent"});
        QCOMPARE(idsOf(awaitTask(messageSearch().searchFTS(u"done"_s, std::nullopt, u"Other"_s, true, false, std::nullopt,
                                                  std::nullopt, std::nullopt, 50, 0))),
                 QStringList{});
        QCOMPARE(idsOf(awaitTask(messageSearch().searchFTS(u"done"_s, std::nullopt, u"Other"_s, false, false, std::nullopt,
                                                  std::nullopt, std::nullopt, 50, 0))),
                 QStringList{"percent"});
    }

    void equalRanksListTheNewestFirst()
    {
        Message older = makeMessage(u"twinA"_s, u"b"_s, day(-20));
        Message newer = makeMessage(u"twinB"_s, u"b"_s, day(-10));
        for (Message *m : {&older, &newer}) {
            m->subject = u"zebra crossing"_s;
            m->fromAddress = u"same@sender.example"_s;
        }
        db->insertAll({older, newer});
        const QStringList found = idsOf(awaitTask(messageSearch().searchFTS(u"zebra"_s)));
        db->execute(u"DELETE FROM messages WHERE id IN ('twinA', 'twinB')"_s);
        QCOMPARE(found, (QStringList{"twinB", "twinA"}));
    }

    void rankedPagesEqualThePlainStatement_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("longRuns");
        // "kiwi" goes on as "kiwifruit", so it is searched as a prefix; no
        // word goes on from "kiwifruit", which is searched as itself.
        QTest::newRow("prefix") << "kiwi" << false;
        QTest::newRow("whole word") << "kiwifruit" << false;
        QTest::newRow("two words") << "kiwi more" << false;
        // Two runs of equal ranks, each longer than a look-up batch: the
        // newest of a run are taken from the date index.
        QTest::newRow("long runs of equal ranks") << "kiwi" << true;
    }

    void rankedPagesEqualThePlainStatement()
    {
        QFETCH(QString, word);
        QFETCH(bool, longRuns);
        // Far more matches than one look-up batch, with many equal ranks, and
        // rows removed in between.
        QList<Message> many;
        for (int i = 0; i < 700; ++i) {
            Message m = makeMessage(u"kiwi%1"_s.arg(i), i % 2 ? u"a"_s : u"b"_s, day(-(i * 7919 % 1000)));
            m.subject = longRuns ? (i % 5 ? u"kiwi"_s : u"kiwi and more"_s)
                                 : QStringList(i % 3 + 1, i % 4 ? u"kiwi"_s : u"kiwifruit"_s).join(u' ')
                    + (i % 5 ? QString() : u" and more words"_s);
            m.isTrashed = i % 11 == 0;
            many.append(m);
        }
        db->insertAll(many);
        db->execute(u"DELETE FROM messages WHERE id IN ('kiwi100', 'kiwi101', 'kiwi102', 'kiwi350')"_s);
        const QString pattern = *RepositorySql::ftsPrefixPattern(word);
        auto plain = [&](const QString &extra, const StatementArguments &extraArguments, int limit, int offset) {
            StatementArguments arguments{pattern};
            arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
            arguments.push_back(limit);
            arguments.push_back(offset);
            QStringList ids;
            for (const Row &row : db->rows(u"SELECT messages.id FROM messages JOIN messages_fts ON messages_fts.rowid = "
                                           "messages.rowid WHERE messages_fts MATCH ?"_s
                                               + extra + u" ORDER BY rank, messages.date DESC LIMIT ? OFFSET ?"_s,
                                           arguments))
                ids.append(row.text(u"id"_s));
            return ids;
        };
        for (const auto &[limit, offset] : {std::pair{50, 0}, std::pair{50, 50}, std::pair{10, 295},
                                            std::pair{1000, 0}, std::pair{7, 690}, std::pair{0, 0}}) {
            QCOMPARE(idsOf(awaitTask(messageSearch().searchFTS(word, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                      std::nullopt, limit, offset))),
                     plain(QString(), {}, limit, offset));
            QCOMPARE(idsOf(awaitTask(messageSearch().searchFTS(word, u"b"_s, std::nullopt, false, false, std::nullopt,
                                                      std::nullopt, std::nullopt, limit, offset))),
                     plain(u" AND messages.isTrashed = 0 AND messages.accountID = ?"_s, {u"b"_s}, limit, offset));
        }
        // A search that read every length from the index's sizes keeps a
        // copy of them, which the next connection's first search reads.
        QTRY_VERIFY(!db->rows(u"SELECT 1 FROM messages_fts_lengths LIMIT 1"_s, {}).empty());
        forgetFullTextRankings();
        QCOMPARE(idsOf(awaitTask(messageSearch().searchFTS(word, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                  std::nullopt, 50, 0))),
                 plain(QString(), {}, 50, 0));
        // A match written after the first asks is ranked with the rest.
        Message newest = makeMessage(u"kiwiNew"_s, u"b"_s, day(1));
        newest.subject = longRuns ? u"kiwi"_s : u"kiwi kiwi kiwi"_s;
        db->insertAll({newest});
        QCOMPARE(idsOf(awaitTask(messageSearch().searchFTS(word, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                  std::nullopt, 60, 0))),
                 plain(QString(), {}, 60, 0));
        db->execute(u"DELETE FROM messages WHERE id LIKE 'kiwi%'"_s);
    }

    // A word no longer word begins with is searched as itself, an answer
    // kept between searches: matches written, changed or deleted after the
    // first asks, among them the first longer word, must be found and ranked
    // as the plain statement ranks them.
    void longerWordsWrittenAfterTheFirstAsks()
    {
        QList<Message> many;
        for (int i = 0; i < 300; ++i) {
            Message m = makeMessage(u"plum%1"_s.arg(i), u"a"_s, day(-(i * 7919 % 1000)));
            m.subject = QStringList(i % 3 + 1, u"plum"_s).join(u' ') + (i % 4 ? u" tart"_s : QString());
            many.append(m);
        }
        db->insertAll(many);
        const auto searched = [](const QString &words) {
            return idsOf(awaitTask(messageSearch().searchFTS(words, std::nullopt, std::nullopt, std::nullopt,
                                                             std::nullopt, std::nullopt, 40, 0)));
        };
        const auto plain = [&](const QString &pattern) { return plainRankedPage(*db, pattern, QString(), 40); };
        const auto compareBoth = [&] {
            QCOMPARE(searched(u"plum"_s), plain(u"plum*"_s));
            QCOMPARE(searched(u"plum tart"_s), plain(u"plum* tart*"_s));
        };
        // Twice, with a commit between, as the searches after each commit
        // bring what they keep up to date.
        for (int round = 0; round < 2; ++round) {
            compareBoth();
            compareBoth();
            Message another = makeMessage(u"plum-more%1"_s.arg(round), u"a"_s, day(-3));
            another.subject = u"plum tart"_s;
            db->insertAll({another});
        }

        Message plums = makeMessage(u"plums"_s, u"a"_s, day(1));
        plums.subject = u"plums plums plums tart"_s;
        db->insertAll({plums});
        QVERIFY(searched(u"plum"_s).contains(u"plums"_s));
        compareBoth();
        db->execute(u"UPDATE messages SET subject = 'plum tartlet tartlet' WHERE id = 'plum7'"_s);
        QVERIFY(searched(u"plum tart"_s).contains(u"plum7"_s));
        compareBoth();
        db->execute(u"DELETE FROM messages WHERE id IN ('plums', 'plum7', 'plum8')"_s);
        compareBoth();
        db->execute(u"DELETE FROM messages WHERE id LIKE 'plum%'"_s);
    }

    // The ranking keeps its last answer and brings it up to date from the
    // rows each commit changed: the page after every kind of change must be
    // the plain statement's, ties, phrases and all.
    void rankedPagesFollowEachChange_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("prefix, many equal ranks") << "fig" << "fig*";
        QTest::newRow("whole word") << "figtree" << "figtree*";
        QTest::newRow("two words") << "fig pear" << "fig* pear*";
        // One term to the query's words (a soft hyphen belongs to its word),
        // two to the index's tokenizer.
        QTest::newRow("a phrase") << u"fig\u00adpear"_s << u"\"fig pear\"*"_s;
        QTest::newRow("a word no message holds") << "quince" << "quince*";
    }

    void rankedPagesFollowEachChange()
    {
        QFETCH(QString, words);
        QFETCH(QString, pattern);
        QList<Message> many;
        for (int i = 0; i < 400; ++i) {
            Message m = makeMessage(u"fig%1"_s.arg(i), u"a"_s, day(-(i * 7919 % 500)));
            m.subject = QStringList(i % 2 + 1, i % 9 ? u"fig"_s : u"figtree"_s).join(u' ')
                + (i % 3 ? QString() : u" pear"_s);
            m.isTrashed = i % 13 == 0;
            many.append(m);
        }
        db->insertAll(many);
        const auto cleanup = qScopeGuard([&] { db->execute(u"DELETE FROM messages WHERE id LIKE 'fig%'"_s); });
        const auto compareWithPlain = [&] {
            QCOMPARE(idsOf(awaitTask(messageSearch().searchFTS(words, std::nullopt, std::nullopt, false, false,
                                                               std::nullopt, std::nullopt, std::nullopt, 50, 0))),
                     plainRankedPage(*db, pattern, u" AND messages.isTrashed = 0"_s, 50));
        };
        const QStringList changes = {
            u"UPDATE messages SET subject = 'fig fig pear' WHERE id = 'fig10'"_s,
            u"UPDATE messages SET subject = 'nothing here' WHERE id IN ('fig11', 'fig12')"_s,
            u"UPDATE messages SET bodyText = 'a much longer body than the others have' WHERE id = 'fig14'"_s,
            u"UPDATE messages SET isTrashed = 1 WHERE id = 'fig15'"_s,
            u"DELETE FROM messages WHERE id IN ('fig16', 'fig17')"_s,
        };
        for (const QString &change : changes) {
            compareWithPlain();
            compareWithPlain();
            db->execute(change);
            compareWithPlain();
        }
        // New matches, among them a row the words begin: the query's form
        // changes with it.
        for (const QString &subject : {u"fig pear"_s, u"quince fig\u2014pear"_s, u"figtrees quinces"_s}) {
            Message m = makeMessage(u"fig-new-"_s + subject, u"a"_s, day(1));
            m.subject = subject;
            db->insertAll({m});
            compareWithPlain();
        }
    }

    void aPageLargerThanTheLimitOfBoundValues()
    {
        // SQLite takes at most 32,766 bound values in one statement; a page
        // of more matches than that is still read whole and in rank order.
        constexpr int count = 33000;
        // Writing, ranking and reading 33,000 rows is seconds of work under
        // the sanitizers, and a hundred times that where the suites share two
        // processors that other work keeps busy: each wait is for work that
        // ends, not for a reply that comes within moments. The suite's own
        // limit still ends a hang.
        constexpr std::chrono::seconds bulk(600);
        db->execute(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)\n"
                    "INSERT INTO messages (id, accountID, fromAddress, subject, date, createdAt, updatedAt)\n"
                    "SELECT 'bulk' || i, 'a', 'bulk@example.org', 'walrus' || substr(' walrus', 1, 7 * (i % 2)),\n"
                    "       strftime('%Y-%m-%d %H:%M:%f', '2024-01-01', '-' || i || ' seconds'),\n"
                    "       '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000' FROM n"_s,
                    {count}, bulk);
        const QList<Message> page = awaitTask(messageSearch().searchFTS(u"walrus"_s, std::nullopt, std::nullopt, std::nullopt,
                                                               std::nullopt, std::nullopt, 40000, 0),
                                              bulk);
        const auto first = db->row(u"SELECT messages.id FROM messages JOIN messages_fts ON messages_fts.rowid = "
                                   "messages.rowid WHERE messages_fts MATCH 'walrus*' "
                                   "ORDER BY rank, messages.date DESC LIMIT 1"_s,
                                   {}, bulk);
        db->execute(u"DELETE FROM messages WHERE id LIKE 'bulk%'"_s, {}, bulk);
        QCOMPARE(page.size(), count);
        // The word twice ranks first, newest first (bulk1); the word once
        // last, ending with the oldest (bulk33000).
        QCOMPARE(page.first().id, first->text(u"id"_s));
        QCOMPARE(page.first().id, u"bulk1"_s);
        QCOMPARE(page[count / 2 - 1].id, u"bulk32999"_s);
        QCOMPARE(page[count / 2].id, u"bulk2"_s);
        QCOMPARE(page.last().id, u"bulk33000"_s);
    }

    void quickSearchFindsWordBeginnings_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("senders");
        const QStringList none;
        // Every message, trashed too, newest first; senders by address.
        QTest::newRow("a word") << u"report"_s << QStringList{"quarterly", "report2", "trashed"}
                                << QStringList{"report2@sender.example"};
        QTest::newRow("the beginning of a word, any case")
            << u"REPO"_s << QStringList{"quarterly", "report2", "trashed"} << QStringList{"report2@sender.example"};
        // What the contains-test found and the words do not.
        QTest::newRow("text inside a word") << u"port"_s << none << none;
        QTest::newRow("diacritics folded") << u"cafe"_s << QStringList{"cafe"} << none;
        QTest::newRow("diacritics typed") << u"Café"_s << QStringList{"cafe"} << none;
        QTest::newRow("words in order") << u"quarterly rep"_s << QStringList{"quarterly"} << none;
        QTest::newRow("words out of order") << u"report quarterly"_s << none << none;
        QTest::newRow("punctuation between words") << u"Quarterly, report!"_s << QStringList{"quarterly"} << none;
        QTest::newRow("a short word") << u"or"_s << QStringList{"orWord"} << QStringList{"orWord@sender.example"};
        QTest::newRow("a quote is no syntax") << u"\"yes"_s << QStringList{"orWord"} << none;
        QTest::newRow("percent is no wildcard") << u"100%"_s << QStringList{"percent"} << none;
        QTest::newRow("nor a digit inside a word") << u"0%d"_s << none << none;
        QTest::newRow("no word at all") << u"_"_s << none << none;
        QTest::newRow("a sender's address") << u"alice@shop"_s << QStringList{"cafe"}
                                            << QStringList{"alice@shop.example"};
        // The name is a sender column, not a message one.
        QTest::newRow("a sender's name") << u"liddell"_s << none << QStringList{"alice@shop.example"};
        QTest::newRow("the body is not searched") << u"attachments"_s << none << none;
    }

    void quickSearchFindsWordBeginnings()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, senders);
        const QuickSearchResult result = awaitTask(messageSearch().quickSearch(query));
        QCOMPARE(idsOf(result.messages), messages);
        QStringList emails;
        for (const ContactHit &hit : result.contacts)
            emails.append(hit.email);
        QCOMPARE(emails, senders);
    }

    void quickSearchEqualsThePlainStatement()
    {
        // Whether the newest messages hold enough matches, or the full-text
        // index gives them all, to be looked up (lynx) or found on a walk
        // down the date-led index (heron), a sender's other matches found by
        // the sender's address (keeper7) or each sender with one match alone
        // (ibis, in names of sixteen senders): each gives the newest matches,
        // and the newest pair of address and name per sender.
        QList<Message> many;
        for (int i = 0; i < 1500; ++i) {
            Message m = makeMessage(u"zoo%1"_s.arg(i), u"a"_s, baseTime().addSecs(-60 * qint64(i * 7919 % 1500)));
            m.subject = (i % 2 ? u"Otter news"_s : u"Weekly notes"_s) + (i % 500 == 3 ? u" lynx"_s : QString())
                + (i % 30 == 7 ? u" heron"_s : QString());
            m.fromAddress = u"keeper%1@zoo.example"_s.arg(i % 40);
            m.fromName = i % 97 == 5 ? std::optional<QString>(u"Ibis Keeper"_s)
                : i % 3              ? std::optional<QString>(u"Keeper %1"_s.arg(i % 40))
                                     : std::nullopt;
            many.append(m);
        }
        db->insertAll(many);
        const auto removal = qScopeGuard([&] { db->execute(u"DELETE FROM messages WHERE id LIKE 'zoo%'"_s); });
        // The newest 20 matching messages, and the 15 senders that matched
        // last, as one plain statement each gives them.
        const auto plain = [&](const QString &select, const QString &grouping, const QString &query,
                               MessageSearch::QuickColumns columns) {
            QStringList found;
            for (const Row &row : db->rows(u"SELECT "_s + select + u" FROM messages JOIN messages_fts ON "_s
                                               u"messages_fts.rowid = messages.rowid WHERE messages_fts MATCH ? "_s
                                               + grouping,
                                           {MessageSearch::quickMatchPattern(query, columns)}))
                found.append(row.at(0).text().value_or(QString()));
            return found;
        };
        const QString pair = u"messages.fromAddress || '|' || coalesce(messages.fromName, '-')"_s;
        for (const QString &query :
             {u"lynx"_s, u"heron"_s, u"otter"_s, u"o"_s, u"keeper7"_s, u"keeper 1"_s, u"ibis"_s, u"zoo"_s}) {
            const QuickSearchResult result = awaitTask(messageSearch().quickSearch(query));
            QCOMPARE(idsOf(result.messages), plain(u"messages.id"_s, u"ORDER BY messages.date DESC LIMIT 20"_s, query,
                                                   MessageSearch::QuickColumns::messages));
            QStringList pairs;
            for (const ContactHit &hit : result.contacts)
                pairs.append(hit.email + u'|' + hit.name.value_or(u"-"_s));
            QCOMPARE(pairs, plain(pair, u"GROUP BY 1 ORDER BY max(messages.date) DESC LIMIT 15"_s, query,
                                  MessageSearch::QuickColumns::senders));
        }
        const QuickSearchResult everything = awaitTask(messageSearch().quickSearch(QString(), 2));
        QCOMPARE(idsOf(everything.messages), (QStringList{u"zoo0"_s, u"zoo179"_s}));
        QCOMPARE(everything.contacts.size(), 15);

        // The walk answers from the index's entries alone, newest first as
        // they lie: reading the table or sorting cost most of a second at
        // 100,000 messages.
        QStringList steps;
        for (const Row &row : db->rows(u"EXPLAIN QUERY PLAN "_s + MessageSearch::quickNewestStatement(), {}))
            steps.append(row.text(u"detail"_s));
        QCOMPARE(steps, QStringList{u"SCAN messages USING COVERING INDEX idx_messages_quick_search"_s});
        // A sender's other matches come from the index of senders alone.
        steps.clear();
        for (const Row &row : db->rows(u"EXPLAIN QUERY PLAN "_s + MessageSearch::quickSenderStatement(),
                                       {u"keeper7@zoo.example"_s}))
            steps.append(row.text(u"detail"_s));
        QCOMPARE(steps,
                 QStringList{u"SEARCH messages USING COVERING INDEX idx_messages_sender_date (fromAddress=?)"_s});
        // The messages shown come from the walk's index too, not from rows
        // whose bodies lie before the columns read.
        steps.clear();
        for (const Row &row : db->rows(u"EXPLAIN QUERY PLAN "_s + MessageSearch::quickRowStatement(),
                                       {u"2024-01-01T00:00:00.000Z"_s, 1}))
            steps.append(row.text(u"detail"_s));
        QCOMPARE(steps, QStringList{u"SEARCH messages USING COVERING INDEX idx_messages_quick_search (date=?)"_s});
    }

    // A page of text pasted into the palette: the full-text query asks for
    // its first words only, and the rows they find are held to the whole
    // phrase, in the message columns and in the senders' alike.
    void quickSearchOfAPastedPage()
    {
        const QString lorem = u"lorem ipsum dolor sit amet "_s;
        QStringList words;
        for (int i = 0; i < 30; ++i)
            words.append(u"word%1"_s.arg(i));
        const QString longSubject = words.join(u' ');
        const QString sameStart = words.mid(0, 20).join(u' ') + u" other words"_s;
        QList<Message> many;
        for (int i = 0; i < 5000; ++i) {
            Message m = makeMessage(u"paste%1"_s.arg(i), u"a"_s, baseTime().addSecs(-60 * qint64(i)));
            m.subject = lorem.repeated(4);
            m.snippet = lorem.repeated(8);
            // Older than the newest the palette tests before it asks the index.
            if (i == 500 || i == 501) {
                m.subject = i == 500 ? longSubject : sameStart;
                m.fromName = i == 500 ? longSubject.toUpper() : sameStart;
            }
            many.append(m);
        }
        db->insertAll(many);
        const auto removal = qScopeGuard([&] { db->execute(u"DELETE FROM messages WHERE id LIKE 'paste%'"_s); });

        const QuickSearchResult page = awaitTask(messageSearch().quickSearch(lorem.repeated(8000)));
        QVERIFY(page.messages.isEmpty());
        QVERIFY(page.contacts.isEmpty());
        const QuickSearchResult found = awaitTask(messageSearch().quickSearch(longSubject));
        QCOMPARE(idsOf(found.messages), QStringList{u"paste500"_s});
        QCOMPARE(found.contacts.size(), 1);
        QCOMPARE(found.contacts.first().name, longSubject.toUpper());
    }

    void advancedSearch_data()
    {
        QTest::addColumn<QString>("fts");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("unread"); // -1 absent
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QStringList>("expected");
        const QString n;
        QTest::newRow("no filters: newest untrashed")
            << n << n << n << -1 << n << n << n << QStringList{"quarterly", "report2", "orWord", "cafe", "percent"};
        QTest::newRow("text without words keeps the other filters")
            << " - " << n << n << -1 << n << n << "b" << QStringList{"cafe"};
        QTest::newRow("full text") << "report" << n << n << -1 << n << n << n << QStringList{"quarterly", "report2"};
        QTest::newRow("sender by name") << n << "liddell" << n << -1 << n << n << n << QStringList{"cafe"};
        QTest::newRow("recipient") << n << n << "boss@" << -1 << n << n << n << QStringList{"cafe"};
        QTest::newRow("percent is literal") << n << "%" << n << -1 << n << n << n << QStringList{};
        QTest::newRow("unread false asks for read mail") << n << n << n << 0 << n << n << n << QStringList{"cafe"};
        QTest::newRow("label with slash") << n << n << n << -1 << "work/2024" << n << n << QStringList{"percent"};
        QTest::newRow("trash folder keeps trashed rows") << n << n << n << -1 << n << "Trash" << n
                                                         << QStringList{"trashed"};
        QTest::newRow("inbox folder") << n << n << n << -1 << n << "INBOX" << n << QStringList{"quarterly"};
        QTest::newRow("sent folder") << n << n << n << -1 << n << "sent" << n << QStringList{"quarterly", "report2"};
        QTest::newRow("folder outside the table is a label") << n << n << n << -1 << n << "Work/2024" << n
                                                             << QStringList{"percent"};
    }

    void advancedSearch()
    {
        QFETCH(QString, fts);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, unread);
        QFETCH(QString, label);
        QFETCH(QString, folder);
        QFETCH(QString, account);
        QFETCH(QStringList, expected);
        auto opt = [](const QString &text) { return text.isNull() ? std::nullopt : std::optional<QString>(text); };
        const auto found = awaitTask(messageSearch().advancedSearch(
            fts, opt(from), opt(to), false, unread < 0 ? std::nullopt : std::optional<bool>(unread == 1),
            std::optional<bool>(false), std::nullopt, opt(label), std::nullopt, std::nullopt, opt(folder),
            opt(account)));
        QCOMPARE(idsOf(found), expected);
    }

    // Every statement that orders and limits full-text matches asks the
    // index for them once, by the pattern alone, and reaches the messages by
    // their row ids or down the date-led index without a sort: with no
    // statistics in the store, SQLite otherwise walked every message newest
    // first and asked the full-text index about each row (its row id bound,
    // "=" in the index's plan), seconds for a rare word at 100,000 messages.
    void fullTextStatementsStartFromTheMatch()
    {
        const std::optional<QString> none;
        const MessageListCursor cursor{false, day(-3), u"report2"_s};
        struct Case {
            const char *name;
            MessageSearch::AdvancedSearchSql statements;
        };
        const auto advanced = [&](const QString &fts, const std::optional<QString> &from, bool flags,
                                  const std::optional<QString> &folder, const std::optional<QString> &account,
                                  bool dated, const std::optional<MessageListCursor> &after) {
            return MessageSearch::advancedSearchStatements(
                fts, from, flags ? std::optional<QString>(u"boss"_s) : none, flags,
                flags ? std::optional<bool>(true) : std::nullopt, flags, flags, none,
                dated ? std::optional<QDateTime>(day(-3)) : std::nullopt,
                dated ? std::optional<QDateTime>(day(-30)) : std::nullopt, folder, account, none, after);
        };
        const QList<Case> cases = {
            {"a word", advanced(u"report"_s, none, false, none, none, false, std::nullopt)},
            {"two words", advanced(u"meeting budget"_s, none, false, none, none, false, std::nullopt)},
            {"every filter and a cursor", advanced(u"report"_s, u"alice"_s, true, u"INBOX"_s, u"a"_s, true, cursor)},
            {"the trash", advanced(u"report"_s, none, false, u"Trash"_s, none, false, std::nullopt)},
            {"a label and dates", advanced(u"report"_s, none, false, u"Work/2024"_s, u"b"_s, true, std::nullopt)},
        };
        const auto plan = [&](const QString &sql, const StatementArguments &arguments) {
            QStringList steps;
            for (const Row &row : db->rows(u"EXPLAIN QUERY PLAN "_s + sql, arguments))
                steps.append(row.text(u"detail"_s));
            return steps;
        };
        const QStringList byRowid{u"SEARCH messages USING INTEGER PRIMARY KEY (rowid=?)"_s};
        for (const Case &c : cases) {
            QVERIFY(c.statements.pattern);
            const QStringList matches = plan(c.statements.matches, {*c.statements.pattern});
            QCOMPARE(matches.size(), 1);
            QVERIFY2(matches.first().startsWith(u"SCAN messages_fts VIRTUAL TABLE INDEX "_s)
                         && !matches.first().contains(u'='),
                     qPrintable(matches.first()));
            StatementArguments looked{qint64(1)};
            looked.insert(looked.end(), c.statements.arguments.begin(), c.statements.arguments.end());
            QCOMPARE(plan(c.statements.lookup, looked), byRowid);
            QCOMPARE(plan(c.statements.whole, looked), byRowid);
            StatementArguments walked{0};
            walked.insert(walked.end(), c.statements.walkArguments.begin(), c.statements.walkArguments.end());
            const QStringList walk = plan(c.statements.walk, walked);
            QVERIFY2(walk.size() == 1
                         && walk.first().startsWith(
                             u"SEARCH messages USING COVERING INDEX idx_messages_listed_summary (isTrashed=?"_s),
                     qPrintable(c.name + u": "_s + walk.join(u" | "_s)));
            if (!c.statements.walkTest.isEmpty()) {
                StatementArguments tested{qint64(1)};
                tested.insert(tested.end(), c.statements.walkTestArguments.begin(),
                              c.statements.walkTestArguments.end());
                QCOMPARE(plan(c.statements.walkTest, tested), byRowid);
            }
        }
        // searchFTS asked for every match.
        const QStringList ranked = plan(MessageSearch::rankedStatement({u"messages.isTrashed = 0"_s,
                                                                        u"messages.accountID = ?"_s,
                                                                        u"messages.date >= ?"_s}),
                                        {u"report*"_s, u"a"_s, day(-30), -1, 0});
        QCOMPARE(ranked.size(), 3);
        QVERIFY2(ranked[0].startsWith(u"SCAN messages_fts VIRTUAL TABLE INDEX "_s) && !ranked[0].contains(u'='),
                 qPrintable(ranked.join(u" | "_s)));
        QCOMPARE(ranked[1], byRowid.first());
        QCOMPARE(ranked[2], u"USE TEMP B-TREE FOR ORDER BY"_s);
    }

    // A reader the store opens has the statements of a search's first ask
    // prepared before it answers anything: the list's, the palette's, the
    // ranked search's and the full-text index's own look-ups, which a rare
    // word's first search otherwise prepared inside its answer.
    void aReaderTheStoreOpensHasTheSearchStatementsReady()
    {
        DatabaseManager &manager = DatabaseManager::shared();
        manager.close();
        awaitTask(manager.initialize());
        const QStringList prepared = awaitTask(manager.read([](DatabaseConnection &db) {
            QStringList texts;
            for (sqlite3_stmt *statement = sqlite3_next_stmt(db.handle(), nullptr); statement != nullptr;
                 statement = sqlite3_next_stmt(db.handle(), statement))
                texts.append(QString::fromUtf8(sqlite3_sql(statement)));
            return texts;
        }));
        const std::optional<QString> none;
        const MessageSearch::AdvancedSearchSql list = MessageSearch::advancedSearchStatements(
            u"zanzibar"_s, none, none, false, std::nullopt, std::nullopt, std::nullopt, none, std::nullopt,
            std::nullopt, none, none, none, std::nullopt);
        for (const QString &sql : {list.matches, list.whole, list.lookup, list.walk,
                                   MessageSearch::quickNewestStatement(), MessageSearch::quickRowStatement(),
                                   MessageSearch::quickSenderStatement(), u"PRAGMA data_version"_s,
                                   u"SELECT \"block\" FROM \"messages_fts_data\" WHERE \"id\" = 10"_s,
                                   u"SELECT orvane_collect_match(\"messages_fts\", ?2) FROM \"messages_fts\" WHERE "
                                   "\"messages_fts\" MATCH ?1"_s})
            QVERIFY2(prepared.contains(sql), qPrintable(sql));
    }

    // The list's search gives the page the plain statement gives (matches
    // newest first, equal dates by id), whether it looks each match up (a
    // rare word, every match) or walks the messages newest first (a common
    // word, a small page), with each kind of filter and a cursor.
    void advancedSearchEqualsThePlainStatement()
    {
        QList<Message> lots;
        for (int i = 0; i < 300; ++i) {
            // Many share a date, so the ids order them; some of the trash
            // folder's messages are not flagged as trashed, and share dates
            // with some that are.
            Message m = makeMessage(u"lot%1"_s.arg(i, 3, 10, QChar(u'0')), i % 2 ? u"a"_s : u"b"_s,
                                    baseTime().addSecs(-60 * qint64(i * 7 % 45)));
            m.subject = u"Lot news"_s + (i % 3 == 0 ? u" common"_s : QString()) + (i % 100 == 5 ? u" rare"_s : QString());
            m.fromAddress = u"p%1@lots.example"_s.arg(i % 7);
            m.isTrashed = i % 10 == 0;
            m.isInbox = i % 4 == 0;
            m.labels = i % 5 == 0 ? QStringList{u"TRASH"_s} : m.isInbox ? QStringList{u"INBOX"_s} : QStringList{};
            lots.append(m);
        }
        db->insertAll(lots);
        const auto removal = qScopeGuard([&] { db->execute(u"DELETE FROM messages WHERE id LIKE 'lot%'"_s); });
        const std::optional<QString> none;
        const QDateTime cursorDate = baseTime().addSecs(-60 * 20);
        struct Filter {
            const char *name;
            std::optional<QString> from;
            std::optional<QString> folder;
            std::optional<QString> account;
            std::optional<MessageListCursor> after;
            QString condition; // the same, for the plain statement
            StatementArguments arguments;
        };
        const QList<Filter> filters = {
            {"none", none, none, none, std::nullopt, u" AND isTrashed = 0"_s, {}},
            {"the trash", none, u"Trash"_s, none, std::nullopt, u" AND labels LIKE '%\"TRASH\"%'"_s, {}},
            {"the inbox of one account", none, u"INBOX"_s, u"a"_s, std::nullopt,
             u" AND isTrashed = 0 AND isInbox = 1 AND accountID = 'a'"_s, {}},
            {"a sender", u"p3@"_s, none, none, std::nullopt, u" AND isTrashed = 0 AND fromAddress LIKE '%p3@%'"_s, {}},
            {"after a cursor", none, none, none, MessageListCursor{false, cursorDate, u"lot140"_s},
             u" AND isTrashed = 0 AND (date < ? OR (date = ? AND id < 'lot140'))"_s, {cursorDate, cursorDate}},
        };
        for (const Filter &filter : filters) {
            for (const QString &word : {u"common"_s, u"rare"_s, u"lot"_s}) {
                for (const int limit : {1, 7, 40, -1}) {
                    StatementArguments arguments{word + u'*'};
                    arguments.insert(arguments.end(), filter.arguments.begin(), filter.arguments.end());
                    arguments.push_back(limit);
                    QStringList plain;
                    for (const Row &row : db->rows(u"SELECT id FROM messages WHERE rowid IN (SELECT rowid FROM "
                                                   "messages_fts WHERE messages_fts MATCH ?)"_s
                                                       + filter.condition + u" ORDER BY date DESC, id DESC LIMIT ?"_s,
                                                   arguments))
                        plain.append(row.text(u"id"_s));
                    const QList<Message> found = awaitTask(messageSearch().advancedSearch(
                        word, filter.from, none, false, std::nullopt, std::nullopt, std::nullopt, none, std::nullopt,
                        std::nullopt, filter.folder, filter.account, limit, none, filter.after));
                    QVERIFY2(idsOf(found) == plain,
                             qPrintable(u"%1, %2, %3: %4 against %5"_s.arg(QLatin1String(filter.name), word)
                                            .arg(limit)
                                            .arg(idsOf(found).join(u' '), plain.join(u' '))));
                }
            }
        }
    }

    // "subject:" keeps to subjects that contain the text (LIKE signs are
    // literal); a page's last row as the cursor reads the next page, in
    // the same order, until every match was read once.
    void advancedSearchBySubjectInPages()
    {
        auto bySubject = [](const QString &subject) {
            return idsOf(awaitTask(messageSearch().advancedSearch(
                QString(), std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                std::nullopt, std::nullopt, std::nullopt, std::nullopt, 50, subject)));
        };
        QCOMPARE(bySubject(u"REPORT"_s), (QStringList{u"quarterly"_s, u"report2"_s}));
        QCOMPARE(bySubject(u"0%"_s), QStringList{u"percent"_s});
        QCOMPARE(bySubject(u"see the"_s), QStringList{}); // body text is not the subject

        QStringList paged;
        std::optional<MessageListCursor> after;
        for (int round = 0; round < 10; ++round) {
            const QList<Message> page = awaitTask(messageSearch().advancedSearch(
                QString(), std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2, std::nullopt, after));
            paged.append(idsOf(page));
            if (page.size() < 2)
                break;
            after = MessageListCursor{false, page.last().date, page.last().id};
        }
        QCOMPARE(paged, (QStringList{u"quarterly"_s, u"report2"_s, u"orWord"_s, u"cafe"_s, u"percent"_s}));
    }
};

ORVANE_TEST_CLASS(SearchTests)
#include "SearchTests.moc"
