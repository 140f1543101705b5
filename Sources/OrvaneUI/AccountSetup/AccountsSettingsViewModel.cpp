/*
 * Mirrors the account roster into a list model, tracks the selected account and gives QML its form
 * values, sign-in state, signature and send identities. Roster changes and selections both end in
 * shownAccountMayHaveChanged, which records the id on show, sends the signals and begins the
 * background reads. Those reads are detached coroutines, so each holds a QPointer to this object
 * and checks it after waiting, before touching a member. Two ids matter: m_selectedAccountID is
 * what was chosen, while m_shownID is set only when that account is really in the list.
 * useServices has to run before there is a roster to list.
 */
#include "OrvaneUI/AccountSetup/AccountsSettingsViewModel.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Providers/ProviderCredentials.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/AccountSetup/AccountListModel.h"
#include "OrvaneUI/AccountSetup/AccountsSettingsLog.h"
#include "OrvaneUI/AccountSetup/IdentityListModel.h"
#include "OrvaneUI/Outbox/OutboxItemModel.h"

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace orvane {

AccountsSettingsViewModel::AccountsSettingsViewModel(QObject *parent)
    : AccountsSettingsViewModel(Services{}, parent)
{
}

// Both list models are children of this object, so the plain pointers to them stay valid for its
// whole life and need no delete. The clock gives UTC until setClock replaces it.
AccountsSettingsViewModel::AccountsSettingsViewModel(Services services, QObject *parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_accounts(new AccountListModel(this)),
      m_identities(new IdentityListModel(this)),
      m_now([] { return QDateTime::currentDateTimeUtc(); })
{
    NotificationCenter::defaultCenter().addObserver(QString(orvOpenAccountsSettings), this,
                                                    [this](const Notification &) { Q_EMIT openRequested(); });
}

AccountsSettingsViewModel::~AccountsSettingsViewModel() = default;

void AccountsSettingsViewModel::useServices(ViewServices services)
{
    // The former roster is cut off before it is replaced; otherwise its later changes would still
    // reach onAccountsChanged after a second call.
    if (m_viewServices.accounts)
        disconnect(m_viewServices.accounts, nullptr, this, nullptr);
    m_viewServices = std::move(services);
    if (m_viewServices.accounts)
        connect(m_viewServices.accounts, &AccountRoster::accountsChanged, this,
                &AccountsSettingsViewModel::onAccountsChanged);
    // The list comes on screen: the first account is chosen when nothing is.
    m_accounts->setAccounts(rosterAccounts());
    // The ids are recorded here as well, so that the first accountsChanged with the same rows
    // doesn't count as a new sequence and bring back a selection that was cleared in the meantime.
    m_listedIDs.clear();
    for (const Account &account : m_accounts->accounts())
        m_listedIDs.append(account.id);
    applyFirstAccountRule();
    shownAccountMayHaveChanged();
}

QList<Account> AccountsSettingsViewModel::rosterAccounts() const
{
    return m_viewServices.accounts ? m_viewServices.accounts->accounts() : QList<Account>();
}

QObject *AccountsSettingsViewModel::accountsObject() const
{
    return m_accounts;
}

QObject *AccountsSettingsViewModel::identitiesObject() const
{
    return m_identities;
}

AccountStore &AccountsSettingsViewModel::store() const
{
    // A store handed to the constructor wins over the views' repository. With neither, this
    // throws; loadIdentities calls it inside its try, so there it ends as a logged failed load.
    if (m_services.store)
        return *m_services.store;
    if (!m_viewServices.repository)
        throw std::runtime_error("No account store is available.");
    return m_viewServices.repository->accounts();
}

KeychainManager &AccountsSettingsViewModel::keychain() const
{
    if (m_services.keychain)
        return *m_services.keychain;
    // refreshAuthState catches this throw and takes it as no stored password.
    if (!m_viewServices.keychain)
        throw std::runtime_error("No keychain is available.");
    return *m_viewServices.keychain;
}

UserDefaults &AccountsSettingsViewModel::defaults() const
{
    return m_services.defaults ? *m_services.defaults : UserDefaults::standard();
}

void AccountsSettingsViewModel::start(orvane::Task<> task, const char *context)
{
    // Nobody awaits the task after this, so its result has to reach the page through members and
    // signals.
    orvane::detach(std::move(task), QString::fromLatin1(context));
}

// --- Selection ----------------------------------------------------------

void AccountsSettingsViewModel::onAccountsChanged()
{
    m_accounts->setAccounts(rosterAccounts());
    QStringList ids;
    for (const Account &account : m_accounts->accounts())
        ids.append(account.id);
    // Only a change of the id sequence (order included) counts, not of the
    // other fields.
    if (ids != m_listedIDs) {
        // With the ids a, b a new order b, a counts as a change, but the rule then only fills an
        // empty selection and leaves a chosen account alone.
        m_listedIDs = ids;
        applyFirstAccountRule();
    }
    // Runs even when the ids are the same, because a row's other fields, such as the last sync
    // time, feed the form.
    shownAccountMayHaveChanged();
}

void AccountsSettingsViewModel::applyFirstAccountRule()
{
    // An id whose account has left the list still counts as a selection, so no other account is
    // picked in its place.
    if (m_selectedAccountID || m_listedIDs.isEmpty())
        return;
    m_selectedAccountID = m_listedIDs.first();
    Q_EMIT selectionChanged();
}

void AccountsSettingsViewModel::select(const QString &id)
{
    // Empty text becomes no value at all, which is what canRemove and the first account rule test
    // for. An id that isn't listed yet is accepted: the form stays empty until a roster change
    // brings its row.
    const std::optional<QString> chosen = id.isEmpty() ? std::nullopt : std::optional(id);
    if (chosen == m_selectedAccountID)
        return;
    m_selectedAccountID = chosen;
    // Sent while m_shownID still names the former account, so a handler that reads the signature
    // here gets the old one; signatureChanged follows once it is up to date.
    Q_EMIT selectionChanged();
    shownAccountMayHaveChanged();
}

void AccountsSettingsViewModel::accountAdded(const QString &id)
{
    qCInfo(lcAccountsSettingsTab()).noquote() << u"Account added via sheet: %1"_s.arg(privateValue(id));
    select(id);
}

std::optional<Account> AccountsSettingsViewModel::shownAccount() const
{
    if (!m_selectedAccountID)
        return std::nullopt;
    const QList<Account> &accounts = m_accounts->accounts();
    const auto found = std::find_if(accounts.begin(), accounts.end(),
                                    [&](const Account &account) { return account.id == *m_selectedAccountID; });
    if (found == accounts.end())
        return std::nullopt;
    // Handed out as a copy, so a coroutine can keep the account while the list is replaced.
    return *found;
}

bool AccountsSettingsViewModel::hasAccounts() const
{
    return m_accounts->rowCount() > 0;
}

void AccountsSettingsViewModel::shownAccountMayHaveChanged()
{
    const std::optional<Account> shown = shownAccount();
    const QString shownID = shown ? shown->id : QString();
    const bool otherAccount = shownID != m_shownID;
    // Set before the signals, since signature() and shownAuthState() read it when the views answer
    // them. It is empty when nothing is shown.
    m_shownID = shownID;
    Q_EMIT shownAccountChanged();
    Q_EMIT datesChanged();
    // Going from account a to b announces the signature and password status again; a mere update
    // of b's row doesn't.
    if (otherAccount) {
        Q_EMIT signatureChanged();
        Q_EMIT passwordStatusChanged();
    }
    if (!shown)
        return;
    // Worked out anew whenever the account is shown or its row changes.
    start(refreshAuthState(*shown), "accounts settings authentication state");
    if (otherAccount && identitiesEnabled())
        start(loadIdentities(shown->id), "accounts settings identities");
}

// --- Form ---------------------------------------------------------------

QString AccountsSettingsViewModel::capitalizedLabel(const QString &raw)
{
    QString out;
    out.reserve(raw.size());
    bool afterLetter = false;
    for (const QChar c : raw) {
        // For example "in_progress" becomes "In_Progress": the underscore is copied as it is and
        // resets afterLetter, so the p is raised. "notNow" becomes "Notnow".
        out.append(c.isLetter() ? (afterLetter ? c.toLower() : c.toUpper()) : c);
        afterLetter = c.isLetter();
    }
    return out;
}

QString AccountsSettingsViewModel::ownerGroupName(AccountOwner owner)
{
    switch (owner) {
    case AccountOwner::personal: return u"Personal"_s;
    case AccountOwner::clinicKMR: return u"Clinic KMR"_s;
    case AccountOwner::clinicTJD: return u"Clinic TJD"_s;
    case AccountOwner::corporate: return u"Corporate"_s;
    // Family shares the final return, which also answers for a value outside the enumeration.
    // Without a default label the compiler can still warn when a new owner isn't handled.
    case AccountOwner::family: break;
    }
    return u"Family"_s;
}

QStringList AccountsSettingsViewModel::securityOptions()
{
    return connectionsecurity::displayNames();
}

QVariantMap AccountsSettingsViewModel::form() const
{
    const std::optional<Account> shown = shownAccount();
    if (!shown)
        return {};
    const Account &a = *shown;
    // QML looks these values up by key, so a renamed key has to change there too. Each security is
    // given twice, as a name to show and as an index into securityOptions().
    return {
        {u"id"_s, a.id},
        {u"displayName"_s, a.displayName},
        {u"email"_s, a.email},
        {u"userName"_s, a.loginName()},
        {u"provider"_s, capitalizedLabel(orvane::toString(a.provider))},
        {u"ownerGroup"_s, ownerGroupName(a.owner)},
        {u"tier"_s, capitalizedLabel(orvane::toString(a.tier))},
        {u"imapHost"_s, a.imapHost},
        {u"imapPort"_s, QString::number(a.imapPort)},
        {u"imapSecurity"_s, connectionsecurity::displayName(a.effectiveIMAPSecurity())},
        {u"imapSecurityIndex"_s, connectionsecurity::indexOf(a.effectiveIMAPSecurity())},
        {u"smtpHost"_s, a.smtpHost},
        {u"smtpPort"_s, QString::number(a.smtpPort)},
        {u"smtpSecurity"_s, connectionsecurity::displayName(a.effectiveSMTPSecurity())},
        {u"smtpSecurityIndex"_s, connectionsecurity::indexOf(a.effectiveSMTPSecurity())},
        {u"enabled"_s, a.isEnabled ? u"Yes"_s : u"No"_s},
        {u"isEnabled"_s, a.isEnabled},
        {u"hasLastSynced"_s, a.lastSyncedAt.has_value()},
        {u"syncState"_s, capitalizedLabel(orvane::toString(a.syncState))},
    };
}

QString AccountsSettingsViewModel::lastSyncedText() const
{
    const std::optional<Account> shown = shownAccount();
    if (!shown || !shown->lastSyncedAt)
        return u"Never"_s;
    return OutboxItemModel::relativeDate(*shown->lastSyncedAt, m_now());
}

void AccountsSettingsViewModel::refreshDates()
{
    Q_EMIT datesChanged();
}

// --- Authentication state -----------------------------------------------

QString AccountsSettingsViewModel::authState(const QString &accountID) const
{
    const auto known = m_authStates.constFind(accountID);
    // A missing entry means not read yet and gives empty text, unlike a stored false. While a
    // known account is read again, its former answer stays.
    if (known == m_authStates.constEnd())
        return {};
    return *known ? u"Authenticated"_s : u"Not Configured"_s;
}

QString AccountsSettingsViewModel::shownAuthState() const
{
    return m_shownID.isEmpty() ? QString() : authState(m_shownID);
}

orvane::Task<> AccountsSettingsViewModel::refreshAuthState(Account account)
{
    const QPointer<AccountsSettingsViewModel> self(this);
    // A token id settles the question without asking the keychain.
    bool authenticated = account.oauthTokenID.has_value();
    if (!authenticated) {
        try {
            authenticated = co_await keychain().exists(providerRecipes::legacyPasswordKey(account.id));
        } catch (...) {
            // Locked, or no store answering: as good as no item.
            authenticated = false;
        }
    }
    if (!self)
        co_return;
    // Filed under the account's own id, so an answer that arrives after another account is shown
    // is still right and needs no check against m_shownID.
    m_authStates.insert(account.id, authenticated);
    Q_EMIT authStatesChanged();
}

// --- List pane ------------------------------------------------------------

void AccountsSettingsViewModel::setListWidth(double width)
{
    const double clamped = std::clamp(width, minimumListWidth, maximumListWidth);
    // Dragging on beyond a limit gives the same clamped width each time, so no further signals are
    // sent.
    if (clamped == m_listWidth)
        return;
    m_listWidth = clamped;
    Q_EMIT listWidthChanged();
}

void AccountsSettingsViewModel::dragList(double widthAtStart, double translation)
{
    // From 240, translations of 50 and then 70 give 290 and then 310, not 360. Adding to the
    // current width instead would count the earlier movement twice.
    setListWidth(widthAtStart + translation);
}

QString AccountsSettingsViewModel::setupInstructions() const
{
    return ProviderCredentials::setupInstructions();
}

void AccountsSettingsViewModel::requestAddAccount()
{
    // Named as the asker: the account the sheet adds is selected here.
    NotificationCenter::defaultCenter().post(QString(orvAddAccountRequested), QVariant::fromValue<QObject *>(this));
}

// --- Signature and identities ---------------------------------------------

QString AccountsSettingsViewModel::signature() const
{
    return m_shownID.isEmpty() ? QString() : defaults().stringForKey(signatureKey(m_shownID));
}

void AccountsSettingsViewModel::setSignature(const QString &text)
{
    // Unchanged text is neither written nor announced, so a field that writes back what it was
    // just given can't start a loop.
    if (m_shownID.isEmpty() || text == signature())
        return;
    defaults().set(signatureKey(m_shownID), text);
    Q_EMIT signatureChanged();
}

bool AccountsSettingsViewModel::identitiesEnabled() const
{
    return UserFeatureFlags::isEnabled(UserFeatureFlag::sendAsIdentities, defaults());
}

orvane::Task<> AccountsSettingsViewModel::loadIdentities(QString accountID)
{
    const QPointer<AccountsSettingsViewModel> self(this);
    QList<SendIdentity> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await store().identities(accountID);
    } catch (...) {
        // Kept for after the check below, so a failure for an account no longer shown is dropped
        // without a log line.
        failure = std::current_exception();
    }
    // Another account shown meanwhile: these rows are not its own.
    if (!self || m_shownID != accountID)
        co_return;
    if (failure)
        qCCritical(lcAccountsSettingsTab()).noquote()
            << u"Failed to load send identities: %1"_s.arg(errorDescription(failure));
    // After a failure the list is empty, so it is cleared rather than left with the rows of the
    // account shown before.
    m_identities->setIdentities(accountID, std::move(loaded));
}

void AccountsSettingsViewModel::addIdentity()
{
    if (const std::optional<Account> shown = shownAccount())
        start(addIdentity(*shown), "accounts settings add identity");
}

orvane::Task<> AccountsSettingsViewModel::addIdentity(Account account)
{
    // The first identity of an account becomes its default, judged by the list as loaded now. The
    // value lives in this coroutine's frame until the awaited write has ended.
    const SendIdentity identity{.accountID = account.id,
                                .fromName = account.displayName,
                                .fromAddress = account.email,
                                .replyTo = std::nullopt,
                                .isDefault = m_identities->identities().isEmpty()};
    co_await changeIdentities(account.id, store().saveIdentity(identity), u"Failed to save send identity: %1"_s,
                              u"Could not save identity."_s);
}

void AccountsSettingsViewModel::deleteIdentity(const QString &identityID)
{
    if (const std::optional<Account> shown = shownAccount())
        start(deleteIdentity(*shown, identityID), "accounts settings delete identity");
}

orvane::Task<> AccountsSettingsViewModel::deleteIdentity(Account account, QString identityID)
{
    co_await changeIdentities(account.id, store().deleteIdentity(identityID), u"Failed to delete send identity: %1"_s,
                              u"Could not delete identity."_s);
}

orvane::Task<> AccountsSettingsViewModel::changeIdentities(QString accountID, orvane::Task<> write, QString logLine,
                                                            QString userText)
{
    const QPointer<AccountsSettingsViewModel> self(this);
    // Copied before the wait, so a failed write can still be reported when the page is gone by
    // then. Only the reload needs this object.
    const ViewServices services = m_viewServices;
    std::exception_ptr failure;
    try {
        co_await std::move(write);
    } catch (...) {
        // The failure is carried out of the handler because C++ allows no co_await inside a catch
        // block; the reporting and the reload then follow in plain order.
        failure = std::current_exception();
    }
    if (failure) {
        qCCritical(lcAccountsSettingsTab()).noquote() << logLine.arg(errorDescription(failure));
        services.showTransientError(userText);
        // The list was not touched ahead of the write, so after a failure there is nothing to
        // undo.
        co_return;
    }
    // The list as it now stands, unless another account is shown by then.
    if (self)
        co_await loadIdentities(accountID);
}

} // namespace orvane
