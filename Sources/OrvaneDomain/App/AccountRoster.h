#pragma once

#include "OrvaneData/Records/Account.h"

#include <QList>
#include <QObject>

#include <functional>

namespace orvane {

// The accounts the program knows, as last read from the store, in the
// store's order. Writes announce as the state's observed fields do (an
// account has no equality, so every write does). Main thread.
class AccountRoster : public QObject {
    Q_OBJECT
public:
    explicit AccountRoster(QObject *parent = nullptr) : QObject(parent) {}

    const QList<Account> &accounts() const { return m_accounts; }
    void setAccounts(QList<Account> accounts);
    void modifyAccounts(const std::function<void(QList<Account> &)> &change);

Q_SIGNALS:
    void accountsChanged();

private:
    QList<Account> m_accounts;
};

} // namespace orvane
