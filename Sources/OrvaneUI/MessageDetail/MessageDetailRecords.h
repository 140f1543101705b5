#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// One attachment of the shown message, as the attachment strip shows it.
struct AttachmentItem {
    QString id;
    QString fileName;
    QString mimeType;
    qint64 sizeBytes = 0;
    bool isInline = false;

    // The icon name for the tile, chosen from the MIME type.
    QString iconName() const;

    bool operator==(const AttachmentItem &) const = default;
};

// Progress of adding an event found in the message to the calendar.
struct CalendarSaveStatus {
    enum class Kind { idle, saving, saved, failed };
    Kind kind = Kind::idle;
    QString failure; // only for `failed`

    static CalendarSaveStatus failed(QString text) { return {Kind::failed, std::move(text)}; }
    bool operator==(const CalendarSaveStatus &) const = default;
};

// The items the user can place in the reading pane's toolbar.
enum class MessageToolbarItem {
    reply, replyAll, forward, star, pin, snooze, markReadUnread, done, setAside, archive, spam, delete_,
    labels, savePDF, printMessage, addToCalendar, translate, meetingNotes, addComment, separator, flexibleSpace,
};

namespace MessageToolbarItems {
// Every case in declaration order.
const QList<MessageToolbarItem> &allCases();
QString rawValue(MessageToolbarItem item);
// Exact, case-sensitive match on the raw value; nothing for any other text.
std::optional<MessageToolbarItem> fromRawValue(const QString &text);
QString title(MessageToolbarItem item);
QString systemImage(MessageToolbarItem item);
bool isSpacer(MessageToolbarItem item);
// The default arrangement (22 entries) and its stored text.
const QList<MessageToolbarItem> &defaultItems();
const QString &defaultItemsValue();
// Every case but the two spacers, in declaration order.
const QList<MessageToolbarItem> &actionItems();
} // namespace MessageToolbarItems

} // namespace orvane
