#include "OrvaneDomain/AccountSetup/AccountSetupError.h"

#include "OrvaneCore/App/AppConstants.h"

namespace orvane {

AccountSetupError AccountSetupError::providerNotSupported(EmailProvider provider)
{
    return {Case::providerNotSupported, toString(provider)};
}

AccountSetupError AccountSetupError::credentialsNotConfigured(QString provider)
{
    return {Case::credentialsNotConfigured, std::move(provider)};
}

AccountSetupError AccountSetupError::authenticationFailed(QString underlying)
{
    return {Case::authenticationFailed, std::move(underlying)};
}

AccountSetupError AccountSetupError::connectionTestFailed(QString host, int port, QString underlying)
{
    return {Case::connectionTestFailed, std::move(underlying), std::move(host), port};
}

AccountSetupError AccountSetupError::accountSaveFailed(QString underlying)
{
    return {Case::accountSaveFailed, std::move(underlying)};
}

AccountSetupError AccountSetupError::keychainStoreFailed(QString underlying)
{
    return {Case::keychainStoreFailed, std::move(underlying)};
}

AccountSetupError AccountSetupError::maxAccountsReached(int limit) { return {Case::maxAccountsReached, {}, {}, limit}; }

AccountSetupError AccountSetupError::adminConsentRequired(QString tenant)
{
    return {Case::adminConsentRequired, std::move(tenant)};
}

AccountSetupError AccountSetupError::cancelled() { return {Case::cancelled}; }

QString AccountSetupError::description() const
{
    switch (m_case) {
    case Case::providerNotSupported:
        return QStringLiteral("Provider ") + m_text + QStringLiteral(" is not yet supported.");
    case Case::credentialsNotConfigured:
        return m_text + QStringLiteral(" credentials are not configured. See Setup Instructions in Accounts settings.");
    case Case::authenticationFailed:
        return QStringLiteral("Authentication failed: ") + m_text;
    case Case::connectionTestFailed:
        return QStringLiteral("Could not connect to %1:%2 \u2014 %3").arg(m_host, QString::number(m_number), m_text);
    case Case::accountSaveFailed:
        return QStringLiteral("Failed to save account: ") + m_text;
    case Case::keychainStoreFailed:
        return QStringLiteral("Failed to store credentials securely: ") + m_text;
    case Case::maxAccountsReached:
        return AppConstants::appName() + QStringLiteral(" supports up to %1 accounts.").arg(m_number);
    case Case::adminConsentRequired:
        return QStringLiteral("Your organization (") + m_text + QStringLiteral(") requires admin approval for ") +
               AppConstants::appName() + QStringLiteral(". You can connect via IMAP/SMTP instead.");
    case Case::cancelled:
        return QStringLiteral("Account setup was cancelled.");
    }
    return {};
}

} // namespace orvane
