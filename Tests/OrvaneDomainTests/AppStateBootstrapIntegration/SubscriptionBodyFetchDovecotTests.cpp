/*
 * Delivers one newsletter to a mail server, starts the desktop state against it and checks that
 * fetching the body later enriches the subscription already tracked. The server and the widened
 * TLS configuration last for the whole class, while seed builds the account, manager, tracker and
 * state that cleanup winds down. The envelope and the body meet in one record because both paths
 * are given the same tracker instance. The test has to bootstrap before it fetches, since the
 * fetch needs the id of the stored message row.
 */
#include "AppStateEngines.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AccountSetup/AccountRegistry.h"
#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneDomain/Detection/ReceiptDetector.h"
#include "OrvaneDomain/Detection/SubscriptionTracker.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Sync/BodyFetching.h"

#include <QSslConfiguration>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The desktop state started over a real Dovecot with the real subscription
// tracker and receipt detector installed as the composition root installs
// them: the pipeline counts a new list message from its envelope, and the
// body the user opens later reaches the same tracker through start-up's
// body hook without counting the message again.
class SubscriptionBodyFetchDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    // The default TLS configuration is process-wide, so the one found at the start is kept here
    // and put back by tearDownClass.
    QSslConfiguration m_savedTLS;
    std::unique_ptr<AppState> m_state;
    std::shared_ptr<SubscriptionTracker> m_tracker;
    Account m_account;

    // Empty while the tracker holds nothing, which lets the waits below poll it. Taking the first
    // record is enough because a single message is delivered.
    std::optional<DetectedSubscription> tracked() const
    {
        const QList<DetectedSubscription> all = m_tracker->allSubscriptions();
        return all.isEmpty() ? std::nullopt : std::optional(all.first());
    }

protected:
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        m_savedTLS = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = m_savedTLS;
        // The server's certificates are added to the configured list instead of replacing it. New
        // sockets copy the default configuration, so this has to happen before a connection is
        // opened.
        trusting.setCaCertificates(trusting.caCertificates() + m_server.caCertificates());
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    void tearDownClass() override { QSslConfiguration::setDefaultConfiguration(m_savedTLS); }
    void seed() override
    {
        // The secrets, the shared outbox and the registry setting live outside the test database,
        // so they are cleared separately; leftovers could otherwise reach this test.
        KeychainManager::resetFallbackStorageForTesting();
        OutboxManager::resetSharedForTesting();
        UserDefaults::standard().remove(AccountRegistry::registryKey());
        // The address is the bare login alice, the same name that password, deliver and doveadm
        // are given. The SMTP port is a fixed number because the test sends no mail.
        m_account = Account{.id = u"acct-alice"_s,
                            .email = u"alice"_s,
                            .displayName = u"Alice"_s,
                            .provider = EmailProvider::imap,
                            .imapHost = m_server.host(),
                            .imapPort = m_server.imapPort(),
                            .smtpHost = m_server.host(),
                            .smtpPort = 587};
        db->insertRecord(m_account);
        // Stored under the key derived from this very account; a login finds no password if the
        // two differ.
        KeychainManager::shared().saveStringSync(providerRecipes::passwordKey(m_account),
                                                 m_server.password(u"alice"_s));
        // The sync pass only: no background body fetch races the user's.
        AccountManager::Services services;
        services.recipes = programRecipeOptions();
        auto manager = std::make_shared<AccountManager>(ConnectionPool::create(ConnectionPoolConfig::defaultConfig()),
                                                        std::move(services));
        manager->setSyncPass(std::make_unique<DeltaSyncPass>());
        m_state = std::make_unique<AppState>(manager);
        m_tracker = std::make_shared<SubscriptionTracker>();
        PipelineServices engines;
        engines.subscriptionTracker = m_tracker;
        engines.receiptDetector = std::make_shared<ReceiptDetector>();
        // Finishes at once and shows nothing. The co_return is what makes the lambda a coroutine,
        // as its Task return type requires.
        engines.notify = [](QString, std::optional<QString>, QList<MessageEnvelope>) -> orvane::Task<> { co_return; };
        attachPipeline(*m_state, std::move(engines));
        // The same object as the pipeline's. With a second tracker the body would land in a record
        // that tracked() does not read, and the wait for its header would time out.
        m_state->bootstrapServices().subscriptions = m_tracker;
    }

private Q_SLOTS:
    void cleanup()
    {
        // The order matters: the manager shuts down while the state still exists, the server drops
        // the remaining sessions, and posted work runs before the state is destroyed. Detached
        // tasks must then reach zero before the mailbox is emptied.
        awaitTask(m_state->accountManager().shutdown());
        m_server.doveadm({u"kick"_s, u"alice"_s});
        settlePostedWork();
        m_state.reset();
        QTRY_COMPARE_WITH_TIMEOUT(runningDetachedTasks(), 0, 60000);
        // The server outlives a single test, so mail left in the mailbox would be found by the
        // next one's sync.
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"*"_s, u"all"_s});
    }

    void aListMessageFetchedLaterCountsOnce()
    {
        // The price stands in the body alone, so a cost of 4.99 later on proves that the body was
        // read.
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s,
                                 "From: Weekly Newsletter <newsletter@list.example.org>\r\nTo: alice@example.org\r\n"
                                 "Subject: Issue 12\r\nMessage-ID: <issue12@list.example.org>\r\n"
                                 "Date: Tue, 14 Nov 2023 09:10:00 +0100\r\n"
                                 "List-Unsubscribe: <mailto:leave@list.example.org>, "
                                 "<https://list.example.org/unsubscribe?u=7>\r\n\r\nThis month: $4.99.\r\n"));
        awaitTask(m_state->bootstrap(), std::chrono::seconds(60));
        // Polled, not read once, as the end of bootstrap need not mean that the pipeline has
        // handled the message.
        QTRY_VERIFY_WITH_TIMEOUT(tracked().has_value(), 60000);
        const std::optional<Row> message = db->row(u"SELECT id FROM messages WHERE messageIDRfc5322 = ?"_s,
                                                   {u"<issue12@list.example.org>"_s});
        QVERIFY(message);
        QCOMPARE(tracked()->messageCount, 1);
        QCOMPARE(tracked()->accountID, m_account.id);

        const std::optional<QString> failure = awaitTask(
            BodyFetching::fetchBodyOnDemand(m_state->accountManager(), message->text(u"id"_s), m_account.id),
            std::chrono::seconds(60));
        // A failure comes back as text, so an empty optional means success. The tracker is polled
        // again afterwards because its update may arrive later than the fetch's result.
        QCOMPARE(failure, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(tracked()->listUnsubscribeHeader.has_value(), 60000);
        const DetectedSubscription record = *tracked();
        QCOMPARE(record.messageCount, 1);
        QCOMPARE(record.listUnsubscribeHeader,
                 u"<mailto:leave@list.example.org>, <https://list.example.org/unsubscribe?u=7>"_s);
        QCOMPARE(record.estimatedMonthlyCost, Decimal::parse(u"4.99"_s));
        // The stored row is compared as well, so that the single count holds in the database and
        // not just in the tracker's memory.
        const Row row = *db->row(u"SELECT messageCount, listUnsubscribeHeader FROM subscriptions"_s);
        QCOMPARE(row.integer(u"messageCount"_s), 1);
        QCOMPARE(row.text(u"listUnsubscribeHeader"_s), *record.listUnsubscribeHeader);
    }
};

ORVANE_TEST_CLASS(SubscriptionBodyFetchDovecotTests)
#include "SubscriptionBodyFetchDovecotTests.moc"
