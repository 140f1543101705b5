/*
 * Checks the notification envelope, the registry that hands out the current dispatcher, and the
 * notification name constants. A dispatcher put into the registry is fetched with current() and
 * its coroutine methods are awaited with a time limit, while RecordingDispatcher writes down the
 * calls so that their order can be compared. The registry is state shared by these tests, so one
 * that swaps the dispatcher relies on cleanup() to take it out again.
 */
#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationDispatching.h"
#include "OrvaneCore/Notifications/NotificationNames.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <vector>

using namespace orvane;

namespace {
// Parameters are taken by value, so they live in the coroutine frame and can still be read if the
// body runs after the caller's arguments are gone. Each method appends one text and then returns,
// with no await in between.
class RecordingDispatcher final : public NotificationDispatching {
public:
    QStringList events;
    orvane::Task<> deliver(NotificationEnvelope envelope) override
    {
        events << QStringLiteral("deliver:") + envelope.identifier;
        co_return;
    }
    orvane::Task<> removePending(QStringList identifiers) override
    {
        events << QStringLiteral("remove:") + identifiers.join(u',');
        co_return;
    }
    orvane::Task<> requestAuthorizationIfNeeded() override
    {
        events << QStringLiteral("authorize");
        co_return;
    }
};
} // namespace

class NotificationDispatchTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest runs this after each test function, also after a failed one. In a full run the no-op
    // check in registryStartsAsNoOpAndSwaps() therefore sees the registry after a set(nullptr).
    void cleanup() { NotificationDispatchRegistry::set(nullptr); }

    void envelopeDefaults()
    {
        const NotificationEnvelope plain(QStringLiteral("id"), QStringLiteral("Title"), QStringLiteral("Body"));
        QVERIFY(plain.userInfo.isEmpty());
        QVERIFY(plain.withSound);
        QCOMPARE(plain.categoryIdentifier, std::nullopt);
        QVERIFY(!plain.isDelayed());
        // Delayed means a delay above zero: 0.0 and -5.0 count as immediate, 0.5 does not.
        for (double delay : {0.0, -5.0})
            QVERIFY(!NotificationEnvelope(QStringLiteral("i"), {}, {}, std::nullopt, {}, delay).isDelayed());
        QVERIFY(NotificationEnvelope(QStringLiteral("i"), {}, {}, std::nullopt, {}, 0.5).isDelayed());
    }

    void registryStartsAsNoOpAndSwaps()
    {
        const std::shared_ptr<NotificationDispatching> initial = NotificationDispatchRegistry::current();
        QVERIFY(dynamic_cast<NoOpNotificationDispatcher *>(initial.get()));
        // The agent's path: a digest through the no-op dispatcher ends at once.
        const NotificationEnvelope digest(QStringLiteral("mail-digest"), QStringLiteral("t"), QStringLiteral("b"));
        test::awaitTask(initial->removePending({QStringLiteral("mail-digest")}), std::chrono::seconds(1));
        test::awaitTask(initial->deliver(digest), std::chrono::seconds(1));

        auto recording = std::make_shared<RecordingDispatcher>();
        const std::shared_ptr<NotificationDispatching> heldBefore = NotificationDispatchRegistry::current();
        NotificationDispatchRegistry::set(recording);
        // A dispatcher obtained before stays valid and stays the old one.
        QVERIFY(dynamic_cast<NoOpNotificationDispatcher *>(heldBefore.get()));
        QCOMPARE(NotificationDispatchRegistry::current().get(), recording.get());

        const auto dispatcher = NotificationDispatchRegistry::current();
        test::awaitTask(dispatcher->removePending({QStringLiteral("mail-digest")}), std::chrono::seconds(1));
        test::awaitTask(dispatcher->deliver(digest), std::chrono::seconds(1));
        // The list compares order as well as content, so removal has to be recorded before
        // delivery. Joining a single identifier adds no comma.
        QCOMPARE(recording->events, (QStringList{"remove:mail-digest", "deliver:mail-digest"}));
    }

    void registryIsSafeAcrossThreads()
    {
        // Threads 0 and 2 swap the dispatcher while 1 and 3 fetch it, 2000 rounds each. Readers
        // only count null results, and the check waits until the threads are joined, because a
        // QTest macro inside the lambda would return from the lambda and not from the test.
        std::atomic<int> nulls{0};
        std::vector<QThread *> threads;
        for (int i = 0; i < 4; ++i) {
            threads.push_back(QThread::create([&nulls, i] {
                for (int n = 0; n < 2000; ++n) {
                    if (i % 2 == 0)
                        NotificationDispatchRegistry::set(std::make_shared<RecordingDispatcher>());
                    else if (!NotificationDispatchRegistry::current())
                        ++nulls;
                }
            }));
            threads.back()->start();
        }
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(10000));
            delete thread;
        }
        QCOMPARE(nulls.load(), 0);
    }

    void namesAreTheirOwnText()
    {
        const QList<QLatin1String> names{orvSyncAllRequested, orvPrintRequested, orvSavePDFRequested,
                                         orvAccountChanged, orvComposeRequested, orvOpenMessageRequested,
                                         orvAppDidBecomeActive, orvBreachDetected, orvCertPinFallback,
                                         orvSpotlightMessageSelected, orvMainWindowVisibilityChanged,
                                         orvAppActivityChanged, orvSaveDraftRequested, orvMCPServerPreferenceChanged,
                                         orvOpenAccountsSettings, orvAddAccountRequested};
        // Sixteen names must give sixteen set entries. If two names had the same text, the set
        // would be smaller and observers of one would also hear the other.
        QCOMPARE(names.size(), 16);
        QSet<QString> distinct;
        for (QLatin1String name : names) {
            QVERIFY(name.startsWith(QLatin1String("orv")));
            distinct.insert(name);
        }
        QCOMPARE(distinct.size(), 16);

        // The names work with the notification centre as they are.
        NotificationCenter center;
        QObject context;
        QVariantMap seen;
        center.addObserver(orvBreachDetected, &context, [&](const Notification &n) { seen = n.userInfo; });
        // The result is read right after post() without running an event loop, so the observer has
        // to be called before post() returns.
        center.post(orvBreachDetected, {}, {{QStringLiteral("breachCount"), 2}});
        QCOMPARE(seen.value(QStringLiteral("breachCount")).toInt(), 2);
    }
};

ORVANE_TEST_CLASS(NotificationDispatchTests)

#include "NotificationDispatchTests.moc"
