/*
 * Maps MIME types to attachment icons, and toolbar items to their stored text, title and icon. The
 * toolbar half rests on one table, kItems, which entry() indexes by enum value and fromRawValue
 * searches by text. The item lists are function-local statics, built on the first call and
 * returned by reference, so later calls share the same object.
 */
#include "OrvaneUI/MessageDetail/MessageDetailRecords.h"

#include <array>

using namespace Qt::StringLiterals;

namespace orvane {

// The first match wins, on the lower-cased type: "Application/PDF" gives doc.richtext.fill, and
// "application/x-gzip" gives doc.zipper because it contains "zip". An empty or unknown type falls
// through to the plain document.
QString AttachmentItem::iconName() const
{
    const QString type = mimeType.toLower();
    if (type.startsWith("image/"_L1))
        return u"photo"_s;
    if (type.contains("pdf"_L1))
        return u"doc.richtext.fill"_s;
    if (type.contains("zip"_L1) || type.contains("archive"_L1))
        return u"doc.zipper"_s;
    if (type.startsWith("video/"_L1))
        return u"film"_s;
    if (type.startsWith("audio/"_L1))
        return u"waveform"_s;
    return u"doc"_s;
}

namespace {

struct ItemText {
    MessageToolbarItem item;
    // The text that fromRawValue matches and defaultItemsValue joins. Changing one makes text
    // stored under the old spelling unreadable, whereas a title can be reworded freely.
    const char16_t *raw;
    const char16_t *title;
    const char16_t *image;
};

using enum MessageToolbarItem;
// Rows must stand in the enum's order, since entry() uses the enum value as the index. A row too
// many does not compile, but a row too few does: the last element is then zeroed, which reads as
// reply with null texts.
constexpr std::array<ItemText, 21> kItems{{
    {reply, u"reply", u"Reply", u"arrowshape.turn.up.left"},
    {replyAll, u"replyAll", u"Reply All", u"arrowshape.turn.up.left.2"},
    {forward, u"forward", u"Forward", u"arrowshape.turn.up.right"},
    {star, u"star", u"Star", u"star"},
    {pin, u"pin", u"Pin", u"pin"},
    {snooze, u"snooze", u"Snooze", u"clock"},
    {markReadUnread, u"markReadUnread", u"Read/Unread", u"envelope"},
    {done, u"done", u"Done", u"checkmark.circle"},
    {setAside, u"setAside", u"Set Aside", u"tray.and.arrow.down"},
    {archive, u"archive", u"Archive", u"archivebox"},
    {spam, u"spam", u"Spam", u"xmark.shield"},
    {delete_, u"delete", u"Delete", u"trash"},
    {labels, u"labels", u"Labels", u"tag"},
    {savePDF, u"savePDF", u"Save PDF", u"arrow.down.doc"},
    {printMessage, u"printMessage", u"Print", u"printer"},
    {addToCalendar, u"addToCalendar", u"Add to Calendar", u"calendar.badge.plus"},
    {translate, u"translate", u"Translate", u"globe"},
    {meetingNotes, u"meetingNotes", u"Meeting Notes", u"note.text.badge.plus"},
    {addComment, u"addComment", u"Add Comment", u"bubble.left.and.text.bubble.right"},
    {separator, u"separator", u"\u2014 Separator \u2014", u""},
    {flexibleSpace, u"flexibleSpace", u"\u2014 Flexible Space \u2014", u""},
}};

const ItemText &entry(MessageToolbarItem item)
{
    // Not range-checked. delete_ has the value 11 and so picks the twelfth row.
    return kItems[static_cast<std::size_t>(item)];
}

} // namespace

namespace MessageToolbarItems {

const QList<MessageToolbarItem> &allCases()
{
    static const QList<MessageToolbarItem> cases = [] {
        QList<MessageToolbarItem> out;
        for (const ItemText &e : kItems)
            out.append(e.item);
        return out;
    }();
    return cases;
}

QString rawValue(MessageToolbarItem item)
{
    return QString::fromUtf16(entry(item).raw);
}

std::optional<MessageToolbarItem> fromRawValue(const QString &text)
{
    for (const ItemText &e : kItems) {
        // "delete" gives delete_, while "Delete" or " delete" matches no row.
        if (text == QStringView(e.raw))
            return e.item;
    }
    return std::nullopt;
}

QString title(MessageToolbarItem item)
{
    return QString::fromUtf16(entry(item).title);
}

QString systemImage(MessageToolbarItem item)
{
    // Empty for the two spacers, which have no icon.
    return QString::fromUtf16(entry(item).image);
}

bool isSpacer(MessageToolbarItem item)
{
    return item == separator || item == flexibleSpace;
}

const QList<MessageToolbarItem> &defaultItems()
{
    // An arrangement, not a set: separator occurs four times, and labels and flexibleSpace are
    // left out although the user can still place them.
    static const QList<MessageToolbarItem> items{
        reply, replyAll, forward, separator, star, pin, snooze, markReadUnread, done, setAside, separator,
        addToCalendar, translate, meetingNotes, addComment, separator, archive, spam, delete_, separator,
        savePDF, printMessage,
    };
    return items;
}

const QString &defaultItemsValue()
{
    static const QString value = [] {
        QStringList raw;
        // Begins "reply,replyAll,forward,separator,star". The text can be split again at the
        // commas because no raw value contains one.
        for (MessageToolbarItem item : defaultItems())
            raw.append(rawValue(item));
        return raw.join(u',');
    }();
    return value;
}

const QList<MessageToolbarItem> &actionItems()
{
    static const QList<MessageToolbarItem> items = [] {
        QList<MessageToolbarItem> out;
        // Filtering the full list leaves 19 of the 21 items, and a new row in the table appears
        // here without further change.
        for (MessageToolbarItem item : allCases()) {
            if (!isSpacer(item))
                out.append(item);
        }
        return out;
    }();
    return items;
}

} // namespace MessageToolbarItems

} // namespace orvane
