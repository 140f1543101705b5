/*
 * Pins the order in which accounts are served and how one coordinator run starts, waits for and
 * finishes their passes. The sort rows feed a table-driven test that compares ids alone, while the
 * run tests hand in coroutine callbacks that note what was called. Those callbacks capture test
 * locals by reference, so a run has to be awaited before its test returns. Log lines are checked
 * too, which is why the recorder is created before the run starts.
 */
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneDomain/Scheduling/IMAPBodyFetchCoordinator.h"

#include <QTest>

#include <map>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QDateTime at(const QString &hhmm)
{
    return QDateTime(QDate(2026, 1, 14), QTime::fromString(hhmm, u"HH:mm"_s), Qt::UTC);
}

QStringList ids(const QList<AccountPriority> &accounts)
{
    QStringList list;
    for (const AccountPriority &entry : accounts)
        list.append(entry.id);
    return list;
}

} // namespace

// The order in which accounts get their missing INBOX bodies, and one pass
// per account.
class BodyFetchCoordinatorTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void serviceOrder_data()
    {
        QTest::addColumn<QList<AccountPriority>>("accounts");
        QTest::addColumn<std::optional<QString>>("viewed");
        QTest::addColumn<QStringList>("order");

        // The three accounts separate the sort keys: B leads with 7 against 3, and A and C tie on
        // 3, so the later time puts C (11:00) ahead of A (10:00).
        const QList<AccountPriority> abc{{u"A"_s, 3, at(u"10:00"_s)}, {u"B"_s, 7, at(u"09:00"_s)},
                                         {u"C"_s, 3, at(u"11:00"_s)}};
        QTest::newRow("nothing viewed") << abc << std::optional<QString>() << QStringList{u"B"_s, u"C"_s, u"A"_s};
        QTest::newRow("B viewed") << abc << std::optional<QString>(u"B"_s) << QStringList{u"B"_s, u"C"_s, u"A"_s};
        QTest::newRow("A viewed goes first without more unread")
            << abc << std::optional<QString>(u"A"_s) << QStringList{u"A"_s, u"B"_s, u"C"_s};
        QTest::newRow("unknown viewed id changes nothing")
            << abc << std::optional<QString>(u"Z"_s) << QStringList{u"B"_s, u"C"_s, u"A"_s};
        // Half of the smallest qint64 gives a time in the very distant past, so the tie on 2 is
        // settled in favour of the account dated 2026, although it comes second in the input.
        QTest::newRow("never synchronised goes last among equals")
            << QList<AccountPriority>{{u"new"_s, 2, QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() / 2, Qt::UTC)},
                                      {u"old"_s, 2, at(u"01:00"_s)}}
            << std::optional<QString>() << QStringList{u"old"_s, u"new"_s};
        QTest::newRow("full ties keep input order")
            << QList<AccountPriority>{{u"x"_s, 1, at(u"08:00"_s)}, {u"y"_s, 1, at(u"08:00"_s)},
                                      {u"z"_s, 1, at(u"08:00"_s)}}
            << std::optional<QString>() << QStringList{u"x"_s, u"y"_s, u"z"_s};
    }

    void serviceOrder()
    {
        QFETCH(QList<AccountPriority>, accounts);
        QFETCH(std::optional<QString>, viewed);
        QFETCH(QStringList, order);
        QCOMPARE(ids(IMAPBodyFetchCoordinator::sort(accounts, viewed)), order);
    }

    void passesRunTogetherAndCompleteOnlyEmptyInboxes()
    {
        // Each pass waits for the test to release it, so all must have
        // started before any ends.
        std::map<QString, AsyncResult<qint64>> gates;
        QStringList started, done;
        // Notes the id before suspending on its gate, so started shows which passes have begun
        // while none can finish yet.
        auto fetch = [&](QString id) -> orvane::Task<qint64> {
            started.append(id);
            co_return co_await gates[id];
        };
        auto inboxDone = [&](QString id) -> orvane::Task<> {
            done.append(id);
            co_return;
        };
        for (const char *id : {"A", "B", "C"})
            gates.emplace(QString::fromLatin1(id), AsyncResult<qint64>());

        LogRecorder log;
        IMAPBodyFetchCoordinator coordinator;
        orvane::Task<> run = coordinator.run({{u"A"_s, 0, at(u"10:00"_s)}, {u"B"_s, 5, at(u"10:00"_s)},
                                              {u"C"_s, 1, at(u"10:00"_s)}},
                                             std::nullopt, fetch, inboxDone);
        // Nothing has awaited run so far, yet all three passes have started, in sort order by 5, 1
        // and 0.
        QCOMPARE(started, (QStringList{u"B"_s, u"C"_s, u"A"_s}));
        QVERIFY(!run.isReady());
        gates[u"C"_s].setValue(-1);
        gates[u"A"_s].setValue(0);
        // Two of the three gates are open, and B alone still holds the run back.
        QVERIFY(!run.isReady());
        gates[u"B"_s].setValue(12);
        awaitTask(std::move(run));
        // Only the result 0 leads to inboxDone: C returned -1 and B returned 12, and neither id is
        // in the list.
        QCOMPARE(done, QStringList{u"A"_s});
        QCOMPARE(log.count(u"Coordinator: starting for 3 accounts; viewed=none"_s), 1);
        QCOMPARE(log.count(u"Coordinator: all INBOX passes complete"_s), 1);
    }

    void emptyListDoesNothing()
    {
        LogRecorder log;
        // One counter serves both callbacks, so a final 0 shows that neither was called, even
        // though an id is given as viewed.
        int calls = 0;
        IMAPBodyFetchCoordinator coordinator;
        awaitTask(coordinator.run(
            {}, u"A"_s,
            [&](QString) -> orvane::Task<qint64> {
                ++calls;
                co_return 0;
            },
            [&](QString) -> orvane::Task<> {
                ++calls;
                co_return;
            }));
        QCOMPARE(calls, 0);
        QCOMPARE(log.count(u"Coordinator"_s), 0);
    }
};

ORVANE_TEST_CLASS(BodyFetchCoordinatorTests)
#include "BodyFetchCoordinatorTests.moc"
