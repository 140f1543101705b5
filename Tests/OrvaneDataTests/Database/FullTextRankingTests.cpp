#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Database/FullTextRanking.h"
#include "OrvaneData/Database/SQLiteError.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <memory>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// Words with and without longer words that begin with them, so prefix
// queries merge several words and whole words stand alone.
const QStringList kWords = {u"plan"_s,  u"planet"_s, u"planning"_s, u"alpha"_s, u"beta"_s,  u"gamma"_s,
                            u"delta"_s, u"omega"_s,  u"report"_s,   u"review"_s, u"lunch"_s, u"travel"_s};

QString sentence(QRandomGenerator &random, int words)
{
    QStringList parts;
    for (int i = 0; i < words; ++i)
        parts.append(kWords[int(random.bounded(kWords.size()))]);
    return parts.join(u' ');
}

// FTS5's own ranks of every match of `query` in `table`, by row id.
std::vector<RankedMatch> bm25(DatabaseConnection &db, const QString &query, const QString &table = u"docs"_s)
{
    std::vector<RankedMatch> matches;
    db.forEachRow(u"SELECT rowid, bm25(%1) FROM %1 WHERE %1 MATCH ? ORDER BY rowid"_s.arg(table), {query},
                  [&](const Row &row) {
                      matches.push_back({*row.at(0).integer(), *row.at(1).real()});
                  });
    return matches;
}

// Equal row for row, the ranks to the last bit: a rank off by one unit in
// the last place can reorder equal-looking matches.
void compareExactly(const std::vector<RankedMatch> &actual, const std::vector<RankedMatch> &expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        QCOMPARE(actual[i].rowid, expected[i].rowid);
        QVERIFY2(actual[i].rank == expected[i].rank,
                 qPrintable(u"row %1: %2 against bm25() %3"_s.arg(actual[i].rowid)
                                .arg(actual[i].rank, 0, 'g', 17)
                                .arg(expected[i].rank, 0, 'g', 17)));
    }
}

} // namespace

class FullTextRankingTests : public QObject {
    Q_OBJECT
    test::TestEnvironment env;
    QString path;
    std::unique_ptr<DatabaseConnection> db;

    void compareWithBm25(const QString &query)
    {
        const std::vector<RankedMatch> expected = bm25(*db, query);
        compareExactly(rankFullTextMatches(*db, u"docs"_s, query), expected);
    }

private Q_SLOTS:
    void initTestCase()
    {
        path = env.root() + u"/ranking.sqlite"_s;
        db = DatabaseConnection::open(path, ConnectionConfiguration{});
        db->execute(u"CREATE VIRTUAL TABLE docs USING fts5(title, body)"_s);
        QRandomGenerator random(7);
        Transaction transaction(*db);
        for (int i = 0; i < 600; ++i) {
            // Few rows hold "zebra", so it is ranked from seeks rather than
            // from the copy of every row's length; "yak" and "zebra" are rare
            // enough to weigh by their frequency (the common words all get
            // bm25()'s floor).
            const QString rare = (i % 40 == 3 ? u" zebra"_s : QString()) + (i % 9 == 1 ? u" yak yak"_s : QString());
            db->execute(u"INSERT INTO docs (title, body) VALUES (?, ?)"_s,
                        {sentence(random, 1 + int(random.bounded(4))),
                         sentence(random, int(random.bounded(60))) + rare});
        }
        db->execute(u"CREATE VIRTUAL TABLE docs_terms USING fts5vocab('docs', 'instance')"_s);
        // Gaps in the row ids.
        db->execute(u"DELETE FROM docs WHERE rowid % 7 = 0 OR rowid BETWEEN 300 AND 340"_s);
        transaction.commit();
    }

    void ranksEqualBm25_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("prefix over several words") << "plan*";
        QTest::newRow("whole word") << "planet";
        QTest::newRow("common word in almost every row") << "alpha*";
        QTest::newRow("rare word") << "zebra*";
        QTest::newRow("two phrases") << "plan* zebra*";
        QTest::newRow("two rare phrases") << "yak zebra*";
        QTest::newRow("three phrases") << "alpha* beta gamma*";
        // A phrase in most rows is walked past half the table only while a
        // match may still come.
        QTest::newRow("a rare phrase before one in most rows") << "zebra* alpha*";
        QTest::newRow("a phrase in most rows before a rare one") << "alpha* yak";
        QTest::newRow("the same phrase twice") << "planet planet";
        // A phrase's instances are where the whole phrase stands, not each
        // of its words.
        QTest::newRow("a phrase of two words") << "\"plan beta\"";
        QTest::newRow("a phrase of two words beside a rare word") << "\"plan beta\" yak";
        QTest::newRow("no match") << "absent*";
    }

    void ranksEqualBm25()
    {
        QFETCH(QString, query);
        compareWithBm25(query);
        // Again, now from what the first run kept.
        compareWithBm25(query);
        // And once more after the connection has let go of what it kept,
        // as a newly opened one would ask.
        forgetFullTextRankings();
        compareWithBm25(query);
    }

    void ranksFollowChangesToTheTable()
    {
        compareWithBm25(u"plan*"_s);
        // A change on this connection: a matching row grows, another goes.
        db->execute(u"UPDATE docs SET body = body || ' plan plan report review lunch' WHERE rowid = 2"_s);
        db->execute(u"DELETE FROM docs WHERE rowid = 3"_s);
        compareWithBm25(u"plan*"_s);
        compareWithBm25(u"zebra*"_s);

        // A change committed by another connection.
        {
            auto other = DatabaseConnection::open(path, ConnectionConfiguration{});
            other->execute(u"UPDATE docs SET body = 'plan' WHERE rowid = 4"_s);
            other->execute(u"INSERT INTO docs (title, body) VALUES ('planet plan', 'zebra')"_s);
        }
        compareWithBm25(u"zebra*"_s);
        compareWithBm25(u"plan*"_s);

        // Inside one read transaction, after another connection commits:
        // the answer is of the transaction's snapshot, and of the new data
        // once it ends.
        compareWithBm25(u"plan*"_s);
        {
            Transaction snapshot(*db, Transaction::Kind::Deferred);
            compareWithBm25(u"plan*"_s);
            auto other = DatabaseConnection::open(path, ConnectionConfiguration{});
            other->execute(u"INSERT INTO docs (title, body) VALUES ('plan', 'plan')"_s);
            compareWithBm25(u"plan*"_s);
            snapshot.commit();
        }
        compareWithBm25(u"plan*"_s);
    }

    // The copy of every row's length is brought up to date from the rows
    // each commit changed: every kind of change another connection makes
    // between two searches must reach it, with the row and token counts.
    void keptLengthsFollowEachCommitOfAnotherConnection_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::newRow("a new row") << QStringList{u"INSERT INTO docs (title, body) VALUES ('alpha', 'plan beta')"_s};
        QTest::newRow("a row grows") << QStringList{
            u"UPDATE docs SET body = body || ' alpha alpha gamma' WHERE rowid = (SELECT min(rowid) FROM docs)"_s};
        QTest::newRow("a row shrinks") << QStringList{u"UPDATE docs SET body = 'alpha' WHERE rowid = 20"_s};
        QTest::newRow("a row goes") << QStringList{u"DELETE FROM docs WHERE rowid = 22"_s};
        QTest::newRow("a row id used again") << QStringList{u"INSERT INTO docs (rowid, title, body) VALUES (22, 'plan', 'alpha alpha')"_s};
        QTest::newRow("a new row among the others") << QStringList{u"INSERT INTO docs (rowid, title, body) VALUES (301, 'alpha', 'zebra')"_s};
        QTest::newRow("several commits") << QStringList{u"UPDATE docs SET title = 'alpha beta gamma delta' WHERE rowid = 30"_s,
                                                        u"DELETE FROM docs WHERE rowid = 31"_s,
                                                        u"INSERT INTO docs (title, body) VALUES ('alpha plan', 'omega')"_s};
        QTest::newRow("in one transaction") << QStringList{u"BEGIN"_s,
                                                           u"UPDATE docs SET body = 'alpha plan' WHERE rowid BETWEEN 40 AND 60"_s,
                                                           u"DELETE FROM docs WHERE rowid = 61"_s, u"COMMIT"_s};
        QTest::newRow("rolled back") << QStringList{u"BEGIN"_s, u"UPDATE docs SET body = 'alpha' WHERE rowid = 62"_s,
                                                    u"ROLLBACK"_s};
    }

    void keptLengthsFollowEachCommitOfAnotherConnection()
    {
        QFETCH(QStringList, statements);
        auto other = DatabaseConnection::open(path, ConnectionConfiguration{});
        // Both ask enough rows to rank from the copy of every length; a
        // commit ahead of the change lets the copy be brought up to date
        // rather than read again.
        compareWithBm25(u"alpha*"_s);
        other->execute(u"INSERT INTO docs (title, body) VALUES ('lunch', 'travel')"_s);
        compareWithBm25(u"alpha*"_s);
        compareWithBm25(u"plan* alpha*"_s);
        for (const QString &statement : statements)
            other->execute(statement);
        compareWithBm25(u"alpha*"_s);
        compareWithBm25(u"plan* alpha*"_s);
    }

    // A writer whose changes go unnoted (another program on the same file):
    // the copy no longer agrees with the table's counts and is read again.
    void keptLengthsAreReadAgainAfterAnUnnotedWrite()
    {
        compareWithBm25(u"alpha*"_s);
        sqlite3 *unnoted = nullptr;
        QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &unnoted, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        // A row no recent commit touched, so not read again with theirs.
        const int rc = sqlite3_exec(unnoted, "UPDATE docs SET body = body || ' alpha' WHERE rowid = 100", nullptr,
                                    nullptr, nullptr);
        sqlite3_close(unnoted);
        QCOMPARE(rc, SQLITE_OK);
        compareWithBm25(u"alpha*"_s);
    }

    // A phrase's rows are counted only until half the table holds it, past
    // which bm25() weighs it the same: around that count the weight must
    // still be bm25()'s own.
    void aPhraseInAboutHalfTheRowsIsWeighedExactly_data()
    {
        QTest::addColumn<int>("holding");
        QTest::newRow("one row short of half") << 19;
        QTest::newRow("half") << 20;
        QTest::newRow("one row past half") << 21;
    }

    void aPhraseInAboutHalfTheRowsIsWeighedExactly()
    {
        QFETCH(int, holding);
        db->execute(u"CREATE VIRTUAL TABLE halves USING fts5(body)"_s);
        const auto cleanup = qScopeGuard([&] { db->execute(u"DROP TABLE halves"_s); });
        for (int i = 0; i < 40; ++i)
            db->execute(u"INSERT INTO halves (body) VALUES (?)"_s,
                        {(i < holding ? u"kiwi fig"_s : u"fig lime"_s) + QString(u" lime"_s).repeated(i % 5)});
        const std::vector<RankedMatch> expected = bm25(*db, u"kiwi fig"_s, u"halves"_s);
        compareExactly(rankFullTextMatches(*db, u"halves"_s, u"kiwi fig"_s), expected);
    }

    // Whether longer words begin with a word is kept with the lengths and
    // brought up to date from the rows each commit changed: a longer word
    // that arrives, however it arrives, must be seen at the next search.
    void longerWordsFollowEachCommitOfAnotherConnection_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("unnoted");
        QTest::addColumn<bool>("longer");
        QTest::newRow("a new row") << "quokka" << "INSERT INTO docs (title, body) VALUES ('alpha', 'quokkas')" << false
                                   << true;
        QTest::newRow("a row changed") << "wombat" << "UPDATE docs SET title = 'wombats' WHERE rowid = 12" << false
                                       << true;
        QTest::newRow("folded to a longer word")
            << "numbat" << "INSERT INTO docs (title, body) VALUES ('NUMBATÉ', 'alpha')" << false << true;
        QTest::newRow("folded to the word itself")
            << "dingo" << "INSERT INTO docs (title, body) VALUES ('DINGÓ', 'alpha')" << false << false;
        QTest::newRow("only a shorter word") << "echidna" << "INSERT INTO docs (title, body) VALUES ('echidn', 'alpha')"
                                             << false << false;
        QTest::newRow("an unnoted writer") << "bilby" << "INSERT INTO docs (title, body) VALUES ('bilbys', 'alpha')"
                                           << true << true;
    }

    void longerWordsFollowEachCommitOfAnotherConnection()
    {
        QFETCH(QString, word);
        QFETCH(QString, statement);
        QFETCH(bool, unnoted);
        QFETCH(bool, longer);
        auto other = DatabaseConnection::open(path, ConnectionConfiguration{});
        other->execute(u"INSERT INTO docs (title, body) VALUES (?, 'alpha beta')"_s, {word});
        // Asked as the search asks: the words, then the ranking, which
        // keeps every length; and again after a commit ahead of the change,
        // so that both are brought up to date rather than read again.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(!fullTextHasLongerWord(*db, u"docs"_s, u"docs_terms"_s, word));
            compareWithBm25(u"alpha*"_s);
            QVERIFY(!fullTextHasLongerWord(*db, u"docs"_s, u"docs_terms"_s, word));
            other->execute(u"INSERT INTO docs (title, body) VALUES ('lunch', 'travel')"_s);
        }
        if (unnoted) {
            sqlite3 *writer = nullptr;
            QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            const int rc = sqlite3_exec(writer, statement.toUtf8().constData(), nullptr, nullptr, nullptr);
            sqlite3_close(writer);
            QCOMPARE(rc, SQLITE_OK);
        } else {
            other->execute(statement);
        }
        QCOMPARE(fullTextHasLongerWord(*db, u"docs"_s, u"docs_terms"_s, word), longer);
        compareWithBm25(u"alpha*"_s);
        compareWithBm25(word + u'*');
    }

    // The last answer is kept and, after a commit, brought up to date from
    // the rows the commit changed instead of being asked of FTS5 again:
    // after every kind of change, for every kind of query, the ranks must
    // still be bm25()'s own. Queries the kept answer cannot follow (a phrase
    // of two words, no match yet) and changes the notes may have missed (an
    // unnoted writer) are asked of FTS5 again.
    void keptAnswersFollowEachCommitOfAnotherConnection_data()
    {
        QTest::addColumn<QString>("query");
        // The first change after which the kept answer is followed (-1: none).
        QTest::addColumn<int>("followedFrom");
        QTest::newRow("prefix over several words") << "plan*" << 0;
        QTest::newRow("whole word") << "planet" << 0;
        QTest::newRow("word in almost every row") << "alpha*" << 0;
        QTest::newRow("two phrases, one in most rows") << "plan* alpha*" << 0;
        QTest::newRow("two rare phrases") << "yak zebra*" << 0;
        QTest::newRow("quoted words") << "\"planet\"* \"beta\"" << 0;
        QTest::newRow("the same phrase twice") << "planet planet" << 0;
        QTest::newRow("a phrase of two words") << "\"plan beta\"" << -1;
        QTest::newRow("a word no row holds") << "absent*" << -1;
    }

    void keptAnswersFollowEachCommitOfAnotherConnection()
    {
        QFETCH(QString, query);
        QFETCH(int, followedFrom);
        const QList<QStringList> changes = {
            {u"INSERT INTO docs (title, body) VALUES ('planet alpha', 'plan beta zebra yak')"_s},
            {u"UPDATE docs SET body = 'alpha' WHERE rowid = (SELECT min(rowid) FROM docs WHERE docs MATCH 'plan*')"_s},
            {u"UPDATE docs SET title = title || ' planet plan yak zebra beta' WHERE rowid = 50"_s},
            {u"DELETE FROM docs WHERE rowid = (SELECT max(rowid) FROM docs WHERE docs MATCH 'alpha')"_s},
            {u"INSERT OR REPLACE INTO docs (rowid, title, body) VALUES (302, 'plan alpha planet', 'yak zebra beta')"_s},
            {u"BEGIN"_s, u"UPDATE docs SET body = 'alpha plan planet zebra' WHERE rowid BETWEEN 60 AND 64"_s,
             u"DELETE FROM docs WHERE rowid = 65"_s, u"COMMIT"_s},
        };
        // Whether a search asked FTS5 for its matches.
        QStringList statements;
        sqlite3_trace_v2(
            db->handle(), SQLITE_TRACE_STMT,
            [](unsigned, void *log, void *statement, void *) {
                static_cast<QStringList *>(log)->append(
                    QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt *>(statement))));
                return 0;
            },
            &statements);
        const auto untrace = qScopeGuard([&] { sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr); });
        const auto askedFts5 = [&] {
            return std::any_of(statements.begin(), statements.end(),
                               [](const QString &sql) { return sql.contains(u"MATCH ?1"_s); });
        };
        auto other = DatabaseConnection::open(path, ConnectionConfiguration{});
        // Every length kept, so that the answer can be followed.
        compareWithBm25(u"alpha*"_s);
        for (qsizetype i = 0; i < changes.size(); ++i) {
            compareWithBm25(query);
            for (const QString &statement : changes[i])
                other->execute(statement);
            statements.clear();
            compareWithBm25(query);
            QCOMPARE(askedFts5(), followedFrom < 0 || i < followedFrom);
        }

        // A writer whose changes go unnoted: asked of FTS5 again.
        compareWithBm25(query);
        sqlite3 *unnoted = nullptr;
        QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &unnoted, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        const int rc = sqlite3_exec(unnoted, "UPDATE docs SET body = body || ' plan planet yak zebra beta alpha' "
                                             "WHERE rowid = 120", nullptr, nullptr, nullptr);
        sqlite3_close(unnoted);
        QCOMPARE(rc, SQLITE_OK);
        statements.clear();
        compareWithBm25(query);
        QVERIFY(askedFts5());
    }

    // Whether longer words begin with a word is read from the index's own
    // pages, which FTS5 lays out in segments of leaf pages, a long word's
    // rows running on over pages without a term, and merges in steps that
    // leave a segment's first pages used up. Small pages, many commits and
    // merges in small steps give every such layout: asked of every
    // beginning of every word, the pages must answer as FTS5 does.
    void longerWordsAreReadFromTheIndexPages()
    {
        const QString file = env.root() + u"/pages.sqlite"_s;
        auto pages = DatabaseConnection::open(file, ConnectionConfiguration{});
        pages->execute(u"CREATE VIRTUAL TABLE notes USING fts5(body)"_s);
        pages->execute(u"CREATE VIRTUAL TABLE notes_terms USING fts5vocab('notes', 'instance')"_s);
        pages->execute(u"INSERT INTO notes (notes, rank) VALUES ('pgsz', 64)"_s);
        pages->execute(u"INSERT INTO notes (notes, rank) VALUES ('automerge', 2)"_s);
        const QStringList words = {u"a"_s,     u"ab"_s,    u"abc"_s,    u"common"_s, u"kiwi"_s,  u"kiwis"_s,
                                   u"mango"_s, u"melon"_s, u"melons"_s, u"zanzibar"_s, u"zebra"_s, u"zoo"_s};
        {
            // One segment alone holds "commons" and "zanzibars", each right
            // after a word whose rows run over many pages.
            Transaction transaction(*pages);
            for (int row = 0; row < 60; ++row)
                pages->execute(u"INSERT INTO notes (body) VALUES ('common zanzibar')"_s);
            pages->execute(u"INSERT INTO notes (body) VALUES ('commons zanzibars')"_s);
            transaction.commit();
        }
        QRandomGenerator random(11);
        for (int commit = 0; commit < 40; ++commit) {
            Transaction transaction(*pages);
            for (int row = 0; row < 12; ++row) {
                QString text = u"common"_s;
                for (int i = 0; i < 3; ++i)
                    text += u' ' + words[int(random.bounded(words.size()))];
                pages->execute(u"INSERT INTO notes (body) VALUES (?)"_s, {text});
            }
            transaction.commit();
        }
        QStringList asked = {u"commons"_s, u"zanzibars"_s, u"x"_s, u"zz"_s, u"mangoes"_s, u"b"_s};
        for (const QString &word : words) {
            for (qsizetype length = 1; length <= word.size(); ++length)
                asked.append(word.left(length));
        }
        const auto fts5Says = [&](const QString &word) {
            QString above = word;
            above.back() = QChar(above.back().unicode() + 1);
            return pages->fetchInteger(u"SELECT count(*) FROM notes_terms WHERE term >= ? AND term < ?"_s,
                                       {word + QChar(1), above})
                       .value_or(0)
                > 0;
        };
        for (const QString &word : asked) {
            forgetFullTextRankings();
            QVERIFY2(fullTextHasLongerWord(*pages, u"notes"_s, u"notes_terms"_s, word) == fts5Says(word),
                     qPrintable(word));
        }
        // Every row of the longer word gone, but not yet merged away: the
        // pages still hold it, so the word is searched as a prefix, which
        // finds the same rows; FTS5 no longer lists it.
        pages->execute(u"INSERT INTO notes (notes, rank) VALUES ('automerge', 0)"_s);
        pages->execute(u"DELETE FROM notes WHERE body LIKE '%zanzibars%'"_s);
        forgetFullTextRankings();
        QVERIFY(!fts5Says(u"zanzibar"_s));
        QVERIFY(fullTextHasLongerWord(*pages, u"notes"_s, u"notes_terms"_s, u"zanzibar"_s));
        // Inside a write transaction the new words are not on the pages
        // yet: FTS5 is asked.
        Transaction transaction(*pages);
        pages->execute(u"INSERT INTO notes (body) VALUES ('quinces')"_s);
        forgetFullTextRankings();
        QVERIFY(fullTextHasLongerWord(*pages, u"notes"_s, u"notes_terms"_s, u"quince"_s));
        transaction.rollback();
    }

    // Each instance is counted from the bytes of the phrase's position list:
    // positions of one, two and three bytes, and changes of column (the
    // column's number one byte, 1 among them), each counted as bm25() does.
    void instancesAreCountedAcrossColumnsAndLongPositions_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("a word at positions of one to three bytes") << "kiwi";
        QTest::newRow("a word in the second column only") << "emu";
        QTest::newRow("a word beginning in every column") << "kiwi*";
        QTest::newRow("two words") << "kiwi emu";
        QTest::newRow("a word walked first, then a common one") << "emu filler";
    }

    void instancesAreCountedAcrossColumnsAndLongPositions()
    {
        QFETCH(QString, query);
        if (!db->fetchInteger(u"SELECT count(*) FROM sqlite_schema WHERE name = 'wide'"_s).value_or(0)) {
            db->execute(u"CREATE VIRTUAL TABLE wide USING fts5(a, b, c)"_s);
            Transaction transaction(*db);
            for (int i = 0; i < 12; ++i) {
                // Filler words push "kiwi" past 126 and 16,382 tokens, where
                // a position takes two and three bytes.
                QStringList body(i % 3 == 0 ? 17000 : 130 + 40 * i, u"filler"_s);
                for (int at = i; at < body.size(); at += 97 + 53 * i)
                    body[at] = u"kiwi"_s;
                const QString middle = i % 2 == 0 ? u"emu filler emu kiwis"_s : u"filler"_s;
                db->execute(u"INSERT INTO wide (a, b, c) VALUES (?, ?, ?)"_s,
                            {i % 4 == 0 ? u"kiwi kiwi"_s : u"title"_s, middle, body.join(u' ')});
            }
            transaction.commit();
        }
        const std::vector<RankedMatch> expected = bm25(*db, query, u"wide"_s);
        QVERIFY(!expected.empty());
        forgetFullTextRankings();
        compareExactly(rankFullTextMatches(*db, u"wide"_s, query), expected);
    }

    void aTableNameMustBeAPlainIdentifier()
    {
        QVERIFY_THROWS_EXCEPTION(SQLiteError, rankFullTextMatches(*db, u"docs; DROP TABLE docs"_s, u"plan"_s));
    }

    void cleanupTestCase() { db.reset(); }
};

ORVANE_TEST_CLASS(FullTextRankingTests)
#include "FullTextRankingTests.moc"
