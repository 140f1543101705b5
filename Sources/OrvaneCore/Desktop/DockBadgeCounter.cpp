/*
 * Adds up per-account unread counts into one badge number, once neither setting has forced it to
 * zero.
 */
#include "OrvaneCore/Desktop/DockBadgeCounter.h"

namespace orvane::DockBadgeCounter {

qint64 dockUnreadCount(const QHash<QString, qint64> &unreadByAccount, const QSet<QString> &primaryAccountIDs,
                       bool showUnreadBadge, const std::optional<QString> &badgeCountSource)
{
    if (!showUnreadBadge)
        return 0;
    const QString source = badgeCountSource.value_or(QStringLiteral("all"));
    if (source == QLatin1String("none"))
        return 0;
    const bool primaryOnly = source == QLatin1String("primary");
    qint64 total = 0;
    // With counts a=3 and b=5 and only a primary, "primary" gives 3 and "all" gives 8. A primary
    // account without a count adds nothing.
    for (auto it = unreadByAccount.constBegin(); it != unreadByAccount.constEnd(); ++it) {
        if (!primaryOnly || primaryAccountIDs.contains(it.key()))
            total += it.value();
    }
    return total;
}

} // namespace orvane::DockBadgeCounter
