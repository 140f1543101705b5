/*
 * Obtains the database key from the keychain and keeps it in memory, and tells callers whether
 * encryption is wanted and whether the file on disk looks encrypted. prepareEncryption() is the
 * tolerant way in: it checks the setting first, then goes through databaseKey() and turns most
 * failures into an empty result. databaseKey() itself throws a wrapped error instead. The cached
 * key is the only state that changes after construction, and the mutex covers each read and write
 * of it.
 */
#include "OrvaneData/Database/DatabaseEncryption.h"

#include "OrvaneData/Database/DatabaseError.h"
#include "OrvaneData/Database/DatabaseFiles.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Settings/StoredTruthValue.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <QMutexLocker>

#include <memory>

namespace orvane {

ORVANE_LOG_CATEGORY(lcDatabaseEncryption, "DatabaseEncryption")

namespace DatabaseEncryptionPreference {

bool isEncryptionSwitchedOff()
{
    // The desktop program's standard domain is named after the bundle
    // identifier; the agent may have chosen another standard domain for its
    // own values, so the domain is named here explicitly.
    std::optional<QVariant> value;
    // The shared settings object serves when its domain is already the desktop program's;
    // otherwise a temporary one is opened on that domain just for this read.
    if (UserDefaults::standardDomain() == AppConstants::bundleIdentifier()) {
        value = UserDefaults::standard().object(key());
    } else {
        UserDefaults desktop(AppConstants::bundleIdentifier());
        value = desktop.object(key());
    }
    // Missing counts as on; otherwise the settings layer's own truth reading.
    return value && !storedTruthValue(*value);
}

} // namespace DatabaseEncryptionPreference

KeychainDatabaseEncryption::KeychainDatabaseEncryption()
    : KeychainDatabaseEncryption(KeychainManager::shared(), SecurityAuditLog::shared())
{
}

// Only references are kept, so both objects must outlive this one.
KeychainDatabaseEncryption::KeychainDatabaseEncryption(KeychainManager &keychain, SecurityAuditLog &auditLog)
    : m_keychain(keychain), m_auditLog(auditLog)
{
}

orvane::Task<QByteArray> KeychainDatabaseEncryption::databaseKey()
{
    {
        // The lock ends with this block, before the co_await below: a QMutex must be unlocked by
        // the thread that locked it, and a coroutine may resume on another. Callers that arrive
        // before the first key is stored therefore each ask the keychain.
        QMutexLocker lock(&m_mutex);
        if (m_cachedKey)
            co_return *m_cachedKey;
    }
    QByteArray key;
    try {
        key = co_await m_keychain.getOrCreateDatabaseKey();
    } catch (...) {
        // Captured so that the wrapper carries the original error;
        // DatabaseEncryptionError::fromUnreachableStore() later reads the status from it.
        const std::exception_ptr error = std::current_exception();
        qCCritical(lcDatabaseEncryption).noquote()
            << QStringLiteral("Unhandled error in DatabaseEncryption: %1").arg(privateValue(errorDescription(error)));
        throw DatabaseEncryptionError::keychainAccessFailed(error);
    }
    {
        QMutexLocker lock(&m_mutex);
        m_cachedKey = key;
    }
    qCInfo(lcDatabaseEncryption) << "Database encryption key ready";
    // Reached only after a fetch from the keychain; a cached key returns earlier and adds no entry
    // here.
    m_auditLog.log(SecurityAuditEventType::keychainAccess, QStringLiteral("Database encryption key retrieved from keychain"),
                   std::nullopt);
    co_return key;
}

orvane::Task<bool> KeychainDatabaseEncryption::isEncrypted()
{
    QString path;
    try {
        // No support directory means no file, so the answer is false rather than an error. A
        // missing file also gives false, before any probe handle is opened.
        path = databaseFilePath();
    } catch (const DatabaseEncryptionError &) {
        co_return false;
    }
    co_return DatabaseFiles::exists(path)
        && DatabaseFiles::looksEncrypted(path, "Failed to close database encryption probe handle: %s");
}

orvane::Task<std::optional<QByteArray>> KeychainDatabaseEncryption::prepareEncryption()
{
    if (DatabaseEncryptionPreference::isEncryptionSwitchedOff()) {
        qCInfo(lcDatabaseEncryption).noquote()
            << QStringLiteral("Database encryption explicitly disabled via preference \u2014 skipping key retrieval");
        co_return std::nullopt;
    }
    try {
        const QByteArray key = co_await databaseKey();
        qCInfo(lcDatabaseEncryption).noquote() << QStringLiteral("Database encryption key ready (%1 bytes)").arg(key.size());
        // Recorded on each successful call, also when the key came from the cache.
        m_auditLog.log(SecurityAuditEventType::databaseDecrypted,
                       QStringLiteral("Database encryption prepared and active (%1-byte key)").arg(key.size()),
                       std::nullopt);
        co_return key;
    } catch (const std::exception &error) {
        // Failures other than an unreachable store are logged and end in the empty result below,
        // the same value as for encryption switched off.
        qCCritical(lcDatabaseEncryption).noquote()
            << QStringLiteral("Failed to prepare encryption key: %1").arg(privateValue(errorDescription(error)));
        // The key is not missing, only out of reach: say where to look.
        if (auto unreachable = DatabaseEncryptionError::fromUnreachableStore(std::current_exception()))
            throw *unreachable;
    }
    co_return std::nullopt;
}

void KeychainDatabaseEncryption::clearCachedKey()
{
    QMutexLocker lock(&m_mutex);
    m_cachedKey.reset();
}

QString KeychainDatabaseEncryption::databaseFilePath()
{
    const std::optional<QString> support = AppPaths::applicationSupportDirectory();
    if (!support)
        throw DatabaseEncryptionError::applicationSupportNotFound();
    return *support + QLatin1Char('/') + AppConstants::appShortName() + QLatin1Char('/')
        + AppConstants::databaseFileName();
}

} // namespace orvane
