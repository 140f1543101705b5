#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvane {

class AccountListModel;
class AccountStore;
class IdentityListModel;
class KeychainManager;
class UserDefaults;

// The accounts page of the settings window: the list and its selection, the
// chosen account's form, the list pane's width, the maintenance actions
// (remove, re-sync, re-authenticate), the signature and the send-as
// identities. Reads the accounts from the roster and keeps only view state;
// its tasks run on the GUI thread, awaiting the stores, and are not
// cancelled when the page goes away. Of the program it uses the roster, the
// account manager, the reload and sign-in of accounts and the status board,
// from the view services (QML's when QML begins it, or its maker's).
class AccountsSettingsViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QObject *accounts READ accountsObject CONSTANT)
    Q_PROPERTY(QObject *identities READ identitiesObject CONSTANT)
    Q_PROPERTY(QString selectedAccountID READ selectedAccountID WRITE select NOTIFY selectionChanged)
    Q_PROPERTY(bool canRemove READ canRemove NOTIFY selectionChanged)
    Q_PROPERTY(bool showsForm READ showsForm NOTIFY shownAccountChanged)
    Q_PROPERTY(bool hasAccounts READ hasAccounts NOTIFY shownAccountChanged)
    Q_PROPERTY(QVariantMap form READ form NOTIFY shownAccountChanged)
    Q_PROPERTY(QStringList securityOptions READ securityOptions CONSTANT)
    Q_PROPERTY(QString lastSyncedText READ lastSyncedText NOTIFY datesChanged)
    Q_PROPERTY(QString authState READ shownAuthState NOTIFY authStatesChanged)
    Q_PROPERTY(double listWidth READ listWidth WRITE setListWidth NOTIFY listWidthChanged)
    Q_PROPERTY(QString resyncStatus READ resyncStatus NOTIFY resyncStatusChanged)
    Q_PROPERTY(bool resyncPending READ resyncPending NOTIFY resyncPendingChanged)
    Q_PROPERTY(QString resyncMessage READ resyncMessage NOTIFY resyncPendingChanged)
    Q_PROPERTY(QString removeMessage READ removeMessage CONSTANT)
    Q_PROPERTY(QString setupInstructions READ setupInstructions CONSTANT)
    Q_PROPERTY(QString signature READ signature WRITE setSignature NOTIFY signatureChanged)
    Q_PROPERTY(bool identitiesEnabled READ identitiesEnabled NOTIFY shownAccountChanged)
    Q_PROPERTY(bool signsInWithPassword READ shownSignsInWithPassword NOTIFY shownAccountChanged)
    Q_PROPERTY(QString passwordStatus READ passwordStatus NOTIFY passwordStatusChanged)
    Q_PROPERTY(bool passwordSaving READ passwordSaving NOTIFY passwordStatusChanged)

public:
    // What the page works with; each none is the views' own (their store's
    // accounts, their keychain) or the standard settings.
    struct Services {
        AccountStore *store = nullptr;
        KeychainManager *keychain = nullptr;
        UserDefaults *defaults = nullptr;
        // Where a refused removal is noted, one line each.
        QString removalLogPath = QStringLiteral("/tmp/orvane-delete-debug.txt");
    };

    static constexpr double minimumListWidth = 180;
    static constexpr double maximumListWidth = 400;
    static constexpr double defaultListWidth = 240;

    explicit AccountsSettingsViewModel(QObject *parent = nullptr);
    explicit AccountsSettingsViewModel(Services services, QObject *parent = nullptr);
    ~AccountsSettingsViewModel() override;

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(ViewServices services);

    AccountListModel &accountList() const { return *m_accounts; }
    IdentityListModel &identityList() const { return *m_identities; }
    QObject *accountsObject() const;
    QObject *identitiesObject() const;

    // --- Selection and form -------------------------------------------
    QString selectedAccountID() const { return m_selectedAccountID.value_or(QString()); }
    // A click on a row; an empty id clears the selection.
    void select(const QString &id);
    // The add-account sheet's callback: the new account is selected,
    // whatever was selected before.
    Q_INVOKABLE void accountAdded(const QString &id);
    bool canRemove() const { return m_selectedAccountID.has_value(); }
    // The first listed account with the selected id.
    std::optional<Account> shownAccount() const;
    bool showsForm() const { return shownAccount().has_value(); }
    bool hasAccounts() const;
    QVariantMap form() const;
    QString lastSyncedText() const;
    // The clock the relative dates read; the page's timer refreshes them.
    Q_INVOKABLE void refreshDates();
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    // Labels from an enumeration's stored value: a letter that starts the
    // text or follows a non-letter is upper case, every other one lower.
    static QString capitalizedLabel(const QString &raw);
    static QString ownerGroupName(AccountOwner owner);
    // The connection security choices, in the order of the form's
    // "imapSecurityIndex" and "smtpSecurityIndex".
    static QStringList securityOptions();

    // --- Authentication state -----------------------------------------
    // "Authenticated", "Not Configured", or empty while it is being read.
    Q_INVOKABLE QString authState(const QString &accountID) const;
    QString shownAuthState() const;
    // Reads the state of `account` off the GUI thread: a token id of any
    // text, or a stored "account-password-" item, counts; a store that is
    // locked or fails counts as no item. Never prompts.
    orvane::Task<> refreshAuthState(Account account);

    // --- List pane ----------------------------------------------------
    double listWidth() const { return m_listWidth; }
    // Kept between minimumListWidth and maximumListWidth.
    void setListWidth(double width);
    // A drag on the handle: the width when it began plus the drag's whole
    // translation since then.
    Q_INVOKABLE void dragList(double widthAtStart, double translation);

    // --- Maintenance --------------------------------------------------
    Q_INVOKABLE void requestAddAccount();
    QString removeMessage() const;
    // "Remove Account" confirmed: removes the selected account, if any.
    Q_INVOKABLE void removeSelected();
    orvane::Task<> removeAccount(QString id);
    QString resyncStatus() const { return m_resyncStatus.value_or(QString()); }
    bool resyncPending() const { return m_pendingResync.has_value(); }
    QString resyncMessage() const;
    // "Re-sync from scratch" in the form: offers the shown account.
    Q_INVOKABLE void requestResync();
    // The dialog's buttons or its dismissal; each clears the pending account.
    Q_INVOKABLE void confirmResync();
    Q_INVOKABLE void cancelResync();
    orvane::Task<> resync(Account account);
    Q_INVOKABLE void reauthenticateShown();
    orvane::Task<> reauthenticate(Account account);
    // A security picked in the form for the shown account's IMAP or SMTP
    // server: stored with the account, which then connects anew with it.
    Q_INVOKABLE void chooseIMAPSecurity(int index);
    Q_INVOKABLE void chooseSMTPSecurity(int index);
    orvane::Task<> storeConnectionSecurity(Account changed);
    void chooseSecurity(int index, std::optional<ConnectionSecurity> Account::*field,
                        ConnectionSecurity (Account::*effective)() const);
    QString setupInstructions() const;

    // --- Password -------------------------------------------------------
    // Whether the account signs in with a password of its own (not with a
    // Google or Microsoft sign-in); an imported account that brought none
    // counts.
    static bool signsInWithPassword(const Account &account);
    bool shownSignsInWithPassword() const;
    // The last password change of the shown account, in a sentence; empty
    // for any other account.
    QString passwordStatus() const;
    bool passwordSaving() const { return m_passwordSaving; }
    // A new password typed for the shown password account: stored in the
    // secret store as the account's password, the account named after it,
    // then connected again with it.
    Q_INVOKABLE void updatePassword(const QString &password);
    orvane::Task<> storePassword(Account account, QString password);

    // --- Signature and identities -------------------------------------
    static QString signatureKey(const QString &accountID) { return QStringLiteral("account.signature.") + accountID; }
    QString signature() const;
    void setSignature(const QString &text);
    bool identitiesEnabled() const;
    // Loads the identities of `accountID`; a load whose account is no
    // longer shown when it ends is dropped.
    orvane::Task<> loadIdentities(QString accountID);
    Q_INVOKABLE void addIdentity();
    orvane::Task<> addIdentity(Account account);
    Q_INVOKABLE void deleteIdentity(const QString &identityID);
    orvane::Task<> deleteIdentity(Account account, QString identityID);

    // Writes one line to the removal log: opened for appending without
    // following a link, created 0600, and written only when it is a
    // regular file of this user. Anything else is skipped silently.
    static void appendRemovalFailure(const QString &path, const QDateTime &when, const QString &description);

Q_SIGNALS:
    // Someone asked for the accounts page (the menu's "Accounts…").
    void openRequested();
    void selectionChanged();
    void shownAccountChanged();
    void datesChanged();
    void authStatesChanged();
    void listWidthChanged();
    void resyncStatusChanged();
    void resyncPendingChanged();
    void signatureChanged();
    void passwordStatusChanged();

private:
    void onAccountsChanged();
    QList<Account> rosterAccounts() const;
    void applyFirstAccountRule();
    void shownAccountMayHaveChanged();
    void setResyncStatus(QString status);
    void setPasswordStatus(const QString &accountID, QString status, bool saving);
    void start(orvane::Task<> task, const char *context);
    // Awaits one write of the identities table, then reloads the list; a
    // failure is logged with `logLine` and told with `userText`.
    orvane::Task<> changeIdentities(QString accountID, orvane::Task<> write, QString logLine, QString userText);
    // Writes the changed row; answers the failure, none when it was stored.
    orvane::Task<std::exception_ptr> storedAccount(Account changed);
    // The manager takes the changed record, the lists are read again, and
    // the account connects anew with it.
    orvane::Task<> reconnectWith(Account changed);
    AccountStore &store() const;
    KeychainManager &keychain() const;
    UserDefaults &defaults() const;

    Services m_services;
    ViewServices m_viewServices;
    AccountListModel *m_accounts;
    IdentityListModel *m_identities;
    QStringList m_listedIDs;
    std::optional<QString> m_selectedAccountID;
    QString m_shownID;
    QHash<QString, bool> m_authStates;
    double m_listWidth = defaultListWidth;
    std::optional<QString> m_resyncStatus;
    std::optional<Account> m_pendingResync;
    // The account id and sentence of the last password change.
    std::pair<QString, QString> m_passwordStatus;
    bool m_passwordSaving = false;
    std::function<QDateTime()> m_now;
};

} // namespace orvane
