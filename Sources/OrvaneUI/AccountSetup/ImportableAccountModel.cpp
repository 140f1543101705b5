/*
 * Presents discovered accounts as a flat, read-only list: setAccounts() replaces all rows in one
 * model reset, and data() reads them by role, building the summary text on demand.
 */
#include "OrvaneUI/AccountSetup/ImportableAccountModel.h"

using namespace Qt::StringLiterals;

namespace orvane {

ImportableAccountModel::ImportableAccountModel(QObject *parent) : QAbstractListModel(parent) {}

void ImportableAccountModel::setAccounts(QList<ImportableAccount> accounts)
{
    // Taken before the old list is overwritten. A new list of the same length still resets the
    // rows but sends no countChanged.
    const bool countChanges = accounts.size() != m_accounts.size();
    beginResetModel();
    m_accounts = std::move(accounts);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

QString ImportableAccountModel::summaryLine(const ImportableAccount &account)
{
    return account.provider + u" \u2022 "_s + QString::number(account.messageCount) + u" local messages"_s;
}

int ImportableAccountModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_accounts.size());
}

QVariant ImportableAccountModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_accounts.size())
        return {};
    const ImportableAccount &account = m_accounts.at(index.row());
    switch (role) {
    case AccountIDRole:
        return account.id;
    case EmailRole:
        return account.email;
    // The standard display role shares the name, so a plain view shows something useful without
    // knowing the custom roles.
    case Qt::DisplayRole:
    case DisplayNameRole:
        return account.displayName;
    case SummaryRole:
        return summaryLine(account);
    case MailboxPathRole:
        return account.mailboxPath;
    default:
        return {};
    }
}

QHash<int, QByteArray> ImportableAccountModel::roleNames() const
{
    // QML delegates reach the values by these names; a new role needs an entry here and a case in
    // data().
    return {{AccountIDRole, "accountID"},
            {EmailRole, "email"},
            {DisplayNameRole, "displayName"},
            {SummaryRole, "summary"},
            {MailboxPathRole, "mailboxPath"}};
}

} // namespace orvane
