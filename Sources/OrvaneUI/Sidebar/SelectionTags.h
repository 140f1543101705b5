#pragma once

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace orvane {

class UserDefaults;

// The one string naming what the main window shows (AppState's
// selectedFolderPath). The sidebar forms these tags, the message list and the
// repository's path query read them:
//   "ALL_..."                    a unified folder over the visible accounts
//   "<account>/<standard>"       one account's INBOX, Sent, ... Spam
//   "<account>/<virtual name>"   one account's Pinned, Set Aside, ...
//   "<account>/<full path>"      a server folder (the path may hold "/")
//   "<account>/LABEL/<name>"     a provider label (the name may hold "/")
//   "BUNDLE/", "SHARED/", "TAG/", "SEARCH/" + id   the optional sections
// Account ids never contain "/".
namespace SelectionTag {

inline constexpr QLatin1StringView unifiedPrefix{"ALL_"};

QString allInboxes();
QString accountPath(const QString &accountID, const QString &path);
QString label(const QString &accountID, const QString &labelName);
QString bundle(const QString &bundleID);
QString sharedInbox(const QString &inboxID);
QString flagTag(const QString &tagID);
QString savedSearch(const QString &searchID);

bool isUnified(const QString &tag);
// Whether the tag names one of the account's own folders or labels: the id
// followed by "/", so account "a" does not own the tags of account "ab".
bool belongsToAccount(const QString &tag, const QString &accountID);
// The account a tag is scoped to, for the list's searches: the first
// component, when the tag is not unified and that component is one of
// `accountIDs`.
std::optional<QString> accountOf(const QString &tag, const QSet<QString> &accountIDs);

} // namespace SelectionTag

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

// The user feature toggles that decide whether a panel's unified folder is
// offered. Each is stored under "orvane.feature.<raw value>" and reads as on
// while nothing is stored.
enum class UserFeatureToggle { setAsideTray, calendarPanel, contactsPanel, tasksPanel };
QString featureToggleKey(UserFeatureToggle toggle);
bool isFeatureEnabled(UserFeatureToggle toggle, const UserDefaults &defaults);

using FeatureTest = std::function<bool(UserFeatureToggle)>;

// The four panel folders follow their toggle; every other tag is available.
bool isUnifiedFolderAvailable(const UnifiedSidebarFolder &folder, const FeatureTest &enabled);
// The table filtered by availability, in table order.
QList<UnifiedSidebarFolder> visibleUnifiedFolders(const FeatureTest &enabled);
QList<UnifiedSidebarFolder> visibleUnifiedFolders(const UserDefaults &defaults);

// The colour code of a unified tag's icon and badges; "#9EA8B8" for every
// tag outside the table's coloured rows.
QString unifiedFolderColorHex(const QString &tag);

// A colour code: white space trimmed, one leading "#" dropped, then exactly
// six hexadecimal digits. None for anything else.
std::optional<QColor> colorFromHex(const QString &text);

} // namespace orvane
