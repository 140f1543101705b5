#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneIntegration/System/SearchIndex.h"
#include "OrvaneIntegration/System/SearchIndexer.h"

#include <QTest>

#include <memory>

using namespace orvane;

namespace {

// SQLCipher takes "x'<64 hex digits>'" as a raw key and skips the slow key
// derivation.
QByteArray testKey()
{
    return QByteArrayLiteral("x'8E21F0A6D3C9B7E4F1A2B3C4D5E6F7085CB1E0F6A2D94C37B8192A3B4C5D6E7F'");
}

// Counts what reaches the store's index and can fail the next calls.
class RecordingIndex final : public SearchIndex {
public:
    explicit RecordingIndex(std::shared_ptr<StoreSearchIndex> store) : m_store(std::move(store)) {}
    orvane::Task<> indexItems(QList<SearchIndexItem> items) override
    {
        batches.append(int(items.size()));
        co_await m_store->indexItems(std::move(items));
    }
    orvane::Task<> deleteItems(QStringList ids) override
    {
        ++deletions;
        if (failDeletes)
            throw GenericError(QStringLiteral("index refused"));
        co_await m_store->deleteItems(std::move(ids));
    }
    orvane::Task<> deleteDomain(QString domain) override
    {
        ++deletions;
        if (failDeletes)
            throw GenericError(QStringLiteral("index refused"));
        co_await m_store->deleteDomain(std::move(domain));
    }
    QList<int> batches;
    int deletions = 0;
    bool failDeletes = false;

private:
    std::shared_ptr<StoreSearchIndex> m_store;
};

} // namespace

// The indexer over the real encrypted store.
class SpotlightIndexerTests : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestEnvironment> m_env;
    std::shared_ptr<StoreSearchIndex> m_store;
    std::shared_ptr<RecordingIndex> m_index;
    int m_pageReads = 0;
    int m_failPage = -1;

    void execute(const QString &sql, const StatementArguments &arguments = {})
    {
        test::awaitTask(DatabaseManager::shared().write(
            [sql, arguments](DatabaseConnection &db) { db.execute(sql, arguments); }));
    }

    void addMessages(int count, bool trashed, int first = 0)
    {
        test::awaitTask(DatabaseManager::shared().write([=](DatabaseConnection &db) {
            const QDateTime base(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
            for (int i = first; i < first + count; ++i) {
                db.execute(QStringLiteral("INSERT INTO messages (id, accountID, fromAddress, fromName, subject, "
                                          "date, isTrashed, createdAt, updatedAt) VALUES (?, 'A', ?, ?, ?, ?, ?, "
                                          "'d', 'd')"),
                           {QStringLiteral("m%1").arg(i), QStringLiteral("s%1@example.org").arg(i),
                            QStringLiteral("Sender %1").arg(i), QStringLiteral("Note %1").arg(i),
                            base.addSecs(60 * i), trashed ? 1 : 0});
            }
        }));
    }

    SpotlightIndexer indexer()
    {
        SpotlightMessageSource source = SpotlightMessageSource::database(DatabaseManager::shared());
        auto page = source.page;
        source.page = [this, page](int limit, int offset) -> orvane::Task<QList<SpotlightMessage>> {
            if (++m_pageReads == m_failPage)
                throw GenericError(QStringLiteral("disk gone"));
            co_return co_await page(limit, offset);
        };
        return SpotlightIndexer(m_index, std::move(source));
    }

    qint64 indexed()
    {
        return test::awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
            return db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM searchIndexItems")).value_or(-1);
        }));
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        DatabaseManager &manager = DatabaseManager::shared();
        manager.close();
        manager.configureForTesting(m_env->root() + QStringLiteral("/index.sqlite"), testKey());
        test::awaitTask(manager.initialize());
        execute(QStringLiteral("INSERT INTO accounts (id, email, displayName, provider, imapHost, imapPort, smtpHost, "
                               "smtpPort, createdAt, updatedAt) VALUES ('A', 'a@example.com', 'A', 'imap', 'h', 993, "
                               "'h', 587, 'd', 'd')"));
        m_store = std::make_shared<StoreSearchIndex>(DatabaseManager::shared());
        m_index = std::make_shared<RecordingIndex>(m_store);
        m_pageReads = 0;
        m_failPage = -1;
    }

    void cleanup()
    {
        m_index.reset();
        m_store.reset();
        DatabaseManager::shared().close();
        m_env.reset();
    }

    void buildsItemsAndFindsThem()
    {
        SpotlightIndexer spotlight = indexer();
        test::LogRecorder log;
        test::awaitTask(spotlight.indexMessages({}));
        test::awaitTask(spotlight.removeMessages({}));
        QVERIFY(m_index->batches.isEmpty() && m_index->deletions == 0);
        QVERIFY(log.entries().isEmpty());

        // The stored mail the items stand for.
        for (const char *id : {"a", "b", "c"})
            execute(QStringLiteral("INSERT INTO messages (id, accountID, fromAddress, date, createdAt, updatedAt) "
                                   "VALUES (?, 'A', 'x@example.org', '2025-01-01', 'd', 'd')"),
                    {QString::fromLatin1(id)});
        const QDateTime older(QDate(2025, 2, 1), QTime(9, 0), Qt::UTC);
        test::awaitTask(spotlight.indexMessages(
            {{QStringLiteral("a"), QString(), QStringLiteral("Your invoice is ready"), QString(),
              QStringLiteral("billing@shop.example"), older, QStringLiteral("A")},
             {QStringLiteral("b"), QStringLiteral("Invoice 42"), QString(), QStringLiteral("Ann Example"),
              QStringLiteral("ann@example.org"), older.addDays(1), QStringLiteral("A")},
             {QStringLiteral("c"), QStringLiteral(" "), QStringLiteral("lunch"), QString(), QStringLiteral("c@x"),
              older, QStringLiteral("A")}}));
        const QList<SearchIndexItem> items =
            test::awaitTask(m_store->items({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].title, QStringLiteral("(No Subject)"));
        QCOMPARE(items[0].displayName, QStringLiteral("billing@shop.example"));
        QVERIFY(!items[0].authorNames);
        QCOMPARE(items[0].authorEmailAddresses, QStringList{QStringLiteral("billing@shop.example")});
        QCOMPARE(items[0].domainIdentifier, QStringLiteral("messages"));
        QCOMPARE(items[1].authorNames, QStringList{QStringLiteral("Ann Example")});
        QCOMPARE(items[1].contentCreationDate, older.addDays(1));
        QCOMPARE(items[2].title, QStringLiteral(" "));

        // Newest first; subject, description and names are searched.
        QCOMPARE(test::awaitTask(m_store->search(QStringLiteral("invoice"), 20)),
                 (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
        QCOMPARE(test::awaitTask(m_store->search(QStringLiteral("ann"), 20)), QStringList{QStringLiteral("b")});
        QVERIFY(test::awaitTask(m_store->search(QStringLiteral("\" OR *"), 20)).isEmpty());

        test::awaitTask(spotlight.removeMessages({QStringLiteral("b"), QStringLiteral("x"), QStringLiteral("y")}));
        QCOMPARE(log.count(QStringLiteral("Spotlight: removed 3 message(s)"), QtInfoMsg), 1);
        QCOMPARE(test::awaitTask(m_store->search(QStringLiteral("invoice"), 20)), QStringList{QStringLiteral("a")});

        m_index->failDeletes = true;
        test::awaitTask(spotlight.removeMessages({QStringLiteral("a")}));
        QCOMPARE(log.count(QStringLiteral("Spotlight: removal failed — index refused"), QtCriticalMsg), 1);
    }

    void reindexesInPages_data()
    {
        QTest::addColumn<int>("untrashed");
        QTest::addColumn<int>("failPage");
        QTest::addColumn<QList<int>>("batches");
        QTest::addColumn<int>("pageReads");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("250") << 250 << -1 << QList<int>{100, 100, 50} << 3
                             << "Spotlight: full reindex complete — 250 messages indexed";
        QTest::newRow("exactly 200") << 200 << -1 << QList<int>{100, 100} << 2
                                     << "Spotlight: full reindex complete — 200 messages indexed";
        QTest::newRow("all trashed") << 0 << -1 << QList<int>{} << 0 << "Spotlight: no messages to reindex";
        QTest::newRow("second page fails") << 250 << 2 << QList<int>{100} << 2
                                           << "Spotlight: full reindex failed — disk gone";
    }

    void reindexesInPages()
    {
        QFETCH(int, untrashed);
        QFETCH(int, failPage);
        QFETCH(QList<int>, batches);
        QFETCH(int, pageReads);
        QFETCH(QString, lastLine);
        addMessages(untrashed, false);
        addMessages(40, true, 1000);
        // An item left from before is cleared by the rebuild.
        test::awaitTask(m_store->indexItems({{QStringLiteral("old"), QStringLiteral("messages"), QStringLiteral("t"),
                                              {}, {}, {}, {}, QDateTime::currentDateTime()}}));
        m_failPage = failPage;
        SpotlightIndexer spotlight = indexer();
        test::LogRecorder log;
        test::awaitTask(spotlight.reindexAll());
        QCOMPARE(m_index->batches, batches);
        QCOMPARE(m_pageReads, pageReads);
        const QStringList lines = log.matching(QStringLiteral("Spotlight:"));
        QCOMPARE(lines.first(), QStringLiteral("Spotlight: starting full reindex"));
        QCOMPARE(lines.value(1), QStringLiteral("Spotlight: removed all indexed messages"));
        QCOMPARE(lines.last(), lastLine);
        QCOMPARE(lines.size(), 3);
        qint64 expected = 0;
        for (int batch : batches)
            expected += batch;
        QCOMPARE(indexed(), expected);
        if (untrashed > 0) // newest first
            QCOMPARE(test::awaitTask(m_store->search(QStringLiteral("note"), 1)),
                     QStringList{QStringLiteral("m%1").arg(untrashed - 1)});
    }

    // Mail that left the store another way than a delete here (expunged by
    // another client, trashed there, its account removed) is no result: the
    // desktop search would list it and opening it would find nothing.
    void onlyStoredMailOutsideTheTrashIsFound()
    {
        addMessages(3, false);
        SpotlightIndexer spotlight = indexer();
        test::awaitTask(spotlight.indexMessages(
            test::awaitTask(SpotlightMessageSource::database(DatabaseManager::shared()).page(10, 0))));
        QCOMPARE(test::awaitTask(m_store->search(QStringLiteral("note"), 10)),
                 (QStringList{QStringLiteral("m2"), QStringLiteral("m1"), QStringLiteral("m0")}));
        execute(QStringLiteral("DELETE FROM messages WHERE id = 'm2'"));
        execute(QStringLiteral("UPDATE messages SET isTrashed = 1 WHERE id = 'm1'"));
        QCOMPARE(test::awaitTask(m_store->search(QStringLiteral("note"), 10)), QStringList{QStringLiteral("m0")});
        execute(QStringLiteral("DELETE FROM accounts WHERE id = 'A'"));
        QVERIFY(test::awaitTask(m_store->search(QStringLiteral("note"), 10)).isEmpty());
    }

    void aFailedDomainRemovalStillRebuilds()
    {
        addMessages(3, false);
        m_index->failDeletes = true;
        SpotlightIndexer spotlight = indexer();
        test::LogRecorder log;
        test::awaitTask(spotlight.reindexAll());
        QCOMPARE(log.count(QStringLiteral("Spotlight: remove-all failed — index refused"), QtCriticalMsg), 1);
        QCOMPARE(log.count(QStringLiteral("Spotlight: full reindex complete — 3 messages indexed")), 1);
    }
};

ORVANE_TEST_CLASS(SpotlightIndexerTests)

#include "SpotlightIndexerTests.moc"
