#include "OrvaneUI/Sidebar/SidebarFolders.h"

#include "OrvaneCore/Settings/UserDefaults.h"

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// Canonical composition first, then code points, so that "A" sorts before
// "a" and a letter outside the basic plane sorts after every one inside it.
bool codePointLess(const QString &a, const QString &b)
{
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.cbegin(), left.cend(), right.cbegin(), right.cend());
}

} // namespace

QStringList sidebarServerFolderPaths(const QList<MailFolder> &folders)
{
    QStringList paths;
    for (const MailFolder &folder : sidebarServerFolders(folders))
        paths.append(folder.fullPath);
    return paths;
}

const QSet<QString> &hiddenServerFolderNames()
{
    static const QSet<QString> names = {
        u"inbox"_s,       u"sent"_s,           u"sent messages"_s,  u"sent items"_s,     u"outbox"_s,
        u"drafts"_s,      u"draft"_s,          u"trash"_s,          u"deleted messages"_s, u"deleted items"_s,
        u"archive"_s,     u"archived"_s,       u"spam"_s,           u"junk"_s,           u"junk email"_s,
        u"junk mail"_s,   u"all mail"_s,       u"[gmail]/all mail"_s, u"starred"_s,      u"[gmail]/starred"_s,
        u"important"_s,   u"[gmail]/important"_s, u"chat"_s,        u"[gmail]/chats"_s,  u"unread"_s,
        u"flagged"_s,     u"notes"_s,
    };
    return names;
}

QList<MailFolder> sidebarServerFolders(const QList<MailFolder> &folders)
{
    QList<MailFolder> kept;
    for (const MailFolder &folder : folders) {
        if (folder.role != MailFolder::FolderRole::custom)
            continue;
        if (hiddenServerFolderNames().contains(folder.name.toLower()))
            continue;
        if (folder.fullPath.toLower().startsWith(u"[gmail]/"_s))
            continue;
        if (folder.name.toUpper().startsWith(u"CATEGORY_"_s))
            continue;
        if (folder.attributes.contains(MailFolder::FolderAttribute::noSelect))
            continue;
        kept.append(folder);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const MailFolder &a, const MailFolder &b) { return codePointLess(a.fullPath, b.fullPath); });
    return kept;
}

int serverFolderDepth(const MailFolder &folder)
{
    return int(folder.fullPath.count(u'/'));
}

void sortAccountsForSidebar(QList<Account> &accounts)
{
    std::stable_sort(accounts.begin(), accounts.end(), [](const Account &a, const Account &b) {
        if (a.owner == b.owner)
            return a.sortOrder < b.sortOrder;
        return toString(a.owner) < toString(b.owner);
    });
}

QList<Account> visibleSidebarAccounts(QList<Account> accounts, const QSet<QString> &hiddenAccountIDs)
{
    sortAccountsForSidebar(accounts);
    accounts.removeIf([&](const Account &account) { return hiddenAccountIDs.contains(account.id); });
    return accounts;
}

} // namespace orvane
