// Removing, re-syncing and re-authenticating an account from its settings.

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneDomain/AccountSetup/AccountRegistry.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/AccountManagerError.h"
#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneDomain/Repository/AccountStore.h"
#include "OrvaneUI/AccountSetup/AccountListModel.h"
#include "OrvaneUI/AccountSetup/AccountsSettingsLog.h"
#include "OrvaneUI/AccountSetup/AccountsSettingsViewModel.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace orvane {

QString AccountsSettingsViewModel::removeMessage() const
{
    return u"This will remove the account from "_s + AppConstants::appShortName()
        + u". Mail stored on the server will not be deleted."_s;
}

// Best effort: a failure to open or write is dropped without a word, since the caller reports the
// failed removal itself in the log and on screen.
void AccountsSettingsViewModel::appendRemovalFailure(const QString &path, const QDateTime &when,
                                                     const QString &description)
{
    // Converted to UTC so that the literal +0000 is true: 14:00 in a zone two hours ahead is
    // written as 12:00:00 +0000.
    const QByteArray line = (u"["_s + when.toUTC().toString(u"yyyy-MM-dd HH:mm:ss"_s) + u" +0000] deleteAccount FAILED: "_s
                             + description + u"\n"_s)
                                .toUtf8();
    // /tmp is shared ground: a name planted there as a link, or a file of
    // someone else, is not written through.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return;
    struct stat info{};
    // Checked on the open descriptor and not on the path, so the file examined is the very file
    // written to, even when the name is replaced in between. A device or another user's file gets
    // no bytes and is only closed.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        qsizetype written = 0;
        while (written < line.size()) {
            // write() may take part of the line: if it accepts 40 of 90 bytes, the next round
            // starts at offset 40 with 50 left.
            const ssize_t n = ::write(fd, line.constData() + written, size_t(line.size() - written));
            // A signal that interrupted the call before any byte moved is no failure, so the same
            // piece is tried again. Any other error, or a count of 0, ends the loop instead of
            // spinning.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += n;
        }
    }
    ::close(fd);
}

void AccountsSettingsViewModel::removeSelected()
{
    // The id is copied into the coroutine, so selecting another account afterwards does not change
    // which one is removed.
    if (m_selectedAccountID)
        start(removeAccount(*m_selectedAccountID), "accounts settings removal");
}

orvane::Task<> AccountsSettingsViewModel::removeAccount(QString id)
{
    // Everything the removal needs is taken now: it goes on to the end when
    // the page closes meanwhile.
    const ViewServices services = m_viewServices;
    AccountStore &accounts = store();
    KeychainManager &secrets = keychain();
    const QString logPath = m_services.removalLogPath;
    // Read before the first wait, while the list still has the row. An id that is not in the list
    // leaves this empty, and the removal goes ahead with the item names built from the id.
    std::optional<QString> tokenItem;
    for (const Account &account : m_accounts->accounts())
        if (account.id == id)
            tokenItem = account.oauthTokenID;

    std::exception_ptr refused;
    try {
        co_await accounts.deleteAccount(id);
    } catch (...) {
        refused = std::current_exception();
    }
    // A refusal by the store ends the removal before anything else is touched: the registry entry,
    // the running engine and the credentials all remain, so the account still works and the
    // removal can be tried again.
    if (refused) {
        const QString description = errorDescription(refused);
        appendRemovalFailure(logPath, QDateTime::currentDateTimeUtc(), description);
        qCCritical(lcAccountsSettingsTab()).noquote() << u"Failed to remove account: %1"_s.arg(description);
        services.showTransientError(description);
        co_return;
    }

    AccountRegistry::remove(id);
    // The running engine, its push and passes, and its sync token go too.
    if (services.accountManager) {
        try {
            co_await services.accountManager->removeAccount(id);
        } catch (const AccountManagerError &error) {
            // An account the manager does not know has nothing to stop, so that case is not
            // logged. With either outcome the credentials below are still deleted.
            if (error.errorCase() != AccountManagerError::Case::accountNotFound)
                qCCritical(lcAccountsSettingsTab()).noquote()
                    << u"Failed to stop account %1: %2"_s.arg(privateValue(id), error.description());
        }
    }

    // Every item an account of any kind may have left, each once.
    const QString service = AppConstants::keychainService();
    // The account's kind is not consulted; for id 7 this yields the service name followed by
    // .gmail.7, .graph.7, .imap.7 and .yahoo.7.
    QStringList items{service + u".gmail."_s + id, service + u".graph."_s + id, service + u".imap."_s + id,
                      service + u".yahoo."_s + id};
    if (tokenItem && !tokenItem->isEmpty())
        items.append(*tokenItem);
    items.append(providerRecipes::legacyPasswordKey(id));
    // The token item or the legacy key may equal a name already listed. A second deletion of the
    // same item would find nothing and log it as missing.
    items.removeDuplicates();
    QStringList failed;
    for (const QString &item : std::as_const(items)) {
        try {
            co_await secrets.deleteItem(item);
        } catch (const KeychainError &error) {
            // Expected for several names, as an account seldom has an item of each kind. A missing
            // item counts as cleaned up and is not added to the failures.
            if (error.errorCase() == KeychainError::Case::itemNotFound) {
                qCCritical(lcAccountsSettingsTab()).noquote()
                    << u"Keychain item already missing during cleanup: %1"_s.arg(privateValue(item));
                continue;
            }
            // Remembered and not thrown, so one item that cannot be deleted does not keep the rest
            // from being tried.
            failed.append(item);
            qCCritical(lcAccountsSettingsTab()).noquote()
                << u"Failed to delete keychain item %1: %2"_s.arg(privateValue(item), error.description());
        }
    }

    if (!services.reloadAccounts)
        co_return;
    co_await services.reloadAccounts();
    // By now the account itself is gone from the store, so the message speaks of the leftover
    // credentials only and does not call the removal failed.
    if (!failed.isEmpty()) {
        services.showTransientError(u"Account removed, but some stored credentials could not be deleted."_s);
        co_return;
    }
    qCInfo(lcAccountsSettingsTab()).noquote()
        << u"Account %1 removed with credential cleanup"_s.arg(privateValue(id));
}

QString AccountsSettingsViewModel::resyncMessage() const
{
    return u"Re-sync "_s + (m_pendingResync ? m_pendingResync->email : u"this account"_s)
        + u"? This will re-download all messages."_s;
}

void AccountsSettingsViewModel::requestResync()
{
    const std::optional<Account> shown = shownAccount();
    if (!shown || !shown->isEnabled)
        return;
    // A copy of the account, not its id: the question and the confirmed re-sync keep to the
    // account shown at this moment, even if another one is shown before the answer.
    m_pendingResync = shown;
    Q_EMIT resyncPendingChanged();
}

void AccountsSettingsViewModel::confirmResync()
{
    // The coroutine receives its own copy of the account, so clearing the pending one right after
    // does not disturb it. Clearing also makes a second confirmation do nothing.
    if (m_pendingResync)
        start(resync(*m_pendingResync), "accounts settings re-sync");
    cancelResync();
}

void AccountsSettingsViewModel::cancelResync()
{
    if (!m_pendingResync)
        return;
    m_pendingResync.reset();
    Q_EMIT resyncPendingChanged();
}

void AccountsSettingsViewModel::setResyncStatus(QString status)
{
    m_resyncStatus = std::move(status);
    Q_EMIT resyncStatusChanged();
}

orvane::Task<> AccountsSettingsViewModel::resync(Account account)
{
    // Turns null if the view model is destroyed during one of the waits below. The services are
    // copied for the same reason: the reload can still run then, and only the closing status text
    // is skipped.
    const QPointer<AccountsSettingsViewModel> self(this);
    const ViewServices services = m_viewServices;
    setResyncStatus(u"Re-sync started for "_s + account.email + u'.');
    if (!services.accountManager)
        co_return;
    co_await services.accountManager->resetSyncToken(account.id);
    if (services.reloadAccounts)
        co_await services.reloadAccounts();
    // Whatever the pass did: its errors show in the account's sync status.
    if (self)
        setResyncStatus(u"Re-sync completed for "_s + account.email + u'.');
}

void AccountsSettingsViewModel::reauthenticateShown()
{
    const std::optional<Account> shown = shownAccount();
    if (!shown)
        return;
    qCInfo(lcAccountsSettingsTab()).noquote()
        << u"Re-authenticate requested for %1"_s.arg(privateValue(shown->email));
    start(reauthenticate(*shown), "accounts settings re-authentication");
}

orvane::Task<> AccountsSettingsViewModel::reauthenticate(Account account)
{
    const ViewServices services = m_viewServices;
    if (!services.accountManager)
        co_return;
    // Google and Microsoft accounts sign in again (and reconnect) through
    // the sign-in service; a password account reconnects with the password
    // it has, since signing in again would only send it back to these settings.
    const bool signsIn =
        (account.provider == EmailProvider::gmail || account.provider == EmailProvider::outlook
         || account.provider == EmailProvider::outlookGraph)
        && account.oauthTokenID != providerRecipes::canonicalPasswordKey(account.id);
    // A Gmail or Outlook account whose token item is the canonical password key counts as a
    // password account and takes the second branch. One with no token item at all differs from
    // that key and takes the first.
    if (signsIn && services.signInAgain)
        co_await services.signInAgain(account);
    else if (!signsIn)
        co_await services.accountManager->reconnectAccount(account.id);
    // Tested again because the manager may have gone away while the sign-in or reconnect was
    // awaited.
    if (!services.accountManager || !services.reloadAccounts)
        co_return;
    co_await services.reloadAccounts();
    qCInfo(lcAccountsSettingsTab()).noquote()
        << u"Re-authentication completed for %1"_s.arg(privateValue(account.email));
}

bool AccountsSettingsViewModel::signsInWithPassword(const Account &account)
{
    const bool oauthKind = account.provider == EmailProvider::gmail || account.provider == EmailProvider::outlook ||
                           account.provider == EmailProvider::outlookGraph;
    // True for providers outside the three OAuth kinds, and for those three when they have no
    // token item or when it is the canonical password key. A Gmail account without a token item
    // can therefore be given a password here, although reauthenticate() sends it to the sign-in
    // service.
    return !oauthKind || !account.oauthTokenID || account.oauthTokenID == providerRecipes::canonicalPasswordKey(account.id);
}

bool AccountsSettingsViewModel::shownSignsInWithPassword() const
{
    const std::optional<Account> shown = shownAccount();
    return shown && signsInWithPassword(*shown);
}

QString AccountsSettingsViewModel::passwordStatus() const
{
    // The status is kept with the id of the account it belongs to. A text for account A is hidden
    // while B is shown and appears again on return to A. The test for an empty id matters because
    // the stored id also starts out empty and would otherwise match when no account is shown.
    return !m_shownID.isEmpty() && m_passwordStatus.first == m_shownID ? m_passwordStatus.second : QString();
}

void AccountsSettingsViewModel::setPasswordStatus(const QString &accountID, QString status, bool saving)
{
    m_passwordStatus = {accountID, std::move(status)};
    // One flag for the whole page, not one per account: while A's password is being saved,
    // updatePassword() ignores a password for B too. Every status text that ends a save must pass
    // false here, or no further password is accepted.
    m_passwordSaving = saving;
    Q_EMIT passwordStatusChanged();
}

void AccountsSettingsViewModel::updatePassword(const QString &password)
{
    const std::optional<Account> shown = shownAccount();
    if (!shown || password.isEmpty() || m_passwordSaving || !signsInWithPassword(*shown))
        return;
    start(storePassword(*shown, password), "accounts settings password");
}

orvane::Task<> AccountsSettingsViewModel::storePassword(Account account, QString password)
{
    const QPointer<AccountsSettingsViewModel> self(this);
    const ViewServices services = m_viewServices;
    setPasswordStatus(account.id, u"Signing in\u2026"_s, true);
    // The password lives where the engines look for it first; an account
    // that brought none (imported) is named after that item from now on.
    const QString key = providerRecipes::canonicalPasswordKey(account.id);
    // The password is saved before the account record is changed, so the record never comes to
    // name an item that was not stored.
    std::exception_ptr failure;
    try {
        co_await keychain().save(key, password, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the failure is handled, since reporting it sets the status on this object,
    // which may have been destroyed during the wait.
    if (!self)
        co_return;
    if (failure) {
        qCCritical(lcAccountsSettingsTab()).noquote() << u"Failed to store the password of %1: %2"_s.arg(
            privateValue(account.email), errorDescription(failure));
        setPasswordStatus(account.id, u"Could not store the password: "_s + errorDescription(failure), false);
        co_return;
    }
    Account changed = account;
    // An imported account without a token item gets the key and is written to the store. One that
    // already names the key skips the write, as only the secret has changed.
    if (changed.oauthTokenID != key) {
        changed.oauthTokenID = key;
        failure = co_await storedAccount(changed);
        if (!self)
            co_return;
        if (failure) {
            qCCritical(lcAccountsSettingsTab()).noquote() << u"Failed to store the password item of %1: %2"_s.arg(
                privateValue(account.email), errorDescription(failure));
            setPasswordStatus(account.id, u"Could not save the account."_s, false);
            co_return;
        }
    }
    // The running connection signed in with the old password, or with none.
    co_await reconnectWith(changed);
    if (!self)
        co_return;
    // Without a manager there was no reconnect and there is no sign-in result to tell, so the text
    // claims only that the password was saved.
    if (!services.accountManager) {
        setPasswordStatus(changed.id, u"Password saved."_s, false);
        co_return;
    }
    const AccountManager &after = *services.accountManager;
    const auto status = after.syncStatuses().constFind(changed.id);
    const std::shared_ptr<MailProvider> provider = after.providerFor(changed.id);
    // The reconnect returns no result, so success is read from the provider: it must exist and be
    // connected. A missing provider counts as a failed sign-in.
    if (provider && provider->isConnected()) {
        qCInfo(lcAccountsSettingsTab()).noquote()
            << u"Password updated for %1"_s.arg(privateValue(changed.email));
        setPasswordStatus(changed.id, u"Password saved. Signed in."_s, false);
    } else {
        // The reason is the error in the account's sync status when there is one; with no status
        // entry, or an entry without an error, the fixed text stands in.
        const QString reason = status != after.syncStatuses().cend() && status->error() ? *status->error()
                                                                                         : u"The server did not accept it."_s;
        setPasswordStatus(changed.id, u"Password saved, but signing in failed: "_s + reason, false);
    }
    co_await refreshAuthState(changed);
}

void AccountsSettingsViewModel::chooseIMAPSecurity(int index)
{
    chooseSecurity(index, &Account::imapSecurity, &Account::effectiveIMAPSecurity);
}

void AccountsSettingsViewModel::chooseSMTPSecurity(int index)
{
    chooseSecurity(index, &Account::smtpSecurity, &Account::effectiveSMTPSecurity);
}

// Serves IMAP and SMTP alike through member pointers: field is the optional setting to write,
// effective the getter for the value in force.
void AccountsSettingsViewModel::chooseSecurity(int index, std::optional<ConnectionSecurity> Account::*field,
                                               ConnectionSecurity (Account::*effective)() const)
{
    const std::optional<Account> shown = shownAccount();
    const std::optional<ConnectionSecurity> picked = connectionsecurity::atIndex(index);
    // Compared with the value in force and not with the stored field. If the field is empty and
    // the getter answers X, picking X stores nothing and causes no reconnect, while picking Y
    // stores Y. An index with no matching choice is ignored.
    if (!shown || !picked || *picked == ((*shown).*effective)())
        return;
    Account changed = *shown;
    changed.*field = picked;
    start(storeConnectionSecurity(changed), "accounts settings connection security");
}

orvane::Task<> AccountsSettingsViewModel::storeConnectionSecurity(Account changed)
{
    const ViewServices services = m_viewServices;
    const std::exception_ptr failure = co_await storedAccount(changed);
    if (!services.accountManager)
        co_return;
    // A choice the store refused is not passed on to the running connections, which keep the
    // settings they were made with.
    if (failure) {
        qCCritical(lcAccountsSettingsTab()).noquote() << u"Failed to store the connection security of %1: %2"_s.arg(
            privateValue(changed.email), errorDescription(failure));
        services.showTransientError(u"Could not save the connection security."_s);
        co_return;
    }
    // The running connections were made with the old choice.
    co_await reconnectWith(changed);
}

// Hands the exception back as a value, empty on success, because co_await is not allowed inside a
// catch handler and the callers differ in how they report it.
orvane::Task<std::exception_ptr> AccountsSettingsViewModel::storedAccount(Account changed)
{
    std::exception_ptr failure;
    try {
        co_await store().updateAccount(changed.updatingTimestamp());
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure;
}

orvane::Task<> AccountsSettingsViewModel::reconnectWith(Account changed)
{
    const ViewServices services = m_viewServices;
    if (!services.accountManager || !services.reloadAccounts)
        co_return;
    AccountManager &manager = *services.accountManager;
    // A copy is edited and then given back whole. An id the manager does not list changes nothing
    // in it.
    QList<Account> accounts = manager.accounts();
    for (Account &account : accounts) {
        if (account.id == changed.id)
            account = changed;
    }
    // The manager must have the changed record before the reconnect, or the new connection would
    // be made from the old settings. The edited list is also passed to reconnectAccount(), so that
    // call does not depend on what the reload put in place.
    manager.replaceAccounts(accounts);
    co_await services.reloadAccounts();
    // Checked a second time because the manager may have gone away while the reload was awaited.
    if (services.accountManager)
        co_await services.accountManager->reconnectAccount(changed.id, accounts);
}

} // namespace orvane
