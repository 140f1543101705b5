#include "OrvaneDomain/App/AccountRoster.h"

#include "OrvaneDomain/App/ObservedValue.h"

namespace orvane {

void AccountRoster::setAccounts(QList<Account> accounts)
{
    if (assignObserved(m_accounts, std::move(accounts)))
        Q_EMIT accountsChanged();
}

void AccountRoster::modifyAccounts(const std::function<void(QList<Account> &)> &change)
{
    change(m_accounts);
    Q_EMIT accountsChanged();
}

} // namespace orvane
