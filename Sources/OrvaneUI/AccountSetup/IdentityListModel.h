#pragma once

#include "OrvaneData/Records/SendIdentity.h"

#include <QAbstractListModel>
#include <QList>

namespace orvane {

// The send-as identities of the account the settings show, as last loaded:
// "Name <address>", the Reply-To line when there is one, and the default mark.
class IdentityListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        IDRole = Qt::UserRole + 1,
        SenderRole,
        ReplyToRole,
        IsDefaultRole,
    };

    using QAbstractListModel::QAbstractListModel;

    // The rows of `accountID`; the account they belong to is kept so a
    // caller can tell whose rows are on screen.
    void setIdentities(QString accountID, QList<SendIdentity> identities);
    const QList<SendIdentity> &identities() const { return m_identities; }
    const QString &accountID() const { return m_accountID; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QString m_accountID;
    QList<SendIdentity> m_identities;
};

} // namespace orvane
