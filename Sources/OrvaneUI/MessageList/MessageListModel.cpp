#include "OrvaneUI/MessageList/MessageListModel.h"

#include "OrvaneUI/MessageList/PreviewText.h"

#include <QLocale>

namespace orvane {

using namespace Qt::StringLiterals;

QString rowDateText(const QDateTime &utcDate, const QDateTime &utcNow, bool brief)
{
    // Stored times are UTC; the person reads their own clock, and "Today"
    // is their day, not Greenwich's.
    const QDateTime date = utcDate.toLocalTime();
    const QDateTime now = utcNow.toLocalTime();
    const QLocale locale;
    // Hours and minutes: some locales' short form carries seconds.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(u":ss"_s);
    const QString time = locale.toString(date.time(), format);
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
    return parent.isValid() ? 0 : int(m_items.size());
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
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size())
        return {};
    const MessageListItem &item = m_items[index.row()];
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
    return !parent.isValid() && canFetchMoreHook && canFetchMoreHook();
}

void MessageListModel::fetchMore(const QModelIndex &parent)
{
    if (!parent.isValid() && fetchMoreHook)
        fetchMoreHook();
}

void MessageListModel::rebuildIndex()
{
    m_index.clear();
    m_index.reserve(m_items.size());
    for (int i = 0; i < m_items.size(); ++i)
        m_index.insert(m_items[i].id, i);
}

void MessageListModel::setItems(const QList<MessageListItem> &items)
{
    QSet<QString> incoming;
    incoming.reserve(items.size());
    for (const MessageListItem &item : items)
        incoming.insert(item.id);

    // Removals, from the end in contiguous runs.
    for (int end = int(m_items.size()) - 1; end >= 0;) {
        if (incoming.contains(m_items[end].id)) {
            --end;
            continue;
        }
        int start = end;
        while (start > 0 && !incoming.contains(m_items[start - 1].id))
            --start;
        beginRemoveRows({}, start, end);
        m_items.remove(start, end - start + 1);
        endRemoveRows();
        end = start - 1;
    }
    rebuildIndex();

    // Walk the new order: keep, move up or insert at each position.
    for (int i = 0; i < items.size(); ++i) {
        const MessageListItem &wanted = items[i];
        if (i < m_items.size() && m_items[i].id == wanted.id) {
            if (!(m_items[i] == wanted)) {
                m_items[i] = wanted;
                Q_EMIT dataChanged(index(i), index(i));
            }
            continue;
        }
        const auto found = m_index.constFind(wanted.id);
        if (found != m_index.cend()) {
            // Still present further down (ids only move up here, since
            // everything above i already matches).
            int from = i + 1;
            while (from < m_items.size() && m_items[from].id != wanted.id)
                ++from;
            beginMoveRows({}, from, from, {}, i);
            m_items.move(from, i);
            endMoveRows();
            if (!(m_items[i] == wanted)) {
                m_items[i] = wanted;
                Q_EMIT dataChanged(index(i), index(i));
            }
            continue;
        }
        // A run of new rows goes in at once.
        int runEnd = i;
        while (runEnd + 1 < items.size() && !m_index.contains(items[runEnd + 1].id))
            ++runEnd;
        beginInsertRows({}, i, runEnd);
        for (int k = i; k <= runEnd; ++k)
            m_items.insert(k, items[k]);
        endInsertRows();
        i = runEnd;
    }
    // The rows now match `items` one for one: holding the caller's list
    // itself lets both share one copy of the rows instead of two.
    Q_ASSERT(m_items == items);
    m_items = items;
    rebuildIndex();
}

void MessageListModel::appendItems(const QList<MessageListItem> &items)
{
    QList<MessageListItem> fresh;
    for (const MessageListItem &item : items) {
        if (!m_index.contains(item.id))
            fresh.append(item);
    }
    if (fresh.isEmpty())
        return;
    const int first = int(m_items.size());
    beginInsertRows({}, first, first + int(fresh.size()) - 1);
    for (const MessageListItem &item : fresh) {
        m_index.insert(item.id, int(m_items.size()));
        m_items.append(item);
    }
    endInsertRows();
}

void MessageListModel::setSelectedIDs(const QSet<QString> &ids)
{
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
    return row >= 0 && row < m_items.size() ? m_items[row].id : QString();
}

void MessageListModel::refreshDates()
{
    if (!m_items.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_items.size()) - 1), {DateTextRole, BriefDateTextRole, SnoozeTextRole});
}

} // namespace orvane
