#include "OrvaneDomain/App/MessageSelection.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/ObservedValue.h"

namespace orvane {

void MessageSelection::setAccountID(std::optional<QString> accountID)
{
    const bool announce = assignObserved(m_accountID, std::move(accountID));
    persistAccount();
    if (announce)
        Q_EMIT accountIDChanged();
}

void MessageSelection::setMessageIDs(QSet<QString> ids)
{
    if (assignObserved(m_messageIDs, std::move(ids)))
        Q_EMIT messageIDsChanged();
}

void MessageSelection::modifyMessageIDs(const std::function<void(QSet<QString> &)> &change)
{
    change(m_messageIDs);
    Q_EMIT messageIDsChanged();
}

void MessageSelection::setFolderPath(QString tag)
{
    const bool announce = assignObserved(m_folderPath, std::move(tag));
    persistFolder();
    if (announce)
        Q_EMIT folderPathChanged();
}

std::optional<QString> MessageSelection::messageID() const
{
    if (m_messageIDs.size() != 1)
        return std::nullopt;
    return *m_messageIDs.cbegin();
}

void MessageSelection::persistAccount()
{
    if (m_suppressPersistence)
        return;
    UserDefaults &defaults = UserDefaults::standard();
    if (m_accountID)
        defaults.set(lastSelectedAccountIDKey(), *m_accountID);
    else
        defaults.remove(lastSelectedAccountIDKey());
}

void MessageSelection::persistFolder()
{
    if (m_suppressPersistence)
        return;
    UserDefaults::standard().set(lastSelectedFolderPathKey(), m_folderPath);
}

} // namespace orvane
