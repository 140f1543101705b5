/*
 * Queues the accounts that need signing in and take a password, and puts one question at a time to
 * the window. The manager's change signal leads to lookForAccounts, which fills the queue, and
 * askNext takes the next id and selects it in the worker. submit passes the typed password to that
 * worker, whose status signal comes back through workerStatusChanged and moves on to the next
 * account after a success. Until useServices has supplied a manager, the queue stays empty and
 * nothing is asked.
 */
#include "OrvaneUI/AccountSetup/SignInPasswordPromptModel.h"

#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneUI/AccountSetup/AccountsSettingsViewModel.h"

using namespace Qt::StringLiterals;

namespace orvane {

namespace {
// What the worker reports once the new password signed the account in.
const QString signedInWithPassword = u"Password saved. Signed in."_s;
} // namespace

SignInPasswordPromptModel::SignInPasswordPromptModel(QObject *parent)
    : QObject(parent), m_worker(std::make_unique<AccountsSettingsViewModel>())
{
    connect(m_worker.get(), &AccountsSettingsViewModel::passwordStatusChanged, this,
            &SignInPasswordPromptModel::workerStatusChanged);
}

SignInPasswordPromptModel::~SignInPasswordPromptModel() = default;

void SignInPasswordPromptModel::useServices(ViewServices services)
{
    // Without this, a manager that was replaced would go on triggering lookForAccounts for the new
    // one.
    if (m_manager)
        disconnect(m_manager, nullptr, this, nullptr);
    m_manager = services.accountManager;
    m_worker->useServices(std::move(services));
    if (m_manager) {
        connect(m_manager, &AccountManager::accountsNeedingAuthChanged, this,
                &SignInPasswordPromptModel::lookForAccounts);
        // Accounts may have needed signing in before the connection above existed, so the present
        // state is read once here.
        lookForAccounts();
    }
}

void SignInPasswordPromptModel::lookForAccounts()
{
    if (!m_manager)
        return;
    const AccountManager &manager = *m_manager;
    for (const Account &account : manager.accounts()) {
        if (!manager.accountsNeedingAuth().contains(account.id) || m_seen.contains(account.id)
            || !AccountsSettingsViewModel::signsInWithPassword(account))
            continue;
        // Marked when queued, not when answered: a repeated change signal cannot queue the account
        // twice, and a dismissed one does not come back.
        m_seen.insert(account.id);
        m_waiting.append(account.id);
    }
    // Signed in another way meanwhile (the settings' Update Password, a
    // reconnect that went through): the question is no longer needed.
    if (!asking() || (!m_worker->passwordSaving() && !manager.accountsNeedingAuth().contains(m_askedID)))
        askNext();
}

void SignInPasswordPromptModel::askNext()
{
    // Cleared first, so that an exhausted queue leaves no asked id and the question closes.
    m_askedID.clear();
    m_askedEmail.clear();
    while (m_manager && !m_waiting.isEmpty()) {
        const QString id = m_waiting.takeFirst();
        const AccountManager &manager = *m_manager;
        // Signed in meanwhile (another way), or removed: nothing to ask.
        if (!manager.accountsNeedingAuth().contains(id))
            continue;
        for (const Account &account : manager.accounts()) {
            if (account.id == id) {
                m_askedID = id;
                m_askedEmail = account.email;
                break;
            }
        }
        if (!m_askedID.isEmpty())
            break;
    }
    if (!m_askedID.isEmpty())
        m_worker->select(m_askedID);
    emit questionChanged();
    emit statusChanged();
}

QString SignInPasswordPromptModel::status() const
{
    // The worker's status belongs to whichever account it has selected, so it is shown only when
    // that is the one asked about.
    return asking() && m_worker->selectedAccountID() == m_askedID ? m_worker->passwordStatus() : QString();
}

bool SignInPasswordPromptModel::saving() const { return asking() && m_worker->passwordSaving(); }

void SignInPasswordPromptModel::submit(const QString &password)
{
    if (!asking() || password.isEmpty() || m_worker->passwordSaving())
        return;
    m_worker->select(m_askedID);
    m_worker->updatePassword(password);
}

void SignInPasswordPromptModel::dismiss()
{
    if (asking())
        askNext();
}

void SignInPasswordPromptModel::workerStatusChanged()
{
    // Success is recognised by its exact text, so signedInWithPassword has to stay equal to what
    // the worker reports; any other text leaves the question open.
    if (asking() && !m_worker->passwordSaving() && status() == signedInWithPassword) {
        askNext();
        return;
    }
    emit statusChanged();
}

} // namespace orvane
