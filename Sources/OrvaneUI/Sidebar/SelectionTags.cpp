#include "OrvaneUI/Sidebar/SelectionTags.h"

#include "OrvaneCore/Settings/UserDefaults.h"

namespace orvane {

using namespace Qt::StringLiterals;

QList<StandardFolder> allStandardFolders()
{
    return {StandardFolder::inbox,  StandardFolder::sent,    StandardFolder::outbox, StandardFolder::drafts,
            StandardFolder::trash,  StandardFolder::archive, StandardFolder::spam};
}

QString rawValue(StandardFolder folder)
{
    switch (folder) {
    case StandardFolder::inbox:
        return u"INBOX"_s;
    case StandardFolder::sent:
        return u"Sent"_s;
    case StandardFolder::outbox:
        return u"Outbox"_s;
    case StandardFolder::drafts:
        return u"Drafts"_s;
    case StandardFolder::trash:
        return u"Trash"_s;
    case StandardFolder::archive:
        return u"Archive"_s;
    case StandardFolder::spam:
        return u"Spam"_s;
    }
    return {};
}

std::optional<StandardFolder> standardFolderFromRawValue(const QString &raw)
{
    for (StandardFolder folder : allStandardFolders()) {
        if (rawValue(folder) == raw)
            return folder;
    }
    return std::nullopt;
}

QString displayName(StandardFolder folder)
{
    return folder == StandardFolder::inbox ? u"Inbox"_s : rawValue(folder);
}

QString symbolName(StandardFolder folder)
{
    switch (folder) {
    case StandardFolder::inbox:
        return u"tray.fill"_s;
    case StandardFolder::sent:
        return u"paperplane.fill"_s;
    case StandardFolder::outbox:
        return u"tray.and.arrow.up.fill"_s;
    case StandardFolder::drafts:
        return u"doc.text.fill"_s;
    case StandardFolder::trash:
        return u"trash.fill"_s;
    case StandardFolder::archive:
        return u"archivebox.fill"_s;
    case StandardFolder::spam:
        return u"xmark.shield.fill"_s;
    }
    return {};
}

const QList<UnifiedSidebarFolder> &unifiedSidebarFolders()
{
    static const QList<UnifiedSidebarFolder> table = {
        {u"All Inboxes"_s, u"tray.2.fill"_s, u"ALL_INBOXES"_s, u"INBOX"_s},
        {u"Pinned"_s, u"pin.fill"_s, u"ALL_PINNED"_s, u"Pinned"_s},
        {u"Set Aside"_s, u"tray.and.arrow.down.fill"_s, u"ALL_SET_ASIDE"_s, u"Set Aside"_s},
        {u"Snoozed"_s, u"clock.fill"_s, u"ALL_SNOOZED"_s, u"Snoozed"_s},
        {u"Follow-Up"_s, u"clock.badge.exclamationmark"_s, u"ALL_FOLLOWUP"_s, u"Follow-Up"_s},
        {u"All Sent"_s, u"paperplane.fill"_s, u"ALL_SENT"_s, u"Sent"_s},
        {u"Outbox"_s, u"tray.and.arrow.up.fill"_s, u"ALL_OUTBOX"_s, u"Outbox"_s},
        {u"All Drafts"_s, u"doc.text.fill"_s, u"ALL_DRAFTS"_s, u"Drafts"_s},
        {u"All Trash"_s, u"trash.fill"_s, u"ALL_TRASH"_s, u"Trash"_s},
        {u"All Spam"_s, u"xmark.shield.fill"_s, u"ALL_SPAM"_s, u"Spam"_s},
        {u"All Mail"_s, u"tray.full.fill"_s, u"ALL_MAIL"_s, u"All Mail"_s},
        {u"Calendar"_s, u"calendar"_s, u"ALL_CALENDAR"_s, u"Calendar"_s},
        {u"Contacts"_s, u"person.2"_s, u"ALL_CONTACTS"_s, u"Contacts"_s},
        {u"Tasks"_s, u"checkmark.circle"_s, u"ALL_TASKS"_s, u"Tasks"_s},
    };
    return table;
}

bool isUnifiedFolderAvailable(const UnifiedSidebarFolder &folder, const FeatureTest &enabled)
{
    static const QList<std::pair<QString, UserFeatureFlag>> gated = {
        {u"ALL_SET_ASIDE"_s, UserFeatureFlag::setAsideTray},
        {u"ALL_CALENDAR"_s, UserFeatureFlag::calendarPanel},
        {u"ALL_CONTACTS"_s, UserFeatureFlag::contactsPanel},
        {u"ALL_TASKS"_s, UserFeatureFlag::tasksPanel},
    };
    for (const auto &[tag, toggle] : gated) {
        if (folder.tag == tag)
            return enabled(toggle);
    }
    return true;
}

QList<UnifiedSidebarFolder> visibleUnifiedFolders(const FeatureTest &enabled)
{
    QList<UnifiedSidebarFolder> visible;
    for (const UnifiedSidebarFolder &folder : unifiedSidebarFolders()) {
        if (isUnifiedFolderAvailable(folder, enabled))
            visible.append(folder);
    }
    return visible;
}

QList<UnifiedSidebarFolder> visibleUnifiedFolders(const UserDefaults &defaults)
{
    return visibleUnifiedFolders(
        [&defaults](UserFeatureFlag flag) { return UserFeatureFlags::isEnabled(flag, defaults); });
}

QString unifiedFolderColorHex(const QString &tag)
{
    static const QList<std::pair<QString, QString>> colours = {
        {u"ALL_INBOXES"_s, u"#7EB8F7"_s}, {u"ALL_PINNED"_s, u"#F4856A"_s}, {u"ALL_SNOOZED"_s, u"#B48EF0"_s},
        {u"ALL_SENT"_s, u"#6EC6A0"_s},    {u"ALL_OUTBOX"_s, u"#5BBFCF"_s}, {u"ALL_DRAFTS"_s, u"#F5B85A"_s},
        {u"ALL_TRASH"_s, u"#9EA8B8"_s},   {u"ALL_SPAM"_s, u"#E07A7A"_s},   {u"ALL_MAIL"_s, u"#A8BFDB"_s},
    };
    for (const auto &[known, colour] : colours) {
        if (tag == known)
            return colour;
    }
    return u"#9EA8B8"_s;
}

} // namespace orvane
