#include "AppStateEngines.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "StoredSecrets.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AccountSetup/AccountRegistry.h"
#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray plainMessage(const QString &tag)
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: " + tag.toUtf8() +
           "\r\nMessage-ID: <" + tag.toUtf8() + "@example.org>\r\nDate: Tue, 14 Nov 2023 09:10:00 +0100\r\n\r\n"
           "Hello.\r\n";
}

// The raw key the repository fixture opens its database with; pointing the
// manager back at the file needs it again.
const QByteArray kFixtureKey =
    QByteArrayLiteral("x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'");

// Records the outbox's starts and stops in order.
class RecordingOutbox : public OutboxLifecycle {
public:
    QStringList events;
    AccountManager *startedWith = nullptr;
    void start(AccountManager &accountManager) override
    {
        events.append(u"start"_s);
        startedWith = &accountManager;
    }
    void stop() override { events.append(u"stop"_s); }
};

} // namespace

// The backup-restore bracket around a real encrypted database file swapped
// underneath, with an account on the fixtures' Dovecot.
class BackupRestoreDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<AppState> m_state;
    std::shared_ptr<RecordingOutbox> m_outbox;
    QSslConfiguration m_savedTLS;

    QString databasePath() const { return db->root() + u"/repository.sqlite"_s; }

    Account alice()
    {
        Account account{.id = u"acct-alice"_s,
                        .email = u"alice"_s,
                        .displayName = u"Alice"_s,
                        .provider = EmailProvider::imap,
                        .imapHost = m_server.host(),
                        .imapPort = m_server.imapPort(),
                        .smtpHost = m_server.host(),
                        .smtpPort = 587};
        db->insertRecord(account);
        storeSecret(providerRecipes::passwordKey(account), m_server.password(u"alice"_s));
        return account;
    }

    // A consistent copy of the open database file, as a backup holds it.
    QString takeBackup(const QString &name)
    {
        awaitTask(DatabaseManager::shared().checkpointWAL());
        const QString copy = db->root() + u"/"_s + name;
        QFile::remove(copy);
        if (!QFile::copy(databasePath(), copy))
            qFatal("could not copy the database");
        return copy;
    }

    // What the backup engine does while the store is closed.
    void putInPlace(const QString &backup)
    {
        for (const QString &suffix : {u""_s, u"-wal"_s, u"-shm"_s})
            QFile::remove(databasePath() + suffix);
        QVERIFY(QFile::copy(backup, databasePath()));
    }

    QStringList storedSubjects()
    {
        QStringList subjects;
        for (const Row &row : db->rows(u"SELECT subject FROM messages ORDER BY subject"_s))
            subjects.append(row.text(u"subject"_s));
        return subjects;
    }

protected:
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        // The state object builds its engines itself; they trust the
        // fixture's authority through the process's TLS defaults.
        m_savedTLS = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = m_savedTLS;
        trusting.setCaCertificates(trusting.caCertificates() + m_server.caCertificates());
        QSslConfiguration::setDefaultConfiguration(trusting);
    }

    void tearDownClass() override { QSslConfiguration::setDefaultConfiguration(m_savedTLS); }

    void seed() override
    {
        KeychainManager::resetFallbackStorageForTesting();
        UserDefaults::standard().remove(AccountRegistry::registryKey());
        m_outbox = std::make_shared<RecordingOutbox>();
        makeState();
    }

    // The state of a test, with these collaborators and the recording outbox.
    void makeState(AppState::Collaborators collaborators = {})
    {
        collaborators.recovery = std::make_shared<RecoveryServices>();
        collaborators.recovery->outbox = m_outbox;
        m_state = std::make_unique<AppState>(test::desktopAccountManager(), test::processStore(),
                                             AppState::PlatformHooks{},
                                             test::withPropagation(std::move(collaborators)));
        m_state->installPermanentSyncCallback();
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
        // A push wait ends only when its socket wakes: have the server drop
        // the connections and wait until every engine is gone.
        m_server.doveadm({u"kick"_s, u"alice"_s});
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(engines.cbegin(), engines.cend(),
                                             [](const std::weak_ptr<MailProvider> &engine) { return engine.expired(); }),
                                 30000);
        settlePostedWork();
        m_state.reset();
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"*"_s, u"all"_s});
        // Every test leaves the store open for the next one's wipe.
        if (!DatabaseManager::shared().isOpen()) {
            DatabaseManager::shared().configureForTesting(databasePath(), kFixtureKey);
            awaitTask(DatabaseManager::shared().initialize());
        }
    }

    void suspendRefusesRequestsAndResumeRestartsFromTheRestoredFile()
    {
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(u"one"_s)));
        const Account account = alice();
        const QString backup = takeBackup(u"backup.sqlite"_s);

        m_state->setAccounts({account});
        awaitTask(m_state->accountManager().initialize({account}));
        QTRY_COMPARE_WITH_TIMEOUT(storedSubjects(), QStringList{u"one"_s}, 60000);
        const QString messageID = db->row(u"SELECT id FROM messages"_s)->text(u"id"_s);
        QTRY_VERIFY(m_state->accountManager().syncStatuses().value(account.id).state() == SyncState::idle);

        awaitTask(m_state->suspendForBackupRestore());
        QCOMPARE(m_outbox->events, QStringList{u"stop"_s});
        QVERIFY(!DatabaseManager::shared().isOpen());
        QVERIFY(m_state->accountManager().providers().isEmpty());

        // Requests that arrive meanwhile meet the closed store and fail
        // without writing anything anywhere.
        LogRecorder log;
        awaitTask(m_state->syncAccount(account), std::chrono::seconds(60));
        awaitTask(m_state->propagateFlag(messageID, MessageFlag::read, true), std::chrono::seconds(60));
        QByteArray flags;
        m_server.doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"flags"_s, u"mailbox"_s, u"INBOX"_s, u"all"_s}, {},
                         &flags);
        QVERIFY2(!flags.contains("\\Seen"), flags.constData());
        const SyncStatus refused = m_state->syncStatusPerAccount().value(account.id);
        QCOMPARE(refused.kind, SyncStatus::Kind::failed);
        QCOMPARE(refused.message, u"Database has not been initialized. Call initialize() first."_s);
        QCOMPARE(log.count(u"during flag propagation"_s), 1);
        QVERIFY(!DatabaseManager::shared().isOpen());
        QVERIFY(!QFile::exists(databasePath() + u"-wal"_s) || QFileInfo(databasePath() + u"-wal"_s).size() == 0);

        // The restored file holds the account but none of its mail; the
        // account manager starts again and fetches it from the server.
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(u"two"_s)));
        putInPlace(backup);
        m_state->setUnreadCountPerAccount({{u"before-restore"_s, 99}});
        const quint64 refreshToken = m_state->messageListRefreshToken();
        awaitTask(m_state->resumeAfterBackupRestore(), std::chrono::seconds(60));
        QCOMPARE(m_state->backupStatusMessage(), u"Encrypted backup restored."_s);
        QCOMPARE(m_state->accounts().size(), 1);
        QCOMPARE(m_state->accounts().first().id, account.id);
        QVERIFY(!m_state->unreadCountPerAccount().contains(u"before-restore"_s));
        QVERIFY(m_state->messageListRefreshToken() > refreshToken);
        QCOMPARE(m_outbox->events, (QStringList{u"stop"_s, u"start"_s}));
        QCOMPARE(m_outbox->startedWith, &m_state->accountManager());
        QTRY_COMPARE_WITH_TIMEOUT(storedSubjects(), (QStringList{u"one"_s, u"two"_s}), 60000);
        QTRY_COMPARE(m_state->unreadCountPerAccount().value(account.id), 2);
    }

    void aResumeThatCannotOpenThrowsAndALaterOneWorks()
    {
        const Account account = alice();
        m_state->setAccounts({account});
        awaitTask(m_state->suspendForBackupRestore());

        // A store that cannot be opened: its folder cannot be made.
        QFile blocker(db->root() + u"/not-a-folder"_s);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        DatabaseManager::shared().configureForTesting(blocker.fileName() + u"/repository.sqlite"_s, kFixtureKey);
        bool threw = false;
        try {
            awaitTask(m_state->resumeAfterBackupRestore());
        } catch (const std::exception &) {
            threw = true;
        }
        QVERIFY(threw);
        QCOMPARE(m_state->accounts().size(), 1);
        QCOMPARE(m_outbox->events, QStringList{u"stop"_s});
        QCOMPARE(m_state->backupStatusMessage(), std::nullopt);
        QVERIFY(m_state->accountManager().accounts().isEmpty() || m_state->accountManager().providers().isEmpty());

        // The retry opens the real file and restarts everything.
        DatabaseManager::shared().configureForTesting(databasePath(), kFixtureKey);
        awaitTask(m_state->resumeAfterBackupRestore(), std::chrono::seconds(60));
        QCOMPARE(m_state->backupStatusMessage(), u"Encrypted backup restored."_s);
        QCOMPARE(m_outbox->events, (QStringList{u"stop"_s, u"start"_s}));
        QCOMPARE(m_state->accountManager().accounts().size(), 1);
    }

    void anEmptyAccountsTableIsRecoveredFromTheRegistry()
    {
        const QString backup = takeBackup(u"empty.sqlite"_s);
        const Account account = alice();
        AccountRegistry::backupAccount(account);
        // The recovered row names no server; without a password its start
        // ends at once instead of retrying past the end of the test.
        forgetSecret(providerRecipes::passwordKey(account));
        m_state->setAccounts({account});
        awaitTask(m_state->suspendForBackupRestore());
        putInPlace(backup);

        LogRecorder log;
        awaitTask(m_state->resumeAfterBackupRestore(), std::chrono::seconds(60));
        QCOMPARE(log.count(u"Account recovery complete — restored 1 account(s)"_s), 1);
        QCOMPARE(m_state->accounts().size(), 1);
        QCOMPARE(m_state->accounts().first().id, account.id);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM accounts WHERE id = ?"_s, {account.id}), 1);
        QCOMPARE(m_state->accountManager().accounts().size(), 1);
        QCOMPARE(m_state->backupStatusMessage(), u"Encrypted backup restored."_s);

        // A restored file the key cannot read is put aside, never deleted.
        awaitTask(m_state->suspendForBackupRestore());
        QFile garbage(databasePath());
        QVERIFY(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
        garbage.write(QByteArray(8192, 'x'));
        garbage.close();
        QFile::remove(databasePath() + u"-wal"_s);
        QFile::remove(databasePath() + u"-shm"_s);
        awaitTask(m_state->resumeAfterBackupRestore(), std::chrono::seconds(60));
        const QStringList aside = QDir(db->root()).entryList({u"repository.sqlite?*"_s}, QDir::Files);
        bool keptGarbage = false;
        for (const QString &name : aside) {
            QFile file(db->root() + u"/"_s + name);
            if (!name.endsWith(u"-wal"_s) && !name.endsWith(u"-shm"_s) && file.open(QIODevice::ReadOnly))
                keptGarbage = keptGarbage || file.readAll() == QByteArray(8192, 'x');
        }
        QVERIFY2(keptGarbage, qPrintable(aside.join(u", "_s)));
    }

    // The rules came back with the settings: the state's engine takes them,
    // so its next change is made to the restored rules, not to those it held.
    void theRulesEngineTakesTheRestoredRules()
    {
        const auto engine = std::make_shared<AutomationEngine>();
        makeState({.automationEngine = engine});
        AutomationRule held;
        held.name = u"Held before the restore"_s;
        engine->addRule(held);
        awaitTask(m_state->suspendForBackupRestore());
        AutomationRule restored;
        restored.name = u"From the backup"_s;
        AutomationEngine().loadRules({restored});

        awaitTask(m_state->resumeAfterBackupRestore(), std::chrono::seconds(60));
        AutomationRule added;
        added.name = u"Added afterwards"_s;
        engine->addRule(added);
        QStringList stored;
        for (const AutomationRule &rule : AutomationEngine().allRules())
            stored.append(rule.name);
        QCOMPARE(stored, (QStringList{restored.name, added.name}));
        engine->loadRules({});
    }
};
ORVANE_TEST_CLASS(BackupRestoreDovecotTests)

#include "BackupRestoreDovecotTests.moc"
