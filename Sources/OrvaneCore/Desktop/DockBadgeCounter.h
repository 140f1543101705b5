#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace orvane::DockBadgeCounter {

// The number for the application's badge, from the per-account unread counts.
// `badgeCountSource` is the setting "general.badgeCountSource": "primary"
// counts the primary accounts only, "none" shows nothing, anything else
// (absent included) counts every account. Off gives 0. Stateless; any thread.
qint64 dockUnreadCount(const QHash<QString, qint64> &unreadByAccount, const QSet<QString> &primaryAccountIDs,
                       bool showUnreadBadge, const std::optional<QString> &badgeCountSource);

} // namespace orvane::DockBadgeCounter
