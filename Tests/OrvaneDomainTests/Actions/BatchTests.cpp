/*
 * Runs the batch helpers of MessageBatches against a real test database and checks two things: the
 * rows and answers they leave, and the SQL statements they issue. A test stores its messages
 * first, then creates a StatementLog where it needs one, so that only the helper's own statements
 * are recorded. It then waits for the returned task and reads the rows back through the fixture.
 * The log hooks a class-wide observer in MessageBatches, so one log should be alive at a time.
 */
#include "ProcessStores.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneDomain/Repository/MessageBatches.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QMutex>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Index 7 with prefix m gives m0007. Numbers wider than four digits are kept whole, so the set
// holds exactly count ids.
QSet<QString> numberedIDs(const QString &prefix, int count)
{
    QSet<QString> ids;
    for (int i = 0; i < count; ++i)
        ids.insert(prefix + QString::number(i).rightJustified(4, u'0'));
    return ids;
}

// The id counts of the UPDATE statements the helpers run, in order.
class StatementLog {
public:
    StatementLog()
    {
        // The lambda captures this, so the log has to stay alive until the helper's task has
        // finished; the destructor then removes the observer.
        MessageBatches::setStatementObserverForTesting([this](const QString &sql, qsizetype bound) {
            QMutexLocker lock(&m_mutex);
            // Every id of the batch is bound, and nothing else.
            if (sql.count(u'?') != bound)
                m_mismatched = true;
            // Other statements, such as a SELECT, count only in m_all and leave the list of batch
            // sizes untouched.
            if (sql.startsWith(u"UPDATE"_s))
                m_updates.append(bound);
            ++m_all;
        });
    }
    ~StatementLog() { MessageBatches::setStatementObserverForTesting(nullptr); }
    QList<qsizetype> updates() const
    {
        QMutexLocker lock(&m_mutex);
        return m_updates;
    }
    bool mismatched() const
    {
        QMutexLocker lock(&m_mutex);
        return m_mismatched;
    }
    int all() const
    {
        QMutexLocker lock(&m_mutex);
        return m_all;
    }

private:
    // Guards the members below, since the observer may be called on a different thread from the
    // one reading them. It is mutable so that the const getters can lock it.
    mutable QMutex m_mutex;
    QList<qsizetype> m_updates;
    int m_all = 0;
    bool m_mismatched = false;
};

} // namespace

class BatchTests : public RepositoryTestCase {
    Q_OBJECT

    static MessageBatches batches()
    {
        return MessageBatches(DatabaseManager::shared(), test::processRepository().changes());
    }

    void insertNumbered(const QSet<QString> &ids)
    {
        QList<Message> messages;
        for (const QString &id : ids)
            messages.append(makeMessage(id, u"acct"_s));
        db->insertAll(messages);
    }

protected:
    void seed() override
    {
        // A trigger belongs to the schema and outlives the deletion of rows, so one left by the
        // rollback test would make later large archive calls fail.
        db->execute(u"DROP TRIGGER IF EXISTS refuse_late_rows"_s);
        db->addAccount(u"acct"_s);
    }

private Q_SLOTS:
    void placeholders()
    {
        const MessageBatches::Placeholders three = MessageBatches::sqlIn({u"x"_s, u"y"_s, u"z"_s});
        QCOMPARE(three.placeholders, u"?, ?, ?"_s);
        // Compared as sets because the order of the bound ids does not matter.
        QCOMPARE(QSet<QString>(three.args.cbegin(), three.args.cend()), (QSet<QString>{u"x"_s, u"y"_s, u"z"_s}));
        QCOMPARE(MessageBatches::sqlIn({}).placeholders, QString());
    }

    void emptySetRunsNothing()
    {
        StatementLog log;
        QVERIFY(awaitTask(batches().setRead({}, true)).isEmpty());
        QVERIFY(awaitTask(batches().toggle({}, ToggleColumn::read)).found.isEmpty());
        QVERIFY(awaitTask(batches().markSpam({})).previousFolders.isEmpty());
        // Checks all() instead of updates(), so even a lone SELECT for an empty set fails the
        // test.
        QCOMPARE(log.all(), 0);
    }

    void batchSizes_data()
    {
        QTest::addColumn<QString>("helper");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<qsizetype>>("statements");
        // The sizes sit on both sides of each limit: 900 ids per statement for update, 450 for
        // toggle and snapshot. For example, 901 ids give a full batch of 900 and a second of 1.
        QTest::newRow("update 900") << u"update"_s << 900 << QList<qsizetype>{900};
        QTest::newRow("update 901") << u"update"_s << 901 << QList<qsizetype>{900, 1};
        QTest::newRow("update 1000") << u"update"_s << 1000 << QList<qsizetype>{900, 100};
        QTest::newRow("toggle 450") << u"toggle"_s << 450 << QList<qsizetype>{450};
        QTest::newRow("toggle 451") << u"toggle"_s << 451 << QList<qsizetype>{450, 1};
        QTest::newRow("snapshot 451") << u"snapshot"_s << 451 << QList<qsizetype>{450, 1};
    }

    void batchSizes()
    {
        QFETCH(QString, helper);
        QFETCH(int, count);
        QFETCH(QList<qsizetype>, statements);
        const QSet<QString> ids = numberedIDs(u"m"_s, count);
        insertNumbered(ids);
        StatementLog log;
        if (helper == u"update"_s) {
            QCOMPARE(awaitTask(batches().setRead(ids, true)).size(), count);
            QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isRead = 1"_s), count);
        } else if (helper == u"toggle"_s) {
            const MessageBatches::Toggled toggled = awaitTask(batches().toggle(ids, ToggleColumn::starred));
            QCOMPARE(toggled.wasSet, QSet<QString>());
            QCOMPARE(toggled.found, ids);
            QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isStarred = 1"_s), count);
        } else {
            QCOMPARE(awaitTask(batches().markSpam(ids)).previousFolders.size(), count);
        }
        // Lists compare in order, so the full batches must come first and the remainder last.
        QCOMPARE(log.updates(), statements);
        QVERIFY(!log.mismatched());
    }

    // Each row flips on its own; the answer is exactly the rows that held 1,
    // and the rows found. An id without a row is in neither group.
    void toggleInvertsEachRow()
    {
        // The starting values are mixed, so a helper that wrote one value to every row would fail
        // a check below.
        for (const auto &[id, read] : {std::pair{u"r1"_s, true}, {u"u1"_s, false}, {u"r2"_s, true}}) {
            Message message = makeMessage(id, u"acct"_s);
            message.isRead = read;
            db->insert(message);
        }
        const MessageBatches::Toggled toggled =
            awaitTask(batches().toggle({u"r1"_s, u"u1"_s, u"r2"_s, u"ghost"_s}, ToggleColumn::read));
        QCOMPARE(toggled.wasSet, (QSet<QString>{u"r1"_s, u"r2"_s}));
        QCOMPARE(toggled.found, (QSet<QString>{u"r1"_s, u"u1"_s, u"r2"_s}));
        QCOMPARE(db->stored(u"r1"_s).isRead, false);
        QCOMPARE(db->stored(u"u1"_s).isRead, true);
        QCOMPARE(db->stored(u"r2"_s).isRead, false);
    }

    void snapshotRecordsWhereEachMessageWas()
    {
        Message plain = makeMessage(u"plain"_s, u"acct"_s);
        Message filed = makeMessage(u"filed"_s, u"acct"_s);
        filed.folderPath = u"Work"_s;
        filed.providerUID = u"42"_s;
        db->insertAll({plain, filed});
        const MessageBatches::Snapshot snapshot =
            awaitTask(batches().markSpam({u"plain"_s, u"filed"_s, u"ghost"_s}));
        // A message without a folder path is reported as INBOX here, while its entry in locations
        // keeps both fields empty.
        QCOMPARE(snapshot.previousFolders,
                 (QHash<QString, QString>{{u"plain"_s, u"INBOX"_s}, {u"filed"_s, u"Work"_s}}));
        QCOMPARE(snapshot.locations.value(u"filed"_s), (ServerLocation{u"Work"_s, u"42"_s}));
        QCOMPARE(snapshot.locations.value(u"plain"_s), (ServerLocation{std::nullopt, std::nullopt}));
        QVERIFY(!snapshot.locations.contains(u"ghost"_s));
        QCOMPARE(db->stored(u"filed"_s).folderPath, std::optional<QString>(u"SPAM"_s));
    }

    // A refusal in the last batch undoes the batches before it too: one call
    // is one transaction.
    void failureInALaterBatchChangesNothing()
    {
        const QSet<QString> ids = numberedIDs(u"m"_s, 1000);
        insertNumbered(ids);
        // The trigger counts archived rows before each row changes. The first 900 rows see 0 to
        // 899 and pass; the first row of the second batch sees 900 and aborts. ABORT undoes only
        // the current statement, so the first batch disappears only if a transaction spans both.
        db->execute(u"CREATE TRIGGER refuse_late_rows BEFORE UPDATE OF isArchived ON messages "
                    "WHEN (SELECT COUNT(*) FROM messages WHERE isArchived = 1) >= 900 "
                    "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"_s);
        StatementLog log;
        bool failed = false;
        try {
            awaitTask(batches().archive(ids));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        // Shows that the second UPDATE was reached, so there were 900 changed rows to roll back.
        QCOMPARE(log.updates(), (QList<qsizetype>{900, 100}));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isArchived = 1"_s), 0);
    }
};
ORVANE_TEST_CLASS(BatchTests)

#include "BatchTests.moc"
