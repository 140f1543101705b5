#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "AwaitTask.h"
#include "KeyringSession.h"
#include "StoredSecrets.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/FileLock.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "Platform/Secrets/SecretServiceStore.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvane;
using namespace orvane::test;
using platform::SecretServiceStore;

namespace {
const QString service = QStringLiteral("com.orvane.keychain");

SecretItemKey item(const QString &account, std::optional<QString> group = std::nullopt)
{
    return {service, account, std::move(group)};
}

// Makes the manager use `store` the way the programs do (test switch off).
class UseStore {
public:
    UseStore(TestEnvironment &env, std::shared_ptr<SecretStore> store)
        : m_previous(KeychainManager::installedSecretStore())
    {
        env.setEnv("ORVANE_TESTING", "0");
        KeychainManager::installSecretStore(std::move(store));
    }
    ~UseStore() { KeychainManager::installSecretStore(m_previous); }

private:
    std::shared_ptr<SecretStore> m_previous;
};

template<typename T>
std::optional<KeychainError> keychainErrorOf(orvane::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const KeychainError &error) {
        return error;
    }
    return std::nullopt;
}
void expectNoSecretService(TestEnvironment &env)
{
    SecretServiceStore store;
    QCOMPARE(store.lookup(item(QStringLiteral("k"))).status, SecretStatus::notAvailable);
    QCOMPARE(store.add(item(QStringLiteral("k")), "v"), SecretStatus::notAvailable);
    QCOMPARE(store.remove(item(QStringLiteral("k"))), SecretStatus::notAvailable);
    QCOMPARE(store.searchAll(service).status, SecretStatus::notAvailable);

    UseStore use(env, std::make_shared<SecretServiceStore>());
    const auto error = keychainErrorOf(KeychainManager::shared().getOrCreateDatabaseKey());
    QVERIFY(error);
    QCOMPARE(*error, KeychainError::loadFailed(SecretStatus::notAvailable));
    QVERIFY2(error->description().contains(QStringLiteral("gnome-keyring-daemon --start --components=secrets")),
             qPrintable(error->description()));
}
} // namespace

class SecretServiceStoreTests : public QObject {
    Q_OBJECT

    // One private bus for the whole process (see PrivateSessionBus), started
    // by the first test that needs it; tests before that see no bus at all.
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::optional<QByteArray> m_savedAddress;

    bool ensureBus()
    {
        if (!m_bus) {
            m_bus = std::make_unique<PrivateSessionBus>();
            if (m_bus->ok())
                qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
        }
        return m_bus->ok();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            m_savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    void cleanupTestCase()
    {
        m_bus.reset();
        if (m_savedAddress)
            qputenv("DBUS_SESSION_BUS_ADDRESS", *m_savedAddress);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // First: GLib keeps the first session connection it makes.
    void withoutAnyBusEveryCallSaysHowToStartASecretService()
    {
        TestEnvironment env;
        env.setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + env.root().toUtf8() + "/no-such-bus");
        SecretServiceStore::disconnectForTesting();
        expectNoSecretService(env);
    }

    void withoutAKeyringEveryCallSaysHowToStartOne()
    {
        QVERIFY2(ensureBus(), qPrintable(m_bus->error()));
        TestEnvironment env;
        SecretServiceStore::disconnectForTesting();
        expectNoSecretService(env);
    }

    void itemsAreFoundReplacedAndRemovedLikeKeychainItems()
    {
        QVERIFY2(ensureBus(), qPrintable(m_bus->error()));
        TestEnvironment env;
        KeyringDaemon keyring(m_bus->address());
        QVERIFY2(keyring.ok(), qPrintable(keyring.error()));
        SecretServiceStore store;

        QCOMPARE(store.lookup(item(QStringLiteral("absent"))).status, SecretStatus::itemNotFound);
        QCOMPARE(store.add(item(QStringLiteral("imap.A")), QByteArray("pa/ss\0word", 10)), SecretStatus::success);
        QCOMPARE(store.add(item(QStringLiteral("imap.A")), "other"), SecretStatus::duplicateItem);
        const SecretLookup found = store.lookup(item(QStringLiteral("imap.A")));
        QCOMPARE(found.status, SecretStatus::success);
        QCOMPARE(found.data, std::optional<QByteArray>(QByteArray("pa/ss\0word", 10)));

        QCOMPARE(store.replace(item(QStringLiteral("imap.A")), "second"), SecretStatus::success);
        QByteArray seen;
        QCOMPARE(keyring.secretTool({QStringLiteral("lookup"), QStringLiteral("service"), service,
                                     QStringLiteral("account"), QStringLiteral("imap.A")},
                                    {}, &seen),
                 0);
        QCOMPARE(seen, QByteArray("second"));
        QCOMPARE(store.replace(item(QStringLiteral("absent")), "x"), SecretStatus::itemNotFound);

        // Items stored by another tool are ours when their names match.
        QCOMPARE(keyring.secretTool({QStringLiteral("store"), QStringLiteral("--label=seeded"), QStringLiteral("service"),
                                     service, QStringLiteral("account"), QStringLiteral("seeded")},
                                    "from outside"),
                 0);
        QCOMPARE(store.lookup(item(QStringLiteral("seeded"))).data, std::optional<QByteArray>("from outside"));

        // An access group is part of the name.
        QCOMPARE(store.add(item(QStringLiteral("grouped"), QStringLiteral("G")), "g"), SecretStatus::success);
        QCOMPARE(store.lookup(item(QStringLiteral("grouped"))).status, SecretStatus::itemNotFound);
        QCOMPARE(store.lookup(item(QStringLiteral("grouped"), QStringLiteral("G"))).data, std::optional<QByteArray>("g"));

        const SecretSearch all = store.searchAll(service);
        QCOMPARE(all.status, SecretStatus::success);
        QStringList accounts;
        for (const SecretItemKey &key : all.items)
            accounts << key.account;
        accounts.sort();
        QCOMPARE(accounts, (QStringList{QStringLiteral("grouped"), QStringLiteral("imap.A"), QStringLiteral("seeded")}));
        QCOMPARE(store.searchAll(service + QStringLiteral(".dev")).status, SecretStatus::itemNotFound);

        QCOMPARE(store.remove(item(QStringLiteral("imap.A"))), SecretStatus::success);
        QCOMPARE(store.remove(item(QStringLiteral("imap.A"))), SecretStatus::itemNotFound);
        QCOMPARE(store.lookup(item(QStringLiteral("imap.A"))).status, SecretStatus::itemNotFound);
    }

    void theDatabaseKeyIsReadableFromOutside()
    {
        QVERIFY2(ensureBus(), qPrintable(m_bus->error()));
        TestEnvironment env;
        KeyringDaemon keyring(m_bus->address());
        QVERIFY2(keyring.ok(), qPrintable(keyring.error()));
        UseStore use(env, std::make_shared<SecretServiceStore>());
        KeychainManager &keychain = KeychainManager::shared();

        const QByteArray key = ORV_AWAIT(keychain.getOrCreateDatabaseKey());
        QCOMPARE(key.size(), 32);
        QByteArray seen;
        QCOMPARE(keyring.secretTool({QStringLiteral("lookup"), QStringLiteral("service"), service,
                                     QStringLiteral("account"), QStringLiteral("com.orvane.app.database-key")},
                                    {}, &seen),
                 0);
        QCOMPARE(seen, key);
        QCOMPARE(ORV_AWAIT(keychain.getOrCreateDatabaseKey()), key);

        // Text secrets and the synchronous variants go through the same items.
        ORV_AWAIT(keychain.save(QStringLiteral("ai.anthropic.api_key"), QStringLiteral("sk-ant-1")));
        ORV_AWAIT(keychain.save(QStringLiteral("ai.anthropic.api_key"), QStringLiteral("sk-ant-2")));
        QCOMPARE(storedSecret(QStringLiteral("ai.anthropic.api_key")),
                 std::optional<QString>(QStringLiteral("sk-ant-2")));
        forgetSecret(QStringLiteral("ai.anthropic.api_key"));
        QVERIFY(!ORV_AWAIT(keychain.exists(QStringLiteral("ai.anthropic.api_key"))));
    }

    void developmentItemsMoveIntoTheService()
    {
        QVERIFY2(ensureBus(), qPrintable(m_bus->error()));
        TestEnvironment env;
        KeyringDaemon keyring(m_bus->address());
        QVERIFY2(keyring.ok(), qPrintable(keyring.error()));
        UseStore use(env, std::make_shared<SecretServiceStore>());
        const QString dev = service + QStringLiteral(".dev");
        QCOMPARE(keyring.secretTool({QStringLiteral("store"), QStringLiteral("--label=x"), QStringLiteral("service"), dev,
                                     QStringLiteral("account"), QStringLiteral("com.orvane.keychain.gmail.B")},
                                    "dev-token"),
                 0);
        QCOMPARE(keyring.secretTool({QStringLiteral("store"), QStringLiteral("--label=x"), QStringLiteral("service"),
                                     service, QStringLiteral("account"), QStringLiteral("live")},
                                    "live-secret"),
                 0);
        ORV_AWAIT(KeychainManager::shared().migrateKeychainACLs());

        SecretServiceStore store;
        QCOMPARE(store.lookup(item(QStringLiteral("com.orvane.keychain.gmail.B"))).data,
                 std::optional<QByteArray>("dev-token"));
        QCOMPARE(store.lookup(item(QStringLiteral("live"))).data, std::optional<QByteArray>("live-secret"));
        QCOMPARE(store.searchAll(dev).status, SecretStatus::itemNotFound);
    }

    // The add lock lives in the runtime folder; without XDG_RUNTIME_DIR that
    // is a folder in /tmp anyone could have made first.
    void anAddNeverWaitsOnALockOthersControl()
    {
        QVERIFY2(ensureBus(), qPrintable(m_bus->error()));
        TestEnvironment env;
        KeyringDaemon keyring(m_bus->address());
        QVERIFY2(keyring.ok(), qPrintable(keyring.error()));
        qunsetenv("ORVANE_HOME");
        qunsetenv("XDG_RUNTIME_DIR");
        env.setEnv("TMPDIR", env.root().toLocal8Bit());
        const QString runtime = env.root() + QStringLiteral("/orvane-runtime-%1").arg(::getuid());
        QCOMPARE(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
        QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0777), 0);
        SecretServiceStore store(std::chrono::milliseconds(50));

        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
            "^The secret store lock is not available, nothing was changed: The runtime folder <private> is not a "
            "private folder of this user")));
        QCOMPARE(store.add(item(QStringLiteral("new")), "x"), SecretStatus::lockUnavailable);
        QCOMPARE(store.lookup(item(QStringLiteral("new"))).status, SecretStatus::itemNotFound);

        QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
        {
            FileLock otherProgram(runtime + QStringLiteral("/orvane-secret-service.lock"));
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
                "^The secret store lock is not available, nothing was changed: Gave up after 0.05 s waiting")));
            QCOMPARE(store.add(item(QStringLiteral("new")), "x"), SecretStatus::lockUnavailable);
        }
        QCOMPARE(store.add(item(QStringLiteral("new")), "x"), SecretStatus::success);
    }

    void aLockedCollectionNeverPrompts()
    {
        QVERIFY2(ensureBus(), qPrintable(m_bus->error()));
        TestEnvironment env;
        KeyringDaemon keyring(m_bus->address());
        QVERIFY2(keyring.ok(), qPrintable(keyring.error()));
        SecretServiceStore store;
        QCOMPARE(store.add(item(QStringLiteral("com.orvane.app.database-key")), QByteArray(32, 'k')), SecretStatus::success);
        QVERIFY(keyring.lockCollection());

        QCOMPARE(store.lookup(item(QStringLiteral("com.orvane.app.database-key"))).status,
                 SecretStatus::interactionNotAllowed);
        QCOMPARE(store.add(item(QStringLiteral("new")), "x"), SecretStatus::interactionNotAllowed);
        QCOMPARE(store.replace(item(QStringLiteral("com.orvane.app.database-key")), "x"),
                 SecretStatus::interactionNotAllowed);
        QCOMPARE(store.remove(item(QStringLiteral("com.orvane.app.database-key"))), SecretStatus::interactionNotAllowed);

        UseStore use(env, std::make_shared<SecretServiceStore>());
        KeychainManager &keychain = KeychainManager::shared();
        // Locked is not absent: nobody may be sent to sign in again for it.
        QCOMPARE(*keychainErrorOf(keychain.load(QStringLiteral("com.orvane.app.database-key"))),
                 KeychainError::locked(SecretStatus::interactionNotAllowed));
        QCOMPARE(*keychainErrorOf(keychain.exists(QStringLiteral("com.orvane.app.database-key"))),
                 KeychainError::locked(SecretStatus::interactionNotAllowed));
        // The key exists but is out of reach: no new key may replace it.
        QCOMPARE(*keychainErrorOf(keychain.getOrCreateDatabaseKey()),
                 KeychainError::loadFailed(SecretStatus::interactionNotAllowed));
    }

    void busErrorsMapToStatuses_data()
    {
        QTest::addColumn<QString>("remoteName");
        QTest::addColumn<int>("status");
        QTest::newRow("locked") << QStringLiteral("org.freedesktop.Secret.Error.IsLocked") << int(SecretStatus::interactionNotAllowed);
        QTest::newRow("gone") << QStringLiteral("org.freedesktop.Secret.Error.NoSuchObject") << int(SecretStatus::itemNotFound);
        QTest::newRow("denied") << QStringLiteral("org.freedesktop.DBus.Error.AccessDenied") << int(SecretStatus::authFailed);
        QTest::newRow("no service") << QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") << int(SecretStatus::notAvailable);
        QTest::newRow("stale session") << QStringLiteral("org.freedesktop.Secret.Error.NoSession") << int(SecretStatus::notAvailable);
        QTest::newRow("anything else") << QStringLiteral("org.example.Weird") << int(SecretStatus::internalComponent);
    }

    void busErrorsMapToStatuses()
    {
        QFETCH(QString, remoteName);
        QFETCH(int, status);
        (void)secret_error_get_quark(); // registers the Secret Service error names
        GError *error = g_dbus_error_new_for_dbus_error(remoteName.toUtf8().constData(), "message");
        QCOMPARE(SecretServiceStore::statusForError(error), status);
        g_error_free(error);
    }
};

ORVANE_TEST_CLASS(SecretServiceStoreTests)
#include "SecretServiceStoreTests.moc"
