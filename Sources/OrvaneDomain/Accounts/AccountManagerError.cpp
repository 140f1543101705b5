#include "OrvaneDomain/Accounts/AccountManagerError.h"

#include "OrvaneCore/App/AppConstants.h"

namespace orvane {

AccountManagerError AccountManagerError::maxAccountsReached(int limit) { return {Case::maxAccountsReached, limit, {}}; }

AccountManagerError AccountManagerError::accountAlreadyExists(QString email)
{
    return {Case::accountAlreadyExists, 0, std::move(email)};
}

AccountManagerError AccountManagerError::accountNotFound(QString id) { return {Case::accountNotFound, 0, std::move(id)}; }

AccountManagerError AccountManagerError::providerNotAvailable(QString accountID)
{
    return {Case::providerNotAvailable, 0, std::move(accountID)};
}

QString AccountManagerError::description() const
{
    switch (m_case) {
    case Case::maxAccountsReached:
        return AppConstants::appName() + QStringLiteral(" supports up to ") + QString::number(m_limit) +
               QStringLiteral(" accounts.");
    case Case::accountAlreadyExists:
        return QStringLiteral("An account for ") + m_value + QStringLiteral(" already exists.");
    case Case::accountNotFound:
        return QStringLiteral("Account ") + m_value + QStringLiteral(" not found.");
    case Case::providerNotAvailable:
        break;
    }
    return QStringLiteral("Provider for account ") + m_value + QStringLiteral(" is not available.");
}

} // namespace orvane
