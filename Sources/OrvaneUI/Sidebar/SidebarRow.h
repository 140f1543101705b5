#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// One line of the flattened sidebar list, everything a delegate draws. The
// view model builds them; the list model hands them to QML by role.
struct SidebarRow {
    enum class Kind {
        sectionHeader,
        unifiedFolder,
        unifiedAccount,
        accountHeader,
        standardFolder,
        subHeader,
        loadingFolders,
        serverFolder,
        label,
        bundle,
        sharedInbox,
        flagTag,
        savedSearch,
    };
    // The account row's trailing indicator.
    enum class Status { none, syncing, signInRequired, connectionLost };

    Kind kind = Kind::sectionHeader;
    // Unique within the list: what the model keeps rows apart by.
    QString key;
    QString title;
    // The account row's address; the header's "shown/total" count.
    QString detail;
    // A symbol name of the icon map; empty for a coloured dot.
    QString icon;
    // A colour code, or a theme name ("secondary", "blue", "orange", "indigo", "green", "gray").
    QString iconColor;
    // Written to the selection when the row is chosen; empty: not selectable.
    QString selectionTag;
    QString accessibilityIdentifier;
    QString accessibilityLabel;
    // Leading padding in logical pixels, the section's included.
    int indent = 0;
    std::optional<qint64> badge;
    QString badgeColor;
    // The account row's second badge (its All Mail count).
    std::optional<qint64> secondaryBadge;
    bool semibold = false;
    // Rows with a chevron: unified folders, account headers, the bundles header.
    bool expandable = false;
    bool expanded = false;
    // The chevron's help and accessibility text ("Expand X" / "Collapse X").
    QString toggleText;
    // Account header: the unified-folders checkbox.
    bool included = true;
    QString includeHelp;
    QString includeAccessibilityLabel;
    Status status = Status::none;
    // Shared inbox with an assignee: the person mark.
    bool assigned = false;
    QString accountID;
    // The server folder's id, for its menu.
    QString folderID;
    // The context menu's items in order; "-" is a divider.
    QStringList menu;

    bool operator==(const SidebarRow &) const = default;
};

} // namespace orvane
