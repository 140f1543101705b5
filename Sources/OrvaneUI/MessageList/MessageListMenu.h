#pragma once

#include "OrvaneUI/MessageList/MessageListItem.h"

#include <QList>
#include <QString>
#include <QDateTime>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace orvane {

// One entry of a row's context menu. `action` and `argument` name the
// operation it runs (MessageListViewModel::runMenuAction); submenus hold
// their entries in `children`.
struct MessageListMenuEntry {
    enum class Kind { button, divider, submenu, toggle };

    Kind kind = Kind::button;
    QString text;
    QString action;
    QString argument;
    // A symbol of the icon map, or "" for a plain text entry.
    QString icon;
    // "#RRGGBB" of the dot drawn before the text (flag colours), or "".
    QString dotColor;
    bool checked = false;
    bool destructive = false;
    QList<MessageListMenuEntry> children;

    bool operator==(const MessageListMenuEntry &) const = default;

    static MessageListMenuEntry divider() { return {Kind::divider, {}, {}, {}, {}, {}, false, false, {}}; }
    // For QML: {"kind", "text", "action", "argument", "icon", "dotColor",
    // "checked", "destructive", "children"}.
    QVariantMap toVariant() const;
};

// What the menu depends on besides the row.
struct MessageListMenuContext {
    QStringList allLabels;
    // The full paths of the row's account's own folders, listed after the
    // standard ones in "Move to...".
    QStringList accountFolders;
    // The same folders when the row's account is reached over IMAP, where a
    // folder serves as a label: the Labels submenu offers each, checked when
    // the message lies there, and applying one copies the message there.
    QStringList labelFolders;
    QString selectedFolderPath;
    bool prioritySenderList = true;
    bool mutedConversations = true;
    bool setAsideTray = true;
    bool doneMarker = false;
    // The moment the snooze submenu's choices are offered and timed from.
    QDateTime now = QDateTime::currentDateTime();
};

// The context menu of one row, built from a copy of the row taken when the
// menu opens.
QList<MessageListMenuEntry> buildMessageListMenu(const MessageListItem &item, const MessageListMenuContext &context);
QVariantList toVariantList(const QList<MessageListMenuEntry> &entries);

} // namespace orvane
