#pragma once

#include "OrvaneCore/Settings/UserDefaults.h"

#include <QList>
#include <QSet>
#include <QString>

namespace orvane {

// The sidebar's persisted choices. Nothing is cached: every operation reads
// the store afresh (the standard one when left out) and every change is
// written at once, the hidden list whole.
namespace SidebarPreferences {

// "sidebar.hiddenAccountIDs": the hidden accounts' ids, ascending, no repeats.
QString hiddenAccountIDsKey();
// "sidebar.showMessageCounts": a Boolean, true while it holds anything else.
QString showMessageCountsKey();
QString textSizeKey();

// Empty when the key holds nothing or anything but a list of texts.
QSet<QString> hiddenAccountIDs(const UserDefaults &defaults = UserDefaults::standard());
bool isAccountVisible(const QString &accountID, const UserDefaults &defaults = UserDefaults::standard());
// Writes the whole set back as a sorted list, even when nothing changed.
void setAccountVisible(const QString &accountID, bool visible, UserDefaults &defaults = UserDefaults::standard());
bool showMessageCounts(const UserDefaults &defaults = UserDefaults::standard());
// "general.textSize", 14 while unset.
int textSize(const UserDefaults &defaults = UserDefaults::standard());

// The items whose account is not hidden in the standard store, in the order
// given; `accountID` gives an item's account id.
template<typename T, typename AccountID>
QList<T> visibleAccounts(const QList<T> &items, AccountID accountID)
{
    const QSet<QString> hidden = hiddenAccountIDs();
    QList<T> visible;
    visible.reserve(items.size());
    for (const T &item : items) {
        if (!hidden.contains(accountID(item)))
            visible.append(item);
    }
    return visible;
}

} // namespace SidebarPreferences

} // namespace orvane
