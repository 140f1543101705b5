/*
 * Turns a KeychainError, made of a case and an optional store status, into one readable English
 * sentence, with the store's own text for the status in the cases that carry one.
 */
#include "OrvaneCore/Security/KeychainError.h"

#include "OrvaneCore/Security/SecretStore.h"

namespace orvane {

QString KeychainError::statusMessage(int32_t status)
{
    return secretStatusMessage(status).value_or(QStringLiteral("Unknown error"));
}

QString KeychainError::description() const
{
    // Both strings stay empty for a case without a status, whose text has no placeholders. The
    // two-argument form of arg fills both in one pass, so a "%1" inside the store's message is not
    // taken for a placeholder.
    const QString number = m_status ? QString::number(*m_status) : QString();
    const QString message = m_status ? statusMessage(*m_status) : QString();
    switch (m_case) {
    case Case::saveFailed:
        return QStringLiteral("Keychain save failed with status %1: %2").arg(number, message);
    case Case::loadFailed:
        return QStringLiteral("Keychain load failed with status %1: %2").arg(number, message);
    case Case::deleteFailed:
        return QStringLiteral("Keychain delete failed with status %1: %2").arg(number, message);
    case Case::aclInvalidated:
        return QStringLiteral("Keychain ACL invalidated by code-signing change (status %1): %2 — re-authentication required")
            .arg(number, message);
    case Case::dataConversionFailed:
        return QStringLiteral("Failed to convert data for keychain storage");
    case Case::itemNotFound:
        return QStringLiteral("Keychain item not found");
    case Case::unexpectedData:
        return QStringLiteral("Keychain returned data in an unexpected format");
    case Case::duplicateItem:
        return QStringLiteral("Keychain item already exists");
    case Case::locked:
        return QStringLiteral("Keychain is locked or did not answer in time (status %1): %2 — try again once it is unlocked")
            .arg(number, message);
    }
    // Reached only by a value outside the enumeration: the switch covers each case and has no
    // default.
    return QString();
}

} // namespace orvane
