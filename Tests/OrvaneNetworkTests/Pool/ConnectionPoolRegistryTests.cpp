/*
 * Checks which registrations a ConnectionPool accepts and what its bookkeeping holds afterwards.
 * Entries and slots are separate records: an entry belongs to a registered provider, while a slot
 * belongs to an account ID that is marked active, registered or not. The tests add providers
 * through PoolFixture, move the wall date to tell activity dates apart, and compare entries,
 * statistics and log messages. Throughout, the pool never disconnects a provider, whether it is
 * replaced, evicted, refused or unregistered.
 */
#include "LogRecorder.h"
#include "PoolTestSupport.h"
#include "TestRegistry.h"

#include "OrvaneNetwork/Pool/ConnectionPoolCapacityError.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using Type = ConnectionEntry::ProviderType;
using Kind = ConnectionEntry::ConnectionState::Kind;

// Registration within the limits, re-registration, eviction of the least
// recently active idle entry, and the bookkeeping of the mark operations.
class ConnectionPoolRegistryTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void registeringAgainReplacesTheEntryWithoutLimits()
    {
        PoolFixture f;
        const QDateTime t0 = f.dates->now();
        LogRecorder log;
        const auto first = f.add(QStringLiteral("A"), Type::imap);
        QCOMPARE(log.count(QStringLiteral("Registered imap provider for A"), QtInfoMsg), 1);
        // With three gmail entries the kind is full, so a new gmail account would be refused. A
        // still changes from imap to gmail below, because replacing an existing entry skips the
        // limits.
        for (const QString &id : {QStringLiteral("G1"), QStringLiteral("G2"), QStringLiteral("G3")})
            f.add(id, Type::gmail); // gmail is at its limit from here

        f.dates->advance(10'000);
        f.pool->markActive(QStringLiteral("A"));
        f.dates->advance(20'000);
        const auto second = std::make_shared<ScriptedProvider>(QStringLiteral("A"));
        // Happens 10 s + 20 s after t0. The entry takes this date as its last activity, not the
        // one from markActive at 10 s, yet keeps its creation date t0.
        ORV_AWAIT(f.pool->registerProvider(second, QStringLiteral("A"), Type::gmail));

        const ConnectionEntry entry = f.pool->entry(QStringLiteral("A")).value();
        QCOMPARE(entry.provider, std::shared_ptr<MailProvider>(second));
        QVERIFY(entry.providerType == Type::gmail);
        QCOMPARE(entry.createdAt, t0);
        QCOMPARE(entry.lastActivity, t0.addSecs(30));
        // The new entry starts idle although A was active, so state and slot disagree until the
        // sync ends.
        QCOMPARE(entry.state.kind, Kind::idle);
        // The running sync still holds its slot.
        QCOMPARE(f.pool->stats().activeSyncs, 1);
        QCOMPARE(log.count(QStringLiteral("Re-registered gmail provider for A (idempotent)"), QtInfoMsg), 1);
        // The replaced provider is simply let go; ending its connection is not the pool's task.
        QCOMPARE(first->disconnects, 0);
    }

    // A kind at its limit refuses with a capacity condition, logged, that
    // callers tell from a failed connection; failed entries count too.
    void aKindAtItsLimitRefusesWithACapacityError()
    {
        PoolFixture f;
        f.add(QStringLiteral("A"), Type::imap);
        f.add(QStringLiteral("B"), Type::imap);
        f.add(QStringLiteral("C"), Type::imap);
        // The limit is three per kind. C is failed, yet it still fills the third imap place, so D
        // is refused.
        f.pool->markFailed(QStringLiteral("C"), QStringLiteral("gone"));

        LogRecorder log;
        const auto fourth = std::make_shared<ScriptedProvider>(QStringLiteral("D"));
        try {
            ORV_AWAIT(f.pool->registerProvider(fourth, QStringLiteral("D"), Type::imap));
            // Reached only when no exception came; without it the test would pass although the
            // limit was ignored.
            QFAIL("the fourth IMAP account was registered");
        } catch (const ConnectionPoolCapacityError &error) {
            QCOMPARE(error.limit(), ConnectionPoolCapacityError::Limit::perProviderKind);
            // Read through the base class, as a caller that knows only MailProviderError would:
            // the kind and the code pool_limit mark the refusal as something other than a lost
            // connection.
            const MailProviderError &asMailError = error;
            QCOMPARE(asMailError.kind(), MailProviderError::Kind::providerSpecific);
            QCOMPARE(asMailError.provider(), QStringLiteral("imap"));
            QCOMPARE(asMailError.providerCode(), QStringLiteral("pool_limit"));
            QCOMPARE(error.description(), QStringLiteral("[imap] pool_limit: Max connections for imap reached (3)"));
        }
        QCOMPARE(log.count(QStringLiteral("imap provider for D not registered: [imap] pool_limit"), QtWarningMsg), 1);
        QCOMPARE(f.pool->stats().totalConnections, 3);
        QVERIFY(!f.pool->entry(QStringLiteral("D")));
        // A refused provider is left untouched, neither connected nor disconnected.
        QCOMPARE(fourth->connects + fourth->disconnects, 0);

        // The limit counts each kind by itself, so a graph account still fits beside three imap
        // ones.
        f.add(QStringLiteral("E"), Type::graph);
        QCOMPARE(f.pool->stats().totalConnections, 4);
    }

    // A full pool makes room by evicting its least recently active idle
    // entry; the kind limit is tested after that.
    void aFullPoolEvictsItsOldestIdleEntry_data()
    {
        // Entries "id:kind:state", registered one second apart, oldest first.
        QTest::addColumn<QStringList>("entries");
        // Holds a ConnectionEntry::ProviderType as int; the test casts it back before registering.
        QTest::addColumn<int>("newKind");
        QTest::addColumn<QString>("evicted");
        // An empty code means that the registration succeeds, and an empty "evicted" that no entry
        // may be evicted.
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<int>("total");

        // Only the total stands in the way, as graph has one of its three places taken. Neither
        // active entries nor the failed D may be evicted, so the call fails and all five stay.
        QTest::newRow("nothing idle") << QStringList{"A:imap:active", "B:imap:active", "C:gmail:active", "D:gmail:failed",
                                                     "E:graph:active"}
                                      << int(Type::graph) << "" << "no_capacity" << 5;
        // D is evicted first, which leaves four entries; then imap turns out to have three, C
        // included, and F is refused. The eviction is not undone, hence a total of 4.
        QTest::newRow("idle of another kind, then the kind limit")
            << QStringList{"A:imap:active", "B:imap:active", "C:imap:failed", "D:gmail:idle", "E:graph:active"}
            << int(Type::imap) << "D" << "pool_limit" << 4;
        // Imap is full at first, but evicting A brings it down to two, so F passes the kind limit
        // and the total returns to 5. Testing the kind before evicting would refuse it.
        QTest::newRow("idle of the same kind") << QStringList{"A:imap:idle", "B:imap:active", "C:imap:active",
                                                              "D:gmail:active", "E:graph:active"}
                                               << int(Type::imap) << "A" << "" << 5;
        // B was last active at 1 s and C at 2 s, so B goes, although C is of the same kind as the
        // newcomer.
        QTest::newRow("the older of two idle") << QStringList{"A:imap:active", "B:gmail:idle", "C:graph:idle",
                                                              "D:imap:active", "E:gmail:active"}
                                               << int(Type::graph) << "B" << "" << 5;
    }

    void aFullPoolEvictsItsOldestIdleEntry()
    {
        QFETCH(QStringList, entries);
        QFETCH(int, newKind);
        QFETCH(QString, evicted);
        QFETCH(QString, errorCode);
        QFETCH(int, total);

        // Three entries per kind and five in total, so the five entries of each row fill the pool
        // exactly.
        PoolFixture f(ConnectionPoolConfig{3, 5, 300, 5, 60});
        QList<std::shared_ptr<ScriptedProvider>> providers;
        for (const QString &spec : entries) {
            const QStringList parts = spec.split(QLatin1Char(':'));
            providers.append(f.add(parts[0], fromString<Type>(parts[1]).value()));
            // "idle" needs no branch, because a newly registered entry is idle.
            if (parts[2] == QLatin1String("active"))
                f.pool->markActive(parts[0]);
            else if (parts[2] == QLatin1String("failed"))
                f.pool->markFailed(parts[0], QStringLiteral("boom"));
            // Gives each entry its own activity date; with equal dates the oldest idle entry would
            // not be defined.
            f.dates->advance(1000);
        }

        LogRecorder log;
        // Stays empty when F is accepted, which is what the rows without an error code expect.
        QString thrown;
        try {
            // add() waits for the registration and lets its exception through, so a refusal
            // arrives in the handler below.
            f.add(QStringLiteral("F"), Type(newKind));
        } catch (const ConnectionPoolCapacityError &error) {
            thrown = error.providerCode();
            if (thrown == QLatin1String("no_capacity"))
                QCOMPARE(error.description(),
                         QStringLiteral("[pool] no_capacity: No idle connections to evict; pool at max capacity (5)"));
        }
        QCOMPARE(thrown, errorCode);
        QCOMPARE(f.pool->stats().totalConnections, total);
        QCOMPARE(bool(f.pool->entry(QStringLiteral("F"))), errorCode.isEmpty());
        if (!evicted.isEmpty()) {
            QVERIFY(!f.pool->entry(evicted));
            // An eviction leaves two messages, its own and the one for ending the bookkeeping,
            // unlike idle expiry, which leaves one.
            QCOMPARE(log.count(QStringLiteral("Evicted idle connection %1 to make room").arg(evicted), QtInfoMsg), 1);
            QCOMPARE(log.count(QStringLiteral("Unregistered provider %1 (pool bookkeeping only)").arg(evicted)), 1);
        } else {
            QVERIFY(!log.contains(QStringLiteral("Evicted")));
        }
        for (const auto &provider : providers)
            QCOMPARE(provider->disconnects, 0);
    }

    void markOperationsKeepTheSlotsAndStates()
    {
        PoolFixture f;
        f.add(QStringLiteral("A"), Type::imap);
        const QDateTime registered = f.dates->now();

        // Accounts without an entry take slots all the same.
        for (int i = 0; i < 5; ++i)
            f.pool->markActive(QStringLiteral("unregistered-%1").arg(i));
        // Five accounts use up the slots although the only entry, A, is idle: capacity depends on
        // the slots, not on the entries.
        QVERIFY(!f.pool->hasCapacity());
        QVERIFY(!f.pool->entry(QStringLiteral("unregistered-0")));
        // Frees one slot of five, which A takes below.
        f.pool->markIdle(QStringLiteral("unregistered-0"));
        QVERIFY(f.pool->hasCapacity());

        f.dates->advance(10'000);
        f.pool->markActive(QStringLiteral("A"));
        QCOMPARE(f.pool->entry(QStringLiteral("A"))->lastActivity, registered.addSecs(10));
        f.dates->advance(10'000);
        f.pool->markFailed(QStringLiteral("A"), QStringLiteral("Server error 500: down"));
        const ConnectionEntry failed = f.pool->entry(QStringLiteral("A")).value();
        QCOMPARE(failed.state.kind, Kind::failed);
        QCOMPARE(failed.state.error, QStringLiteral("Server error 500: down"));
        // The failure came at 20 s, but the last activity stays at 10 s, when A was marked active.
        // Only the state and the slot change.
        QCOMPARE(failed.lastActivity, registered.addSecs(10));
        // One entry, failed, and four slots: markFailed gave back A's, while unregistered-1 to
        // unregistered-4 keep theirs.
        QCOMPARE(f.pool->stats(), (PoolStats{1, 0, 0, 1, 0, 4}));

        // Reading the provider is no activity.
        f.dates->advance(10'000);
        QVERIFY(f.pool->provider(QStringLiteral("A")));
        QCOMPARE(f.pool->entry(QStringLiteral("A"))->lastActivity, registered.addSecs(10));
        QVERIFY(!f.pool->provider(QStringLiteral("nobody")));
    }

    void unregisterEndsOnlyTheBookkeeping()
    {
        PoolFixture f;
        const auto provider = f.add(QStringLiteral("A"), Type::imap);
        f.pool->markActive(QStringLiteral("A"));
        LogRecorder log;
        ORV_AWAIT(f.pool->unregister(QStringLiteral("A")));
        // Unregistering an unknown account does nothing and logs nothing, so the message below is
        // counted once.
        ORV_AWAIT(f.pool->unregister(QStringLiteral("A")));
        QVERIFY(f.pool->registeredAccountIDs().isEmpty());
        QCOMPARE(f.pool->stats().activeSyncs, 0);
        QCOMPARE(log.count(QStringLiteral("Unregistered provider A (pool bookkeeping only)"), QtInfoMsg), 1);
        QCOMPARE(provider->disconnects, 0);
        QVERIFY(provider->isConnected());
    }

    void stopClearsEverythingAndStartKeepsOneLoop()
    {
        PoolFixture f;
        f.add(QStringLiteral("A"), Type::imap);
        // B has no entry, only a slot, so stop() has to clear the slots as well as the entries.
        f.pool->markActive(QStringLiteral("B"));
        f.pool->start();
        // A second start() replaces the loop: the old sleep ends and a new one is requested, which
        // leaves one sleeper but two requests.
        f.pool->start();
        QTRY_COMPARE(f.clock->sleeperCount(), 1);
        f.clock->advance(std::chrono::seconds(60));
        // Two requests from the two starts and one after the pass make three; a surviving first
        // loop would add a fourth.
        QTRY_COMPARE(f.clock->requestedSleeps().size(), 3);
        // Gives a leftover loop the chance to ask for its extra sleep before the count is checked
        // again.
        settlePostedWork();
        QCOMPARE(f.clock->requestedSleeps().size(), 3);
        QCOMPARE(f.clock->sleeperCount(), 1);

        LogRecorder log;
        ORV_AWAIT(f.pool->stop());
        QCOMPARE(f.pool->stats(), PoolStats());
        QCOMPARE(log.count(QStringLiteral("Connection pool stopped (bookkeeping cleared; AccountManager owns disconnect)"),
                           QtInfoMsg),
                 1);
        QTRY_COMPARE(f.clock->sleeperCount(), 0);

        // A stopped pool can be started again. The recorder was created after the first two
        // starts, so it sees only this one.
        f.pool->start();
        QCOMPARE(f.clock->sleeperCount(), 1);
        QCOMPARE(log.count(QStringLiteral("Connection pool started"), QtInfoMsg), 1);
    }
};

ORVANE_TEST_CLASS(ConnectionPoolRegistryTests)
#include "ConnectionPoolRegistryTests.moc"
