#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AccountManager;
class ConnectionPool;

// The OAuth sign-ins the application state needs to bring back an account
// whose authorisation was lost. Each call throws when the sign-in fails, is
// cancelled, or signs in to another mailbox than the account's `email`; on
// success the new token is in the keychain under `keychainKey`.
class ReauthenticationCoordinator {
public:
    virtual ~ReauthenticationCoordinator() = default;

    virtual orvane::Task<> reauthenticateGmail(QString accountID, QString email,
                                               std::optional<QString> keychainKey) = 0;
    // `useGraphScopes` asks for the Microsoft Graph scopes instead of the
    // IMAP and SMTP ones.
    virtual orvane::Task<> reauthenticateMicrosoft(QString accountID, QString email,
                                                   std::optional<QString> keychainKey, bool useGraphScopes) = 0;
};

// Builds a coordinator over the manager and its connection pool, with the
// default OAuth client configuration.
using ReauthenticationCoordinatorFactory = std::function<std::unique_ptr<ReauthenticationCoordinator>(
    AccountManager &manager, std::shared_ptr<ConnectionPool> connectionPool)>;

} // namespace orvane
