/*
 * Holds the text of the keyboard shortcuts help as fixed tables, one per category. A category
 * function passes its literal table through rows(), which turns it into definitions stamped with
 * that category, and keeps the result in a function-local static. all() calls the seven functions
 * and joins their lists in a second static, so a row added to a category table also turns up there
 * without further work. Callers get const references to these statics, not copies.
 */
#include "OrvaneCore/Settings/KeyboardShortcutRegistry.h"

#include <initializer_list>

namespace orvane {

using Category = KeyboardShortcutDefinition::Category;

// The switch has no default, which lets a compiler warn when a new category has no symbol; a value
// outside the enum falls through to a null QString.
QString systemImage(Category category)
{
    switch (category) {
    case Category::navigation:
        return QStringLiteral("arrow.triangle.turn.up.right.diamond");
    case Category::messageActions:
        return QStringLiteral("envelope");
    case Category::compose:
        return QStringLiteral("square.and.pencil");
    case Category::view:
        return QStringLiteral("rectangle.3.group");
    case Category::search:
        return QStringLiteral("magnifyingglass");
    case Category::ai:
        return QStringLiteral("sparkles");
    case Category::system:
        return QStringLiteral("gearshape");
    }
    return {};
}

namespace KeyboardShortcutRegistry {

namespace {

// A table line before conversion: plain literals without a category, since the category is the
// same for a whole table and rows() adds it once.
struct Row {
    const char *id;
    const char *keys;
    const char *description;
};

// Keeps the table's order, which is therefore the order of the resulting list. With
// Category::navigation, the line {"nav.search", "Cmd+K", ...} becomes a definition with those
// three texts and category navigation.
QList<KeyboardShortcutDefinition> rows(Category category, std::initializer_list<Row> table)
{
    QList<KeyboardShortcutDefinition> list;
    // The size is known up front, so the list allocates once; the cast turns the unsigned size
    // into Qt's signed size type.
    list.reserve(qsizetype(table.size()));
    for (const Row &row : table) {
        list.append({QString::fromUtf8(row.id), QString::fromUtf8(row.keys), QString::fromUtf8(row.description),
                     category});
    }
    return list;
}

} // namespace

const QList<KeyboardShortcutDefinition> &navigation()
{
    // The static is initialised on the first call, and the language makes concurrent first callers
    // wait until it is complete. The returned reference stays valid after the call because the
    // list isn't a temporary. The other category functions work the same way.
    static const QList<KeyboardShortcutDefinition> list = rows(Category::navigation, {
        {"nav.search", "Cmd+K", "Global search / command palette"},
        {"nav.inbox", "Cmd+1", "Go to Inbox"},
        {"nav.sent", "Cmd+2", "Go to Sent"},
        {"nav.drafts", "Cmd+3", "Go to Drafts"},
        {"nav.archive", "Cmd+4", "Go to Archive"},
        {"nav.trash", "Cmd+5", "Go to Trash"},
        {"nav.spam", "Cmd+6", "Go to Spam"},
        {"nav.starred", "Cmd+7", "Go to Starred"},
        {"nav.allmail", "Cmd+8", "Go to All Mail"},
        {"nav.labels", "Cmd+9", "Go to Labels"},
        {"nav.allinboxes", "Cmd+0", "All Inboxes"},
        {"nav.prevmsg", "Cmd+[", "Previous message"},
        {"nav.nextmsg", "Cmd+]", "Next message"},
        {"nav.prevaccount", "Cmd+Shift+[", "Previous account"},
        {"nav.nextaccount", "Cmd+Shift+]", "Next account"},
    });
    return list;
}

const QList<KeyboardShortcutDefinition> &messageActions()
{
    // Some actions have two rows, such as msg.archive with "Cmd+Ctrl+A" and msg.archivegmail with
    // the bare key "E". They differ by id, so code that looks for a row should go by id and not by
    // what the action does.
    static const QList<KeyboardShortcutDefinition> list = rows(Category::messageActions, {
        {"msg.undo", "Cmd+Z", "Undo last action"},
        {"msg.compose", "Cmd+N", "New message"},
        {"msg.reply", "Cmd+R", "Reply"},
        {"msg.replyall", "Cmd+Shift+R", "Reply All"},
        {"msg.forward", "Cmd+Shift+F", "Forward"},
        {"msg.delete", "Cmd+Backspace", "Delete"},
        {"msg.archive", "Cmd+Ctrl+A", "Archive"},
        {"msg.toggleread", "Cmd+Shift+U", "Toggle read / unread"},
        {"msg.togglestar", "Cmd+Shift+L", "Toggle star / flag"},
        {"msg.archivegmail", "E", "Archive (Gmail-style)"},
        {"msg.deletegmail", "#", "Delete (Gmail-style)"},
        {"msg.stargmail", "S", "Star / unstar (Gmail-style)"},
        {"msg.spam", "Cmd+Shift+J", "Mark as spam"},
        {"msg.print", "Cmd+P", "Print message"},
        {"msg.exportpdf", "Cmd+Shift+E", "Export as PDF"},
    });
    return list;
}

const QList<KeyboardShortcutDefinition> &compose()
{
    static const QList<KeyboardShortcutDefinition> list = rows(Category::compose, {
        {"cmp.send", "Cmd+Shift+Enter", "Send message"},
        {"cmp.insertlink", "Cmd+Opt+K", "Insert link"},
        {"cmp.savedraft", "Cmd+Shift+D", "Save as draft"},
        {"cmp.aiassist", "Cmd+Shift+A", "AI writing assistance"},
        {"cmp.discard", "Escape", "Discard / close compose"},
    });
    return list;
}

const QList<KeyboardShortcutDefinition> &view()
{
    static const QList<KeyboardShortcutDefinition> list = rows(Category::view, {
        {"view.sidebar", "Cmd+Shift+H", "Show / hide sidebar"},
        {"view.chat", "Cmd+Shift+C", "Show / hide chat panel"},
        {"view.shortcuts", "Cmd+/", "Show keyboard shortcuts help"},
        {"view.fullscreen", "Cmd+Ctrl+F", "Toggle full screen"},
        {"view.kanban", "Cmd+Shift+K", "Toggle kanban view"},
        {"view.analytics", "Cmd+Shift+P", "Toggle analytics dashboard"},
    });
    return list;
}

const QList<KeyboardShortcutDefinition> &search()
{
    static const QList<KeyboardShortcutDefinition> list = rows(Category::search, {
        {"srch.mailbox", "Cmd+F", "Search within current mailbox"},
        {"srch.all", "Cmd+Opt+F", "Search all mailboxes"},
    });
    return list;
}

const QList<KeyboardShortcutDefinition> &ai()
{
    static const QList<KeyboardShortcutDefinition> list = rows(Category::ai, {
        {"ai.triage", "Cmd+Shift+T", "Toggle AI Triage panel"},
        {"ai.summarize", "Cmd+Opt+S", "Summarize selected thread"},
        {"ai.score", "Cmd+Shift+I", "Score message priority"},
    });
    return list;
}

const QList<KeyboardShortcutDefinition> &system()
{
    static const QList<KeyboardShortcutDefinition> list = rows(Category::system, {
        {"sys.settings", "Cmd+,", "Settings"},
        {"sys.sync", "Cmd+Opt+R", "Sync all accounts"},
        {"sys.quit", "Cmd+Q", "Quit"},
    });
    return list;
}

const QList<KeyboardShortcutDefinition> &all()
{
    // A lambda called on the spot fills the list inside the static's initialiser, so no caller can
    // see it half joined. Navigation takes indexes 0 to 14, message actions 15 to 29, compose 30
    // to 34, view 35 to 40, search 41 and 42, AI 43 to 45 and system 46 to 48.
    static const QList<KeyboardShortcutDefinition> list = [] {
        QList<KeyboardShortcutDefinition> joined;
        // The order of this braced list sets the order of the joined rows. It holds pointers so
        // that the category lists aren't copied just to loop over them.
        for (const auto *part : {&navigation(), &messageActions(), &compose(), &view(), &search(), &ai(), &system()})
            joined.append(*part);
        return joined;
    }();
    return list;
}

} // namespace KeyboardShortcutRegistry

} // namespace orvane
