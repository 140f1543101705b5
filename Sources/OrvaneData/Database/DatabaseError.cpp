#include "OrvaneData/Database/DatabaseError.h"

#include "OrvaneCore/App/AppConstants.h"

namespace orvane {

DatabaseError::DatabaseError(Case errorCase, std::exception_ptr underlying, QString path)
    : m_case(errorCase), m_underlying(std::move(underlying)), m_path(std::move(path))
{
}

DatabaseError DatabaseError::migrationFailed(std::exception_ptr underlying)
{
    return DatabaseError(Case::migrationFailed, std::move(underlying));
}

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
    switch (m_case) {
    case Case::migrationFailed:
        return QStringLiteral("Database migration failed: ") + errorDescription(m_underlying);
    case Case::directoryCreationFailed:
        return QStringLiteral("Failed to create directory at ") + m_path + QStringLiteral(": ")
            + errorDescription(m_underlying);
    case Case::encryptionSetupFailed:
        return QStringLiteral("Failed to prepare encrypted database: ") + errorDescription(m_underlying);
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
    }
    return {};
}

QString EncryptedCopyVerificationError::domain() const
{
    return AppConstants::bundleIdentifier();
}

} // namespace orvane
