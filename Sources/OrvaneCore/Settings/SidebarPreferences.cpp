#include "OrvaneCore/Settings/SidebarPreferences.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"

#include <algorithm>

namespace orvane::SidebarPreferences {

QString hiddenAccountIDsKey()
{
    return prefkeys::sidebarHiddenAccountIDs;
}

QString showMessageCountsKey()
{
    return prefkeys::sidebarShowMessageCounts;
}

QString textSizeKey()
{
    return prefkeys::generalTextSize;
}

QSet<QString> hiddenAccountIDs(const UserDefaults &defaults)
{
    const QStringList stored = defaults.stringArrayValue(hiddenAccountIDsKey()).value_or(QStringList{});
    return QSet<QString>(stored.cbegin(), stored.cend());
}

bool isAccountVisible(const QString &accountID, const UserDefaults &defaults)
{
    return !hiddenAccountIDs(defaults).contains(accountID);
}

void setAccountVisible(const QString &accountID, bool visible, UserDefaults &defaults)
{
    QSet<QString> hidden = hiddenAccountIDs(defaults);
    if (visible)
        hidden.remove(accountID);
    else
        hidden.insert(accountID);
    QStringList sorted(hidden.cbegin(), hidden.cend());
    std::sort(sorted.begin(), sorted.end());
    defaults.set(hiddenAccountIDsKey(), sorted);
}

bool showMessageCounts(const UserDefaults &defaults)
{
    return defaults.boolValue(showMessageCountsKey()).value_or(true);
}

int textSize(const UserDefaults &defaults)
{
    return int(defaults.integerForKey(textSizeKey(), 14));
}

} // namespace orvane::SidebarPreferences
