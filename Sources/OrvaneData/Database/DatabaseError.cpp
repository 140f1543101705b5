/*
 * Builds the database layer's errors and turns them into text for the log or the user. Each error
 * is a case plus the details that case needs, such as an underlying exception, a path, a reason or
 * a status, and is made through a named factory so that the details match the case. description()
 * then reads just the details belonging to its case. One function also works the other way: it
 * looks inside a failed key request and decides whether the secret store was out of reach, which
 * gets its own error with advice for the user.
 */
#include "OrvaneData/Database/DatabaseError.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Security/KeychainError.h"
#include "OrvaneCore/Security/SecretStore.h"

namespace orvane {

DatabaseError::DatabaseError(Case errorCase, std::exception_ptr underlying, QString path)
    : m_case(errorCase), m_underlying(std::move(underlying)), m_path(std::move(path))
{
}

DatabaseError DatabaseError::migrationFailed(std::exception_ptr underlying)
{
    return DatabaseError(Case::migrationFailed, std::move(underlying));
}

// Takes the path first, while the constructor takes the underlying error first; the moves below
// swap them.
DatabaseError DatabaseError::directoryCreationFailed(QString path, std::exception_ptr underlying)
{
    return DatabaseError(Case::directoryCreationFailed, std::move(underlying), std::move(path));
}

DatabaseError DatabaseError::encryptionSetupFailed(std::exception_ptr underlying)
{
    return DatabaseError(Case::encryptionSetupFailed, std::move(underlying));
}

DatabaseError DatabaseError::databaseNotInitialized()
{
    return DatabaseError(Case::databaseNotInitialized);
}

DatabaseError DatabaseError::databaseClosing()
{
    return DatabaseError(Case::databaseClosing);
}

QString DatabaseError::description() const
{
    // There is no default label, so a compiler that checks enum switches can point out a case
    // without text. The empty string after the switch is for a value outside the enum.
    switch (m_case) {
    case Case::migrationFailed:
        return QStringLiteral("Database migration failed: ") + errorDescription(m_underlying);
    case Case::directoryCreationFailed:
        return QStringLiteral("Failed to create directory at ") + m_path + QStringLiteral(": ")
            + errorDescription(m_underlying);
    case Case::encryptionSetupFailed:
        return QStringLiteral("Failed to prepare encrypted database: ") + errorDescription(m_underlying);
    // This case and the next carry neither an underlying error nor a path, so their texts are
    // fixed.
    case Case::databaseNotInitialized:
        return QStringLiteral("Database has not been initialized. Call initialize() first.");
    case Case::databaseClosing:
        return QStringLiteral("Database is closing \u2014 request rejected.");
    }
    return {};
}

DatabaseEncryptionError::DatabaseEncryptionError(Case errorCase, std::exception_ptr underlying, QString reason)
    : m_case(errorCase), m_underlying(std::move(underlying)), m_reason(std::move(reason))
{
}

DatabaseEncryptionError DatabaseEncryptionError::keychainAccessFailed(std::exception_ptr underlying)
{
    return DatabaseEncryptionError(Case::keychainAccessFailed, std::move(underlying));
}

// Carries a reason in words and a null exception pointer; description() reads only the reason for
// this case.
DatabaseEncryptionError DatabaseEncryptionError::migrationFailed(QString reason)
{
    return DatabaseEncryptionError(Case::migrationFailed, {}, std::move(reason));
}

DatabaseEncryptionError DatabaseEncryptionError::applicationSupportNotFound()
{
    return DatabaseEncryptionError(Case::applicationSupportNotFound);
}

DatabaseEncryptionError DatabaseEncryptionError::encryptionNotAvailable()
{
    return DatabaseEncryptionError(Case::encryptionNotAvailable);
}

DatabaseEncryptionError DatabaseEncryptionError::secretStoreUnreachable(std::exception_ptr underlying, int32_t status)
{
    // The constructor takes no status, so it is set afterwards; description() needs it to choose
    // between two pieces of advice.
    DatabaseEncryptionError error(Case::secretStoreUnreachable, std::move(underlying));
    error.m_status = status;
    return error;
}

// Example: databaseKey() throws keychainAccessFailed around a KeychainError with status
// notAvailable. The first pass unwraps it, the second reads the status, and the result is
// secretStoreUnreachable holding the whole original chain, not just the inner error.
std::optional<DatabaseEncryptionError> DatabaseEncryptionError::fromUnreachableStore(std::exception_ptr keyFailure)
{
    // The key provider wraps the secret store's error once.
    std::exception_ptr current = keyFailure;
    // Two passes cover a bare KeychainError and one wrapped once; anything nested deeper gives
    // none. The test of `current` also matters, because rethrowing a null exception pointer is
    // undefined behaviour, and a wrapper may hold none.
    for (int depth = 0; current && depth < 2; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const DatabaseEncryptionError &wrapped) {
            current = wrapped.underlying();
        } catch (const KeychainError &error) {
            // An error without a status, or with any other status, is not a matter of reaching the
            // store and gives none. prepareEncryption() then returns no key instead of throwing.
            const std::optional<int32_t> status = error.status();
            if (status && (*status == SecretStatus::notAvailable || *status == SecretStatus::interactionNotAllowed))
                return secretStoreUnreachable(keyFailure, *status);
            return std::nullopt;
        } catch (...) {
            // Any other exception type says nothing about the store, so it ends the search.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

QString DatabaseEncryptionError::description() const
{
    switch (m_case) {
    case Case::keychainAccessFailed:
        return QStringLiteral("Keychain access failed: ") + errorDescription(m_underlying);
    case Case::migrationFailed:
        return QStringLiteral("Database encryption migration failed: ") + m_reason;
    case Case::applicationSupportNotFound:
        return QStringLiteral("Application Support directory not found");
    case Case::encryptionNotAvailable:
        return QStringLiteral("SQLCipher encryption is not available in this build");
    case Case::secretStoreUnreachable:
        // notAvailable means that no service answered, so the advice is to start one. Any other
        // status gets the text about unlocking; from fromUnreachableStore() that can only be
        // interactionNotAllowed.
        if (m_status == SecretStatus::notAvailable)
            return QStringLiteral(
                "The database key cannot be read: no Secret Service answers on the session bus. Start one "
                "(for example gnome-keyring-daemon --start --components=secrets) or set ORVANE_SECRET_STORE=file "
                "to keep secrets in an unencrypted file, then quit and start Orvane again; nothing was changed.");
        return QStringLiteral(
            "The database key cannot be read: the secret store is locked or did not answer. Unlock the login "
            "keyring (log in to the desktop session, or unlock it in Passwords and Keys) or set "
            "ORVANE_SECRET_STORE=file to keep secrets in an unencrypted file, then quit and start Orvane again; "
            "nothing was changed.");
    }
    return {};
}

QString EncryptedCopyVerificationError::domain() const
{
    // The same identifier names the settings domain that isEncryptionSwitchedOff() reads.
    return AppConstants::bundleIdentifier();
}

} // namespace orvane
