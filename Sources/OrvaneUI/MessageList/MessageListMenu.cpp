/*
 * Builds a row's context menu as a tree of plain entries and converts that tree to nested variant
 * maps for QML. buildMessageListMenu sets the order and picks wording from the row's state and the
 * context's switches, while the helpers fill the Flag, Snooze, Move and Labels submenus. Nothing
 * is run here: an entry only carries an action word and an argument, the pair that
 * MessageListActions::runMenuAction takes, so a word changed here must change there as well.
 */
#include "OrvaneUI/MessageList/MessageListMenu.h"

#include "OrvaneDomain/Repository/RepositoryTypes.h"
#include "OrvaneDomain/Scheduling/SnoozePreset.h"
#include "OrvaneUI/Companions/SnoozePopoverModel.h"
#include "OrvaneUI/Sidebar/SelectionTags.h"

#include <QColor>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

using Kind = MessageListMenuEntry::Kind;

// The braces fill the entry by field position, so this and submenu depend on the order in which
// MessageListMenuEntry declares its fields. Callers set an icon, dot colour, check mark or other
// kind afterwards.
MessageListMenuEntry button(QString text, QString action, QString argument = {})
{
    return {Kind::button, std::move(text), std::move(action), std::move(argument), {}, {}, false, false, {}};
}

MessageListMenuEntry submenu(QString text, QList<MessageListMenuEntry> children)
{
    return {Kind::submenu, std::move(text), {}, {}, {}, {}, false, false, std::move(children)};
}

QList<MessageListMenuEntry> flagMenu()
{
    QList<MessageListMenuEntry> entries;
    for (const auto &[flag, raw] : EnumText<FlagColor>::cases) {
        // The text shown is the display name, but the argument is the raw enum word. Its length is
        // passed along because a view's data need not end in a null character.
        MessageListMenuEntry entry = button(displayName(flag), u"setFlag"_s, QString::fromLatin1(raw.data(), raw.size()));
        // A colour text that does not parse draws a plain gray dot.
        const std::optional<QColor> parsed = colorFromHex(colorHex(flag));
        entry.dotColor = parsed ? parsed->name() : u"#8e8e93"_s;
        entries.append(entry);
    }
    entries.append(MessageListMenuEntry::divider());
    // Offered whether or not the row has a flag, since this submenu is built without looking at
    // the row.
    entries.append(button(u"Remove Flag"_s, u"removeFlag"_s));
    return entries;
}

// The choices the snooze popover offers at `now`, each named with its moment
// as the popover's rows show it.
QList<MessageListMenuEntry> snoozeMenu(const QDateTime &now)
{
    QList<MessageListMenuEntry> entries;
    for (const SnoozePreset preset : snoozePresetsByTime(now)) {
        const std::optional<QDateTime> until = targetDate(preset, now);
        // A preset that has no target moment at `now` is left out rather than shown disabled.
        if (!until)
            continue;
        // The title shows the computed moment, but the argument carries only the preset's id, not
        // that moment.
        MessageListMenuEntry entry =
            button(ui::SnoozePopoverModel::titleWithTime(preset, *until), u"snooze"_s, snoozePresetID(preset));
        entry.icon = iconName(preset);
        entries.append(entry);
    }
    return entries;
}

QList<MessageListMenuEntry> moveMenu(const QStringList &accountFolders)
{
    QList<MessageListMenuEntry> entries;
    // Standard folders and account folders use different actions because their arguments differ:
    // "move" carries a folder's raw value, "moveToFolder" a path on the server.
    for (const StandardFolder folder : allStandardFolders())
        entries.append(button(displayName(folder), u"move"_s, rawValue(folder)));
    // The divider depends on there being folders after it; otherwise the submenu would end in a
    // bare line.
    if (!accountFolders.isEmpty())
        entries.append(MessageListMenuEntry::divider());
    for (const QString &path : accountFolders) {
        MessageListMenuEntry entry = button(path, u"moveToFolder"_s, path);
        entry.icon = u"folder"_s;
        entries.append(entry);
    }
    return entries;
}

// For example, with labels [Work, Travel] and folders [Work] the entries are Travel, a divider,
// the folder Work, a divider and "New Label...". With both lists empty only "New Label..." is
// left, without a divider.
QList<MessageListMenuEntry> labelsMenu(const MessageListItem &item, const QStringList &allLabels,
                                       const QStringList &folders)
{
    QList<MessageListMenuEntry> entries;
    // A label that names one of the folders is that folder: listed once,
    // with the folders.
    bool anyLabel = false;
    for (const QString &label : allLabels) {
        if (folders.contains(label))
            continue;
        MessageListMenuEntry entry = button(label, u"toggleLabel"_s, label);
        entry.kind = Kind::toggle;
        entry.checked = item.labels.contains(label);
        entries.append(entry);
        anyLabel = true;
    }
    // Testing allLabels for emptiness would not do: when each label is also a folder, the loop
    // adds nothing and the submenu would open with a divider.
    if (anyLabel)
        entries.append(MessageListMenuEntry::divider());
    for (const QString &path : folders) {
        MessageListMenuEntry entry = button(path, u"copyToFolder"_s, path);
        entry.kind = Kind::toggle;
        entry.icon = u"folder"_s;
        // A folder is checked when its path is among the row's labels, the same test as for a
        // label.
        entry.checked = item.labels.contains(path);
        entries.append(entry);
    }
    if (!folders.isEmpty())
        entries.append(MessageListMenuEntry::divider());
    entries.append(button(u"New Label..."_s, u"newLabel"_s));
    return entries;
}

} // namespace

QVariantMap MessageListMenuEntry::toVariant() const
{
    // Indexed by the enum's numeric value, so the names must stand in the order Kind declares
    // them, and a kind added there needs its name here at the same position.
    static const char *kinds[] = {"button", "divider", "submenu", "toggle"};
    return {
        {u"kind"_s, QString::fromLatin1(kinds[int(kind)])},
        {u"text"_s, text},
        {u"action"_s, action},
        {u"argument"_s, argument},
        {u"icon"_s, icon},
        {u"dotColor"_s, dotColor},
        {u"checked"_s, checked},
        {u"destructive"_s, destructive},
        {u"children"_s, toVariantList(children)},
    };
}

// Calls toVariant, which calls back here for the children, so submenus of any depth are converted;
// an entry without children ends the recursion with an empty list.
QVariantList toVariantList(const QList<MessageListMenuEntry> &entries)
{
    QVariantList list;
    for (const MessageListMenuEntry &entry : entries)
        list.append(entry.toVariant());
    return list;
}

QList<MessageListMenuEntry> buildMessageListMenu(const MessageListItem &item, const MessageListMenuContext &context)
{
    QList<MessageListMenuEntry> menu;
    menu.append(button(u"Reply"_s, u"reply"_s));
    menu.append(button(u"Reply All"_s, u"replyAll"_s));
    menu.append(button(u"Forward"_s, u"forward"_s));
    menu.append(MessageListMenuEntry::divider());
    // The wording names what a click will do, the opposite of the present state: a read row offers
    // "Mark as Unread". The action word is the same either way.
    menu.append(button(item.isRead ? u"Mark as Unread"_s : u"Mark as Read"_s, u"toggleRead"_s));
    menu.append(button(item.isStarred ? u"Unstar"_s : u"Star"_s, u"toggleStar"_s));
    menu.append(button(item.isPinned ? u"Remove from Pinned"_s : u"Pin"_s, u"togglePin"_s));
    if (context.prioritySenderList)
        menu.append(button(item.isPrioritySender ? u"Remove Priority Sender"_s : u"Add Priority Sender"_s,
                           u"togglePrioritySender"_s));
    // Muting applies to a thread, so a row without a threadID gets no entry. The argument is the
    // state to set, not the present one: a muted row sends "false".
    if (context.mutedConversations && item.threadID)
        menu.append(button(item.isMuted ? u"Unmute Conversation"_s : u"Mute Conversation"_s, u"setMuted"_s,
                           item.isMuted ? u"false"_s : u"true"_s));
    menu.append(submenu(u"Flag"_s, flagMenu()));
    // The moment comes from the context and not from the clock, so the presets in one menu are all
    // worked out from the same instant.
    menu.append(submenu(u"Snooze"_s, snoozeMenu(context.now)));
    menu.append(MessageListMenuEntry::divider());
    menu.append(submenu(u"Move to..."_s, moveMenu(context.accountFolders)));
    // Uses labelFolders, a separate list from the accountFolders given to the Move submenu, so the
    // two may offer different folders.
    menu.append(submenu(u"Labels"_s, labelsMenu(item, context.allLabels, context.labelFolders)));
    menu.append(MessageListMenuEntry::divider());
    menu.append(button(u"Archive"_s, u"archive"_s));
    if (context.setAsideTray) {
        // Either sign is enough: in the set-aside view the entry reads "Return to Inbox" even for
        // a row without the label, and a row with the label reads so in other views too.
        const bool setAside = ViewSelection::parse(context.selectedFolderPath).is(ViewSelection::Unified::setAside)
            || item.labels.contains(u"SET_ASIDE"_s);
        menu.append(setAside ? button(u"Return to Inbox"_s, u"returnToInbox"_s) : button(u"Set Aside"_s, u"setAside"_s));
    }
    if (context.doneMarker)
        menu.append(button(u"Done"_s, u"done"_s));
    menu.append(button(u"Mark as Spam"_s, u"spam"_s));
    MessageListMenuEntry remove = button(u"Delete"_s, u"delete"_s);
    // Delete is the only entry marked destructive; Archive and Spam, which also take the row out
    // of the list, are not.
    remove.destructive = true;
    menu.append(remove);
    menu.append(MessageListMenuEntry::divider());
    menu.append(button(u"Save As..."_s, u"saveAs"_s));
    menu.append(button(u"Create Rule from Message"_s, u"createRule"_s));
    menu.append(button(u"View Mail Source"_s, u"viewSource"_s));
    return menu;
}

} // namespace orvane
