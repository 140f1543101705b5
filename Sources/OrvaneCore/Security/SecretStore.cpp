/*
 * Turns the numeric statuses of the secret store into English sentences for display.
 */
#include "OrvaneCore/Security/SecretStore.h"

namespace orvane {

// A plain switch with no state, so it can be called from any thread. The result is our own
// wording, not text from the store behind the status.
std::optional<QString> secretStatusMessage(int32_t status)
{
    switch (status) {
    case SecretStatus::success:
        return QStringLiteral("No error.");
    case SecretStatus::ioError:
        return QStringLiteral("The secret store file could not be read or written.");
    case SecretStatus::param:
        return QStringLiteral("One or more parameters passed to the secret store were not valid.");
    // This case means no store was reached at all, so the text names ways to get one. A store that
    // is reachable but locked has its own case, interactionNotAllowed.
    case SecretStatus::notAvailable:
        return QStringLiteral(
            "No Secret Service is reachable on the session bus. Start one, for example gnome-keyring "
            "(gnome-keyring-daemon --start --components=secrets), or set ORVANE_SECRET_STORE=file to keep "
            "secrets in an unencrypted file for headless use.");
    case SecretStatus::authFailed:
        return QStringLiteral("The secret store refused access to the item.");
    case SecretStatus::duplicateItem:
        return QStringLiteral("The item already exists in the secret store.");
    case SecretStatus::itemNotFound:
        return QStringLiteral("The item could not be found in the secret store.");
    case SecretStatus::interactionNotAllowed:
        return QStringLiteral("The secret store is locked and cannot be opened without user interaction.");
    case SecretStatus::internalComponent:
        return QStringLiteral("The secret store reported an internal error.");
    // The lock is taken before the write it guards, which is why the text can promise that nothing
    // was changed.
    case SecretStatus::lockUnavailable:
        return QStringLiteral("The secret store's lock could not be taken: another program held it too long, or its "
                              "folder is not private to this user. Nothing was changed; try again.");
    case SecretStatus::missingEntitlement:
        return QStringLiteral("The program is not entitled to use this secret store.");
    // An unlisted number such as -1 gives no text, so the caller must be ready for an empty
    // optional.
    default:
        return std::nullopt;
    }
}

} // namespace orvane
