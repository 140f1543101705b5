#include "OrvaneDomain/Actions/ListNavigation.h"

#include <algorithm>

namespace orvane::ListNavigation {

namespace {

qint64 countOf(const QStringList &rows)
{
    return qint64(rows.size());
}

std::optional<qint64> usableCursor(const QStringList &rows, const Selection &current)
{
    if (current.cursor && *current.cursor >= 0 && *current.cursor < countOf(rows))
        return current.cursor;
    return std::nullopt;
}

// The position navigation starts from: the cursor, else the lowest (up) or
// highest (down) listed selected row, else just outside the list.
qint64 navigationStart(const QStringList &rows, const Selection &current, Direction direction)
{
    if (const std::optional<qint64> cursor = usableCursor(rows, current))
        return *cursor;
    std::optional<qint64> found;
    for (const QString &id : current.ids) {
        const qint64 position = rows.indexOf(id);
        if (position < 0)
            continue;
        if (!found || (direction == Direction::down ? position > *found : position < *found))
            found = position;
    }
    if (found)
        return *found;
    return direction == Direction::down ? -1 : countOf(rows);
}

// The position extension starts from: the cursor, else the row of the one
// selected id the set yields first, else the top (down) or bottom (up) row.
qint64 extensionStart(const QStringList &rows, const Selection &current, Direction direction)
{
    if (const std::optional<qint64> cursor = usableCursor(rows, current))
        return *cursor;
    if (!current.ids.isEmpty()) {
        const qint64 position = rows.indexOf(*current.ids.cbegin());
        if (position >= 0)
            return position;
    }
    return direction == Direction::down ? 0 : countOf(rows) - 1;
}

qint64 stepFrom(qint64 position, qint64 count, Direction direction)
{
    return direction == Direction::down ? std::min(position + 1, count - 1) : std::max(position - 1, qint64(0));
}

} // namespace

std::optional<Selection> navigate(const QStringList &rows, const Selection &current, Direction direction)
{
    if (rows.isEmpty())
        return std::nullopt;
    const qint64 target = stepFrom(navigationStart(rows, current, direction), countOf(rows), direction);
    return Selection{{rows.at(target)}, target, std::nullopt};
}

std::optional<Selection> extend(const QStringList &rows, const Selection &current, Direction direction)
{
    if (rows.isEmpty())
        return std::nullopt;
    const qint64 count = countOf(rows);
    const qint64 start = extensionStart(rows, current, direction);
    const qint64 anchor = current.anchor ? std::clamp(*current.anchor, qint64(0), count - 1) : start;
    const qint64 target = stepFrom(start, count, direction);
    Selection next{{}, target, anchor};
    for (qint64 row = std::min(anchor, target); row <= std::max(anchor, target); ++row)
        next.ids.insert(rows.at(row));
    return next;
}

std::optional<QString> stepAccount(const QStringList &accountIDs, const std::optional<QString> &selected,
                                   Direction direction)
{
    if (accountIDs.isEmpty())
        return std::nullopt;
    const qsizetype position = selected ? accountIDs.indexOf(*selected) : -1;
    if (position >= 0) {
        if (direction == Direction::down && position + 1 < accountIDs.size())
            return accountIDs.at(position + 1);
        if (direction == Direction::up && position > 0)
            return accountIDs.at(position - 1);
    }
    return direction == Direction::down ? accountIDs.first() : accountIDs.last();
}

} // namespace orvane::ListNavigation
