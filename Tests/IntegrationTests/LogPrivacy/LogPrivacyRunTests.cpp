#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "CalendarTestSupport.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "ProcessStores.h"

#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/AI/AIServiceClient.h"
#include "OrvaneDomain/AI/ModelRuleReader.h"
#include "OrvaneDomain/AccountSetup/AccountSetupError.h"
#include "OrvaneDomain/AccountSetup/ReauthenticationCoordinator.h"
#include "OrvaneDomain/Detection/ReceiptDetector.h"
#include "OrvaneDomain/Detection/SubscriptionTracker.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Rules/SpamScorer.h"
#include "OrvaneDomain/Security/SecuritySentinel.h"
#include "OrvaneDomain/SenderLists/BlockedSenderManager.h"
#include "OrvaneDomain/SenderLists/ThreadMuteManager.h"
#include "OrvaneDomain/Triage/SenderProfileBook.h"
#include "OrvaneDomain/Triage/TriageEngine.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneIntegration/System/NotesManager.h"
#include "OrvaneIntegration/System/RemindersManager.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"
#include "Platform/Files/LinuxFolderBookmarks.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Every word of the run's corpus that is the user's: names, addresses,
// subjects, titles, search terms. None may reach the log in any form.
const QStringList &leakCheckWords()
{
    static const QStringList words{u"canaryson"_s, u"leakcheck"_s, u"ravelkin"_s, u"bob.canary"_s};
    return words;
}

constexpr auto kLeakOwner = "Alice Canaryson";
constexpr auto kLeakOwnerAddress = "alice.canaryson@leakcheck.example";
constexpr auto kLeakSignInAddress = "carol.canaryson@leakcheck.example";
constexpr auto kLeakSearchTerm = "Ravelkin";
constexpr auto kLeakEventTitle = "Canaryson board dinner";

QByteArray leakCheckMessage(const QByteArray &tag, const QByteArray &subject)
{
    return "From: Bob Canaryson <bob.canary@leakcheck.example>\r\n"
           "To: Alice Canaryson <alice.canaryson@leakcheck.example>\r\n"
           "Subject: " + subject + "\r\n"
           "Message-ID: <" + tag + "@leakcheck.example>\r\n"
           "Date: Tue, 14 Nov 2023 09:10:00 +0100\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\n\r\n"
           "<html><body><p>Ravelkin figures for the Canaryson meeting.</p>"
           "<a href=\"https://links.leakcheck.example/canaryson?to=bob.canary@leakcheck.example\">Agenda</a>"
           "<img src=\"https://track.leakcheck.example/open/canaryson.gif\" width=\"1\" height=\"1\">"
           "</body></html>\r\n";
}

// Everything the process logs while it lives, from every category (the
// engines', Qt's own and the web engine's "js" alike), with the product's
// debug lines switched on as a debug build prints them.
class WholeRunLog {
public:
    WholeRunLog()
    {
        QLoggingCategory::setFilterRules(u"com.orvane.app.*=true"_s);
        {
            QMutexLocker lock(&s_mutex);
            s_lines.clear();
        }
        m_previous = qInstallMessageHandler(&WholeRunLog::take);
    }
    ~WholeRunLog()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    WholeRunLog(const WholeRunLog &) = delete;
    WholeRunLog &operator=(const WholeRunLog &) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }
    int countContaining(const QString &text) const
    {
        int n = 0;
        for (const QString &line : lines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }

private:
    static void take(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        const QString line = QString::fromLatin1(context.category ? context.category : "default") + u": "_s + message;
        QMutexLocker lock(&s_mutex);
        s_lines.append(line);
    }

    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// A sign-in that ends in another mailbox, refused with the account
// setup's own sentence, which names the account's address.
class WrongMailboxSignIn final : public ReauthenticationCoordinator {
public:
    orvane::Task<> reauthenticateGmail(QString, QString email, std::optional<QString>) override
    {
        throw AccountSetupError::authenticationFailed(u"The account you signed in to is not "_s + email + u'.');
        co_return;
    }
    orvane::Task<> reauthenticateMicrosoft(QString, QString email, std::optional<QString>, bool) override
    {
        throw AccountSetupError::authenticationFailed(u"The account you signed in to is not "_s + email + u'.');
        co_return;
    }
};

// The system clock with its waits shortened, so the outbox's undo delay
// and loop pauses pass quickly in their own order.
class LeakCheckFastClock final : public net::ContinuousClock {
public:
    Instant now() const override { return net::ContinuousClock::system()->now(); }
    orvane::Task<> sleep(Duration duration, CancellationToken token = {}) override
    {
        co_await net::ContinuousClock::system()->sleep(duration / 50, token);
    }
};

} // namespace

// One run of the desktop program's engines with debug logging off: mail
// from a real Dovecot synced through the account manager and the new-mail
// pipeline, a send that aiosmtpd never sees because its recipient is
// malformed, an event, a reminder and a note over the stores in memory, a
// Google Calendar hand-off, a failed sign-in and searches of the index and
// the server. Whatever the run logs must carry none of the corpus's
// personal text: only the private form stands in for it.
class LogPrivacyRunTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_dovecot;
    SmtpServer m_smtp;

protected:
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_dovecot.start(&error), qPrintable(error));
        QVERIFY2(m_smtp.start(&error), qPrintable(error));
    }

private Q_SLOTS:
    void aRunWithDebugLoggingOffLogsNoPersonalText()
    {
        logging::setDebugLoggingEnabled(false);
        KeychainManager::resetFallbackStorageForTesting();
        QVERIFY(m_dovecot.deliver(u"alice"_s, u"INBOX"_s, leakCheckMessage("m1", "Canaryson merger timeline")));
        QVERIFY(m_dovecot.deliver(u"alice"_s, u"INBOX"_s, leakCheckMessage("m2", "Ravelkin budget review")));
        InstalledCalendars calendars;
        calendars.allow();
        calendars.store->addMemoList(u"Orvane"_s);
        QStringList opened;
        LinkHandler::setOpener([&opened](const QUrl &url) { opened.append(url.toString()); });

        WholeRunLog log;
        {
            // The account, its engine (IMAP with its SMTP companion) and the
            // state with the pipeline the program builds.
            Account account{.id = u"canary"_s,
                            .email = QString::fromLatin1(kLeakOwnerAddress),
                            .displayName = QString::fromLatin1(kLeakOwner),
                            .provider = EmailProvider::imap,
                            .imapHost = m_dovecot.host(),
                            .imapPort = m_dovecot.imapsPort(),
                            .smtpHost = m_smtp.host(),
                            .smtpPort = m_smtp.port()};
            db->insertRecord(account);
            Account signIn{.id = u"signin"_s,
                           .email = QString::fromLatin1(kLeakSignInAddress),
                           .displayName = u"Carol Canaryson"_s,
                           .provider = EmailProvider::outlook,
                           .imapHost = u"outlook.office365.com"_s,
                           .imapPort = 993,
                           .smtpHost = u"smtp.office365.com"_s,
                           .smtpPort = 587};
            signIn.oauthTokenID = u"com.orvane.keychain.graph.signin"_s;
            signIn.sortOrder = 1;
            db->insertRecord(signIn);

            auto smtp = SMTPProvider::create(m_smtp.host(), m_smtp.port(), false,
                                             SMTPAuthMethod::plain(m_smtp.user(), m_smtp.password()));
            smtp->setExtraCaCertificates(m_smtp.caCertificates());
            auto provider = std::make_shared<imap::IMAPProvider>(
                account.id, m_dovecot.host(), m_dovecot.imapsPort(), true, u"alice"_s,
                imap::IMAPProvider::IMAPAuthMethod::withPassword(m_dovecot.password(u"alice"_s)), smtp);
            provider->setExtraCaCertificates(m_dovecot.caCertificates());
            awaitTask(provider->connect());

            // A sign-in that lands in another mailbox.
            AppState::Collaborators collaborators;
            collaborators.reauthentication =
                [](AccountManager &, std::shared_ptr<ConnectionPool>) -> std::unique_ptr<ReauthenticationCoordinator> {
                return std::make_unique<WrongMailboxSignIn>();
            };
            PipelineServices engines;
            auto triage = std::make_shared<TriageEngine>();
            engines.automationEngine = std::make_shared<AutomationEngine>(
                std::make_shared<ModelRuleReader>(std::make_shared<AIServiceClient>()));
            engines.triageEngine = triage;
            engines.senderProfiles = std::make_shared<SenderProfileBook>(triage, DatabaseManager::shared());
            engines.securitySentinel = std::make_shared<SecuritySentinel>(DatabaseManager::shared());
            engines.subscriptionTracker = std::make_shared<SubscriptionTracker>(DatabaseManager::shared());
            engines.receiptDetector = std::make_shared<ReceiptDetector>();
            engines.blockedSenders = std::make_shared<BlockedSenderManager>(DatabaseManager::shared());
            engines.mutedThreads = std::make_shared<ThreadMuteManager>(DatabaseManager::shared());
            engines.spamScorer = std::make_shared<SpamScorer>();
            engines.bundleCategorizer = std::make_shared<AssistantBundleCategorizer>();
            engines.folderBookmarks = std::make_shared<platform::LinuxFolderBookmarks>();
            engines.outbox = std::make_shared<OutboxMailQueue>(test::processOutbox());
            AppState state(desktopAccountManager(), processStore(), {},
                           withPipeline(std::move(engines), std::move(collaborators)));
            state.installPermanentSyncCallback();
            state.accountManager().adoptProvider(account.id, provider);
            state.setAccounts({account});
            state.accountManager().replaceAccounts({account});

            // Sync: both messages reach the database.
            awaitTask(state.syncAllAccounts(), std::chrono::seconds(120));
            QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'canary'"_s), 2);
            // The bodies follow in the background: parsed, scanned, stored.
            QTRY_COMPARE_WITH_TIMEOUT(
                log.countContaining(u"Background body fetch complete for <private>: 2/2 fetched"_s), 1, 60000);

            // Searches of the index, the quick search and the server's.
            const QList<Message> found = awaitTask(test::processRepository().search().searchFTS(
                QString::fromLatin1(kLeakSearchTerm)));
            QVERIFY(!found.isEmpty());
            (void)awaitTask(test::processRepository().search().quickSearch(u"Canaryson"_s));
            const QList<MessageEnvelope> onServer =
                awaitTask(provider->searchMessages(QString::fromLatin1(kLeakSearchTerm), u"INBOX"_s));
            QCOMPARE(onServer.size(), 1);

            // A send whose recipient is a whole "Name <address>" text is
            // refused before the server is reached, for good.
            test::resetProcessOutbox();
            OutboxManager &outbox = test::processOutbox();
            outbox.setClock(std::make_shared<LeakCheckFastClock>());
            outbox.setLockPath(db->root() + u"/outbox.lock"_s);
            const std::optional<QString> queued = awaitTask(outbox.enqueue(
                OutgoingMessage{.accountID = account.id, .from = account.email, .fromName = account.displayName,
                                .to = {u"Bob Canaryson <bob.canary@leakcheck.example>"_s},
                                .subject = u"Re: Canaryson merger timeline"_s,
                                .bodyText = u"Ravelkin agrees."_s}));
            QVERIFY(queued);
            outbox.start(state.accountManager());
            QTRY_COMPARE_WITH_TIMEOUT(
                db->integer(u"SELECT COUNT(*) FROM messages WHERE outboxStatus = 'failed'"_s), 1, 30000);
            outbox.stop();
            QTRY_COMPARE(outbox.sendsInFlight(), 0);
            test::resetProcessOutbox();
            QCOMPARE(m_smtp.receivedMessages().size(), 0);

            // The sign-in above, landing in another mailbox.
            awaitTask(state.reauthenticateAccount(signIn));
            QVERIFY(state.transientError() && state.transientError()->contains(signIn.email));

            // The calendar, a follow-up reminder, a note and the Google hand-off.
            const QDateTime start(QDate(2025, 3, 10), QTime(19, 0), QTimeZone::utc());
            CalendarManager calendar;
            RemindersManager reminders;
            NotesManager notes;
            (void)awaitTask(calendar.createEvent(QString::fromLatin1(kLeakEventTitle), start, start.addSecs(7200),
                                                 u"Canaryson Hall"_s, u"With Bob Canaryson"_s,
                                                 {u"bob.canary@leakcheck.example"_s}));
            (void)awaitTask(calendar.createEventInApp(
                ExternalCalendarApp::googleCalendar, QString::fromLatin1(kLeakEventTitle), start, start.addSecs(7200),
                false, u"Canaryson Hall"_s, std::nullopt, std::nullopt, {u"bob.canary@leakcheck.example"_s},
                std::nullopt));
            (void)awaitTask(reminders.createReminderFromEmail(
                u"Canaryson merger timeline"_s, u"Bob Canaryson <bob.canary@leakcheck.example>"_s,
                u"<m1@leakcheck.example>"_s));
            awaitTask(notes.saveEmailToNotes(u"Ravelkin budget review"_s,
                                             u"Bob Canaryson <bob.canary@leakcheck.example>"_s, start,
                                             u"Ravelkin figures."_s));

            // Shutdown ends the background body fetches before the engine goes.
            AccountManager &manager = state.accountManager();
            awaitTask(manager.shutdown());
            QTRY_VERIFY(!manager.coordinatorTask().has_value() && manager.bodyFetchTasks().isEmpty());
            awaitTask(provider->disconnect());
        }
        LinkHandler::setOpener(nullptr);

        QStringList leaked;
        for (const QString &line : log.lines()) {
            for (const QString &word : leakCheckWords()) {
                if (line.contains(word, Qt::CaseInsensitive)) {
                    leaked.append(line);
                    break;
                }
            }
        }
        QVERIFY2(leaked.isEmpty(), qPrintable(u"%1 of %2 lines carry personal text:\n"_s.arg(leaked.size())
                                                  .arg(log.lines().size()) + leaked.join(u'\n')));

        // Each step ran and logged its line in the private form.
        QCOMPARE(calendars.store->saved().size(), 1);
        QCOMPARE(calendars.store->savedReminders().size(), 1);
        QCOMPARE(opened.size(), 1);
        for (const QString &marker :
             {u"Send permanently failed for <private> after 1 attempt(s): <private>"_s,
              u"Re-authentication failed for <private>: <private>"_s, u"Created calendar event: <private>"_s,
              u"Opened Google Calendar event: <private>"_s, u"Created reminder: <private>"_s,
              u"Saved note to Apple Notes: <private>"_s})
            QVERIFY2(log.countContaining(marker) == 1, qPrintable(marker));

    }
};

ORVANE_TEST_CLASS(LogPrivacyRunTests)
#include "LogPrivacyRunTests.moc"
