/*
 * Keeps an editable name apart from the account map it came from and writes it to the account
 * store on submit. A new map refills the name only when its id differs, so a fresh map of the same
 * account leaves the typing alone. submit() starts save() as a detached task, which reports its
 * own failures.
 */
#include "OrvaneUI/AccountSetup/EditableAccountName.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {
ORVANE_LOG_CATEGORY(lcAccountsSettings, "AccountsSettings")
}

EditableAccountName::EditableAccountName(QObject *parent) : QObject(parent) {}

void EditableAccountName::setAccount(const QVariantMap &account)
{
    // Must be worked out before m_account is replaced. Two maps without an id compare equal, so
    // the empty test makes the first map count as another account.
    const bool otherAccount = account.value(u"id"_s) != m_account.value(u"id"_s) || m_account.isEmpty();
    m_account = account;
    Q_EMIT accountChanged();
    if (otherAccount)
        setName(account.value(u"displayName"_s).toString());
}

void EditableAccountName::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
}

void EditableAccountName::submit()
{
    orvane::detach(save(), u"account rename"_s);
}

orvane::Task<> EditableAccountName::save()
{
    const QString id = m_account.value(u"id"_s).toString();
    const QString typed = m_name;
    if (id.isEmpty() || typed.isEmpty() || typed == m_account.value(u"displayName"_s).toString())
        co_return;
    // A copy, so that the steps after the first co_await work from locals and read no member.
    const ViewServices services = m_services;
    AccountStore *store = m_store ? m_store : services.repository ? &services.repository->accounts() : nullptr;
    std::exception_ptr failure;
    try {
        // Thrown inside the try so that having no store is logged and shown just like a failed
        // write.
        if (!store)
            throw std::runtime_error("No account store is available.");
        co_await store->updateAccountDisplayName(id, typed);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qCCritical(lcAccountsSettings).noquote()
            << u"Failed to rename account %1: %2"_s.arg(privateValue(id), errorDescription(failure));
        services.showTransientError(u"Could not save account name."_s);
        co_return;
    }
    if (services.reloadAccounts)
        co_await services.reloadAccounts();
}

} // namespace orvane
