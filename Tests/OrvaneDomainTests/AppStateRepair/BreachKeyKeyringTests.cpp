/*
 * Runs one breach check with the key planted in the settings file and a keyring daemon on a
 * private bus as its destination. The bus address is exported before the daemon and the secret
 * service scope are created, and the key is written before the check that moves it. The outcome is
 * read from the key the service received, a direct keyring lookup, the bytes of the settings file
 * and the log.
 */
#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "BreachService.h"
#include "KeyringSession.h"
#include "SecretServiceScope.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Security/SecuritySentinel.h"

#include <QFile>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// A breach-lookup key left in the plain settings file moves into the Secret
// Service (gnome-keyring on a private session bus) and leaves the file.
class BreachKeyKeyringTests : public RepositoryTestCase {
    Q_OBJECT

    std::optional<QByteArray> m_savedAddress;

protected:
    void setUpClass() override
    {
        // An unset variable is told apart from an empty one, so that tearDownClass can unset it
        // again instead of leaving it empty.
        if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            m_savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    void tearDownClass() override
    {
        if (m_savedAddress)
            qputenv("DBUS_SESSION_BUS_ADDRESS", *m_savedAddress);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

private Q_SLOTS:
    void aKeyInTheSettingsFileMovesIntoTheKeyring()
    {
        // Locals are destroyed in reverse order, so the bus, declared first, outlives the daemon
        // and the scope that use it.
        PrivateSessionBus bus;
        QVERIFY2(bus.ok(), qPrintable(bus.error()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        TestEnvironment env;
        KeyringDaemon keyring(bus.address());
        QVERIFY2(keyring.ok(), qPrintable(keyring.error()));
        env.setEnv("ORVANE_TESTING", "0");
        SecretServiceScope secretService;

        UserDefaults &defaults = UserDefaults::standard();
        defaults.set(u"orvane.hibp.apiKey"_s, u"hibp-secret-1"_s);
        defaults.synchronize();
        const auto recovery = std::make_shared<RecoveryServices>();
        AppState state{test::desktopAccountManager(), test::processStore(), {},
                       AppState::Collaborators{.recovery = recovery}};
        BreachService service;
        QString error;
        // A 404 is how the breach service says that an address is in no breach, so the check ends
        // without an alert to store.
        QVERIFY2(service.start({{u"alice@example.org"_s, QJsonArray{BreachService::answer(404)}}}, &error),
                 qPrintable(error));
        recovery->breachSentinel = service.makeSentinel();
        Account account;
        account.id = u"a"_s;
        account.email = u"alice@example.org"_s;
        state.setAccounts({account});
        LogRecorder log;
        awaitTask(state.scheduleBreachCheck());

        QCOMPARE(service.keys(), QStringList{u"hibp-secret-1"_s});
        QCOMPARE(service.lookedUp(), QStringList{u"alice@example.org"_s});
        QByteArray found;
        // Asks the keyring directly by its two attributes and not through KeychainManager, so a
        // key held merely in memory would not pass.
        QCOMPARE(keyring.secretTool({u"lookup"_s, u"service"_s, KeychainManager::shared().serviceName(),
                                     u"account"_s, SecuritySentinel::breachAPIKeyItem()},
                                    {}, &found),
                 0);
        QCOMPARE(found, QByteArray("hibp-secret-1"));
        QVERIFY(!defaults.hasStoredValue(u"orvane.hibp.apiKey"_s));
        QFile file(defaults.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("hibp-secret-1"));
        // Moving the key must not write its value to the log either.
        for (const LogRecorder::Entry &entry : log.entries())
            QVERIFY2(!entry.message.contains(u"hibp-secret-1"_s), qPrintable(entry.message));
    }
};
ORVANE_TEST_CLASS(BreachKeyKeyringTests)

#include "BreachKeyKeyringTests.moc"
