/*
 * Keeps the whole state of an account setup in one QObject and announces each store through a
 * single signal that carries the property's name. The setters pass their value to store(), which
 * assigns it and then emits; the getters hand back the field. The steps convert to numbers and
 * back through constexpr functions that rest on the declaration order. The class applies no rules
 * of its own: it checks no port, advances no step and derives no property from another.
 */
#pragma once

#include "OrvaneCore/Mail/SyncStatus.h"
#include "OrvaneData/Records/Account.h"

#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

namespace orvane {

// A view-model-driven account setup, declared for the interface library.
// The account screens keep their own state (the add-account sheet's model,
// the accounts tab's), so nothing in the program makes, reads or sets these.

enum class AccountSetupStep { selectProvider, enterCredentials, authorizeOAuth, configureOptions, initialSync, complete };

// Every step in declaration order; a step's raw value is its position.
constexpr std::array<AccountSetupStep, 6> allAccountSetupSteps()
{
    return {AccountSetupStep::selectProvider, AccountSetupStep::enterCredentials, AccountSetupStep::authorizeOAuth,
            AccountSetupStep::configureOptions, AccountSetupStep::initialSync,     AccountSetupStep::complete};
}

// Counted from 0, so selectProvider gives 0 and complete gives 5. Inserting or reordering steps
// changes these numbers, and the array above must follow the same order or accountSetupStep() no
// longer reverses this.
constexpr int rawValue(AccountSetupStep step) { return int(step); }

// The step of a raw value 0 to 5; none for any other.
constexpr std::optional<AccountSetupStep> accountSetupStep(int rawValue)
{
    // The upper bound comes from the array's size of 6: 5 is the last value taken, while 6 and -1
    // give none. The test has to precede the cast below, which would turn a negative number into a
    // huge index.
    if (rawValue < 0 || rawValue >= int(allAccountSetupSteps().size()))
        return std::nullopt;
    return allAccountSetupSteps()[std::size_t(rawValue)];
}

// A plain value that the view model holds as a whole. One made without values has empty hosts and
// ports of 0, so both ports need filling in before it describes a server.
struct ProviderConfigTemplate {
    EmailProvider provider{};
    QString displayName;
    QString imapHost;
    int imapPort = 0;
    QString smtpHost;
    int smtpPort = 0;
    bool usesOAuth = false;
    QString systemImage;
};

// Each store of a property announces the property's name.
class AccountsViewModel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The getters that return a reference show the live field: its content changes with the next
    // store, so copy it to keep the earlier value.
    const QList<Account> &accounts() const { return m_accounts; }
    void setAccounts(QList<Account> value) { store(m_accounts, std::move(value), "accounts"); }
    const QHash<QString, SyncStatus> &syncStatuses() const { return m_syncStatuses; }
    void setSyncStatuses(QHash<QString, SyncStatus> value) { store(m_syncStatuses, std::move(value), "syncStatuses"); }
    const QHash<QString, int> &unreadCounts() const { return m_unreadCounts; }
    void setUnreadCounts(QHash<QString, int> value) { store(m_unreadCounts, std::move(value), "unreadCounts"); }
    bool isAddingAccount() const { return m_isAddingAccount; }
    void setIsAddingAccount(bool value) { store(m_isAddingAccount, value, "isAddingAccount"); }
    AccountSetupStep setupStep() const { return m_setupStep; }
    void setSetupStep(AccountSetupStep value) { store(m_setupStep, value, "setupStep"); }
    const std::optional<ProviderConfigTemplate> &selectedProvider() const { return m_selectedProvider; }
    void setSelectedProvider(std::optional<ProviderConfigTemplate> value)
    {
        store(m_selectedProvider, std::move(value), "selectedProvider");
    }
    const QString &setupEmail() const { return m_setupEmail; }
    void setSetupEmail(QString value) { store(m_setupEmail, std::move(value), "setupEmail"); }
    const QString &setupDisplayName() const { return m_setupDisplayName; }
    void setSetupDisplayName(QString value) { store(m_setupDisplayName, std::move(value), "setupDisplayName"); }
    const QString &setupPassword() const { return m_setupPassword; }
    void setSetupPassword(QString value) { store(m_setupPassword, std::move(value), "setupPassword"); }
    const QString &setupIMAPHost() const { return m_setupIMAPHost; }
    void setSetupIMAPHost(QString value) { store(m_setupIMAPHost, std::move(value), "setupIMAPHost"); }
    int setupIMAPPort() const { return m_setupIMAPPort; }
    void setSetupIMAPPort(int value) { store(m_setupIMAPPort, value, "setupIMAPPort"); }
    const QString &setupSMTPHost() const { return m_setupSMTPHost; }
    void setSetupSMTPHost(QString value) { store(m_setupSMTPHost, std::move(value), "setupSMTPHost"); }
    int setupSMTPPort() const { return m_setupSMTPPort; }
    void setSetupSMTPPort(int value) { store(m_setupSMTPPort, value, "setupSMTPPort"); }
    AccountOwner setupOwner() const { return m_setupOwner; }
    void setSetupOwner(AccountOwner value) { store(m_setupOwner, value, "setupOwner"); }
    AccountTier setupTier() const { return m_setupTier; }
    void setSetupTier(AccountTier value) { store(m_setupTier, value, "setupTier"); }
    bool isPerformingSetup() const { return m_isPerformingSetup; }
    void setIsPerformingSetup(bool value) { store(m_isPerformingSetup, value, "isPerformingSetup"); }
    // No value means no error, which is distinct from an error whose text is empty.
    const std::optional<QString> &setupError() const { return m_setupError; }
    void setSetupError(std::optional<QString> value) { store(m_setupError, std::move(value), "setupError"); }
    const std::optional<QString> &lastError() const { return m_lastError; }
    void setLastError(std::optional<QString> value) { store(m_lastError, std::move(value), "lastError"); }
    // Not observed.
    const QLoggingCategory &logger() const { return m_logger; }

Q_SIGNALS:
    // Carries the name only, for example setupIMAPPort; a listener fetches the value through the
    // getter. The names are not declared with Q_PROPERTY, so Qt's property system and bindings do
    // not know them.
    void propertyChanged(const QByteArray &name);

private:
    // T is deduced from the field and from the value, so both must have exactly the same type; an
    // optional field needs an optional passed in.
    template<typename T>
    void store(T &field, T value, const char *name)
    {
        // Assigned before the signal, so a directly connected slot already reads the new value.
        // There is no comparison with the old one: storing the same port twice emits twice, and a
        // slot that stores the same property again without a condition would never end.
        field = std::move(value);
        Q_EMIT propertyChanged(QByteArray(name));
    }

    QList<Account> m_accounts;
    QHash<QString, SyncStatus> m_syncStatuses;
    QHash<QString, int> m_unreadCounts;
    bool m_isAddingAccount = false;
    AccountSetupStep m_setupStep = AccountSetupStep::selectProvider;
    std::optional<ProviderConfigTemplate> m_selectedProvider;
    QString m_setupEmail;
    QString m_setupDisplayName;
    QString m_setupPassword;
    QString m_setupIMAPHost;
    int m_setupIMAPPort = 0;
    QString m_setupSMTPHost;
    int m_setupSMTPPort = 0;
    AccountOwner m_setupOwner = AccountOwner::personal;
    AccountTier m_setupTier = AccountTier::primary;
    bool m_isPerformingSetup = false;
    std::optional<QString> m_setupError;
    std::optional<QString> m_lastError;
    // QLoggingCategory keeps the pointer to its name and makes no copy, so the name must outlive
    // it, as a literal does.
    const QLoggingCategory m_logger{"com.orvane.app.AccountsViewModel"};
};

} // namespace orvane
