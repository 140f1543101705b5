#pragma once

#include "OrvaneDomain/Import/ImportSource.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace orvane {

// The rows of the import sheet: the accounts the last discovery found, in
// the order it gave them.
class ImportableAccountModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by AddAccountViewModel")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        AccountIDRole = Qt::UserRole + 1,
        EmailRole,
        DisplayNameRole,
        // "<provider> • <count> local messages", the count in plain digits.
        SummaryRole,
        MailboxPathRole,
    };

    explicit ImportableAccountModel(QObject *parent = nullptr);

    void setAccounts(QList<ImportableAccount> accounts);
    const QList<ImportableAccount> &accounts() const { return m_accounts; }
    int count() const { return int(m_accounts.size()); }
    static QString summaryLine(const ImportableAccount &account);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QList<ImportableAccount> m_accounts;
};

} // namespace orvane
