// The flattening of the sidebar's sections into rows.

#include "OrvaneDomain/App/ServerFolderCache.h"
#include "OrvaneUI/Support/MailCounts.h"
#include "OrvaneUI/Sidebar/SidebarFolders.h"
#include "OrvaneDomain/Import/MailboxImporter.h"
#include "OrvaneUI/Sidebar/SidebarViewModel.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

constexpr int kNestedIndent = 16;
constexpr int kSubHeaderIndent = 20;
constexpr int kLevelIndent = 12;

SidebarRow sectionHeader(const QString &key, const QString &title)
{
    SidebarRow row;
    row.kind = SidebarRow::Kind::sectionHeader;
    row.key = key;
    row.title = title;
    row.accessibilityLabel = title;
    return row;
}

QString colourOr(const QString &hex, const QString &fallback)
{
    return colorFromHex(hex) ? hex : fallback;
}

QString toggleText(bool open, const QString &name)
{
    return (open ? u"Collapse "_s : u"Expand "_s) + name;
}

std::optional<qint64> positive(std::optional<qint64> count)
{
    return count && *count >= 1 ? count : std::nullopt;
}

template<typename Map>
std::optional<qint64> lookup(const Map &map, const QString &key)
{
    const auto it = map.constFind(key);
    return it == map.cend() ? std::nullopt : std::optional<qint64>(*it);
}

} // namespace

void SidebarViewModel::appendFavorites(QList<SidebarRow> &rows) const
{
    rows.append(sectionHeader(u"section:favorites"_s, u"Favorites"_s));
    const QList<Account> visibleAccounts = visibleSidebarAccounts();
    for (const UnifiedSidebarFolder &folder : visibleUnifiedFolders()) {
        const QString colour = unifiedFolderColorHex(folder.tag);
        const bool open = m_expandedUnifiedFolders.contains(folder.tag);
        const std::optional<qint64> count = lookup(m_unifiedCounts, folder.tag);
        SidebarRow row;
        row.kind = SidebarRow::Kind::unifiedFolder;
        row.key = u"favorite:"_s + folder.tag;
        row.title = folder.title;
        row.icon = folder.icon;
        row.iconColor = colour;
        row.selectionTag = folder.tag;
        row.accessibilityIdentifier = u"sidebar.favorite."_s + folder.tag;
        row.accessibilityLabel = countAccessibilityLabel(folder.title, count);
        row.badge = m_showMessageCounts ? positive(count) : std::nullopt;
        row.badgeColor = colour;
        row.semibold = ViewSelection::parse(folder.tag).is(ViewSelection::Unified::inboxes);
        row.expandable = true;
        row.expanded = open;
        row.toggleText = toggleText(open, folder.title);
        if (folder.tag == u"ALL_TRASH"_s)
            row.menu = {u"Empty All Trash"_s};
        else if (folder.tag == u"ALL_SPAM"_s)
            row.menu = {u"Empty All Spam"_s};
        rows.append(row);
        if (!open)
            continue;
        const QHash<QString, qint64> perAccount = m_accountCountsByUnifiedTag.value(folder.tag);
        for (const Account &account : visibleAccounts) {
            const std::optional<qint64> accountCount = lookup(perAccount, account.id);
            SidebarRow child;
            child.kind = SidebarRow::Kind::unifiedAccount;
            child.key = u"unified:"_s + folder.tag + u':' + account.id;
            child.title = account.displayName;
            child.iconColor = colourOr(account.color, u"blue"_s);
            child.selectionTag = ViewSelection::accountFolder(account.id, folder.accountPathComponent).toString();
            child.accessibilityIdentifier = u"sidebar.unified."_s + folder.tag + u'.' + account.id;
            child.accessibilityLabel =
                countAccessibilityLabel(folder.title + u", "_s + account.displayName, accountCount);
            child.badge = m_showMessageCounts ? positive(accountCount) : std::nullopt;
            child.badgeColor = colour;
            child.indent = kNestedIndent;
            child.accountID = account.id;
            rows.append(child);
        }
    }
}

void SidebarViewModel::appendAccountFolders(QList<SidebarRow> &rows, const Account &account) const
{
    const std::optional<qint64> unread = lookup(m_view.counts ? m_view.counts->unreadCountPerAccount() : QHash<QString, qint64>(), account.id);
    for (StandardFolder folder : allStandardFolders()) {
        const QString raw = rawValue(folder);
        SidebarRow row;
        row.kind = SidebarRow::Kind::standardFolder;
        row.key = u"folder:"_s + account.id + u':' + raw;
        row.title = displayName(folder);
        row.icon = symbolName(folder);
        row.iconColor = folder == StandardFolder::inbox ? u"blue"_s : u"secondary"_s;
        row.selectionTag = ViewSelection::accountFolder(account.id, raw).toString();
        row.accessibilityIdentifier = u"sidebar.folder."_s + account.id + u'.' + raw;
        row.accessibilityLabel = row.title;
        if (folder == StandardFolder::inbox) {
            if (unread && *unread > 0)
                row.accessibilityLabel += u", "_s + QString::number(*unread) + u" unread"_s;
            row.badge = m_showMessageCounts ? positive(unread) : std::nullopt;
            row.badgeColor = u"#7EB8F7"_s;
        }
        if (folder == StandardFolder::trash)
            row.menu = {u"Empty Trash"_s};
        else if (folder == StandardFolder::spam)
            row.menu = {u"Empty Spam"_s};
        row.indent = kNestedIndent;
        row.accountID = account.id;
        rows.append(row);
    }

    // Mail read in from mbox and .eml files lives in a folder of its own
    // that no server knows: listed once the account holds any.
    const QStringList accountLabels = m_labelsPerAccount.value(account.id);
    if (accountLabels.contains(MailboxImporter::importedLabel)) {
        SidebarRow row;
        row.kind = SidebarRow::Kind::standardFolder;
        row.key = u"folder:"_s + account.id + u':' + MailboxImporter::importedFolder;
        row.title = MailboxImporter::importedFolder;
        row.icon = u"tray.and.arrow.down"_s;
        row.iconColor = u"secondary"_s;
        row.selectionTag = ViewSelection::accountFolder(account.id, MailboxImporter::importedFolder).toString();
        row.accessibilityIdentifier = u"sidebar.folder."_s + account.id + u'.' + MailboxImporter::importedFolder;
        row.accessibilityLabel = row.title;
        row.indent = kNestedIndent;
        row.accountID = account.id;
        rows.append(row);
    }

    const QList<MailFolder> folders = sidebarServerFolders(serverFoldersOf(account.id));
    if (!folders.isEmpty()) {
        SidebarRow header;
        header.kind = SidebarRow::Kind::subHeader;
        header.key = u"folders:"_s + account.id;
        header.title = u"Folders"_s;
        header.indent = kSubHeaderIndent;
        header.accountID = account.id;
        rows.append(header);
        for (const MailFolder &folder : folders) {
            SidebarRow row;
            row.kind = SidebarRow::Kind::serverFolder;
            row.key = u"server:"_s + account.id + u':' + folder.id;
            row.title = folder.name;
            row.icon = folder.attributes.contains(MailFolder::FolderAttribute::hasChildren) ? u"folder.fill"_s
                                                                                            : u"folder"_s;
            row.iconColor = u"#A8BFDB"_s;
            row.selectionTag = ViewSelection::accountFolder(account.id, folder.fullPath).toString();
            row.accessibilityIdentifier = u"sidebar.serverfolder."_s + account.id + u'.' + folder.id;
            row.accessibilityLabel = folder.name;
            row.indent = kNestedIndent + serverFolderDepth(folder) * kLevelIndent;
            row.menu = {u"Rename..."_s, u"Empty Folder"_s, u"-"_s, u"Delete Folder"_s};
            row.accountID = account.id;
            row.folderID = folder.id;
            rows.append(row);
        }
    } else if (!(m_view.serverFolders && m_view.serverFolders->folders().contains(account.id))) {
        SidebarRow loading;
        loading.kind = SidebarRow::Kind::loadingFolders;
        loading.key = u"loading:"_s + account.id;
        loading.title = u"Loading folders…"_s;
        loading.accessibilityLabel = loading.title;
        loading.indent = kNestedIndent;
        loading.accountID = account.id;
        rows.append(loading);
    }

    QStringList labels = accountLabels;
    labels.removeAll(MailboxImporter::importedLabel);
    if (labels.isEmpty())
        return;
    SidebarRow header;
    header.kind = SidebarRow::Kind::subHeader;
    header.key = u"labels:"_s + account.id;
    header.title = u"Labels"_s;
    header.indent = kSubHeaderIndent;
    header.accountID = account.id;
    rows.append(header);
    for (const QString &label : labels) {
        SidebarRow row;
        row.kind = SidebarRow::Kind::label;
        row.key = u"label:"_s + account.id + u':' + label;
        row.title = label;
        row.icon = u"tag.fill"_s;
        row.iconColor = u"orange"_s;
        row.selectionTag = ViewSelection::accountLabel(account.id, label).toString();
        row.accessibilityIdentifier = u"sidebar.label."_s + account.id + u'.' + label;
        row.accessibilityLabel = u"Label: "_s + label;
        row.indent = kNestedIndent;
        row.accountID = account.id;
        rows.append(row);
    }
}

void SidebarViewModel::appendAccounts(QList<SidebarRow> &rows) const
{
    const QList<Account> accounts = sortedAccounts();
    SidebarRow header = sectionHeader(u"section:accounts"_s, u"Accounts"_s);
    if (m_showMessageCounts)
        header.detail = QString::number(visibleSidebarAccounts().size()) + u'/' + QString::number(accounts.size());
    rows.append(header);
    const QHash<QString, qint64> allMailCounts = m_accountCountsByUnifiedTag.value(u"ALL_MAIL"_s);
    for (const Account &account : accounts) {
        const bool hidden = m_hiddenAccountIDs.contains(account.id);
        const bool open = m_expandedAccounts.contains(account.id);
        const std::optional<qint64> unread = lookup(m_view.counts ? m_view.counts->unreadCountPerAccount() : QHash<QString, qint64>(), account.id);
        SidebarRow row;
        row.kind = SidebarRow::Kind::accountHeader;
        row.key = u"account:"_s + account.id;
        row.title = account.displayName;
        row.detail = account.email;
        row.iconColor = colourOr(account.color, u"blue"_s);
        row.accessibilityIdentifier = u"sidebar.account."_s + account.id;
        row.accessibilityLabel = accountAccessibilityLabel(account);
        if (m_showMessageCounts) {
            row.badge = positive(unread);
            row.badgeColor = u"#7EB8F7"_s;
            row.secondaryBadge = positive(lookup(allMailCounts, account.id));
        }
        row.expandable = true;
        row.expanded = open;
        row.toggleText = toggleText(open, account.displayName);
        row.included = !hidden;
        row.includeHelp = hidden ? u"Hide "_s + account.displayName + u" messages from unified folders"_s
                                 : u"Show "_s + account.displayName + u" messages in unified folders"_s;
        row.includeAccessibilityLabel = hidden ? u"Show "_s + account.displayName + u" in unified folders"_s
                                               : u"Hide "_s + account.displayName + u" from unified folders"_s;
        row.status = accountStatus(account.id);
        row.menu = {u"Get Mail"_s, u"-"_s, u"Account Settings..."_s};
        row.accountID = account.id;
        rows.append(row);
        if (!hidden && open)
            appendAccountFolders(rows, account);
    }
}

void SidebarViewModel::appendOptionalSections(QList<SidebarRow> &rows, bool beforeAccounts) const
{
    if (beforeAccounts) {
        if (!m_bundleItems.isEmpty()) {
            SidebarRow header = sectionHeader(u"section:bundles"_s, u"Bundles"_s);
            header.expandable = true;
            header.expanded = m_expandedBundles;
            header.toggleText = toggleText(m_expandedBundles, u"Bundles"_s);
            rows.append(header);
            for (const BundleSidebarItem &bundle : m_expandedBundles ? m_bundleItems : QList<BundleSidebarItem>{}) {
                SidebarRow row;
                row.kind = SidebarRow::Kind::bundle;
                row.key = u"bundle:"_s + bundle.id;
                row.title = bundle.name;
                row.icon = bundle.icon;
                row.iconColor = colourOr(bundle.color, u"secondary"_s);
                row.selectionTag = ViewSelection::bundle(bundle.id).toString();
                row.accessibilityLabel = bundle.name + u", "_s + QString::number(bundle.messageCount) + u" messages"_s;
                row.badge = positive(bundle.messageCount);
                row.badgeColor = colourOr(bundle.color, u"blue"_s);
                rows.append(row);
            }
        }
        if (!m_sharedInboxes.isEmpty()) {
            rows.append(sectionHeader(u"section:shared"_s, u"Shared Inboxes"_s));
            for (const SharedInbox &inbox : m_sharedInboxes) {
                SidebarRow row;
                row.kind = SidebarRow::Kind::sharedInbox;
                row.key = u"shared:"_s + inbox.id;
                row.title = inbox.name;
                row.icon = u"tray.2.fill"_s;
                row.iconColor = u"indigo"_s;
                row.selectionTag = ViewSelection::sharedInbox(inbox.id).toString();
                row.accessibilityIdentifier = u"sidebar.shared."_s + inbox.id;
                row.accessibilityLabel = u"Shared Inbox: "_s + inbox.name;
                row.assigned = inbox.assigneeID && !inbox.assigneeID->isEmpty();
                rows.append(row);
            }
        }
        return;
    }
    if (!m_tagItems.isEmpty()) {
        rows.append(sectionHeader(u"section:tags"_s, u"Tags"_s));
        for (const TagSidebarItem &tag : m_tagItems) {
            SidebarRow row;
            row.kind = SidebarRow::Kind::flagTag;
            row.key = u"tag:"_s + tag.id;
            row.title = tag.name;
            row.iconColor = colourOr(tag.colorHex, u"gray"_s);
            row.selectionTag = ViewSelection::flagTag(tag.id).toString();
            row.accessibilityIdentifier = u"sidebar.tag."_s + tag.id;
            row.accessibilityLabel = tag.name + u", "_s + QString::number(tag.count) + u" messages"_s;
            row.badge = positive(tag.count);
            row.badgeColor = row.iconColor;
            rows.append(row);
        }
    }
    if (!m_savedSearches.isEmpty()) {
        rows.append(sectionHeader(u"section:searches"_s, u"Search Folders"_s));
        for (const SavedSearchItem &search : m_savedSearches) {
            SidebarRow row;
            row.kind = SidebarRow::Kind::savedSearch;
            row.key = u"search:"_s + search.id;
            row.title = search.name;
            row.icon = u"magnifyingglass"_s;
            row.iconColor = u"secondary"_s;
            row.selectionTag = ViewSelection::savedSearch(search.id).toString();
            row.accessibilityIdentifier = u"sidebar.search."_s + search.id;
            row.accessibilityLabel = u"Search Folder: "_s + search.name;
            rows.append(row);
        }
    }
}

QList<SidebarRow> SidebarViewModel::rows() const
{
    QList<SidebarRow> rows;
    appendFavorites(rows);
    appendOptionalSections(rows, true);
    appendAccounts(rows);
    appendOptionalSections(rows, false);
    return rows;
}

} // namespace orvane
