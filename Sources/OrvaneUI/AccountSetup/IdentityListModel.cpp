/*
 * Serves one account's identities to a view as a flat list that is replaced whole: setIdentities()
 * swaps the rows, and rowCount() and data() answer from them.
 */
#include "OrvaneUI/AccountSetup/IdentityListModel.h"

using namespace Qt::StringLiterals;

namespace orvane {

void IdentityListModel::setIdentities(QString accountID, QList<SendIdentity> identities)
{
    // Compared before the move overwrites the old list; the signal waits until the reset has
    // ended, so a handler reads the new count.
    const bool countChanges = identities.size() != m_identities.size();
    beginResetModel();
    m_accountID = std::move(accountID);
    m_identities = std::move(identities);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

int IdentityListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is itself a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_identities.size());
}

QVariant IdentityListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_identities.size())
        return {};
    const SendIdentity &identity = m_identities.at(index.row());
    switch (role) {
    case IDRole: return identity.id;
    case Qt::DisplayRole:
    case SenderRole: return identity.fromName + u" <"_s + identity.fromAddress + u'>';
    case ReplyToRole:
        // An absent and an empty reply-to both give an empty string, so a view has one case to
        // test.
        return identity.replyTo && !identity.replyTo->isEmpty() ? u"Reply-To: "_s + *identity.replyTo : QString();
    case IsDefaultRole: return identity.isDefault;
    default: return {};
    }
}

QHash<int, QByteArray> IdentityListModel::roleNames() const
{
    return {{IDRole, "identityID"}, {SenderRole, "sender"}, {ReplyToRole, "replyToLine"}, {IsDefaultRole, "isDefault"}};
}

} // namespace orvane
