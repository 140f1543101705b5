#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Security/KeychainError.h"
#include "OrvaneCore/Security/SecretStore.h"

#include <QByteArray>
#include <QString>
#include <QThreadPool>

#include "OrvaneCore/Async/Task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class InMemorySecretStore;

// The store of secrets of both programs: mail passwords, OAuth tokens, sync
// tokens, language-model API keys, the local bearer tokens and the database
// key, each an item of the service AppConstants::keychainService() named by a
// text key its owner chooses. The store never caches a value.
//
// Where the items live is the SecretStore the program installs at start-up
// (installSecretStore): the Secret Service, or a plain file when the user asks
// for one. Under the test switch, the environment variable ORVANE_TESTING set
// to anything but "" or "0", every operation works on an in-memory map
// instead, which lives as long as the process.
//
// Every operation is asynchronous: they run one at a time, in the order they
// were asked for, on the manager's own serial thread, because the store's
// calls block; the caller resumes on its own thread. There is deliberately no
// blocking variant, so no window can wait on a locked or silent store.
class KeychainManager {
public:
    static KeychainManager &shared();

    // The store the operations use outside the test switch. Until one is
    // installed every operation answers SecretStatus::notAvailable.
    static void installSecretStore(std::shared_ptr<SecretStore> store);
    static std::shared_ptr<SecretStore> installedSecretStore();

    // The longest the bounded read waits for the store.
    static constexpr uint64_t secItemCopyMatchingTimeoutNanoseconds = 800'000'000;

    const QString &serviceName() const { return m_serviceName; }
    const QString &databaseKeyName() const { return m_databaseKeyName; }

    // Writes replace any earlier value of the key.
    orvane::Task<> save(QString key, QByteArray data, std::optional<QString> accessGroup = std::nullopt);
    orvane::Task<> save(QString key, QString string, std::optional<QString> accessGroup = std::nullopt);
    // A value with a JSON record form, stored as its compact JSON. Encoding
    // errors reach the caller unchanged.
    template<typename T>
        requires json::detail::HasRecord<T>
    orvane::Task<> save(QString key, T object, std::optional<QString> accessGroup = std::nullopt)
    {
        const QByteArray data = json::encode(object);
        co_await save(std::move(key), data, std::move(accessGroup));
    }

    // Throws KeychainError: itemNotFound, locked (the store is locked or did
    // not answer in time), unexpectedData, aclInvalidated, loadFailed.
    orvane::Task<QByteArray> load(QString key, std::optional<QString> accessGroup = std::nullopt);
    // As load; bytes that are not UTF-8 give dataConversionFailed.
    orvane::Task<QString> loadString(QString key, std::optional<QString> accessGroup = std::nullopt);
    // As load, then decodes what the object form of save wrote; a decoding
    // failure (JsonDecodingError) reaches the caller unchanged.
    template<typename T>
    orvane::Task<T> loadObject(QString key, std::optional<QString> accessGroup = std::nullopt)
    {
        const QByteArray data = co_await load(std::move(key), std::move(accessGroup));
        co_return json::decode<T>(data);
    }
    // Deleting a key that has no item succeeds. Throws deleteFailed.
    orvane::Task<> deleteItem(QString key, std::optional<QString> accessGroup = std::nullopt);
    // An absent item answers false. Throws locked when the store is locked or
    // did not answer in time, loadFailed for other failures.
    orvane::Task<bool> exists(QString key, std::optional<QString> accessGroup = std::nullopt);

    // Reads the item (none when it is absent or cannot be read), hands that to
    // `change` and writes what `change` answers (none: writes nothing), in one
    // job of the serial thread, so no other operation of this program comes
    // between the read and the write. `change` runs on that thread: it must
    // use only what it captured. Answers what `change` answered; a failed
    // write throws as save does.
    using ItemChange = std::function<std::optional<QByteArray>(std::optional<QByteArray> current)>;
    orvane::Task<std::optional<QByteArray>> update(QString key, ItemChange change);

    // The 32-byte key of the database, created and stored on first use.
    // Throws loadFailed, saveFailed or unexpectedData; never hands out a key
    // that is not stored.
    orvane::Task<QByteArray> getOrCreateDatabaseKey();

    // Items of another service than ours (a connected service's token), in
    // turn with the other operations. A save replaces an existing item and
    // answers the store's status; a load answers none for a missing or
    // unreadable item; a delete ignores a missing item. None of them throws or
    // logs the data.
    orvane::Task<int32_t> saveServiceItem(QString service, QString account, QByteArray data);
    orvane::Task<std::optional<QByteArray>> loadServiceItem(QString service, QString account);
    orvane::Task<> deleteServiceItem(QString service, QString account);

    // Moves items left under the former development service into the one
    // service, once per program. Never fails; it only logs.
    orvane::Task<> migrateKeychainACLs();
    // Forgets the database key of an earlier ad-hoc signed executable. Linux
    // builds carry no code signature, so this finds nothing to do.
    orvane::Task<> migrateAdHocKeychainItems();

    // True under the test switch (ORVANE_TESTING), read anew on every call.
    static bool isRunningUnderXCTest();
    // Code signatures do not exist on Linux: an unsigned build is neither
    // ad-hoc signed nor has a code-directory hash.
    static bool isRunningAdHocSigned();
    static std::optional<QString> currentCDHash();

    // Deletes one item, or every item of a service, through the store.
    orvane::Task<> deleteKeychainItemByAccount(QString service, QString account);
    orvane::Task<> deleteKeychainItemsViaCLI(QString service);

    // User-defaults keys of the two migrations.
    static QString aclMigrationDefaultsKey() { return QStringLiteral("orvane.keychainACLMigration.v2"); }
    static QString adHocMigrationCDHashKey() { return QStringLiteral("orvane.keychainAdHocMigration.cdhash"); }
    static QString adHocMigrationBuildKey() { return QStringLiteral("orvane.keychainAdHocMigration.build"); }

    // The item names of a key: the service, the key and the group.
    SecretItemKey baseQuery(const QString &key, const std::optional<QString> &accessGroup) const;
    SecretItemKey databaseKeyQuery() const { return baseQuery(m_databaseKeyName, std::nullopt); }

    // Reads one item on a thread of its own pool and gives up after 800 ms,
    // answering interactionNotAllowed; a hung read keeps its pool thread, not
    // the caller.
    orvane::Task<SecretLookup> secItemCopyMatchingWithTimeout(SecretItemKey query);

    // The in-memory map of the test switch, keyed by fallbackKey.
    static QString fallbackKey(const QString &key, const std::optional<QString> &accessGroup);
    static void storeFallbackData(const QByteArray &data, const QString &fallbackKey);
    static std::optional<QByteArray> fallbackData(const QString &fallbackKey);
    static void removeFallbackData(const QString &fallbackKey);

    // Tests only: empties the in-memory map of the test switch.
    static void resetFallbackStorageForTesting();

private:
    KeychainManager();

    // Under the test switch the in-memory map, else the installed store.
    static std::shared_ptr<SecretStore> currentStore();
    static InMemorySecretStore &xctestFallbackStorage();
    static QThreadPool &boundedReadPool();

    // Runs `call` on the store: at once under the test switch, whose map never
    // blocks, else in turn on the serial thread.
    template<typename Call>
    auto inTurn(Call call) -> orvane::Task<std::invoke_result_t<Call, SecretStore &>>;

    // The blocking body of a write, on the serial thread.
    void saveBlocking(SecretStore &store, const QString &key, const QByteArray &data,
                      const std::optional<QString> &accessGroup) const;

    struct MigrationCounts {
        qint64 migrated = 0;
        qint64 skipped = 0;
        qint64 failed = 0;
    };
    MigrationCounts migrateLegacyItems(SecretStore &store, const QString &fromService) const;

    const QString m_serviceName;
    const QString m_databaseKeyName;
    QThreadPool m_executor;
};

} // namespace orvane
