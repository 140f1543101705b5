#pragma once

#include <QByteArray>
#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include <QMutex>

#include <optional>

namespace orvane {

class KeychainManager;
class SecurityAuditLog;

// The setting that switches database encryption off. Both programs read it
// from the desktop program's settings file, so the agent never encrypts a
// file the user switched to plaintext (nor the other way round).
namespace DatabaseEncryptionPreference {

inline QString key()
{
    return prefkeys::advancedDatabaseEncryption;
}

// Encryption is off only when the setting has a value that reads as false
// (false, 0, or a text other than "true"/"yes"/a non-zero number); a missing
// setting counts as on.
bool isEncryptionSwitchedOff();

} // namespace DatabaseEncryptionPreference

// Where the database key comes from.
class DatabaseEncryption {
public:
    virtual ~DatabaseEncryption() = default;

    // The key; throws DatabaseEncryptionError::keychainAccessFailed.
    virtual orvane::Task<QByteArray> databaseKey() = 0;
    // Whether the database file at the default place looks encrypted.
    virtual orvane::Task<bool> isEncrypted() = 0;
    // The key, or none when encryption is switched off or the key cannot be
    // had. Throws only DatabaseEncryptionError::secretStoreUnreachable, when
    // the store that holds the key cannot be reached or is locked.
    virtual orvane::Task<std::optional<QByteArray>> prepareEncryption() = 0;
    // Forgets a key held in memory, so the next databaseKey() asks the
    // secret store again.
    virtual void clearCachedKey() = 0;
};

// The key provider over the secret store: fetches the 32-byte database key
// (creating it on first use), keeps it in memory and records each access in
// the security audit log. The key is never logged.
//
// Its operations may be called from any thread; the cache is guarded.
class KeychainDatabaseEncryption : public DatabaseEncryption {
public:
    // Defaults: KeychainManager::shared() and SecurityAuditLog::shared().
    KeychainDatabaseEncryption();
    KeychainDatabaseEncryption(KeychainManager &keychain, SecurityAuditLog &auditLog);

    orvane::Task<QByteArray> databaseKey() override;
    orvane::Task<bool> isEncrypted() override;
    orvane::Task<std::optional<QByteArray>> prepareEncryption() override;
    void clearCachedKey() override;

    // Application Support/Orv/orvane.sqlite, without creating anything.
    // Throws DatabaseEncryptionError::applicationSupportNotFound.
    static QString databaseFilePath();

private:
    KeychainManager &m_keychain;
    SecurityAuditLog &m_auditLog;
    mutable QMutex m_mutex;
    std::optional<QByteArray> m_cachedKey;
};

} // namespace orvane
