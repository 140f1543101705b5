#pragma once

#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/SendIdentity.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

class DatabaseManager;

// Account rows, what the sidebar shows per account (unread counts, labels)
// and the send identities of each account.
class AccountStore {
public:
    explicit AccountStore(DatabaseManager &database) : m_database(database) {}

    QCoro::Task<QList<Account>> fetchAccounts();
    QCoro::Task<std::optional<Account>> fetchAccount(QString id);
    QCoro::Task<> insertAccount(Account account);
    QCoro::Task<> updateAccount(Account account);
    QCoro::Task<> deleteAccount(QString id);
    QCoro::Task<> updateAccountDisplayName(QString id, QString displayName);
    QCoro::Task<> setSyncEnabled(QString id, bool enabled);
    // Writes sortOrder only, position by position, all or none.
    QCoro::Task<> updateAccountSortOrders(QList<Account> accounts);
    QCoro::Task<QHash<QString, qint64>> fetchUnreadCounts();

    QCoro::Task<QList<AccountLabel>> fetchLabelsPerAccount();
    QCoro::Task<QStringList> fetchAllDistinctLabels();
    QCoro::Task<QHash<QString, QStringList>> fetchUserLabelsPerAccount();

    QCoro::Task<QList<SendIdentity>> identities(QString accountID);
    QCoro::Task<> saveIdentity(SendIdentity identity);
    QCoro::Task<> deleteIdentity(QString id);

private:
    DatabaseManager &m_database;
};

} // namespace orvane
