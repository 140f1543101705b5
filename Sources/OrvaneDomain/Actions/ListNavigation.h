#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// Keyboard movement over the message list and the accounts, as plain
// functions of what the state object holds. The cursor and the anchor are
// row positions, not ids: they keep their numbers when the list changes.
namespace ListNavigation {

enum class Direction { down, up };

struct Selection {
    QSet<QString> ids;
    // The row the keyboard last moved to.
    std::optional<qint64> cursor;
    // The fixed end of a range being extended.
    std::optional<qint64> anchor;

    bool operator==(const Selection &) const = default;
};

// One row down or up, alone; ends a range. None for an empty list.
std::optional<Selection> navigate(const QStringList &rows, const Selection &current, Direction direction);

// Moves the cursor one row and selects from the anchor to it. An anchor left
// past the end of a list that has shrunk since is brought back to the last
// row, so the range only ever holds listed ids. None for an empty list.
std::optional<Selection> extend(const QStringList &rows, const Selection &current, Direction direction);

// The account after (down) or before (up) the selected one, wrapping
// around; the first (down) or last (up) when none or an unknown one is
// selected. None without accounts.
std::optional<QString> stepAccount(const QStringList &accountIDs, const std::optional<QString> &selected,
                                   Direction direction);

} // namespace ListNavigation

} // namespace orvane
