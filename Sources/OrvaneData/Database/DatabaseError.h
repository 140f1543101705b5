#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <optional>

namespace orvane {

// The database layer's errors. The underlying error, where a case has one,
// stays available to callers that need to look at it (an SQLiteError, say).
class DatabaseError : public OrvaneError {
public:
    enum class Case { migrationFailed, directoryCreationFailed, encryptionSetupFailed, databaseNotInitialized, databaseClosing };

    static DatabaseError migrationFailed(std::exception_ptr underlying);
    static DatabaseError directoryCreationFailed(QString path, std::exception_ptr underlying);
    static DatabaseError encryptionSetupFailed(std::exception_ptr underlying);
    static DatabaseError databaseNotInitialized();
    static DatabaseError databaseClosing();

    Case errorCase() const { return m_case; }
    std::exception_ptr underlying() const { return m_underlying; }
    QString path() const { return m_path; }

    // "Database migration failed: ...", "Failed to create directory at
    // <path>: ...", "Failed to prepare encrypted database: ...",
    // "Database has not been initialized. Call initialize() first.",
    // "Database is closing — request rejected.".
    QString description() const override;
    QString domain() const override { return QStringLiteral("OrvaneData.DatabaseError"); }
    int code() const override { return int(m_case); }

private:
    DatabaseError(Case errorCase, std::exception_ptr underlying = {}, QString path = {});

    Case m_case;
    std::exception_ptr m_underlying;
    QString m_path;
};

// The errors of the database key provider.
class DatabaseEncryptionError : public OrvaneError {
public:
    enum class Case {
        keychainAccessFailed,
        migrationFailed,
        applicationSupportNotFound,
        encryptionNotAvailable,
        secretStoreUnreachable,
    };

    static DatabaseEncryptionError keychainAccessFailed(std::exception_ptr underlying);
    static DatabaseEncryptionError migrationFailed(QString reason);
    static DatabaseEncryptionError applicationSupportNotFound();
    static DatabaseEncryptionError encryptionNotAvailable();
    // No secret store answers (SecretStatus::notAvailable) or it is locked or
    // silent (interactionNotAllowed): the key may well be there but cannot be
    // read now. The description says how to start or unlock the store.
    static DatabaseEncryptionError secretStoreUnreachable(std::exception_ptr underlying, int32_t status);
    // That case for a failure of the key's read that has one of those two
    // statuses, none for any other failure.
    static std::optional<DatabaseEncryptionError> fromUnreachableStore(std::exception_ptr keyFailure);

    Case errorCase() const { return m_case; }
    std::exception_ptr underlying() const { return m_underlying; }

    QString description() const override;
    QString domain() const override { return QStringLiteral("OrvaneData.DatabaseEncryptionError"); }
    int code() const override { return int(m_case); }

private:
    DatabaseEncryptionError(Case errorCase, std::exception_ptr underlying = {}, QString reason = {});

    Case m_case;
    std::exception_ptr m_underlying;
    QString m_reason;
    int32_t m_status = 0;
};

// An encrypted copy made from a plaintext file that does not read back as
// encrypted under the key. Domain: the bundle identifier; code 1.
class EncryptedCopyVerificationError : public OrvaneError {
public:
    QString description() const override
    {
        return QStringLiteral("Encrypted copy could not be reopened after migration");
    }
    QString domain() const override;
    int code() const override { return 1; }
};

// A database file that looks encrypted while encryption is switched off. The
// file is left untouched: nothing can read it without the key, and nothing
// may discard it.
class EncryptedDatabaseWithoutKeyError : public OrvaneError {
public:
    QString description() const override
    {
        return QStringLiteral("The database file is encrypted, but database encryption is switched off");
    }
    QString domain() const override { return QStringLiteral("OrvaneData.DatabaseManager"); }
    int code() const override { return 2; }
};

// A database file that does not open here while another process has it
// open: that program reads it (under another key, when the two programs keep
// their secrets in different secret stores), so it is neither damaged nor
// ours to move aside. It is left as it is.
class DatabaseOpenElsewhereError : public OrvaneError {
public:
    QString description() const override
    {
        return QStringLiteral("The database cannot be read here, but it is open in another program that reads it; it "
                              "stays as it is. Both programs must keep their secrets in the same secret store "
                              "(ORVANE_SECRET_STORE): quit the other program, then start this one again");
    }
    QString domain() const override { return QStringLiteral("OrvaneData.DatabaseManager"); }
    int code() const override { return 3; }
};

} // namespace orvane
