/*
 * Maps design symbol names to icons by two independent routes. source() gives the URL of a drawing
 * bundled with the program, and themeName() gives the first matching name the desktop's icon theme
 * can supply, taken from the ordered list of themeNameCandidates(). Neither route falls back on
 * the other, so the caller decides which to ask first. A symbol may be known to both, as
 * "paperclip" is, or to one alone, as "bold" and "trash" are; an unknown one gets an empty answer
 * from each. The first themeName() call may also change Qt's icon theme settings for the whole
 * application.
 */
#include "OrvaneUI/Support/IconCatalog.h"

#include <QHash>
#include <QIcon>
#include <QStandardPaths>

namespace orvane::ui {

namespace {

// Each drawing under icons/ is named after the design symbol it stands for.
const QStringList &drawnSymbols()
{
    // The list has to agree with the files under icons/. source() trusts it without looking for
    // the file: a name added here without its drawing yields a URL that leads nowhere, and a
    // drawing whose name is left out is never offered. The lookup does not depend on the
    // alphabetical order, but symbolNames() hands the names out in it.
    static const QStringList names{
        QStringLiteral("arrow.uturn.backward"),
        QStringLiteral("arrow.uturn.forward"),
        QStringLiteral("bold"),
        QStringLiteral("bubble.left.and.text.bubble.right"),
        QStringLiteral("checkmark.message"),
        QStringLiteral("chevron.left.forwardslash.chevron.right"),
        QStringLiteral("decrease.indent"),
        QStringLiteral("doc.text"),
        QStringLiteral("eraser"),
        QStringLiteral("increase.indent"),
        QStringLiteral("italic"),
        QStringLiteral("link"),
        QStringLiteral("list.bullet"),
        QStringLiteral("list.number"),
        QStringLiteral("minus"),
        QStringLiteral("paperclip"),
        QStringLiteral("photo"),
        QStringLiteral("sparkles"),
        QStringLiteral("strikethrough"),
        QStringLiteral("text.aligncenter"),
        QStringLiteral("text.alignleft"),
        QStringLiteral("text.alignright"),
        QStringLiteral("text.justify"),
        QStringLiteral("text.quote"),
        QStringLiteral("timer"),
        QStringLiteral("timer.circle.fill"),
        QStringLiteral("underline"),
        QStringLiteral("xmark"),
    };
    // The list is built on the first call and lives until the program ends, so the reference stays
    // valid for callers that keep it.
    return names;
}

// Design symbols and the freedesktop names nearest to them in meaning.
const QHash<QString, QStringList> &themeNames()
{
    // Each value runs from the preferred name to the last resort, and themeNameCandidates() keeps
    // that order. Names are written without "-symbolic", which is added there; writing it here
    // would double the suffix. When a key is listed more than once, the later entry replaces the
    // earlier one: "globe" therefore ends up with "applications-internet" and "web-browser", the
    // pair from the triage group. Before adding a symbol, search the whole table for it, since the
    // groups follow the places in the interface and not the alphabet.
    static const QHash<QString, QStringList> names{
        {QStringLiteral("tray"), {QStringLiteral("mail-folder-inbox"), QStringLiteral("mail-unread"), QStringLiteral("folder")}},
        {QStringLiteral("mail.stack"), {QStringLiteral("mail-message"), QStringLiteral("mail-unread")}},
        {QStringLiteral("video.fill"), {QStringLiteral("camera-video"), QStringLiteral("camera-web")}},
        {QStringLiteral("video.circle.fill"), {QStringLiteral("camera-video"), QStringLiteral("camera-web")}},
        {QStringLiteral("video.square.fill"), {QStringLiteral("camera-video"), QStringLiteral("camera-web")}},
        {QStringLiteral("video.badge.waveform.fill"), {QStringLiteral("camera-video"), QStringLiteral("camera-web")}},
        {QStringLiteral("person.3.fill"), {QStringLiteral("system-users"), QStringLiteral("camera-video")}},
        {QStringLiteral("facetime"), {QStringLiteral("camera-video"), QStringLiteral("camera-web")}},
        {QStringLiteral("eye.trianglebadge.exclamationmark"), {QStringLiteral("security-medium"), QStringLiteral("dialog-warning")}},
        {QStringLiteral("envelope.badge.shield.half.filled"), {QStringLiteral("mail-mark-important"), QStringLiteral("mail-message")}},
        {QStringLiteral("safari"), {QStringLiteral("web-browser"), QStringLiteral("internet-web-browser")}},
        {QStringLiteral("calendar.badge.plus"), {QStringLiteral("appointment-new"), QStringLiteral("x-office-calendar")}},
        {QStringLiteral("mappin"), {QStringLiteral("mark-location"), QStringLiteral("find-location")}},
        {QStringLiteral("note.text"), {QStringLiteral("text-x-generic"), QStringLiteral("accessories-text-editor")}},
        {QStringLiteral("tray.fill"), {QStringLiteral("mail-folder-inbox"), QStringLiteral("mail-unread")}},
        {QStringLiteral("tray.2.fill"), {QStringLiteral("mail-folder-inbox"), QStringLiteral("mail-unread")}},
        {QStringLiteral("tray.full.fill"), {QStringLiteral("mail-read"), QStringLiteral("mail-folder-inbox")}},
        {QStringLiteral("tray.and.arrow.up.fill"), {QStringLiteral("mail-folder-outbox"), QStringLiteral("mail-send-receive")}},
        {QStringLiteral("tray.and.arrow.down.fill"), {QStringLiteral("folder-download")}},
        {QStringLiteral("paperplane.fill"), {QStringLiteral("mail-folder-sent"), QStringLiteral("mail-send")}},
        {QStringLiteral("doc.text.fill"), {QStringLiteral("folder-documents"), QStringLiteral("document-edit")}},
        {QStringLiteral("trash.fill"), {QStringLiteral("user-trash")}},
        {QStringLiteral("archivebox.fill"),
         {QStringLiteral("mail-archive"), QStringLiteral("package-x-generic"), QStringLiteral("folder")}},
        {QStringLiteral("xmark.shield.fill"), {QStringLiteral("mail-mark-junk")}},
        {QStringLiteral("pin.fill"), {QStringLiteral("view-pin")}},
        {QStringLiteral("clock.fill"), {QStringLiteral("alarm"), QStringLiteral("appointment-soon")}},
        {QStringLiteral("clock.badge.exclamationmark"), {QStringLiteral("task-past-due"), QStringLiteral("task-due")}},
        {QStringLiteral("calendar"), {QStringLiteral("x-office-calendar")}},
        {QStringLiteral("calendar.badge.plus"), {QStringLiteral("appointment-new"), QStringLiteral("x-office-calendar")}},
        {QStringLiteral("person.2"), {QStringLiteral("x-office-address-book"), QStringLiteral("contact-new")}},
        {QStringLiteral("checkmark.circle"), {QStringLiteral("checkbox-checked"), QStringLiteral("object-select")}},
        {QStringLiteral("folder"), {QStringLiteral("folder")}},
        {QStringLiteral("folder.fill"), {QStringLiteral("folder-open"), QStringLiteral("folder")}},
        {QStringLiteral("tag.fill"), {QStringLiteral("bookmark-new"), QStringLiteral("user-bookmarks")}},
        {QStringLiteral("magnifyingglass"), {QStringLiteral("edit-find")}},
        {QStringLiteral("mic"), {QStringLiteral("audio-input-microphone")}},
        {QStringLiteral("envelope.fill"), {QStringLiteral("mail-message"), QStringLiteral("mail-unread")}},
        {QStringLiteral("mic.fill"), {QStringLiteral("audio-input-microphone")}},
        {QStringLiteral("person.crop.circle.fill"), {QStringLiteral("avatar-default")}},
        {QStringLiteral("person.circle"), {QStringLiteral("avatar-default")}},
        {QStringLiteral("star.fill"), {QStringLiteral("starred")}},
        {QStringLiteral("person.fill"), {QStringLiteral("avatar-default")}},
        {QStringLiteral("exclamationmark.triangle.fill"), {QStringLiteral("dialog-warning")}},
        {QStringLiteral("paperclip"), {QStringLiteral("mail-attachment")}},
        {QStringLiteral("key.fill"), {QStringLiteral("dialog-password"), QStringLiteral("channel-secure")}},
        // The selection summary's actions.
        {QStringLiteral("envelope.open"), {QStringLiteral("mail-read")}},
        {QStringLiteral("pin"), {QStringLiteral("view-pin")}},
        // The outline first: "star" is the unstarred face.
        {QStringLiteral("star"), {QStringLiteral("non-starred"), QStringLiteral("starred")}},
        {QStringLiteral("archivebox"),
         {QStringLiteral("mail-archive"), QStringLiteral("package-x-generic"), QStringLiteral("folder")}},
        {QStringLiteral("trash"), {QStringLiteral("user-trash")}},
        {QStringLiteral("checkmark.circle.fill"), {QStringLiteral("emblem-ok"), QStringLiteral("object-select")}},
        // The message row's hover actions.
        {QStringLiteral("xmark.shield"), {QStringLiteral("mail-mark-junk")}},
        {QStringLiteral("bell.slash"), {QStringLiteral("notifications-disabled")}},
        {QStringLiteral("bell"), {QStringLiteral("preferences-system-notifications")}},
        // The settings window's tabs and the shortcut sheet.
        {QStringLiteral("gearshape"), {QStringLiteral("preferences-system")}},
        {QStringLiteral("gearshape.2"), {QStringLiteral("preferences-other"), QStringLiteral("preferences-system")}},
        {QStringLiteral("person.crop.circle"), {QStringLiteral("avatar-default")}},
        {QStringLiteral("paintbrush"), {QStringLiteral("preferences-desktop-theme"), QStringLiteral("applications-graphics")}},
        {QStringLiteral("square.and.pencil"), {QStringLiteral("document-edit"), QStringLiteral("mail-message-new")}},
        {QStringLiteral("switch.2"), {QStringLiteral("preferences-other"), QStringLiteral("emblem-system")}},
        {QStringLiteral("signature"), {QStringLiteral("document-edit-sign"), QStringLiteral("document-edit")}},
        {QStringLiteral("xmark.bin"), {QStringLiteral("mail-mark-junk"), QStringLiteral("user-trash")}},
        {QStringLiteral("bolt.horizontal.circle"), {QStringLiteral("system-run")}},
        // The rules tab: its rows, list buttons and sentence popover.
        {QStringLiteral("bolt.fill"), {QStringLiteral("system-run")}},
        {QStringLiteral("bolt.slash"), {QStringLiteral("media-playback-pause")}},
        {QStringLiteral("hand.raised.fill"), {QStringLiteral("process-stop")}},
        {QStringLiteral("plus"), {QStringLiteral("list-add")}},
        {QStringLiteral("doc.on.doc"), {QStringLiteral("edit-copy")}},
        {QStringLiteral("textformat"), {QStringLiteral("format-text-bold"), QStringLiteral("insert-text")}},
        {QStringLiteral("pencil.tip"), {QStringLiteral("draw-freehand"), QStringLiteral("document-edit")}},
        {QStringLiteral("plus.circle"), {QStringLiteral("list-add")}},
        {QStringLiteral("person.badge.shield.checkmark"), {QStringLiteral("security-high"), QStringLiteral("avatar-default")}},
        {QStringLiteral("lock.shield"), {QStringLiteral("security-high"), QStringLiteral("changes-prevent")}},
        {QStringLiteral("puzzle.piece"), {QStringLiteral("application-x-addon"), QStringLiteral("applications-other")}},
        // The AI and Appearance tabs.
        {QStringLiteral("brain.head.profile"), {QStringLiteral("avatar-default")}},
        {QStringLiteral("cpu"), {QStringLiteral("computer")}},
        {QStringLiteral("brain"), {QStringLiteral("dialog-information")}},
        {QStringLiteral("dollarsign.circle"), {QStringLiteral("money"), QStringLiteral("dialog-information")}},
        {QStringLiteral("wand.and.stars"), {QStringLiteral("applications-science")}},
        {QStringLiteral("circle.lefthalf.filled"), {QStringLiteral("display-brightness")}},
        {QStringLiteral("sun.max"), {QStringLiteral("weather-clear")}},
        {QStringLiteral("moon"), {QStringLiteral("weather-clear-night")}},
        {QStringLiteral("moon.fill"), {QStringLiteral("weather-clear-night")}},
        {QStringLiteral("sunrise.fill"), {QStringLiteral("weather-clear"), QStringLiteral("weather-few-clouds")}},
        {QStringLiteral("calendar.badge.clock"), {QStringLiteral("appointment-soon"), QStringLiteral("x-office-calendar")}},
        {QStringLiteral("keyboard"), {QStringLiteral("input-keyboard"), QStringLiteral("preferences-desktop-keyboard")}},
        {QStringLiteral("xmark.circle.fill"), {QStringLiteral("window-close"), QStringLiteral("edit-clear")}},
        {QStringLiteral("minus.circle.fill"), {QStringLiteral("list-remove")}},
        {QStringLiteral("minus.circle"), {QStringLiteral("list-remove")}},
        {QStringLiteral("star.circle.fill"), {QStringLiteral("starred")}},
        {QStringLiteral("clock.badge.checkmark"), {QStringLiteral("alarm"), QStringLiteral("appointment-soon")}},
        {QStringLiteral("envelope"), {QStringLiteral("mail-message"), QStringLiteral("mail-unread")}},
        // The privacy and screener tabs.
        {QStringLiteral("arrow.clockwise"), {QStringLiteral("view-refresh")}},
        {QStringLiteral("chevron.right"), {QStringLiteral("go-next")}},
        {QStringLiteral("chevron.down"), {QStringLiteral("go-down")}},
        {QStringLiteral("square.and.arrow.up"), {QStringLiteral("document-export"), QStringLiteral("document-send")}},
        {QStringLiteral("ellipsis.circle"), {QStringLiteral("view-more"), QStringLiteral("open-menu")}},
        {QStringLiteral("globe"), {QStringLiteral("applications-internet"), QStringLiteral("network-workgroup")}},
        {QStringLiteral("lock.fill"), {QStringLiteral("changes-prevent"), QStringLiteral("security-high")}},
        {QStringLiteral("checkmark.shield.fill"), {QStringLiteral("security-high")}},
        {QStringLiteral("shield.checkered"), {QStringLiteral("security-high")}},
        {QStringLiteral("key.slash"), {QStringLiteral("dialog-password")}},
        {QStringLiteral("questionmark.circle"), {QStringLiteral("dialog-question"), QStringLiteral("help-about")}},
        {QStringLiteral("xmark.circle"), {QStringLiteral("window-close"), QStringLiteral("edit-clear")}},
        {QStringLiteral("exclamationmark.triangle"), {QStringLiteral("dialog-warning")}},
        {QStringLiteral("arrow.triangle.turn.up.right.diamond"), {QStringLiteral("go-jump"), QStringLiteral("go-next")}},
        {QStringLiteral("rectangle.3.group"), {QStringLiteral("view-grid"), QStringLiteral("view-list-icons")}},
        // The AI triage panel and the writing assistant.
        {QStringLiteral("clock"), {QStringLiteral("alarm"), QStringLiteral("appointment-soon")}},
        {QStringLiteral("arrowshape.turn.up.left"), {QStringLiteral("mail-reply-sender")}},
        {QStringLiteral("arrowshape.turn.up.right"), {QStringLiteral("mail-forward")}},
        {QStringLiteral("tag"), {QStringLiteral("bookmark-new"), QStringLiteral("user-bookmarks")}},
        {QStringLiteral("doc.text.magnifyingglass"), {QStringLiteral("edit-find")}},
        {QStringLiteral("text.bubble"), {QStringLiteral("mail-message-new"), QStringLiteral("mail-reply-sender")}},
        {QStringLiteral("key"), {QStringLiteral("dialog-password"), QStringLiteral("channel-secure")}},
        {QStringLiteral("globe"), {QStringLiteral("applications-internet"), QStringLiteral("web-browser")}},
        {QStringLiteral("exclamationmark.triangle"), {QStringLiteral("dialog-warning")}},
        // The reading pane's toolbar row and its More Actions menu.
        {QStringLiteral("arrowshape.turn.up.left.2"), {QStringLiteral("mail-reply-all")}},
        {QStringLiteral("tray.and.arrow.down"), {QStringLiteral("folder-download"), QStringLiteral("document-save")}},
        {QStringLiteral("arrow.down.doc"), {QStringLiteral("document-save-as"), QStringLiteral("document-save")}},
        {QStringLiteral("printer"), {QStringLiteral("document-print"), QStringLiteral("printer")}},
        {QStringLiteral("note.text.badge.plus"), {QStringLiteral("document-new"), QStringLiteral("text-x-generic")}},
        {QStringLiteral("sun.max.fill"), {QStringLiteral("weather-clear")}},
        {QStringLiteral("moon.fill"), {QStringLiteral("weather-clear-night")}},
        {QStringLiteral("stop.circle"), {QStringLiteral("media-playback-stop")}},
        {QStringLiteral("speaker.wave.2"), {QStringLiteral("audio-volume-high")}},
        // The sender card's profile rows.
        {QStringLiteral("building.2"), {QStringLiteral("x-office-address-book"), QStringLiteral("go-home")}},
        {QStringLiteral("person.text.rectangle"), {QStringLiteral("contact-new"), QStringLiteral("avatar-default")}},
        {QStringLiteral("location"), {QStringLiteral("mark-location"), QStringLiteral("find-location")}},
    };
    // Shared like the list of drawings: one table, built on first use and only read afterwards.
    return names;
}

} // namespace

// Lists every theme name worth trying for a symbol, best first, without asking whether the theme
// has it. A symbol with n names gives 2n candidates. For "tray" they are
// "mail-folder-inbox-symbolic", "mail-unread-symbolic", "folder-symbolic", then
// "mail-folder-inbox", "mail-unread" and "folder".
QStringList IconCatalog::themeNameCandidates(const QString &symbolName)
{
    QStringList out;
    // value() gives an empty list for a symbol that is not in the table, so both loops are skipped
    // and the result is empty. The match is exact, including case and the ".fill" endings: "tray"
    // and "tray.fill" are separate entries.
    const QStringList names = themeNames().value(symbolName);
    // The one-colour forms first: the views tint them.
    for (const QString &name : names)
        out.append(name + QStringLiteral("-symbolic"));
    // The full-colour names come only after all the symbolic ones. A symbolic icon of a later name
    // thus wins over a coloured icon of the first: for "archivebox", "folder-symbolic" is tried
    // before the plain "mail-archive". Merging the two loops into one would reverse that
    // preference.
    for (const QString &name : names)
        out.append(name);
    return out;
}

// Resolves a symbol against the icon theme in use and returns the name to load, not the icon
// itself. The theme setup below happens once, on the first call, whatever the symbol; the lookup
// is repeated on every call, so a later change of theme can change the answer. The first call
// belongs after the application object has been created, because the theme name Qt reports at that
// moment settles the setup for the rest of the run.
QString IconCatalog::themeName(const QString &symbolName)
{
    // Outside a desktop session Qt knows no icon theme (offscreen), or only
    // "hicolor" (X11), which holds application icons; the system's "default"
    // theme (the one other toolkits fall back on) then answers the lookups.
    // Qt does not follow a fallback theme's own parents, so "default" must be
    // the theme itself. A platform without a theme of its own (offscreen)
    // does not even look in the system's icon folders.
    static const bool fallbackChosen = [] {
        const QString system = QStringLiteral("default");
        // A desktop that names a real theme skips this whole block and keeps both its theme and
        // its search paths. An empty name and "hicolor" are treated alike, as neither would answer
        // the names in the table.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
            // The paths Qt already has are kept at the front, so folders found below are searched
            // after them and cannot displace an icon that was already reachable.
            QStringList paths = QIcon::themeSearchPaths();
            // locateAll() returns every existing "icons" directory of the generic data locations,
            // the user's own before the system's; on a usual Linux system /usr/share/icons is
            // among them. With none found, the search paths are set back unchanged.
            const QStringList folders = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                                  QStringLiteral("icons"),
                                                                  QStandardPaths::LocateDirectory);
            for (const QString &folder : folders) {
                // A folder Qt already searches is not added a second time, which keeps its earlier
                // place in the order.
                if (!paths.contains(folder))
                    paths.append(folder);
            }
            QIcon::setThemeSearchPaths(paths);
            // This sets the theme for every QIcon lookup in the application, not just for the
            // names resolved here.
            QIcon::setThemeName(system);
        }
        // Checked apart from the theme itself, so it also applies on a desktop with a real theme:
        // that theme stays first, and "default" is consulted for what it lacks. A fallback the
        // platform has already set to something other than "hicolor" is left alone.
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(system);
        // The value carries no meaning. It gives the static variable something to hold, so that
        // its initialiser, and with it the setup, runs exactly once.
        return true;
    }();
    Q_UNUSED(fallbackChosen);
    // Taken after the setup, though the order matters only for the checks in the loop: the
    // candidates come from the fixed table and are the same under every theme.
    const QStringList candidates = themeNameCandidates(symbolName);
    for (const QString &name : candidates) {
        // The first hit ends the search. If a theme has "user-trash" but no "user-trash-symbolic",
        // "trash" resolves to "user-trash" on the second try.
        if (QIcon::hasThemeIcon(name))
            return name;
    }
    // Reached both for a symbol that is not in the table and for one whose names the theme lacks;
    // the caller cannot tell the two apart from the empty string.
    return {};
}

// Gives the address of the bundled drawing, which does not depend on the desktop's theme or on the
// setup in themeName().
QUrl IconCatalog::source(const QString &symbolName)
{
    // The name must match a listed one exactly. "trash" has theme names but no drawing, so it gets
    // an empty URL here, and the caller can test for that with isEmpty().
    if (!drawnSymbols().contains(symbolName))
        return {};
    // The symbol's dots remain part of the file name: "timer.circle.fill" becomes
    // "timer.circle.fill.svg" in the icons folder. The path follows the resource location of the
    // Orvane/Support QML module, so moving the drawings to another module means changing it here.
    return QUrl(QStringLiteral("qrc:/qt-project.org/imports/Orvane/Support/icons/%1.svg").arg(symbolName));
}

QStringList IconCatalog::symbolNames()
{
    // Only the symbols with a drawing are returned, so source() gives a URL for each of them.
    // Those known solely through the theme table, such as "trash", are not included.
    return drawnSymbols();
}

} // namespace orvane::ui
