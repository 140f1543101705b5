/*
 * Runs the database encryption key's whole path against a secret store held in memory: fetching
 * the key, keeping it, switching encryption off, and failing when the store cannot be reached. The
 * encryption tests install a fresh store in the shared KeychainManager, drive a provider or a
 * DatabaseManager over it, and then judge the result by the store's call counts, the audit log and
 * the bytes left on disk. A hook on the store turns its operations into failures. The integrity
 * tests stand apart from this and count orphaned rows, first in a migrated schema with foreign
 * keys enforced and then without.
 */
#include "ManagerTestSupport.h"
#include "MigrationTestSupport.h"
#include "TestRegistry.h"

#include "OrvaneData/Database/DatabaseReferentialIntegrityAudit.h"
#include "OrvaneData/Database/SQLiteError.h"

#include "OrvaneCore/Security/InMemorySecretStore.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace orvane;
using namespace orvane::test;

class EncryptionProviderTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest runs this before each test function and again before each data row, so call counts,
    // stored keys and settings do not carry over from one case to the next.
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_env->setEnv("ORVANE_TESTING", "0"); // the real key path, over a store of our own
        m_store = std::make_shared<InMemorySecretStore>();
        KeychainManager::installSecretStore(m_store);
    }

    // Undoes init() in reverse: the shared manager outlives the test, so it is detached from the
    // store before the test drops its own reference.
    void cleanup()
    {
        KeychainManager::installSecretStore(nullptr);
        m_store.reset();
        m_env.reset();
    }

    void theKeyIsFetchedOnceAndEachAccessAudited()
    {
        SecurityAuditLog audit;
        KeychainDatabaseEncryption provider(KeychainManager::shared(), audit);
        const std::optional<QByteArray> first = ORV_AWAIT(provider.prepareEncryption());
        // The store starts out empty, so this first call also has to make the key, not just read
        // it.
        QVERIFY(first && first->size() == 32);
        // Taken as a baseline instead of a fixed number: how many lookups one fetch needs is left
        // open, only that a second fetch adds none.
        const int lookups = m_store->callCount(InMemorySecretStore::Operation::lookup);
        const std::optional<QByteArray> second = ORV_AWAIT(provider.prepareEncryption());
        QCOMPARE(second, first);
        QCOMPARE(m_store->callCount(InMemorySecretStore::Operation::lookup), lookups); // from memory
        QCOMPARE(audit.entries(SecurityAuditEventType::keychainAccess).size(), 1);
        QCOMPARE(audit.entries(SecurityAuditEventType::keychainAccess).first().detail,
                 QStringLiteral("Database encryption key retrieved from keychain"));
        // Two preparations give two entries here but only one for keychain access: the use of the
        // key is recorded even when it comes from memory.
        QCOMPARE(audit.entries(SecurityAuditEventType::databaseDecrypted).size(), 2);

        // Only the provider's copy is forgotten. The next request must go back to the store and
        // return the same key; a newly made one would leave an existing database unreadable.
        provider.clearCachedKey();
        QCOMPARE(ORV_AWAIT(provider.databaseKey()), *first);
        QVERIFY(m_store->callCount(InMemorySecretStore::Operation::lookup) > lookups);
        QCOMPARE(audit.entries(SecurityAuditEventType::keychainAccess).size(), 2);
    }

    void switchedOffEncryptionAsksNothing()
    {
        // Must be set before the provider is asked. The preference is consulted ahead of the
        // store, so neither a call nor an audit entry results.
        UserDefaults::standard().set(DatabaseEncryptionPreference::key(), false);
        SecurityAuditLog audit;
        KeychainDatabaseEncryption provider(KeychainManager::shared(), audit);
        QCOMPARE(ORV_AWAIT(provider.prepareEncryption()), std::nullopt);
        QCOMPARE(m_store->callCount(), 0);
        QCOMPARE(audit.entryCount(), 0);
    }

    void aFailingStoreGivesNoKeyAndIsAskedAgainNextTime()
    {
        // A status returned from the hook becomes the operation's failure, while nullopt lets the
        // operation go ahead. Here lookups fail and the other operations still work.
        m_store->setHook([](InMemorySecretStore::Operation operation, const SecretItemKey &) -> std::optional<int32_t> {
            if (operation == InMemorySecretStore::Operation::lookup)
                return -25293; // denied
            return std::nullopt;
        });
        SecurityAuditLog audit;
        KeychainDatabaseEncryption provider(KeychainManager::shared(), audit);
        // Stays false if nothing is thrown, and also if the error has another case or another
        // text, so one check covers all three.
        bool threw = false;
        try {
            ORV_AWAIT(provider.databaseKey());
        } catch (const DatabaseEncryptionError &error) {
            threw = error.errorCase() == DatabaseEncryptionError::Case::keychainAccessFailed
                && error.description().startsWith(QLatin1String("Keychain access failed: "));
        }
        QVERIFY(threw);
        // The same failure that databaseKey() throws comes out of prepareEncryption() as no key.
        // The empty log below covers both calls: a failed fetch is not recorded as an access.
        QCOMPARE(ORV_AWAIT(provider.prepareEncryption()), std::nullopt);
        QCOMPARE(audit.entryCount(), 0);

        // The same provider is used again, which shows that it did not keep the failure as its
        // answer.
        m_store->setHook({});
        QVERIFY(ORV_AWAIT(provider.prepareEncryption()).has_value());
    }

    // A store that does not answer or is locked still holds the key: the
    // opening says how to reach it and leaves the database as it is.
    void anUnreachableStoreIsNamedAndTheDatabaseLeftAlone_data()
    {
        QTest::addColumn<int>("status");
        // Holds the text that follows the fixed prefix. Only the beginning of the description is
        // compared, so a message may go on after it.
        QTest::addColumn<QString>("expected");
        QTest::newRow("no Secret Service") << int(SecretStatus::notAvailable)
                                           << "The database key cannot be read: no Secret Service answers on the "
                                              "session bus. Start one (for example gnome-keyring-daemon --start "
                                              "--components=secrets) or set ORVANE_SECRET_STORE=file";
        QTest::newRow("locked keyring") << int(SecretStatus::interactionNotAllowed)
                                        << "The database key cannot be read: the secret store is locked or did "
                                           "not answer. Unlock the login keyring";
        // Any other failure keeps the general text.
        QTest::newRow("access refused") << int(SecretStatus::authFailed)
                                        << "SQLCipher encryption is not available in this build";
    }

    void anUnreachableStoreIsNamedAndTheDatabaseLeftAlone()
    {
        QFETCH(int, status);
        QFETCH(QString, expected);
        const QString path = m_env->root() + QStringLiteral("/db/orvane.sqlite");
        {
            // The first opening has a working store and sets the state that everything later is
            // compared with. It is closed and destroyed before the file is read, so the bytes are
            // settled.
            DatabaseManager first;
            first.configureForTesting(path, std::nullopt);
            ORV_AWAIT(first.initialize());
            first.close();
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        // Comparing the main file alone would miss a journal left beside it, or a copy moved out
        // of the way.
        const QStringList filesBefore = QDir(m_env->root() + QStringLiteral("/db")).entryList(QDir::Files);
        const int keyItems = int(m_store->keys().size());

        // Unlike a hook that denies lookups alone, this one fails whatever is asked of the store.
        m_store->setHook([status](InMemorySecretStore::Operation, const SecretItemKey &) -> std::optional<int32_t> {
            return int32_t(status);
        });
        DatabaseManager second;
        second.configureForTesting(path, std::nullopt);
        // Stays empty if the opening succeeds, and the prefix check then fails.
        QString description;
        try {
            ORV_AWAIT(second.initialize());
        } catch (const DatabaseError &error) {
            description = error.description();
        }
        QVERIFY2(description.startsWith(QStringLiteral("Failed to prepare encrypted database: ") + expected),
                 qPrintable(description));
        QVERIFY(!second.isOpen());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QCOMPARE(QDir(m_env->root() + QStringLiteral("/db")).entryList(QDir::Files), filesBefore);
        m_store->setHook({});
        QCOMPARE(int(m_store->keys().size()), keyItems); // no new key was made
    }

    void thePreferenceIsReadFromTheDesktopSettings_data()
    {
        // An invalid QVariant stands for a preference that was never stored; encryption is then
        // on.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("switchedOff");
        QTest::newRow("missing") << QVariant() << false;
        QTest::newRow("true") << QVariant(true) << false;
        QTest::newRow("false") << QVariant(false) << true;
        QTest::newRow("zero") << QVariant(0) << true;
        QTest::newRow("one") << QVariant(1) << false;
        QTest::newRow("text YES") << QVariant(QStringLiteral("YES")) << false;
        QTest::newRow("text no") << QVariant(QStringLiteral("no")) << true;
        // The settings layer's one truth reading: a leading T or Y is on.
        QTest::newRow("text t") << QVariant(QStringLiteral("t")) << false;
        QTest::newRow("text Y") << QVariant(QStringLiteral("Y")) << false;
        // A fraction below one reads as off, and so does a list, even one that holds true.
        QTest::newRow("text 0.5") << QVariant(QStringLiteral("0.5")) << true;
        QTest::newRow("a list") << QVariant(QVariantList{true}) << true;
    }

    void thePreferenceIsReadFromTheDesktopSettings()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, switchedOff);
        if (stored.isValid())
            UserDefaults::standard().set(DatabaseEncryptionPreference::key(), stored);
        QCOMPARE(DatabaseEncryptionPreference::isEncryptionSwitchedOff(), switchedOff);
        // The agent keeps its own standard domain; it still reads the desktop's value.
        UserDefaults::setStandardDomain(QStringLiteral("com.orvane.agent"));
        QCOMPARE(DatabaseEncryptionPreference::isEncryptionSwitchedOff(), switchedOff);
    }

    void fileHeads_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("looksEncrypted");
        // Whatever does not begin with the complete plain header counts as encrypted, including
        // files too short to hold it.
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("ten bytes") << QByteArray("0123456789") << true;
        // The length is given because the text contains a zero byte: 15 characters, the zero and
        // 18 more make 34. Without it the array would end before the zero and look encrypted.
        QTest::newRow("SQLite header") << QByteArray("SQLite format 3\0 and then anything", 34) << false;
        // Sixteen bytes that differ from the header only in the last, so a comparison of the 15
        // visible characters would wrongly pass it as plain.
        QTest::newRow("header without its zero") << QByteArray("SQLite format 3!") << true;
        QTest::newRow("random page") << QByteArray(4096, '\x9c') << true;
    }

    void fileHeads()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, looksEncrypted);
        const QString path = m_env->root() + QStringLiteral("/head.sqlite");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing writes out the buffer; the check is given only the path and reads what is on
        // disk.
        file.close();
        QCOMPARE(DatabaseManager::databaseFileLooksEncrypted(path), looksEncrypted);
        // A missing file is not encrypted, whereas an empty one is reported as if it were.
        QVERIFY(!DatabaseManager::databaseFileLooksEncrypted(path + QStringLiteral(".missing")));
    }

    void theProvidersOwnLocationIsApplicationSupport()
    {
        QCOMPARE(KeychainDatabaseEncryption::databaseFilePath(), m_env->dataHome() + QStringLiteral("/Orv/orvane.sqlite"));
        SecurityAuditLog audit;
        KeychainDatabaseEncryption provider(KeychainManager::shared(), audit);
        QVERIFY(!ORV_AWAIT(provider.isEncrypted())); // no file yet
    }

private:
    std::unique_ptr<TestEnvironment> m_env;
    // Shared with the manager, so a test can count calls and change the hook while the provider is
    // using the store.
    std::shared_ptr<InMemorySecretStore> m_store;
};

class IntegrityAuditTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void orphansAreCountedPerKind()
    {
        SchemaFixture f;
        f.migrateAll();
        using namespace DatabaseReferentialIntegrityAudit;
        QCOMPARE(summarize(*f.db), Summary{});
        QVERIFY(!summarize(*f.db).hasAnyIssue());

        // Two accounts with a message and an attachment each: B is deleted with foreign keys
        // enforced, A without.
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        f.insertAccount(QStringLiteral("B"), QStringLiteral("b@example.com"));
        f.insertMessage(QStringLiteral("M1"), QStringLiteral("A"));
        f.insertMessage(QStringLiteral("M2"), QStringLiteral("B"));
        f.insertAttachment(QStringLiteral("T1"), QStringLiteral("M1"));
        f.insertAttachment(QStringLiteral("T2"), QStringLiteral("M2"));
        f.db->execute(QStringLiteral("INSERT INTO labels (id, accountID, name, createdAt, updatedAt) "
                                     "VALUES ('L', 'A', 'Work', 'd', 'd')"));
        // With enforcement on, deletes cascade and leave nothing behind.
        f.db->execute(QStringLiteral("DELETE FROM accounts WHERE id = 'B'"));
        QCOMPARE(summarize(*f.db), Summary{});

        f.db->execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
        f.db->execute(QStringLiteral("DELETE FROM accounts WHERE id = 'A'"));
        // M1 and label L have lost account A, giving 1 and 1, while T1 still finds M1, giving 0 in
        // the middle.
        QCOMPARE(summarize(*f.db), (Summary{1, 0, 1})); // the message still holds its attachment
        f.db->execute(QStringLiteral("DELETE FROM messages"));
        const Summary after = summarize(*f.db);
        // With M1 gone there is no orphaned message left, but T1 has become an orphaned
        // attachment: 1, 0, 1 turns into 0, 1, 1.
        QCOMPARE(after, (Summary{0, 1, 1}));
        QVERIFY(after.hasAnyIssue());
    }

    void aMissingTableFailsTheAudit()
    {
        // No migration has run, so the tables are absent. The audit must throw here, since a
        // summary of zeros would pass for a sound database.
        auto db = DatabaseConnection::open(QStringLiteral(":memory:"), ConnectionConfiguration{});
        QVERIFY_THROWS_EXCEPTION(SQLiteError, DatabaseReferentialIntegrityAudit::summarize(*db));
    }
};

ORVANE_TEST_CLASS(EncryptionProviderTests)
ORVANE_TEST_CLASS(IntegrityAuditTests)
#include "EncryptionProviderTests.moc"
