#pragma once

#include "OrvaneCore/Mail/MailFolder.h"
#include "OrvaneCore/Settings/SidebarPreferences.h"
#include "OrvaneData/Records/Account.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace orvane {

// The server folders the sidebar lists for an account: custom folders only
// (the standard rows stand for the others), none of the well-known names in
// any letter case, nothing under "[Gmail]/", no "CATEGORY_" folder and no
// \Noselect one; sorted by full path in code-point order (upper case first).
QList<MailFolder> sidebarServerFolders(const QList<MailFolder> &folders);
// The full paths of those folders, in the same order: where a message of
// the account can be moved besides the standard folders.
QStringList sidebarServerFolderPaths(const QList<MailFolder> &folders);
// The lower-case names left out whatever their role.
const QSet<QString> &hiddenServerFolderNames();
// How many levels a server folder row is indented: one per "/" in its full
// path. The folder's own delimiter is not consulted.
int serverFolderDepth(const MailFolder &folder);

// Sidebar order: by owner (raw values in ascending order: clinic_kmr,
// clinic_tjd, corporate, family, personal), then by sortOrder; stable.
void sortAccountsForSidebar(QList<Account> &accounts);
// The accounts in sidebar order without the hidden ones.
QList<Account> visibleSidebarAccounts(QList<Account> accounts, const QSet<QString> &hiddenAccountIDs);

} // namespace orvane
