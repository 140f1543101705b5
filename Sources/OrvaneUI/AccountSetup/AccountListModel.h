#pragma once

#include "OrvaneData/Records/Account.h"

#include <QAbstractListModel>
#include <QColor>
#include <QList>

namespace orvane {

// The accounts settings list: one row per account in the order the state
// lists them (sortOrder is not consulted), with the account's colour and the
// status dot of its stored syncState.
class AccountListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        IDRole = Qt::UserRole + 1,
        DisplayNameRole,
        EmailRole,
        ColorRole,
        StatusColorRole,
        StatusTooltipRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setAccounts(QList<Account> accounts);
    const QList<Account> &accounts() const { return m_accounts; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The account's colour; the system blue when its code is not one.
    static QColor accountColor(const Account &account);
    // The status dot's colour and tooltip for a stored sync state.
    static QColor statusColor(SyncState state);
    static QString statusTooltip(SyncState state);

Q_SIGNALS:
    void countChanged();

private:
    QList<Account> m_accounts;
};

} // namespace orvane
