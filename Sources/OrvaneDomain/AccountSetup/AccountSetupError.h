#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneData/Records/Account.h"

#include <QString>

namespace orvane {

// Why adding an account, or signing in to one again, did not work out. Each
// case has the one sentence the add-account sheet shows; the `underlying`
// texts are the sentences of the errors that caused them.
class AccountSetupError : public OrvaneError {
public:
    enum class Case {
        providerNotSupported,
        credentialsNotConfigured,
        authenticationFailed,
        connectionTestFailed,
        accountSaveFailed,
        keychainStoreFailed,
        maxAccountsReached,
        adminConsentRequired,
        cancelled,
    };

    static AccountSetupError providerNotSupported(EmailProvider provider);
    // `provider` is a display name such as "Gmail".
    static AccountSetupError credentialsNotConfigured(QString provider);
    static AccountSetupError authenticationFailed(QString underlying);
    static AccountSetupError connectionTestFailed(QString host, int port, QString underlying);
    static AccountSetupError accountSaveFailed(QString underlying);
    static AccountSetupError keychainStoreFailed(QString underlying);
    static AccountSetupError maxAccountsReached(int limit);
    static AccountSetupError adminConsentRequired(QString tenant);
    static AccountSetupError cancelled();

    Case errorCase() const { return m_case; }
    // The sheet answers this case with the organisation's consent page.
    bool isAdminConsentRequired() const { return m_case == Case::adminConsentRequired; }

    // Whichever text the case carries: the provider's raw value or display
    // name, the underlying sentence, or the tenant.
    const QString &text() const { return m_text; }
    // connectionTestFailed.
    const QString &host() const { return m_host; }
    // connectionTestFailed's port, maxAccountsReached's limit.
    int number() const { return m_number; }

    QString description() const override;
    int code() const override { return int(m_case); }

private:
    AccountSetupError(Case errorCase, QString text = {}, QString host = {}, int number = 0)
        : m_case(errorCase), m_text(std::move(text)), m_host(std::move(host)), m_number(number)
    {
    }

    Case m_case;
    QString m_text;
    QString m_host;
    int m_number = 0;
};

} // namespace orvane
