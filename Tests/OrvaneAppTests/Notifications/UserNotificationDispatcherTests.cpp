#include "AwaitTask.h"
#include "KeyringSession.h"
#include "RecordingNotificationServer.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "Orvane/OrvaneNotificationCenterDelegate.h"
#include "Orvane/PendingNotificationStore.h"
#include "Orvane/UserNotificationDispatcher.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Scheduling/EmailNotificationDispatcher.h"
#include "Platform/Notifications/FreedesktopNotifications.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <memory>

using namespace orvane;
using test::RecordingNotificationServer;

namespace {

class ManualClock final : public DateProvider {
public:
    QDateTime now() const override { return current; }
    void advance(qint64 seconds) { current = current.addSecs(seconds); }
    QDateTime current = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
};

// A function: the keys are statics of another library.
QStringList digestKeys()
{
    return {EmailNotificationDispatcher::digestPendingCountKey, EmailNotificationDispatcher::digestPendingSubjectsKey,
            EmailNotificationDispatcher::digestCountsByAccountKey, EmailNotificationDispatcher::digestEmailsByAccountKey,
            EmailNotificationDispatcher::digestExpectedDeliveryAtKey};
}

NotificationEnvelope digest(double seconds = 60)
{
    return NotificationEnvelope(QStringLiteral("mail-digest"), QStringLiteral("Orv Digest"),
                                QStringLiteral("3 new emails"), std::nullopt,
                                {{QStringLiteral("accountID"), QStringLiteral("acc")},
                                 {QStringLiteral("digest"), QStringLiteral("true")}},
                                seconds);
}

void storeDigestCounts()
{
    UserDefaults &defaults = UserDefaults::standard();
    defaults.set(EmailNotificationDispatcher::digestPendingCountKey, 3);
    defaults.set(EmailNotificationDispatcher::digestPendingSubjectsKey, QStringList{QStringLiteral("Hello")});
    defaults.set(EmailNotificationDispatcher::digestCountsByAccountKey, QVariantMap{{QStringLiteral("acc"), 3}});
    defaults.set(EmailNotificationDispatcher::digestEmailsByAccountKey,
                 QVariantMap{{QStringLiteral("acc"), QStringLiteral("a@example.org")}});
    defaults.set(EmailNotificationDispatcher::digestExpectedDeliveryAtKey, 1'772'442'000.0);
}

int storedDigestKeys()
{
    int count = 0;
    for (const QString &key : digestKeys())
        count += UserDefaults::standard().hasStoredValue(key) ? 1 : 0;
    return count;
}

} // namespace

// Notifications reach a real notification server on a private session bus;
// delayed ones go through the dispatcher's own scheduler on a manual clock.
class UserNotificationDispatcherTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PrivateSessionBus> m_bus;
    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<RecordingNotificationServer> m_server;
    ManualClock m_clock;
    OrvaneNotificationCenterDelegate m_delegate;
    int m_clients = 0;

    std::shared_ptr<UserNotificationDispatcher> makeDispatcher(std::shared_ptr<PendingNotificationStore> store = {})
    {
        const QString name = QStringLiteral("notification-client-%1").arg(++m_clients);
        auto server = std::make_shared<platform::FreedesktopNotifications>(
            QDBusConnection::connectToBus(m_bus->address(), name));
        return UserNotificationDispatcher::create({server, &m_clock, std::move(store), &m_delegate});
    }

    // The scheduler looks again as its minute timer would.
    static void recheck(UserNotificationDispatcher &dispatcher) { dispatcher.scheduler().recheck(); }

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<test::PrivateSessionBus>();
        QVERIFY2(m_bus->ok(), qPrintable(m_bus->error()));
    }

    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_server = std::make_unique<RecordingNotificationServer>(m_bus->address());
        QVERIFY(m_server->ok());
    }

    void cleanup()
    {
        m_server.reset();
        m_env.reset();
    }

    void anImmediateEnvelopeIsOneNotifyWithTheMappedFields_data()
    {
        QTest::addColumn<bool>("withSound");
        QTest::addColumn<bool>("bodyMarkup");
        QTest::addColumn<QString>("expectedBody");
        const QString escaped = QStringLiteral("Ann &lt;ann@example.org&gt;: Tom &amp; Jerry &lt;b&gt;");
        const QString plain = QStringLiteral("Ann <ann@example.org>: Tom & Jerry <b>");
        QTest::newRow("sound, markup server") << true << true << escaped;
        QTest::newRow("silent, markup server") << false << true << escaped;
        QTest::newRow("server without markup gets the text as it is") << true << false << plain;
    }

    void anImmediateEnvelopeIsOneNotifyWithTheMappedFields()
    {
        QFETCH(bool, withSound);
        QFETCH(bool, bodyMarkup);
        QFETCH(QString, expectedBody);
        m_server.reset();
        m_server = std::make_unique<RecordingNotificationServer>(m_bus->address(), bodyMarkup);
        QVERIFY(m_server->ok());
        auto dispatcher = makeDispatcher();

        ORV_AWAIT(dispatcher->deliver(NotificationEnvelope(
            QStringLiteral("watch-7"), QStringLiteral("No reply: <Plans> & more"),
            QStringLiteral("Ann <ann@example.org>: Tom & Jerry <b>"), QStringLiteral("FOLLOW_UP"),
            {{QStringLiteral("watchID"), QStringLiteral("7")}}, std::nullopt, withSound)));

        QCOMPARE(m_server->calls().size(), 1);
        const RecordingNotificationServer::Call call = m_server->calls().constFirst();
        QCOMPARE(call.appName, QStringLiteral("Orvane"));
        QCOMPARE(call.appIcon, QStringLiteral("com.orvane.app"));
        QCOMPARE(call.replacesId, 0u);
        QCOMPARE(call.summary, QStringLiteral("No reply: <Plans> & more"));
        QCOMPARE(call.body, expectedBody);
        QVERIFY(call.actions.contains(QStringLiteral("default")));
        QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.orvane.app"));
        QCOMPARE(call.hints.value(QStringLiteral("sound-name")).toString(),
                 withSound ? QStringLiteral("message-new-email") : QString());
        QCOMPARE(call.hints.value(QStringLiteral("suppress-sound")).toBool(), !withSound);
        QVERIFY(!call.hints.contains(QStringLiteral("category")));
    }

    void aDigestComesNoEarlierThanItsTimeAndCanBeWithdrawn()
    {
        auto dispatcher = makeDispatcher();
        ORV_AWAIT(dispatcher->deliver(digest()));
        m_clock.advance(59);
        recheck(*dispatcher);
        test::settlePostedWork();
        QCOMPARE(m_server->calls().size(), 0);

        m_clock.advance(1);
        recheck(*dispatcher);
        QTRY_COMPARE(m_server->calls().size(), 1);
        QCOMPARE(m_server->calls().constFirst().summary, QStringLiteral("Orv Digest"));

        // Withdrawn before its time: never shown.
        ORV_AWAIT(dispatcher->deliver(digest()));
        ORV_AWAIT(dispatcher->removePending({QStringLiteral("mail-digest")}));
        m_clock.advance(120);
        recheck(*dispatcher);
        test::settlePostedWork();
        QCOMPARE(m_server->calls().size(), 1);
        QVERIFY(dispatcher->scheduler().pending().isEmpty());
    }

    void aRequestReusingAnIdentifierReplacesThePendingOrTheShownOne()
    {
        auto dispatcher = makeDispatcher();
        const auto snooze = [](double seconds, const QString &body) {
            return NotificationEnvelope(QStringLiteral("snooze-M1"), QStringLiteral("Orv"), body, std::nullopt, {},
                                        seconds);
        };
        ORV_AWAIT(dispatcher->deliver(snooze(100, QStringLiteral("first"))));
        ORV_AWAIT(dispatcher->deliver(snooze(200, QStringLiteral("second"))));
        m_clock.advance(150);
        recheck(*dispatcher);
        test::settlePostedWork();
        QCOMPARE(m_server->calls().size(), 0);
        m_clock.advance(50);
        recheck(*dispatcher);
        QTRY_COMPARE(m_server->calls().size(), 1);
        QCOMPARE(m_server->calls().constFirst().body, QStringLiteral("second"));

        // Shown already: the next one takes its place on screen.
        ORV_AWAIT(dispatcher->deliver(snooze(0, QStringLiteral("third"))));
        QCOMPARE(m_server->calls().size(), 2);
        QCOMPARE(m_server->calls().at(1).replacesId, m_server->calls().at(0).id);

        // Two of a new identifier at once: the second waits for the first's
        // server id and replaces it, rather than putting a second one on screen.
        const auto other = [](const QString &body) {
            return NotificationEnvelope(QStringLiteral("snooze-M2"), QStringLiteral("Orv"), body, std::nullopt, {}, 0);
        };
        orvane::Task<> fourth = dispatcher->deliver(other(QStringLiteral("fourth")));
        orvane::Task<> fifth = dispatcher->deliver(other(QStringLiteral("fifth")));
        ORV_AWAIT(std::move(fourth));
        ORV_AWAIT(std::move(fifth));
        QCOMPARE(m_server->calls().size(), 4);
        QCOMPARE(m_server->calls().at(2).replacesId, 0u);
        QCOMPARE(m_server->calls().at(3).body, QStringLiteral("fifth"));
        QCOMPARE(m_server->calls().at(3).replacesId, m_server->calls().at(2).id);
    }

    void aDeliveredDigestResetsTheRunningDigestOnceAndAClickDoesNotAgain()
    {
        auto dispatcher = makeDispatcher();
        QSignalSpy responses(&m_delegate, &OrvaneNotificationCenterDelegate::notificationResponseReceived);
        UserDefaults::standard().set(EmailNotificationDispatcher::digestNextFireDateKey, 1'772'445'600.0);
        storeDigestCounts();
        ORV_AWAIT(dispatcher->deliver(digest()));
        test::settlePostedWork();
        QCOMPARE(storedDigestKeys(), 5);

        m_clock.advance(60);
        recheck(*dispatcher);
        QTRY_COMPARE(m_server->calls().size(), 1);
        QTRY_COMPARE(storedDigestKeys(), 0);
        QVERIFY(UserDefaults::standard().hasStoredValue(EmailNotificationDispatcher::digestNextFireDateKey));

        // The counts of the next digest survive a click on this one.
        storeDigestCounts();
        m_server->click(m_server->calls().constFirst().id);
        QTRY_COMPARE(responses.size(), 1);
        QCOMPARE(responses.constFirst().constFirst().toString(), QStringLiteral("mail-digest"));
        test::settlePostedWork();
        QCOMPARE(storedDigestKeys(), 5);
    }

    void aClickOnANewMailNotificationReachesTheDelegateAndResetsNothing()
    {
        auto dispatcher = makeDispatcher();
        QSignalSpy responses(&m_delegate, &OrvaneNotificationCenterDelegate::notificationResponseReceived);
        storeDigestCounts();
        ORV_AWAIT(dispatcher->deliver(NotificationEnvelope(QStringLiteral("mail-1"), QStringLiteral("Ann"),
                                                           QStringLiteral("Hello"))));
        QCOMPARE(m_server->calls().size(), 1);
        m_server->click(m_server->calls().constFirst().id, QStringLiteral("token-7"));
        QTRY_COMPARE(responses.size(), 1);
        QCOMPARE(responses.constFirst().constFirst().toString(), QStringLiteral("mail-1"));
        // The server's leave to activate a window comes with the click.
        QCOMPARE(responses.constFirst().at(1).toString(), QStringLiteral("token-7"));
        // Another program's notification id is not ours.
        m_server->click(m_server->calls().constFirst().id + 100);
        test::settlePostedWork();
        QCOMPARE(responses.size(), 1);
        QCOMPARE(storedDigestKeys(), 5);
    }

    void aRestartBetweenSchedulingAndDueTimeStillDeliversOnce()
    {
        DatabaseManager &database = DatabaseManager::shared();
        database.close();
        database.configureForTesting(m_env->root() + QStringLiteral("/notifications.sqlite"),
                                     QByteArrayLiteral("x'5CB1E0F6A2D94C37B8E21F0A6D3C9B7E4F1A2B3C4D5E6F708192A3B4C5D6E7F8'"));
        ORV_AWAIT(database.initialize());
        auto store = std::make_shared<DatabasePendingNotificationStore>(DatabaseManager::shared());
        const auto storedCount = [&store] { return test::awaitTask(store->loadAll()).size(); };

        auto first = makeDispatcher(store);
        ORV_AWAIT(first->deliver(digest()));
        QTRY_COMPARE(storedCount(), 1);
        first.reset();
        QCOMPARE(m_server->calls().size(), 0);

        // The next start, after the due time: handed over at once.
        m_clock.advance(61);
        auto second = makeDispatcher(store);
        QTRY_COMPARE(m_server->calls().size(), 1);
        QCOMPARE(m_server->calls().constFirst().summary, QStringLiteral("Orv Digest"));
        QTRY_COMPARE(storedCount(), 0);
        second.reset();

        auto third = makeDispatcher(store);
        QTRY_VERIFY(third->scheduler().hasLoadedStore());
        test::settlePostedWork();
        QCOMPARE(m_server->calls().size(), 1);
        third.reset();
        database.close();
    }

    void withoutAServerOrABusNothingFails()
    {
        m_server.reset();
        auto noServer = makeDispatcher();
        ORV_AWAIT(noServer->deliver(NotificationEnvelope(QStringLiteral("mail-2"), QStringLiteral("t"),
                                                         QStringLiteral("b"))));

        auto noBus = UserNotificationDispatcher::create({std::make_shared<platform::FreedesktopNotifications>(
                                                             QDBusConnection(QStringLiteral("no-such-connection"))),
                                                         &m_clock, nullptr, &m_delegate});
        ORV_AWAIT(noBus->deliver(NotificationEnvelope(QStringLiteral("mail-3"), QStringLiteral("t"),
                                                      QStringLiteral("b"))));
        ORV_AWAIT(noBus->deliver(digest()));
        ORV_AWAIT(noBus->removePending({QStringLiteral("mail-digest")}));
        ORV_AWAIT(noBus->requestAuthorizationIfNeeded());
    }
};

ORVANE_TEST_CLASS(UserNotificationDispatcherTests)
#include "UserNotificationDispatcherTests.moc"
