/*
 * Checks where getOrCreateDatabaseKey takes its 32-byte key from when the secret store is empty,
 * filled, unreadable, refusing writes or raced by two callers. SecretStoreFixture gives the shared
 * KeychainManager an in-memory store, which the tests seed, make fail or slow down through a hook.
 * Afterwards they read the store directly and count its adds, because the rule behind most cases
 * is about what was written: an existing key is not replaced, and a new one is returned only once
 * it is stored. Seeding goes through the same add call, so it is part of those counts.
 */
#include "SecretStoreFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"

#include <QSemaphore>
#include <QTest>

#include <atomic>

using namespace orvane;
using namespace orvane::test;
using Op = InMemorySecretStore::Operation;

namespace {
// The manager is one shared object, so a test gets secrets of its own from the fixture's store and
// not from a fresh manager.
KeychainManager &keychain()
{
    return KeychainManager::shared();
}

const QString service = QStringLiteral("com.orvane.keychain");
const QString account = QStringLiteral("com.orvane.app.database-key");
// Where the manager is expected to keep the key. Reading this item from the store bypasses the
// manager, so the two can be compared.
const SecretItemKey keyItem{service, account, std::nullopt};
// Same account under the service name with ".dev" added, from which an earlier key is taken over.
const SecretItemKey devItem{service + QStringLiteral(".dev"), account, std::nullopt};
} // namespace

class DatabaseKeyTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theKeyIsCreatedOnceAndReadBack()
    {
        SecretStoreFixture f;
        QCOMPARE(keychain().databaseKeyName(), account);
        const QByteArray key = ORV_AWAIT(keychain().getOrCreateDatabaseKey());
        QCOMPARE(key.size(), 32);
        QCOMPARE(f.store->lookup(keyItem).data, std::optional<QByteArray>(key));
        QCOMPARE(ORV_AWAIT(keychain().getOrCreateDatabaseKey()), key);
        // Two calls, one add: the second call found the stored key.
        QCOMPARE(f.store->callCount(Op::add), 1);
        // Two fresh stores never share a key.
        SecretStoreFixture other;
        // The new fixture has put an empty store in place, so getting a different key also shows
        // that the manager did not hold on to the first.
        QVERIFY(ORV_AWAIT(keychain().getOrCreateDatabaseKey()) != key);
    }

    void aKeyOfTheWrongLengthIsReportedNotReplaced()
    {
        SecretStoreFixture f;
        // 16 bytes where 32 are needed. Replacing the item would destroy a key that some database
        // may still depend on, so the call must fail and leave it as it is.
        f.store->add(keyItem, QByteArray(16, 'k'));
        QCOMPARE(*keychainErrorOf(keychain().getOrCreateDatabaseKey()), KeychainError::unexpectedData());
        QCOMPARE(f.store->lookup(keyItem).data, std::optional<QByteArray>(QByteArray(16, 'k')));
        QCOMPARE(f.store->callCount(Op::add), 1);
    }

    void aDevelopmentKeyIsTakenOver()
    {
        SecretStoreFixture f;
        const QByteArray legacy(32, 'L');
        f.store->add(devItem, legacy);
        QCOMPARE(ORV_AWAIT(keychain().getOrCreateDatabaseKey()), legacy);
        QCOMPARE(f.store->lookup(keyItem).data, std::optional<QByteArray>(legacy));
        // Taking over copies the key: the development item stays, so whatever still reads it goes
        // on working.
        QCOMPARE(f.store->lookup(devItem).data, std::optional<QByteArray>(legacy));

        SecretStoreFixture shortDev;
        // One byte short. In the development item a wrong length is passed over and a fresh key is
        // made, whereas in the main item it is an error.
        shortDev.store->add(devItem, QByteArray(31, 'L'));
        const QByteArray fresh = ORV_AWAIT(keychain().getOrCreateDatabaseKey());
        QCOMPARE(fresh.size(), 32);
        QVERIFY(fresh != QByteArray(32, 'L'));
    }

    // An item that exists but cannot be read right now must never lead to a
    // new key: the database made with it would be lost.
    void anUnreadableItemFailsInsteadOfMakingANewKey()
    {
        {
            SecretStoreFixture f;
            f.store->add(keyItem, QByteArray(32, 'k'));
            f.fail(Op::lookup, SecretStatus::interactionNotAllowed);
            QCOMPARE(*keychainErrorOf(keychain().getOrCreateDatabaseKey()),
                     KeychainError::loadFailed(SecretStatus::interactionNotAllowed));
            QCOMPARE(f.store->callCount(Op::add), 1); // only the seeding add
        }
        {
            SecretStoreFixture f;
            f.store->add(keyItem, QByteArray(32, 'k'));
            // Starts with no permits, so a lookup waits in the hook for up to five seconds. The
            // hook holds the semaphore by shared pointer, as a stuck lookup may outlive the call
            // that gave up on it.
            auto release = std::make_shared<QSemaphore>();
            f.store->setHook([release](Op op, const SecretItemKey &) -> std::optional<int32_t> {
                if (op == Op::lookup)
                    release->tryAcquire(1, 5000);
                return std::nullopt;
            });
            // A read that takes too long is reported with the same status as a locked store, and
            // not as an absent item.
            QCOMPARE(*keychainErrorOf(keychain().getOrCreateDatabaseKey()),
                     KeychainError::loadFailed(SecretStatus::interactionNotAllowed));
            // More permits than there are lookups waiting, so the stuck one ends and the direct
            // lookup on the next line passes the hook at once.
            release->release(10);
            QCOMPARE(f.store->lookup(keyItem).data, std::optional<QByteArray>(QByteArray(32, 'k')));
        }
        {
            SecretStoreFixture f;
            f.fail(Op::lookup, SecretStatus::notAvailable);
            QCOMPARE(*keychainErrorOf(keychain().getOrCreateDatabaseKey()),
                     KeychainError::loadFailed(SecretStatus::notAvailable));
        }
    }

    void aKeyThatCannotBeStoredIsNeverHandedOut()
    {
        SecretStoreFixture f;
        f.fail(Op::add, SecretStatus::interactionNotAllowed);
        QCOMPARE(*keychainErrorOf(keychain().getOrCreateDatabaseKey()),
                 KeychainError::saveFailed(SecretStatus::interactionNotAllowed));
        // No key came back and none was stored. A key returned here would be gone at the next
        // start, along with the data encrypted with it.
        QVERIFY(f.store->keys().isEmpty());
    }

    void endlessDuplicatesStopAfterThreeRestarts()
    {
        SecretStoreFixture f;
        f.fail(Op::add, SecretStatus::duplicateItem);
        QCOMPARE(*keychainErrorOf(keychain().getOrCreateDatabaseKey()),
                 KeychainError::saveFailed(SecretStatus::duplicateItem));
        // The first attempt and three restarts make four adds. Lookups keep finding nothing while
        // adds keep reporting a duplicate, so without a limit this would go on for ever.
        QCOMPARE(f.store->callCount(Op::add), 4);
    }

    void concurrentFirstCallsAgreeOnOneKey()
    {
        SecretStoreFixture f;
        // Both reads find nothing, and both happen before either add.
        auto bothRead = std::make_shared<QSemaphore>();
        auto reads = std::make_shared<std::atomic<int>>(0);
        auto firstAdd = std::make_shared<std::atomic<bool>>(true);
        f.store->setHook([=](Op op, const SecretItemKey &key) -> std::optional<int32_t> {
            // The service is compared first, so lookups of the ".dev" item do not use up the
            // count. The first two reads of the main item are answered "not found"; later ones see
            // the real store.
            if (op == Op::lookup && key.service == QLatin1String("com.orvane.keychain") && ++*reads <= 2) {
                bothRead->release();
                return SecretStatus::itemNotFound;
            }
            // exchange returns true once, so just the first add waits, and it needs the permits of
            // both reads. Without the wait one call could store its key before the other had
            // looked.
            if (op == Op::add && firstAdd->exchange(false))
                bothRead->tryAcquire(2, 5000);
            return std::nullopt;
        });
        QList<QByteArray> keys;
        auto first = [&]() -> orvane::Task<> { keys << co_await keychain().getOrCreateDatabaseKey(); };
        auto both = [&]() -> orvane::Task<> {
            // Both tasks are created before either is awaited, so that the two calls can overlap.
            auto a = first();
            auto b = first();
            co_await a;
            co_await b;
        };
        ORV_AWAIT(both());
        QCOMPARE(keys.size(), 2);
        QCOMPARE(keys[0], keys[1]);
        QCOMPARE(f.store->lookup(keyItem).data, std::optional<QByteArray>(keys[0]));
        QCOMPARE(f.store->callCount(Op::add), 2); // the second one collided and read the first key
    }
};

ORVANE_TEST_CLASS(DatabaseKeyTests)
#include "DatabaseKeyTests.moc"
