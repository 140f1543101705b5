/*
 * Turns a list of messages into view rows: m_source holds the items, m_rows points at those the
 * filter keeps, and m_index maps an id to its row. setItems() swaps the list and signals the steps
 * that lead from the old rows to the new, or hands over to replaceRows(), while appendItems() and
 * updateItems() work within the list already held. Because the rows are raw pointers into
 * m_source, a method that may move its items takes positions() first and calls repoint()
 * afterwards. data() reads through those pointers and works out dates and previews at each call.
 */
#include "OrvaneUI/MessageList/MessageListModel.h"

#include "OrvaneUI/MessageList/PreviewText.h"
#include "OrvaneUI/Support/TimeOfDay.h"

#include <QLocale>

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

QString rowDateText(const QDateTime &utcDate, const QDateTime &utcNow, bool brief)
{
    // Stored times are UTC; the person reads their own clock, and "Today"
    // is their day, not Greenwich's.
    const QDateTime date = utcDate.toLocalTime();
    const QDateTime now = utcNow.toLocalTime();
    const QLocale locale;
    const QString time = locale.toString(date.time(), timeOfDayFormat(locale));
    // Counts calendar days, not spans of 24 hours: 23:50 seen at 00:10 the next day is one day
    // back and reads "Yesterday". A date ahead of now gives a negative count and falls through to
    // the short date, as a snooze until tomorrow does.
    const qint64 days = date.date().daysTo(now.date());
    if (days == 0)
        return brief ? time : u"Today, "_s + time;
    if (days == 1)
        return brief ? u"Yesterday"_s : u"Yesterday, "_s + time;
    const QString day = locale.toString(date.date(), QLocale::ShortFormat);
    return brief ? day : day + u", "_s + time;
}

MessageListModel::MessageListModel(QObject *parent) : QAbstractListModel(parent) {}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {
        {IdRole, "messageID"},
        {SenderNameRole, "senderName"},
        {SenderEmailRole, "senderEmail"},
        {SubjectRole, "subject"},
        {PreviewRole, "preview"},
        {PreviewIsPlaceholderRole, "previewIsPlaceholder"},
        {DateTextRole, "dateText"},
        {BriefDateTextRole, "briefDateText"},
        {IsReadRole, "isRead"},
        {IsStarredRole, "isStarred"},
        {IsPinnedRole, "isPinned"},
        {IsMutedRole, "isMuted"},
        {IsPrioritySenderRole, "isPrioritySender"},
        {HasAttachmentsRole, "hasAttachments"},
        {ThreadCountRole, "threadCount"},
        {HasThreadRole, "hasThread"},
        {VisibleLabelsRole, "visibleLabels"},
        {FlagColorRole, "flagColor"},
        {SnoozeTextRole, "snoozeText"},
        {HasCalendarEventRole, "hasCalendarEvent"},
        {CalendarEventSummaryRole, "calendarEventSummary"},
        {IsScreenerPendingRole, "isScreenerPending"},
        {AccessibilityDescriptionRole, "accessibilityDescription"},
        {AccountColorRole, "accountColor"},
        {AccountEmailRole, "accountEmail"},
        {IsSelectedRole, "isSelected"},
    };
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const MessageListItem &item = *m_rows[index.row()];
    switch (role) {
    case IdRole:
        return item.id;
    case SenderNameRole:
        return item.senderName;
    case SenderEmailRole:
        return item.senderEmail;
    case SubjectRole:
        return item.subject;
    case PreviewRole:
    case PreviewIsPlaceholderRole: {
        // Both roles come from the same call, so the text and its placeholder flag agree. Nothing
        // is cached: the result follows the clock and the account's sync state whenever the view
        // asks.
        const PreviewText preview =
            previewText(item.snippet, item.date, m_context.now(), m_context.accountSyncFailed(item.accountID),
                        item.hasBody);
        return role == PreviewRole ? QVariant(preview.text) : QVariant(preview.isPlaceholder);
    }
    case DateTextRole:
        return rowDateText(item.date, m_context.now());
    case BriefDateTextRole:
        return rowDateText(item.date, m_context.now(), true);
    case IsReadRole:
        return item.isRead;
    case IsStarredRole:
        return item.isStarred;
    case IsPinnedRole:
        return item.isPinned;
    case IsMutedRole:
        return item.isMuted;
    case IsPrioritySenderRole:
        return item.isPrioritySender;
    case HasAttachmentsRole:
        return item.hasAttachments;
    case ThreadCountRole:
        return item.threadCount;
    case HasThreadRole:
        return item.threadID.has_value();
    case VisibleLabelsRole:
        return item.visibleLabels();
    case FlagColorRole:
        return item.flagColorHex().value_or(QString());
    case SnoozeTextRole:
        return item.snoozedUntil ? u"Snoozed until "_s + rowDateText(*item.snoozedUntil, m_context.now()) : QString();
    case HasCalendarEventRole:
        return item.hasCalendarEvent;
    case CalendarEventSummaryRole:
        return item.calendarEventSummary.value_or(QString());
    case IsScreenerPendingRole:
        return item.screenerStatus == u"pending"_s;
    case AccessibilityDescriptionRole:
        return item.accessibilityDescription();
    case AccountColorRole:
        return item.accountColor;
    case AccountEmailRole:
        return item.accountEmail;
    case IsSelectedRole:
        return m_selected.contains(item.id);
    default:
        return {};
    }
}

bool MessageListModel::canFetchMore(const QModelIndex &parent) const
{
    // Calling an empty std::function throws, so the hook is tested before it is called.
    return !parent.isValid() && canFetchMoreHook && canFetchMoreHook();
}

void MessageListModel::fetchMore(const QModelIndex &parent)
{
    if (!parent.isValid() && fetchMoreHook)
        fetchMoreHook();
}

void MessageListModel::rebuildIndex()
{
    // Where an id recurs, insert() overwrites the earlier entry, so the index names the last row
    // with that id.
    m_index.clear();
    m_index.reserve(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i)
        m_index.insert(m_rows[i]->id, i);
}

QList<qsizetype> MessageListModel::positions() const
{
    QList<qsizetype> positions;
    positions.reserve(m_rows.size());
    // Has to run before m_source changes, since the subtraction means something only while both
    // pointers lie in the same array. Two rows showing the items at 2 and 5 give {2, 5}.
    for (const MessageListItem *row : m_rows)
        positions.append(row - m_source.constData());
    return positions;
}

void MessageListModel::repoint(const QList<qsizetype> &positions)
{
    // The positions still hold after an append or a detach, as both keep the order of the existing
    // items. constData() is used because data() could detach and move the items once more.
    const MessageListItem *base = m_source.constData();
    for (qsizetype i = 0; i < positions.size(); ++i)
        m_rows[i] = base + positions[i];
}

QList<MessageListItem> MessageListModel::shownItems() const
{
    QList<MessageListItem> shown;
    shown.reserve(m_rows.size());
    for (const MessageListItem *row : m_rows)
        shown.append(*row);
    return shown;
}

void MessageListModel::setItems(const QList<MessageListItem> &source, Filter shown, Placement placement)
{
    // The rows shown now point into the list given last time: it stays alive
    // until every one of them points into the new list.
    QList<MessageListItem> next = source; // `source` may be source() itself
    const QList<MessageListItem> previous = std::exchange(m_source, std::move(next));
    // Kept beyond this call because appendItems() puts later pages through the same filter.
    m_filter = std::move(shown);
    QList<const MessageListItem *> wanted;
    wanted.reserve(m_source.size());
    // as_const matters here: m_source shares its storage with the caller's list, and a mutable
    // begin() would detach it and copy every item.
    for (const MessageListItem &item : std::as_const(m_source)) {
        if (!m_filter || m_filter(item))
            wanted.append(&item);
    }
    QSet<QString> incoming;
    incoming.reserve(wanted.size());
    for (const MessageListItem *item : std::as_const(wanted))
        incoming.insert(item->id);

    // Another folder, or none of the rows shown stays: the new rows take
    // the places of the old ones, so the view redraws the delegates it has
    // rather than destroying every one and making another for each new row.
    const bool inPlace = placement == Placement::inPlace
                         || std::none_of(m_rows.cbegin(), m_rows.cend(), [&incoming](const MessageListItem *row) {
                                return incoming.contains(row->id);
                            });
    // none_of() also holds for an empty m_rows, hence the emptiness checks: replaceRows() signals
    // a change of rows 0 to kept - 1 and needs at least one row on either side. With one list
    // empty, the steps below come down to a single removal or insert.
    if (inPlace && !m_rows.isEmpty() && !wanted.isEmpty()) {
        replaceRows(wanted);
        return;
    }

    // Removals, from the end in contiguous runs.
    for (int end = int(m_rows.size()) - 1; end >= 0;) {
        if (incoming.contains(m_rows[end]->id)) {
            --end;
            continue;
        }
        // Going backwards leaves the numbers of the rows still to be visited unchanged. With rows
        // A B C D and only A and D incoming, end stops at C, start goes back to B, and rows 1 to 2
        // leave in one call.
        int start = end;
        while (start > 0 && !incoming.contains(m_rows[start - 1]->id))
            --start;
        beginRemoveRows({}, start, end);
        m_rows.remove(start, end - start + 1);
        endRemoveRows();
        end = start - 1;
    }
    // From here the index holds just the ids that stayed. Its row numbers go stale as the walk
    // below moves and inserts rows, so the walk asks it only whether an id is present.
    rebuildIndex();

    // Points row i at its new item, redrawing it where it changed.
    const auto take = [this](int i, const MessageListItem *item) {
        // Equal pointers mean the very same item, as when the held list is filtered anew, and
        // spare the comparison by value. The pointer is replaced even where the values are equal,
        // because the old list is released when setItems() returns.
        const bool changed = m_rows[i] != item && !(*m_rows[i] == *item);
        m_rows[i] = item;
        if (changed)
            Q_EMIT dataChanged(index(i), index(i));
    };
    // Walk the new order: keep, move up or insert at each position.
    for (int i = 0; i < wanted.size(); ++i) {
        const MessageListItem *item = wanted[i];
        if (i < m_rows.size() && m_rows[i]->id == item->id) {
            take(i, item);
            continue;
        }
        if (m_index.contains(item->id)) {
            // Still present further down (ids only move up here, since
            // everything above i already matches).
            int from = i + 1;
            while (from < m_rows.size() && m_rows[from]->id != item->id)
                ++from;
            // For a move upwards, the destination beginMoveRows() expects and the row's final
            // number are both i. Going from A B C to C A B, C moves from 2 to 0, and A and B then
            // match where they stand.
            beginMoveRows({}, from, from, {}, i);
            m_rows.move(from, i);
            endMoveRows();
            take(i, item);
            continue;
        }
        // A run of new rows goes in at once.
        int runEnd = i;
        // The run stops before the first id that is still shown, which the next turn keeps or
        // moves. For row A and wanted N M A, rows 0 to 1 go in together, i becomes 1, and the loop
        // steps on to A at 2.
        while (runEnd + 1 < wanted.size() && !m_index.contains(wanted[runEnd + 1]->id))
            ++runEnd;
        beginInsertRows({}, i, runEnd);
        for (int k = i; k <= runEnd; ++k)
            m_rows.insert(k, wanted[k]);
        endInsertRows();
        i = runEnd;
    }
    Q_ASSERT(m_rows == wanted);
    rebuildIndex();
}

void MessageListModel::replaceRows(const QList<const MessageListItem *> &wanted)
{
    // Going from 5 rows to 3 removes rows 3 to 4 and redraws 0 to 2; going from 3 to 5 redraws 0
    // to 2 and inserts 3 to 4. Both lists must be non-empty, which setItems() checks.
    const int kept = int(std::min(m_rows.size(), wanted.size()));
    if (m_rows.size() > kept) {
        beginRemoveRows({}, kept, int(m_rows.size()) - 1);
        m_rows.resize(kept);
        endRemoveRows();
    }
    for (int i = 0; i < kept; ++i)
        m_rows[i] = wanted[i];
    // Rebuilt before the signal, so that a slot calling indexOf() finds the new ids.
    rebuildIndex();
    Q_EMIT dataChanged(index(0), index(kept - 1));
    if (wanted.size() > kept) {
        beginInsertRows({}, kept, int(wanted.size()) - 1);
        m_rows.append(wanted.mid(kept));
        endInsertRows();
        rebuildIndex();
    }
    // Emitted last, when the rows and the index are both complete.
    Q_EMIT rowsReplaced();
}

void MessageListModel::appendItems(const QList<MessageListItem> &items)
{
    if (items.isEmpty())
        return;
    // Taken before the append, which may reallocate m_source and leave every pointer in m_rows
    // dangling until repoint().
    const QList<qsizetype> shownAt = positions();
    const qsizetype first = m_source.size();
    m_source.append(items);
    repoint(shownAt);
    QList<const MessageListItem *> fresh;
    QSet<QString> added;
    for (qsizetype i = first; i < m_source.size(); ++i) {
        const MessageListItem &item = m_source.at(i);
        // m_index does not yet know this page's rows, so `added` catches an id repeated within the
        // page. Items turned away here still stay in m_source.
        if ((!m_filter || m_filter(item)) && !m_index.contains(item.id) && !added.contains(item.id)) {
            fresh.append(&item);
            added.insert(item.id);
        }
    }
    if (fresh.isEmpty())
        return;
    const int firstRow = int(m_rows.size());
    beginInsertRows({}, firstRow, firstRow + int(fresh.size()) - 1);
    for (const MessageListItem *item : std::as_const(fresh)) {
        // The size before the append is the new row's number. Rows only go in at the end, so the
        // existing entries stay right and no rebuild is needed.
        m_index.insert(item->id, int(m_rows.size()));
        m_rows.append(item);
    }
    endInsertRows();
}

void MessageListModel::updateItems(const std::function<bool(MessageListItem &)> &change)
{
    const QList<qsizetype> shownAt = positions();
    // The mutable loop below would detach a shared list by itself and leave the rows pointing at
    // the old storage. Detaching first lets repoint() run before any item is changed.
    m_source.detach();
    repoint(shownAt);
    QList<int> changedRows;
    for (MessageListItem &item : m_source) {
        if (!change(item))
            continue;
        const auto row = m_index.constFind(item.id);
        // An id match alone is not enough: an item that is not shown may carry the id of one that
        // is. The pointers tell whether this very item is the row.
        if (row != m_index.cend() && m_rows[*row] == &item)
            changedRows.append(*row);
    }
    // Signalled only after the loop, so no slot runs while m_source is being walked.
    for (const int row : std::as_const(changedRows))
        Q_EMIT dataChanged(index(row), index(row));
}

void MessageListModel::setSelectedIDs(const QSet<QString> &ids)
{
    // Just the ids whose state flips: going from {a, b} to {b, c} redraws a and c. Ids without a
    // row stay in m_selected, so such a row shows as selected if it arrives later.
    const QSet<QString> changed = (ids - m_selected) + (m_selected - ids);
    m_selected = ids;
    for (const QString &id : changed) {
        const auto it = m_index.constFind(id);
        if (it != m_index.cend())
            Q_EMIT dataChanged(index(*it), index(*it), {IsSelectedRole});
    }
}

int MessageListModel::indexOf(const QString &id) const
{
    return m_index.value(id, -1);
}

QString MessageListModel::idAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row]->id : QString();
}

void MessageListModel::refreshDates()
{
    // Without rows there is no valid index to signal.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {DateTextRole, BriefDateTextRole, SnoozeTextRole});
}

} // namespace orvane
