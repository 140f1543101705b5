#pragma once

#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/SendIdentity.h"

#include "OrvaneCore/Async/Task.h"
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

class AttachmentCache;
class DatabaseManager;

// Account rows, what the sidebar shows per account (unread counts, labels)
// and the send identities of each account.
class AccountStore {
public:
    // With `attachments`, a deleted account's cached attachment bytes go
    // with it.
    explicit AccountStore(DatabaseManager &database, AttachmentCache *attachments = nullptr)
        : m_database(database), m_attachments(attachments)
    {
    }

    orvane::Task<QList<Account>> fetchAccounts();
    orvane::Task<std::optional<Account>> fetchAccount(QString id);
    orvane::Task<> insertAccount(Account account);
    orvane::Task<> updateAccount(Account account);
    orvane::Task<> deleteAccount(QString id);
    orvane::Task<> updateAccountDisplayName(QString id, QString displayName);
    orvane::Task<> setSyncEnabled(QString id, bool enabled);
    // Writes sortOrder only, position by position, all or none.
    orvane::Task<> updateAccountSortOrders(QList<Account> accounts);
    orvane::Task<QHash<QString, qint64>> fetchUnreadCounts();

    orvane::Task<QList<AccountLabel>> fetchLabelsPerAccount();
    orvane::Task<QStringList> fetchAllDistinctLabels();
    orvane::Task<QHash<QString, QStringList>> fetchUserLabelsPerAccount();
    // Whether a stored label is the user's own, as fetchUserLabelsPerAccount()
    // lists them: neither a system label nor a category.
    static bool isUserLabel(const QString &label);

    orvane::Task<QList<SendIdentity>> identities(QString accountID);
    orvane::Task<> saveIdentity(SendIdentity identity);
    orvane::Task<> deleteIdentity(QString id);

private:
    DatabaseManager &m_database;
    AttachmentCache *m_attachments = nullptr;
};

} // namespace orvane
