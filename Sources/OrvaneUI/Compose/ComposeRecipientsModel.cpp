/*
 * Keeps the To, Cc and Bcc lines of a compose window together with the sending account, the send
 * identity and the masked From address. Changes are announced through the one signal
 * recipientsChanged, and those that affect the draft or the account are also passed to the owning
 * ComposeViewModel. Identities depend on the account: loadSendIdentities resolves it, and
 * loadIdentitiesFor fills the list when the answer arrives, unless a newer load has started since.
 */
#include "OrvaneUI/Compose/ComposeRecipientsModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneUI/Compose/ComposeViewModel.h"
#include "OrvaneUI/Compose/OutgoingAssembly.h"

namespace orvane::ui {

ComposeRecipientsModel::ComposeRecipientsModel(ComposeViewModel &compose) : m_compose(compose)
{
    // A To address can open or close the Send gate; the other lines only
    // change the message.
    connect(&m_to, &ComposeListModel::contentsChanged, this, [this] {
        m_compose.draftEdited();
        m_compose.sendGateChanged();
        emit recipientsChanged();
    });
    for (RecipientTokenListModel *line : {&m_cc, &m_bcc}) {
        connect(line, &ComposeListModel::contentsChanged, this, [this] {
            m_compose.draftEdited();
            emit recipientsChanged();
        });
    }
    // Whether the identity picker shows depends on the number of identities, so a change to that
    // list must be announced as well.
    connect(&m_sendIdentities, &ComposeListModel::contentsChanged, this, &ComposeRecipientsModel::recipientsChanged);
    // The roster is optional. Accounts may arrive after the window opened, so each change gives a
    // window without an account another chance to pick one; the signal follows even if the
    // selection stays, because the options are built from the accounts.
    if (AccountRoster *accounts = m_compose.services().accounts) {
        connect(accounts, &AccountRoster::accountsChanged, this, [this] {
            if (m_compose.isWindowClosed())
                return;
            chooseFirstEnabledAccount();
            emit recipientsChanged();
        });
    }
}

// --- The sending account and identity.

void ComposeRecipientsModel::setSelectedAccountID(std::optional<QString> id)
{
    // Setting the same id again stops here, so accountChanged doesn't run twice for one choice.
    // The new id is stored before that call, so code reached from it reads the new account.
    if (id == m_selectedAccountID)
        return;
    m_selectedAccountID = std::move(id);
    m_compose.accountChanged();
    emit recipientsChanged();
}

void ComposeRecipientsModel::setSelectedAccountIDText(const QString &id)
{
    // The text form uses an empty string for "no account", where the optional form uses nullopt.
    setSelectedAccountID(id.isEmpty() ? std::nullopt : std::optional(id));
}

QString ComposeRecipientsModel::sendingAccountID() const
{
    return OutgoingAssembly::sendingAccountID(m_selectedAccountID, m_compose.accounts());
}

void ComposeRecipientsModel::chooseFirstEnabledAccount()
{
    // An account already selected is kept, even a disabled one. If no account is enabled, the
    // selection stays empty.
    if (m_selectedAccountID)
        return;
    for (const Account &account : m_compose.accounts()) {
        if (account.isEnabled) {
            setSelectedAccountID(account.id);
            return;
        }
    }
}

QVariantList ComposeRecipientsModel::accountOptions() const
{
    QVariantList options;
    for (const Account &account : m_compose.accounts()) {
        if (account.isEnabled)
            options.append(QVariantMap{{QStringLiteral("value"), account.id},
                                       {QStringLiteral("text"), account.displayName + QStringLiteral(" <")
                                                                    + account.email + QLatin1Char('>')}});
    }
    return options;
}

bool ComposeRecipientsModel::accountPickerEnabled() const
{
    qsizetype enabled = 0;
    for (const Account &account : m_compose.accounts())
        enabled += account.isEnabled ? 1 : 0;
    // Exactly one enabled account leaves nothing to choose, so one gives false, while none or two
    // give true.
    return enabled != 1;
}

bool ComposeRecipientsModel::showsIdentityPicker() const
{
    return UserFeatureFlags::standard().isEnabled(UserFeatureFlag::sendAsIdentities) && m_sendIdentities.count() > 0;
}

void ComposeRecipientsModel::setSelectedIdentityID(std::optional<QString> id)
{
    // Has no test for an equal id, unlike setSelectedAccountID, so the signal is sent each time.
    m_selectedIdentityID = std::move(id);
    emit recipientsChanged();
}

void ComposeRecipientsModel::setSelectedIdentityIDText(const QString &id)
{
    setSelectedIdentityID(id.isEmpty() ? std::nullopt : std::optional(id));
}

orvane::Task<> ComposeRecipientsModel::loadSendIdentities()
{
    if (!UserFeatureFlags::standard().isEnabled(UserFeatureFlag::sendAsIdentities)) {
        // With the feature off, identities from an earlier load are removed, so none stays
        // selected.
        m_sendIdentities.setValues({});
        m_selectedIdentityID.reset();
        emit recipientsChanged();
        co_return;
    }
    const QString accountID = sendingAccountID();
    if (accountID.isEmpty())
        co_return;
    // The number is raised before the load starts, which makes any load still waiting outdated. If
    // account A loads as 4 and the user switches to B, which loads as 5, a late answer for A finds
    // 4 against 5 and is dropped.
    co_await loadIdentitiesFor(accountID, ++m_identityGeneration);
}

orvane::Task<> ComposeRecipientsModel::loadIdentitiesFor(QString accountID, quint64 generation)
{
    // Held in the coroutine's frame until the load ends, the wait included.
    const ComposeRunning running = m_compose.backgroundTask();
    QList<SendIdentity> identities;
    try {
        identities = co_await m_compose.services().identities(accountID);
    } catch (const std::exception &error) {
        qCWarning(lcCompose).noquote() << QStringLiteral("Failed to load send identities: %1").arg(QString::fromUtf8(error.what()));
        // A failed load counts as an account with no identities, so those of the previous account
        // don't remain.
        identities.clear();
    }
    if (generation != m_identityGeneration)
        co_return;
    m_sendIdentities.setValues(identities);
    // The earlier choice is dropped even if the new list contains it. The first identity marked as
    // default wins, then the first of the list: of three with the second marked, the second is
    // chosen; with none marked, the first.
    m_selectedIdentityID.reset();
    for (const SendIdentity &identity : identities) {
        if (identity.isDefault) {
            m_selectedIdentityID = identity.id;
            break;
        }
    }
    if (!m_selectedIdentityID && !identities.isEmpty())
        m_selectedIdentityID = identities.first().id;
    emit recipientsChanged();
}

// --- The address lines.

QStringList ComposeRecipientsModel::addresses(const RecipientTokenListModel &line)
{
    QStringList list;
    for (const RecipientToken &token : line.values())
        list.append(token.email);
    return list;
}

QStringList ComposeRecipientsModel::allAddresses() const
{
    // The order is To, Cc, Bcc, and an address that stands in two lines appears twice.
    return addresses(m_to) + addresses(m_cc) + addresses(m_bcc);
}

QHash<QString, QString> ComposeRecipientsModel::recipientNames() const
{
    QHash<QString, QString> names;
    for (const RecipientTokenListModel *line : {&m_to, &m_cc, &m_bcc}) {
        for (const RecipientToken &token : line->values()) {
            const QString name = token.name.trimmed();
            // A name that merely repeats the address is left out. Keys are in lower case, so an
            // address in several lines has one entry, and the last named token in the order To,
            // Cc, Bcc decides the name.
            if (!name.isEmpty() && name.compare(token.email, Qt::CaseInsensitive) != 0)
                names.insert(token.email.toLower(), name);
        }
    }
    return names;
}

void ComposeRecipientsModel::setShowCC(bool shown)
{
    // ComposePrefill bypasses this setter and writes the member directly, so it has to emit
    // recipientsChanged itself.
    if (shown == m_showCC)
        return;
    m_showCC = shown;
    emit recipientsChanged();
}

void ComposeRecipientsModel::setShowBCC(bool shown)
{
    if (shown == m_showBCC)
        return;
    m_showBCC = shown;
    emit recipientsChanged();
}

// --- The From address shown.

void ComposeRecipientsModel::setSelectedMaskedFrom(const QString &address)
{
    m_selectedMaskedFrom = address.isEmpty() ? std::nullopt : std::optional(address);
    emit recipientsChanged();
}

QStringList ComposeRecipientsModel::maskedAddresses() const
{
    UserDefaults &defaults = UserDefaults::standard();
    // Off unless the preference is stored as on. The list is empty both then and when no addresses
    // are stored.
    if (!defaults.boolForKey(prefkeys::maskedEmailEnabled, false))
        return {};
    return defaults.stringArrayValue(prefkeys::privacyMaskedAddresses).value_or(QStringList());
}

} // namespace orvane::ui
