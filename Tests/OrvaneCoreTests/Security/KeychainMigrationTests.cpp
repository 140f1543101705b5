/*
 * Checks how the keychain manager brings items from the service com.orvane.keychain.dev over to
 * the live service, and that a flag in the user defaults marks the work as finished. The tests
 * seed an in-memory store, await the migration and judge it by the items left, the flag and the
 * counts in the log. Apart from the first test they rely on SecretStoreFixture, which turns the
 * test switch off so that the manager really reaches the store.
 */
#include "SecretStoreFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using Op = InMemorySecretStore::Operation;

namespace {
KeychainManager &migrationKeychain()
{
    return KeychainManager::shared();
}

SecretItemKey live(const QString &account)
{
    return {QStringLiteral("com.orvane.keychain"), account, std::nullopt};
}

SecretItemKey dev(const QString &account)
{
    return {QStringLiteral("com.orvane.keychain.dev"), account, std::nullopt};
}

bool flag()
{
    return UserDefaults::standard().boolForKey(KeychainManager::aclMigrationDefaultsKey());
}
} // namespace

class KeychainMigrationTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void underTheTestSwitchOnlyTheFlagIsSet()
    {
        // SecretStoreFixture would set ORVANE_TESTING to 0, so this test installs its store by
        // hand and puts the previous one back at the end.
        TestEnvironment env;
        auto store = std::make_shared<InMemorySecretStore>();
        const auto previous = KeychainManager::installedSecretStore();
        KeychainManager::installSecretStore(store);
        ORV_AWAIT(migrationKeychain().migrateAdHocKeychainItems());
        ORV_AWAIT(migrationKeychain().migrateKeychainACLs());
        QVERIFY(flag());
        // Zero calls means the store was not even searched.
        QCOMPARE(store->callCount(), 0);
        KeychainManager::installSecretStore(previous);
    }

    void developmentItemsMoveAndLiveItemsStay()
    {
        SecretStoreFixture f;
        f.store->add(live(QStringLiteral("com.orvane.keychain.imap.A")), "live-password");
        f.store->add(live(QStringLiteral("com.orvane.app.database-key")), QByteArray(32, 'k'));
        f.store->add(dev(QStringLiteral("com.orvane.keychain.gmail.B")), "dev-token");
        // Same account as a live item but another value: the live password has to win.
        f.store->add(dev(QStringLiteral("com.orvane.keychain.imap.A")), "stale-dev-password");
        f.store->add(dev(QStringLiteral("orvane.test.leftover")), "junk");

        LogCapture log;
        ORV_AWAIT(migrationKeychain().migrateAdHocKeychainItems());
        // The ad hoc step leaves the flag unset; the ACL step is the one that sets it.
        QVERIFY(!flag());
        ORV_AWAIT(migrationKeychain().migrateKeychainACLs());
        QVERIFY(flag());

        // Nothing of the live service is lost or changed.
        QCOMPARE(f.store->lookup(live(QStringLiteral("com.orvane.keychain.imap.A"))).data,
                 std::optional<QByteArray>("live-password"));
        QCOMPARE(f.store->lookup(live(QStringLiteral("com.orvane.app.database-key"))).data,
                 std::optional<QByteArray>(QByteArray(32, 'k')));
        // The development item moved; the test leftover was dropped, not copied.
        QCOMPARE(f.store->lookup(live(QStringLiteral("com.orvane.keychain.gmail.B"))).data,
                 std::optional<QByteArray>("dev-token"));
        QCOMPARE(f.store->searchAll(QStringLiteral("com.orvane.keychain.dev")).status, SecretStatus::itemNotFound);
        QCOMPARE(f.store->lookup(live(QStringLiteral("orvane.test.leftover"))).status, SecretStatus::itemNotFound);
        QCOMPARE(f.store->keys().size(), 3);
        // All three development items count as migrated: the one moved, the stale one whose live
        // twin was kept, and the dropped leftover.
        QVERIFY(log.contains(QStringLiteral(
            "Keychain ACL migration complete: unified(migrated=0 skipped=0 failed=0) legacy(migrated=3 skipped=0 failed=0)")));

        // Once per program.
        const int calls = f.store->callCount();
        // The count is taken after the lookups above, so only this second run could change it; the
        // flag makes it return without touching the store.
        ORV_AWAIT(migrationKeychain().migrateKeychainACLs());
        QCOMPARE(f.store->callCount(), calls);
    }

    void itemsThatCannotMoveStayWhereTheyAre()
    {
        SecretStoreFixture f;
        f.store->add(dev(QStringLiteral("locked")), "a");
        f.store->add(dev(QStringLiteral("refused")), "b");
        // Set after the seeding, because it goes by account alone and would also have refused the
        // add that seeds "refused".
        f.store->setHook([](Op op, const SecretItemKey &key) -> std::optional<int32_t> {
            if (op == Op::lookup && key.account == QLatin1String("locked"))
                return SecretStatus::interactionNotAllowed;
            if (op == Op::add && key.account == QLatin1String("refused"))
                return SecretStatus::authFailed;
            return std::nullopt;
        });
        LogCapture log;
        ORV_AWAIT(migrationKeychain().migrateKeychainACLs());
        QCOMPARE(f.store->keys().size(), 2);
        QCOMPARE(f.store->searchAll(QStringLiteral("com.orvane.keychain.dev")).items.size(), 2);
        // An item that cannot be read is skipped; one that is read but cannot be added to the live
        // service has failed.
        QVERIFY(log.contains(QStringLiteral("legacy(migrated=0 skipped=1 failed=1)")));
        QVERIFY(flag()); // not retried
    }

    void emptyStoresStillFinish()
    {
        SecretStoreFixture f;
        LogCapture log;
        // Finding nothing is a normal end, so the flag is set here too.
        ORV_AWAIT(migrationKeychain().migrateKeychainACLs());
        QVERIFY(log.contains(QStringLiteral("no legacy items under service 'com.orvane.keychain.dev'")));
        QVERIFY(log.contains(QStringLiteral("legacy(migrated=0 skipped=0 failed=0)")));
        QVERIFY(flag());
    }
};

ORVANE_TEST_CLASS(KeychainMigrationTests)
#include "KeychainMigrationTests.moc"
