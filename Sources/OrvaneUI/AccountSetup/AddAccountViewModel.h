#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Providers/ProviderCredentials.h"
#include "OrvaneCore/Providers/WellKnownProvider.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneDomain/Import/ImportSource.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

namespace net {
class ContinuousClock;
}

class AccountManager;
class AccountSetupCoordinator;
class OAuthCredentialsSetup;
class ImportableAccountModel;
class ProviderRowModel;
struct IMAPCredentials;

// The add-account sheet: the user picks a provider, types the account's
// details, waits while it connects, and reads the outcome. Every field lives
// as long as one showing of the sheet; the presenter makes a new model for
// each. The connect flows belong to their own task, not to the model: a flow
// that outlives a closed sheet still creates the account, tells the
// presenter and refreshes the state, and never touches the gone model.
class AddAccountViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's host")
    Q_PROPERTY(Step step READ step NOTIFY stepChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY stateChanged)
    Q_PROPERTY(int sheetHeight READ sheetHeight NOTIFY stateChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY fieldsChanged)
    // The servers' login; empty: the address, which the field shows in its
    // place.
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY fieldsChanged)
    Q_PROPERTY(QString imapHost READ imapHost WRITE setImapHost NOTIFY fieldsChanged)
    Q_PROPERTY(QString imapPort READ imapPort WRITE setImapPort NOTIFY fieldsChanged)
    Q_PROPERTY(QString smtpHost READ smtpHost WRITE setSmtpHost NOTIFY fieldsChanged)
    Q_PROPERTY(QString smtpPort READ smtpPort WRITE setSmtpPort NOTIFY fieldsChanged)
    Q_PROPERTY(int ownerIndex READ ownerIndex WRITE setOwnerIndex NOTIFY fieldsChanged)
    Q_PROPERTY(int tierIndex READ tierIndex WRITE setTierIndex NOTIFY fieldsChanged)
    Q_PROPERTY(int imapSecurityIndex READ imapSecurityIndex WRITE setImapSecurityIndex NOTIFY fieldsChanged)
    Q_PROPERTY(int smtpSecurityIndex READ smtpSecurityIndex WRITE setSmtpSecurityIndex NOTIFY fieldsChanged)
    Q_PROPERTY(QStringList securityOptions READ securityOptions CONSTANT)
    Q_PROPERTY(QStringList ownerOptions READ ownerOptions CONSTANT)
    Q_PROPERTY(QStringList tierOptions READ tierOptions CONSTANT)
    Q_PROPERTY(bool connectEnabled READ connectEnabled NOTIFY fieldsChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY stateChanged)
    // After a failure over a certificate this system does not trust: how to
    // trust it here; empty after any other outcome.
    Q_PROPERTY(QString certificateAdvice READ certificateAdvice NOTIFY stateChanged)
    Q_PROPERTY(bool isAdminConsentFallback READ isAdminConsentFallback NOTIFY stateChanged)
    // The selected catalogue entry's id and name; empty for "Other IMAP Server".
    Q_PROPERTY(QString selectedProviderID READ selectedProviderID NOTIFY stateChanged)
    Q_PROPERTY(QString setupNote READ setupNote NOTIFY stateChanged)
    Q_PROPERTY(QString connectingText READ connectingText NOTIFY stateChanged)
    Q_PROPERTY(bool hasCreatedAccount READ hasCreatedAccount NOTIFY stateChanged)
    Q_PROPERTY(QString createdEmail READ createdEmail NOTIFY stateChanged)
    Q_PROPERTY(QString createdProviderLabel READ createdProviderLabel NOTIFY stateChanged)
    Q_PROPERTY(QString importSummary READ importSummaryText NOTIFY stateChanged)
    // The import sheet over this one: shown after a discovery, closed by
    // its Done or by an import.
    Q_PROPERTY(bool showingAppleMailAccounts READ showingAppleMailAccounts WRITE setShowingAppleMailAccounts
                   NOTIFY stateChanged)
    Q_PROPERTY(QObject *importableAccounts READ importableAccountsObject CONSTANT)
    // No OAuth client is configured for Gmail, Microsoft or Yahoo.
    Q_PROPERTY(bool showsOAuthBanner READ showsOAuthBanner CONSTANT)
    Q_PROPERTY(QObject *providerRows READ providerRowsObject CONSTANT)
    Q_PROPERTY(QObject *oauthSetup READ oauthSetupObject CONSTANT)

public:
    enum class Step { chooseProvider, credentials, connecting, result };
    Q_ENUM(Step)

    static constexpr int sheetWidth = 460;
    // The start-up wait: a check, then up to this many pauses, each followed
    // by a check.
    static constexpr int startupPollLimit = 100;
    static constexpr std::chrono::milliseconds startupPollInterval{100};
    static constexpr quint16 defaultIMAPPort = 993;
    static constexpr quint16 defaultSMTPPort = 587;

    using CoordinatorFactory = std::function<std::unique_ptr<AccountSetupCoordinator>(AccountManager &)>;
    struct Services {
        // The start-up wait's pauses. None: the system clock.
        std::shared_ptr<net::ContinuousClock> clock;
        // One coordinator per attempt, over the views' account manager.
        // None: that manager and its pool with ProviderCredentials::load(),
        // read afresh for the attempt.
        CoordinatorFactory coordinator;
        // The OAuth client configuration that gates the rows, read once.
        // None: ProviderCredentials::load().
        std::optional<ProviderCredentials> credentials;
        // Where the banner writes its file and the import looks for
        // Thunderbird's profile. None: the user's home.
        QString homeFolder;
    };
    // Told once of each account a flow creates, on the main thread, even
    // after the sheet has gone.
    using AccountAdded = std::function<void(const Account &)>;

    // Waits for start-up on `views`' status board, adds through their
    // account manager and store, and reloads and syncs through them.
    AddAccountViewModel(ViewServices views, AccountAdded onAccountAdded, Services services = {},
                        QObject *parent = nullptr);
    ~AddAccountViewModel() override;

    Step step() const { return m_step; }
    QString subtitle() const;
    static int sheetHeight(Step step);
    // The result of an untrusted certificate has the advice to show besides.
    int sheetHeight() const
    {
        return m_step == Step::result && !certificateAdvice().isEmpty() ? sheetHeight(Step::credentials)
                                                                         : sheetHeight(m_step);
    }

    const QString &email() const { return m_email; }
    void setEmail(const QString &text);
    const QString &password() const { return m_password; }
    void setPassword(const QString &text);
    const QString &displayName() const { return m_displayName; }
    void setDisplayName(const QString &text);
    const QString &userName() const { return m_userName; }
    void setUserName(const QString &text);
    const QString &imapHost() const { return m_imapHost; }
    void setImapHost(const QString &text);
    const QString &imapPort() const { return m_imapPort; }
    void setImapPort(const QString &text);
    const QString &smtpHost() const { return m_smtpHost; }
    void setSmtpHost(const QString &text);
    const QString &smtpPort() const { return m_smtpPort; }
    void setSmtpPort(const QString &text);
    AccountOwner selectedOwner() const { return m_owner; }
    AccountTier selectedTier() const { return m_tier; }
    int ownerIndex() const;
    void setOwnerIndex(int index);
    int tierIndex() const;
    void setTierIndex(int index);
    // The connection security of each server, in the order of
    // securityOptions(). Until the user picks one it follows the port (TLS
    // on 993 and 465, else STARTTLS); a pick stands whatever port follows.
    int imapSecurityIndex() const;
    void setImapSecurityIndex(int index);
    int smtpSecurityIndex() const;
    void setSmtpSecurityIndex(int index);
    static QStringList securityOptions();
    // Sets `choice` to the security at `index` unless that is no choice;
    // says whether it changed.
    static bool choose(std::optional<ConnectionSecurity> &choice, int index);
    static QStringList ownerOptions();
    static QStringList tierOptions();

    bool connectEnabled() const;
    bool isWorking() const { return m_isWorking; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    QString certificateAdvice() const;
    // How to add a certificate to the trusted ones of the system whose files
    // lie under `root`: its certificate store's folder and the command that
    // takes it in, by the tools the system has; fetching the certificate of
    // `host`:`port` first.
    static QString certificateTrustAdvice(const QString &host, quint16 port, const QString &root = QStringLiteral("/"));
    bool isAdminConsentFallback() const { return m_isAdminConsentFallback; }
    const std::optional<WellKnownProvider> &selectedProvider() const { return m_selectedProvider; }
    QString selectedProviderID() const { return m_selectedProvider ? m_selectedProvider->id : QString(); }
    QString setupNote() const;
    QString connectingText() const;
    const std::optional<Account> &createdAccount() const { return m_createdAccount; }
    bool hasCreatedAccount() const { return m_createdAccount.has_value(); }
    QString createdEmail() const { return m_createdAccount ? m_createdAccount->email : QString(); }
    QString createdProviderLabel() const;
    QString importSummaryText() const { return m_importSummary.value_or(QString()); }
    const ProviderCredentials &providerCredentials() const { return m_providerCreds; }
    bool showsOAuthBanner() const { return !m_providerCreds.hasAnyConfig(); }
    bool showingAppleMailAccounts() const { return m_showingAppleMailAccounts; }
    void setShowingAppleMailAccounts(bool showing);
    const QList<ImportableAccount> &appleMailAccounts() const { return m_appleMailAccounts; }
    QObject *importableAccountsObject() const;
    ProviderRowModel &providerRows() const { return *m_rows; }
    QObject *providerRowsObject() const;
    QObject *oauthSetupObject() const;

    // --- The operations of the sheet's buttons.
    // A catalogue row by its id; an unknown id does nothing.
    Q_INVOKABLE void selectProvider(const QString &id);
    void selectProvider(const WellKnownProvider &provider);
    void startOAuthFlow(const WellKnownProvider &provider);
    Q_INVOKABLE void chooseOtherIMAPServer();
    // Return in the address field.
    Q_INVOKABLE void autofillServerSettings();
    Q_INVOKABLE void back();
    Q_INVOKABLE void connectAccount();
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void openAdminConsentPage();
    Q_INVOKABLE void copyAdminConsentLink();
    // The import row: looks for Thunderbird's accounts off the GUI thread,
    // then shows them in the import sheet. Each press starts a discovery.
    Q_INVOKABLE void startAppleMailDiscovery();
    // An "Import" of the import sheet: adds the entry's account row, then
    // shows the result. Each press starts an import.
    void importAppleMailAccount(const ImportableAccount &entry);
    Q_INVOKABLE void importAppleMailAccount(int row);

    // --- What the connect flows read and write.
    // The port text as a number: an optional sign, then digits only, 0 to
    // 65535, "-" only with 0. None for anything else.
    static std::optional<quint16> readPort(const QString &text);
    // What connectIMAP hands the coordinator, from the fields as typed.
    IMAPCredentials imapCredentials() const;
    // The administrator-consent link of the configured Microsoft client.
    std::optional<QUrl> adminConsentURL() const;
    // The capitalisation of the account screens' labels: a letter that starts
    // the text or follows a non-letter upper case, every other letter lower.
    static QString capitalised(const QString &text);

    // Outcomes, written by the flows (and by tests standing in for them).
    void finishWithError(const QString &message);
    void finishWithAccount(const Account &account);
    void enterAdminConsentFallback();
    void setWorking(bool working);
    void finishDiscovery(const QList<ImportableAccount> &accounts);
    void finishImport(const Account &account, const QString &summary);
    // A failed discovery or import: the text, and the sheet no longer busy.
    void failQuietly(const QString &message);

Q_SIGNALS:
    void stepChanged();
    void stateChanged();
    void fieldsChanged();

private:
    struct Flow;
    void setStep(Step step);
    void setErrorMessage(std::optional<QString> message);
    void fillServers(const WellKnownProvider &provider);
    void startFlow(bool oauth, std::optional<WellKnownProvider> provider);
    static orvane::Task<> runFlow(std::shared_ptr<Flow> flow);
    static orvane::Task<> runDiscovery(QPointer<AddAccountViewModel> view, QString homeFolder);
    // Both tasks hold the sheet weakly and outlive a closed sheet.
    static orvane::Task<> runImport(QPointer<AddAccountViewModel> view, ViewServices views,
                                    AccountAdded onAccountAdded, ImportableAccount entry);

    ViewServices m_views;
    AccountAdded m_onAccountAdded;
    Services m_services;
    const ProviderCredentials m_providerCreds;
    std::unique_ptr<ProviderRowModel> m_rows;
    std::unique_ptr<OAuthCredentialsSetup> m_oauthSetup;
    std::unique_ptr<ImportableAccountModel> m_importable;

    Step m_step = Step::chooseProvider;
    std::optional<WellKnownProvider> m_selectedProvider;
    QString m_email;
    QString m_password;
    QString m_displayName;
    QString m_userName;
    QString m_imapHost;
    QString m_imapPort = QStringLiteral("993");
    QString m_smtpHost;
    QString m_smtpPort = QStringLiteral("587");
    std::optional<ConnectionSecurity> m_imapSecurity;
    std::optional<ConnectionSecurity> m_smtpSecurity;
    AccountOwner m_owner = AccountOwner::personal;
    AccountTier m_tier = AccountTier::primary;
    bool m_isWorking = false;
    // Whether the last attempt was the details form's Connect (else a
    // sign-in in the browser): where Try Again goes back to.
    bool m_attemptFromForm = false;
    std::optional<QString> m_errorMessage;
    // The failure an attempt of this sheet put on the window's notice.
    std::optional<QString> m_postedFailure;
    std::optional<Account> m_createdAccount;
    bool m_isAdminConsentFallback = false;
    std::optional<QString> m_importSummary;
    bool m_showingAppleMailAccounts = false;
    QList<ImportableAccount> m_appleMailAccounts;
};

} // namespace orvane
