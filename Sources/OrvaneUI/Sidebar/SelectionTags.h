#pragma once

#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/Repository/ViewSelection.h"
#include "OrvaneUI/Support/HexColor.h"

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace orvane {

class UserDefaults;

// The selection's text form and its decoding live in ViewSelection
// (OrvaneDomain); this file holds the sidebar's tables over it.

// The seven folders every account shows, in sidebar order.
enum class StandardFolder { inbox, sent, outbox, drafts, trash, archive, spam };

QList<StandardFolder> allStandardFolders();
// "INBOX", "Sent", "Outbox", "Drafts", "Trash", "Archive", "Spam": the tag's
// last component.
QString rawValue(StandardFolder folder);
std::optional<StandardFolder> standardFolderFromRawValue(const QString &raw);
// The title the sidebar shows ("Inbox" for the raw "INBOX").
QString displayName(StandardFolder folder);
// The symbol of the row's icon (a name of the icon map).
QString symbolName(StandardFolder folder);

// One unified folder of the favourites: identified by its tag.
struct UnifiedSidebarFolder {
    QString title;
    QString icon;
    QString tag;
    // Appended to "<account>/" for the same folder in one account.
    QString accountPathComponent;

    bool operator==(const UnifiedSidebarFolder &other) const { return tag == other.tag; }
};

// The fixed table, in sidebar order.
const QList<UnifiedSidebarFolder> &unifiedSidebarFolders();

// Whether a user feature switch is on.
using FeatureTest = std::function<bool(UserFeatureFlag)>;

// The four panel folders follow their switch (set-aside tray, calendar,
// contacts and tasks panels); every other tag is available.
bool isUnifiedFolderAvailable(const UnifiedSidebarFolder &folder, const FeatureTest &enabled);
// The table filtered by availability, in table order.
QList<UnifiedSidebarFolder> visibleUnifiedFolders(const FeatureTest &enabled);
// Each switch as UserFeatureFlags reads it from `defaults`.
QList<UnifiedSidebarFolder> visibleUnifiedFolders(const UserDefaults &defaults);

// The colour code of a unified tag's icon and badges; "#9EA8B8" for every
// tag outside the table's coloured rows.
QString unifiedFolderColorHex(const QString &tag);

} // namespace orvane
