/*
 * Serves a list of accounts to a view, one row per account and one role per shown attribute.
 * setAccounts() swaps the whole list inside a model reset, and data() reads the stored account of
 * a row, passing colours and tooltips through the static helpers.
 */
#include "OrvaneUI/AccountSetup/AccountListModel.h"

#include "OrvaneUI/Sidebar/SelectionTags.h"

using namespace Qt::StringLiterals;

namespace orvane {

void AccountListModel::setAccounts(QList<Account> accounts)
{
    // Taken before the move, while the old size is still known. Three accounts replaced by three
    // others reset the rows but emit no countChanged.
    const bool countChanges = accounts.size() != m_accounts.size();
    beginResetModel();
    m_accounts = std::move(accounts);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

int AccountListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is one of the rows, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_accounts.size());
}

QColor AccountListModel::accountColor(const Account &account)
{
    return colorFromHex(account.color).value_or(QColor(u"#007AFF"_s));
}

QColor AccountListModel::statusColor(SyncState state)
{
    switch (state) {
    case SyncState::idle: return QColor(u"#34C759"_s);
    case SyncState::syncing: return QColor(u"#007AFF"_s);
    case SyncState::error: return QColor(u"#FF3B30"_s);
    // Leaves the switch for the grey below, which also covers a value outside the enum.
    case SyncState::disabled: break;
    }
    return QColor(u"#8E8E93"_s);
}

QString AccountListModel::statusTooltip(SyncState state)
{
    switch (state) {
    case SyncState::idle: return u"Connected"_s;
    case SyncState::syncing: return u"Syncing"_s;
    case SyncState::error: return u"Error"_s;
    case SyncState::disabled: break;
    }
    return u"Disabled"_s;
}

QVariant AccountListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_accounts.size())
        return {};
    const Account &account = m_accounts.at(index.row());
    switch (role) {
    case IDRole: return account.id;
    case Qt::DisplayRole:
    case DisplayNameRole: return account.displayName;
    case EmailRole: return account.email;
    case ColorRole: return accountColor(account);
    case StatusColorRole: return statusColor(account.syncState);
    case StatusTooltipRole: return statusTooltip(account.syncState);
    default: return {};
    }
}

QHash<int, QByteArray> AccountListModel::roleNames() const
{
    return {{IDRole, "accountID"},           {DisplayNameRole, "displayName"},
            {EmailRole, "email"},            {ColorRole, "accountColor"},
            {StatusColorRole, "statusColor"}, {StatusTooltipRole, "statusTooltip"}};
}

} // namespace orvane
