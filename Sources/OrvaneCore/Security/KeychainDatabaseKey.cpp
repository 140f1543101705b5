// The database key item: one 32-byte key, created on first use and read by
// both programs from then on.
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"

#include <QRandomGenerator>

#include <variant>

namespace orvane {

ORVANE_LOG_CATEGORY(lcKeychainKey, "Keychain")

namespace {

constexpr qsizetype databaseKeyLength = 32;
// Another caller keeps storing a key between our read and our add: after this
// many fresh starts we give up rather than loop for ever.
constexpr int maximumDuplicateRestarts = 3;

QByteArray generateDatabaseKey()
{
    QByteArray key(databaseKeyLength, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), databaseKeyLength / 4);
    return key;
}

struct Restart {};

} // namespace

orvane::Task<QByteArray> KeychainManager::getOrCreateDatabaseKey()
{
    for (int restarts = 0;; ++restarts) {
        if (isRunningUnderXCTest()) {
            const QString name = fallbackKey(m_databaseKeyName, std::nullopt);
            if (auto stored = fallbackData(name); stored && stored->size() == databaseKeyLength)
                co_return *stored;
            const QByteArray key = generateDatabaseKey();
            storeFallbackData(key, name);
            co_return key;
        }

        const SecretLookup read = co_await secItemCopyMatchingWithTimeout(databaseKeyQuery());
        auto store = currentStore();
        const bool mayRestart = restarts < maximumDuplicateRestarts;
        // Named, not a temporary: GCC 12 destroys a closure temporary inside a
        // co_await expression twice.
        auto work = [this, store, read, mayRestart]() -> std::variant<QByteArray, Restart> {
            if (read.status == SecretStatus::success) {
                if (!read.data || read.data->size() != databaseKeyLength)
                    throw KeychainError::unexpectedData();
                return *read.data;
            }
            // The item may well exist but cannot be read now (locked, or no
            // answer in time). A new key here would orphan the database.
            if (read.status != SecretStatus::itemNotFound)
                throw KeychainError::loadFailed(read.status);

            const SecretItemKey item = databaseKeyQuery();
            const SecretLookup development =
                store->lookup({m_serviceName + QStringLiteral(".dev"), m_databaseKeyName, std::nullopt});
            if (development.status == SecretStatus::success && development.data
                && development.data->size() == databaseKeyLength) {
                qCInfo(lcKeychainKey, "Migrating database key from legacy debug-namespace to unified namespace");
                const int32_t status = store->add(item, *development.data);
                // Someone stored a key meanwhile: that one is the key now.
                if (status == SecretStatus::duplicateItem) {
                    if (!mayRestart)
                        throw KeychainError::saveFailed(status);
                    return Restart{};
                }
                // The development item keeps the key whatever the add did.
                return *development.data;
            }

            const QByteArray key = generateDatabaseKey();
            const int32_t status = store->add(item, key);
            if (status == SecretStatus::success)
                return key;
            if (status == SecretStatus::duplicateItem) {
                if (!mayRestart)
                    throw KeychainError::saveFailed(status);
                return Restart{};
            }
            if (status == SecretStatus::interactionNotAllowed)
                qCCritical(lcKeychainKey,
                           "Could not store a new database key: the secret store is locked (status %d)",
                           int(status));
            throw KeychainError::saveFailed(status);
        };
        std::variant<QByteArray, Restart> outcome = co_await runOnPool(std::move(work), &m_executor);
        if (auto *key = std::get_if<QByteArray>(&outcome))
            co_return *key;
    }
}

} // namespace orvane
