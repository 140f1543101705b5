#include "AppStateEngines.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "StdoutCapture.h"
#include "StoredSecrets.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationDispatching.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/AccountSetup/AccountRegistry.h"
#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Detection/ReceiptDetector.h"
#include "OrvaneDomain/Detection/SubscriptionTracker.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Sync/BodyFetching.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Scheduling/WatchForReplyManager.h"

#include <QSslConfiguration>
#include <QTest>
#include <QUrl>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray mail(const QString &tag, const QString &from, const QString &subject, const QString &date)
{
    return "From: <" + from.toUtf8() + ">\r\nTo: alice@example.org\r\nSubject: " + subject.toUtf8() +
           "\r\nMessage-ID: <" + tag.toUtf8() + "@example.org>\r\nDate: " + date.toUtf8() + "\r\n\r\nHello.\r\n";
}

// The identifiers of the notifications handed over, in order.
class IdentifierRecorder final : public NotificationDispatching {
public:
    QStringList identifiers;

    orvane::Task<> deliver(NotificationEnvelope envelope) override
    {
        identifiers.append(envelope.identifier);
        co_return;
    }
    orvane::Task<> removePending(QStringList) override { co_return; }
    orvane::Task<> requestAuthorizationIfNeeded() override { co_return; }
};

} // namespace

// The desktop state object started end to end over the encrypted database,
// with a password account on the fixtures' Dovecot: the real account
// manager, pipeline and server propagation; only the new-mail notification
// hand-off is a recorder.
class BootstrapDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<AppState> m_state;
    QSslConfiguration m_savedTLS;
    // Every message id the pipeline handed to the notifications, in order.
    std::shared_ptr<QStringList> m_notified;
    Account m_account;

    bool deliver(const QByteArray &message) { return m_server.deliver(u"alice"_s, u"INBOX"_s, message); }

    QString idOf(const QString &tag)
    {
        const std::optional<Row> row = db->row(u"SELECT id FROM messages WHERE messageIDRfc5322 = ?"_s,
                                               {u"<"_s + tag + u"@example.org>"_s});
        return row ? row->text(u"id"_s) : QString();
    }

    QString uidOf(const QString &tag)
    {
        const std::optional<Row> row = db->row(u"SELECT providerUID FROM messages WHERE messageIDRfc5322 = ?"_s,
                                               {u"<"_s + tag + u"@example.org>"_s});
        return row ? row->text(u"providerUID"_s) : QString();
    }

    static void post(const QString &name, const QVariantMap &userInfo = {})
    {
        NotificationCenter::defaultCenter().post(name, {}, userInfo);
    }

protected:
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        m_savedTLS = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = m_savedTLS;
        trusting.setCaCertificates(trusting.caCertificates() + m_server.caCertificates());
        QSslConfiguration::setDefaultConfiguration(trusting);
    }

    void tearDownClass() override { QSslConfiguration::setDefaultConfiguration(m_savedTLS); }

    void seed() override
    {
        KeychainManager::resetFallbackStorageForTesting();
        test::resetProcessOutbox();
        UserDefaults::standard().remove(AccountRegistry::registryKey());
        db->execute(u"DELETE FROM breach_alerts"_s);
        m_account = Account{.id = u"acct-alice"_s,
                            .email = u"alice"_s,
                            .displayName = u"Alice"_s,
                            .provider = EmailProvider::imap,
                            .imapHost = m_server.host(),
                            .imapPort = m_server.imapPort(),
                            .smtpHost = m_server.host(),
                            .smtpPort = 587,
                            // Synced before this start: its new mail is news
                            // (an account's first sync announces none).
                            .lastSyncedAt = QDateTime::currentDateTimeUtc().addDays(-1)};
        db->insertRecord(m_account);
        storeSecret(providerRecipes::passwordKey(m_account),
                                                 m_server.password(u"alice"_s));
        m_notified = std::make_shared<QStringList>();
        const PipelineServices engines{.notify = [notified = m_notified](QString, std::optional<QString>,
                                                                          QList<MessageEnvelope> messages)
                                           -> orvane::Task<> {
            for (const MessageEnvelope &message : messages)
                notified->append(message.id);
            co_return;
        }};
        m_state = std::make_unique<AppState>(test::desktopAccountManager(), test::processStore(),
                                             AppState::PlatformHooks{},
                                             test::withPipeline(engines, test::withPropagation()));
    }

private Q_SLOTS:
    void cleanup()
    {
        AccountManager &manager = m_state->accountManager();
        QList<std::weak_ptr<MailProvider>> engines;
        for (const auto &provider : std::as_const(manager.providers()))
            engines.append(provider);
        awaitTask(manager.shutdown());
        QTRY_VERIFY(!manager.coordinatorTask().has_value() && manager.bodyFetchTasks().isEmpty());
        m_server.doveadm({u"kick"_s, u"alice"_s});
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(engines.cbegin(), engines.cend(),
                                             [](const std::weak_ptr<MailProvider> &engine) { return engine.expired(); }),
                                 30000);
        settlePostedWork();
        m_state.reset();
        QTRY_COMPARE_WITH_TIMEOUT(runningDetachedTasks(), 0, 60000);
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"*"_s, u"all"_s});
    }

    void freshStartSyncsAndHandsNewMailToThePipelineOnce()
    {
        QVERIFY(deliver(mail(u"first"_s, u"anna@example.org"_s, u"First"_s, u"Tue, 14 Nov 2023 09:10:00 +0100"_s)));
        LogRecorder log;
        StdoutCapture output;
        awaitTask(m_state->bootstrap(), std::chrono::seconds(60));
        QVERIFY(output.text().contains(
            u"BOOTSTRAP-TRACE: AppState.bootstrap ENTER (isBootstrapComplete=false isBootstrapping=false)\n"_s));
        QCOMPARE(log.count(u"Bootstrapping Orvane…"_s, QtInfoMsg), 1);
        QCOMPARE(log.count(u"Bootstrap complete — 1 account(s) loaded"_s, QtInfoMsg), 1);
        QVERIFY(!m_state->bootstrapError());

        QTRY_VERIFY_WITH_TIMEOUT(!idOf(u"first"_s).isEmpty(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(m_notified->contains(idOf(u"first"_s)), 60000);

        // New mail arriving later, and a sync asked for one account through
        // the notification: every account syncs, the hook hands each new
        // message to the pipeline once, and the unread counts follow.
        // The first full sync of the background work has begun by now.
        QTRY_COMPARE_WITH_TIMEOUT(log.count(u"Starting progressive sync for 1 account(s)"_s), 1, 60000);
        QVERIFY(deliver(mail(u"second"_s, u"bob@example.org"_s, u"Second"_s, u"Wed, 15 Nov 2023 09:10:00 +0100"_s)));
        post(orvSyncAllRequested, {{u"accountID"_s, u"some-other-account"_s}});
        QTRY_COMPARE_WITH_TIMEOUT(log.count(u"Starting progressive sync for 1 account(s)"_s), 2, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!idOf(u"second"_s).isEmpty() && m_notified->contains(idOf(u"second"_s)), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(m_state->unreadCountPerAccount().value(m_account.id), 2, 60000);
        settlePostedWork();
        QCOMPARE(m_notified->count(idOf(u"first"_s)), 1);
        QCOMPARE(m_notified->count(idOf(u"second"_s)), 1);
    }

    // Mail read elsewhere before this program synced it (on a phone, or
    // moved in by another client) is no news; the unread mail beside it is.
    void mailAlreadyReadWhenItArrivesIsNotAnnounced()
    {
        const QString date = u"Tue, 14 Nov 2023 09:10:00 +0100"_s;
        QVERIFY(deliver(mail(u"read"_s, u"anna@example.org"_s, u"Read"_s, date)));
        QCOMPARE(m_server.doveadm({u"flags"_s, u"add"_s, u"-u"_s, u"alice"_s, u"\\Seen"_s, u"mailbox"_s, u"INBOX"_s,
                                   u"header"_s, u"message-id"_s, u"<read@example.org>"_s}),
                 0);
        QVERIFY(deliver(mail(u"unread"_s, u"bob@example.org"_s, u"Unread"_s, date)));
        awaitTask(m_state->bootstrap(), std::chrono::seconds(60));
        QTRY_VERIFY_WITH_TIMEOUT(!idOf(u"unread"_s).isEmpty() && m_notified->contains(idOf(u"unread"_s)), 60000);
        settlePostedWork();
        QCOMPARE(db->row(u"SELECT isRead FROM messages WHERE id = ?"_s, {idOf(u"read"_s)})->integer(u"isRead"_s), 1);
        QVERIFY(!m_notified->contains(idOf(u"read"_s)));
    }

    void observersActOnGoodRequestsAndDropMalformedOnes()
    {
        const QString older = u"Mon, 13 Nov 2023 09:00:00 +0100"_s;
        const QString newer = u"Tue, 14 Nov 2023 09:00:00 +0100"_s;
        QVERIFY(deliver(mail(u"anna-report"_s, u"anna@example.org"_s, u"Quarterly report"_s, older)));
        QVERIFY(deliver(mail(u"bob-report"_s, u"bob@example.org"_s, u"Quarterly report"_s, newer)));
        QVERIFY(deliver(mail(u"lunch"_s, u"anna@example.org"_s, u"Lunch"_s, older)));
        awaitTask(m_state->bootstrap(), std::chrono::seconds(60));
        QTRY_COMPARE_WITH_TIMEOUT(db->integer(u"SELECT COUNT(*) FROM messages"_s), 3, 60000);
        const QString annaReport = idOf(u"anna-report"_s);
        const QString bobReport = idOf(u"bob-report"_s);
        const QString lunch = idOf(u"lunch"_s);

        // 1. Compose: a URL prefills, anything else opens an empty message.
        const QUrl link(u"mailto:anna@example.org?subject=Hi"_s);
        const QList<std::tuple<const char *, QVariantMap, std::optional<QUrl>>> compose{
            {"a mailto URL", {{u"mailto"_s, link}}, link},
            {"the link as text", {{u"mailto"_s, link.toString()}}, std::nullopt},
            {"no user info", {}, std::nullopt},
        };
        for (const auto &[label, info, expected] : compose) {
            m_state->setComposeContext(std::nullopt);
            m_state->setIsComposeWindowOpen(false);
            post(orvComposeRequested, info);
            QTRY_VERIFY2(m_state->isComposeWindowOpen(), label);
            QVERIFY2(m_state->composeContext(), label);
            QVERIFY2(m_state->composeContext()->mailto == expected, label);
            QVERIFY2(m_state->composeContext()->mode.kind == ComposeContext::Mode::Kind::newMessage, label);
        }

        // 2. Open message: by server id first, then subject and sender, then
        // subject alone. A malformed request is dropped: the selection
        // changes only for the well-formed probe that follows it.
        const QString annaUID = uidOf(u"anna-report"_s);
        const QList<std::tuple<const char *, QVariantMap, QString>> open{
            {"server id wins over subject and sender",
             {{u"messageId"_s, uidOf(u"lunch"_s)}, {u"subject"_s, u"Quarterly report"_s}, {u"sender"_s, u"bob@example.org"_s}},
             lunch},
            {"unknown id, subject and sender",
             {{u"messageId"_s, u"99999"_s}, {u"subject"_s, u"Quarterly report"_s}, {u"sender"_s, u"anna@example.org"_s}},
             annaReport},
            {"sender of none: newest with the subject",
             {{u"messageId"_s, u"99999"_s}, {u"subject"_s, u"Quarterly report"_s}, {u"sender"_s, u"nobody@example.org"_s}},
             bobReport},
            {"a number among the values", {{u"messageId"_s, annaUID}, {u"extra"_s, 7}}, QString()},
            {"neither id nor subject", {{u"messageId"_s, QString()}, {u"subject"_s, QString()}}, QString()},
        };
        for (const auto &[label, info, expected] : open) {
            m_state->setSelectedMessageIDs({u"before"_s});
            QStringList seen;
            const QMetaObject::Connection watch =
                QObject::connect(m_state.get(), &AppState::selectedMessageIDsChanged, m_state.get(),
                                 [&]() { seen.append(QStringList(m_state->selectedMessageIDs().cbegin(), m_state->selectedMessageIDs().cend()).join(u',')); });
            post(orvOpenMessageRequested, info);
            if (!expected.isEmpty()) {
                QTRY_VERIFY2(seen.contains(expected), label);
            } else {
                // The probe: the lunch message by its server id.
                post(orvOpenMessageRequested, {{u"messageId"_s, uidOf(u"lunch"_s)}});
                QTRY_VERIFY2(seen.contains(lunch), label);
                settlePostedWork();
            }
            QVERIFY2(seen == QStringList{expected.isEmpty() ? lunch : expected}, qPrintable(seen.join(u' ')));
            QObject::disconnect(watch);
        }

        // 4, 5. Window and activity: only a Boolean true counts as true.
        AccountManager &manager = m_state->accountManager();
        post(orvMainWindowVisibilityChanged, {{u"isVisible"_s, true}});
        QTRY_VERIFY(manager.syncCoordinator().mode == SyncLifecycleMode::windowOpen);
        post(orvAppActivityChanged, {{u"isActive"_s, true}});
        post(orvMainWindowVisibilityChanged, {{u"isVisible"_s, u"true"_s}});
        QTRY_VERIFY(manager.syncCoordinator().mode == SyncLifecycleMode::windowClosed);
        post(orvAppActivityChanged, {{u"isActive"_s, 1}});
        QTRY_VERIFY(manager.syncCoordinator().mode == SyncLifecycleMode::menuBarOnly);

        // 6. Breach found: the count is read again.
        db->execute(u"INSERT INTO breach_alerts (id, email, breachName, breachTitle, breachDomain, breachDate, "
                    u"dataClasses, isVerified, isSensitive, checkedAt, dismissed) VALUES "
                    u"('alice_Example', 'alice', 'Example', 'Example', 'example.org', '2024-01-01', '[]', 1, 0, "
                    u"'2026-01-01T00:00:00Z', 0)"_s);
        post(orvBreachDetected, {{u"breachCount"_s, 1}});
        QTRY_COMPARE(m_state->breachAlertCount(), 1);

        QCOMPARE(m_state->transientError(), std::nullopt);
    }

    // A reply that came while the program was closed waits on the server
    // when it starts: the first sync finds it and ends its watch, so only
    // the watch still unanswered after that sync is told as "No reply".
    void aReplyWaitingOnTheServerEndsItsWatchBeforeAnyNoReply()
    {
        const auto dispatcher = std::make_shared<IdentifierRecorder>();
        NotificationDispatchRegistry::set(dispatcher);
        const auto watchSent = [this](const QString &tag) {
            Message sent;
            sent.id = u"sent-"_s + tag;
            sent.accountID = m_account.id;
            sent.messageIDRfc5322 = u"<"_s + tag + u"@example.org>"_s;
            sent.fromAddress = u"alice@example.org"_s;
            sent.subject = tag;
            sent.date = QDateTime::currentDateTimeUtc().addDays(-3);
            db->insert(sent);
            const WatchForReply watch(sent.id, std::nullopt, m_account.id, QDateTime::currentDateTimeUtc().addDays(-1));
            db->insertRecord(watch);
            return WatchForReplyManager::notificationIdentifier(watch.id());
        };
        const QString answered = watchSent(u"question"_s);
        const QString unanswered = watchSent(u"offer"_s);
        QVERIFY(deliver("From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Re: question\r\n"
                        "Message-ID: <answer@example.org>\r\nIn-Reply-To: <question@example.org>\r\n"
                        "Date: Tue, 14 Nov 2023 09:10:00 +0100\r\n\r\nYes.\r\n"));

        const auto watches = std::make_shared<WatchForReplyManager>(DatabaseManager::shared());
        AppState::Collaborators collaborators = test::withPipeline(
            PipelineServices{.notify = [](QString, std::optional<QString>, QList<MessageEnvelope>) -> orvane::Task<> {
                co_return;
            }},
            test::withPropagation());
        collaborators.bootstrap = std::make_shared<BootstrapServices>();
        collaborators.bootstrap->checkExpiredWatches = [watches]() { return watches->checkExpired(); };
        m_state.reset();
        m_state = std::make_unique<AppState>(test::desktopAccountManager(), test::processStore(),
                                             AppState::PlatformHooks{}, std::move(collaborators));
        awaitTask(m_state->bootstrap(), std::chrono::seconds(60));
        QTRY_VERIFY_WITH_TIMEOUT(!idOf(u"answer"_s).isEmpty() && dispatcher->identifiers.contains(unanswered), 60000);
        NotificationDispatchRegistry::set(nullptr);
        QCOMPARE(dispatcher->identifiers, QStringList{unanswered});
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM watch_for_reply WHERE firedAt IS NULL"_s), 0);
    }

    // A sync of all accounts asked while one account's pass is already
    // running ends with that pass: its caller (the start's first sync, which
    // the reply watches then follow) reads the mail that pass brings.
    void syncingAllWaitsForAPassAlreadyRunning()
    {
        QVERIFY(deliver(mail(u"first"_s, u"anna@example.org"_s, u"First"_s, u"Tue, 14 Nov 2023 09:10:00 +0100"_s)));
        awaitTask(m_state->bootstrap(), std::chrono::seconds(60));
        AccountManager &manager = m_state->accountManager();
        QTRY_VERIFY_WITH_TIMEOUT(!idOf(u"first"_s).isEmpty() && manager.syncInFlight().isEmpty(), 60000);

        QVERIFY(deliver(mail(u"second"_s, u"bob@example.org"_s, u"Second"_s, u"Wed, 15 Nov 2023 09:10:00 +0100"_s)));
        orvane::detach(manager.syncAccount(m_account.id), u"test pass already running"_s);
        QVERIFY(manager.syncInFlight().contains(m_account.id));
        awaitTask(manager.syncAllAccounts(), std::chrono::seconds(60));
        // Push may start a pass of its own for the same mail as soon as this
        // one ends, so only the stored mail is asked about.
        QVERIFY(!idOf(u"second"_s).isEmpty());
    }

    // With the real subscription tracker and receipt detector installed as
    // the composition root installs them: the pipeline counts a new list
    // message from its envelope; its body, stored by the background fetch
    // without the user opening it, brings the List-Unsubscribe header to the
    // same tracker, and opening it later counts the message no second time.
    void aListMessageFetchedLaterCountsOnce()
    {
        AccountManager::Services services;
        services.recipes = programRecipeOptions();
        auto manager = std::make_shared<AccountManager>(DatabaseManager::shared(),
                                                        test::processRepository().changes(),
                                                        ConnectionPool::create(ConnectionPoolConfig::defaultConfig()),
                                                        std::move(services));
        manager->setSyncPass(std::make_unique<DeltaSyncPass>());
        const auto tracker = std::make_shared<SubscriptionTracker>(DatabaseManager::shared());
        PipelineServices engines;
        engines.subscriptionTracker = tracker;
        engines.receiptDetector = std::make_shared<ReceiptDetector>();
        engines.notify = [](QString, std::optional<QString>, QList<MessageEnvelope>) -> orvane::Task<> { co_return; };
        AppState::Collaborators collaborators = test::withPipeline(std::move(engines));
        collaborators.bootstrap = std::make_shared<BootstrapServices>();
        collaborators.bootstrap->subscriptions = tracker;
        m_state = std::make_unique<AppState>(manager, test::processStore(), AppState::PlatformHooks{},
                                             std::move(collaborators));
        const auto tracked = [tracker]() {
            const QList<DetectedSubscription> all = tracker->allSubscriptions();
            return all.isEmpty() ? std::nullopt : std::optional(all.first());
        };

        QVERIFY(deliver("From: Weekly Newsletter <newsletter@list.example.org>\r\nTo: alice@example.org\r\n"
                        "Subject: Issue 12\r\nMessage-ID: <issue12@example.org>\r\n"
                        "Date: Tue, 14 Nov 2023 09:10:00 +0100\r\n"
                        "List-Unsubscribe: <mailto:leave@list.example.org>, "
                        "<https://list.example.org/unsubscribe?u=7>\r\n\r\nThis month: $4.99.\r\n"));
        awaitTask(m_state->bootstrap(), std::chrono::seconds(60));
        QTRY_VERIFY_WITH_TIMEOUT(tracked().has_value(), 60000);
        QCOMPARE(tracked()->accountID, m_account.id);
        QTRY_VERIFY_WITH_TIMEOUT(tracked()->listUnsubscribeHeader.has_value(), 60000);
        QCOMPARE(tracked()->messageCount, 1);

        const std::optional<QString> failure = awaitTask(
            BodyFetching::fetchBodyOnDemand(m_state->accountManager(), idOf(u"issue12"_s), m_account.id),
            std::chrono::seconds(60));
        QCOMPARE(failure, std::nullopt);
        settlePostedWork();
        const DetectedSubscription record = *tracked();
        QCOMPARE(record.messageCount, 1);
        QCOMPARE(record.listUnsubscribeHeader,
                 u"<mailto:leave@list.example.org>, <https://list.example.org/unsubscribe?u=7>"_s);
        QCOMPARE(record.estimatedMonthlyCost, Decimal::parse(u"4.99"_s));
        // The tracker changes its record in memory and saves it on the
        // store's writing thread after, so the stored row may lag the record.
        const auto storedHeader = [this]() {
            const std::optional<Row> row = db->row(u"SELECT listUnsubscribeHeader FROM subscriptions"_s);
            return row ? row->optionalText(u"listUnsubscribeHeader"_s) : std::nullopt;
        };
        QTRY_VERIFY_WITH_TIMEOUT(storedHeader().has_value(), 60000);
        QCOMPARE(*storedHeader(), *record.listUnsubscribeHeader);
        const Row row = *db->row(u"SELECT messageCount FROM subscriptions"_s);
        QCOMPARE(row.integer(u"messageCount"_s), 1);
    }
};

ORVANE_TEST_CLASS(BootstrapDovecotTests)

#include "BootstrapDovecotTests.moc"
