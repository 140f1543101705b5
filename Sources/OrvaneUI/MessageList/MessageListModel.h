#pragma once

#include "OrvaneUI/MessageList/MessageListItem.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace orvane {

// The rows the list shows, for QML. A new list of items is applied as row
// removals, moves, inserts and changes, never as a reset where ids stay, so
// the view keeps its selection, hover and scroll position across reloads;
// another folder's list, or one none of whose ids is shown, replaces the
// rows in place (rowsReplaced).
// The model keeps the list it is given (shared with the caller's, never
// copied) and shows the rows of it that a filter keeps (an inbox's tab), by
// pointing at them: a row is held once however many lists name it.
class MessageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by MessageListViewModel")

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        SenderNameRole,
        SenderEmailRole,
        SubjectRole,
        PreviewRole,
        PreviewIsPlaceholderRole,
        DateTextRole,
        BriefDateTextRole,
        IsReadRole,
        IsStarredRole,
        IsPinnedRole,
        IsMutedRole,
        IsPrioritySenderRole,
        HasAttachmentsRole,
        ThreadCountRole,
        HasThreadRole,
        VisibleLabelsRole,
        FlagColorRole,
        SnoozeTextRole,
        HasCalendarEventRole,
        CalendarEventSummaryRole,
        IsScreenerPendingRole,
        AccessibilityDescriptionRole,
        AccountColorRole,
        AccountEmailRole,
        IsSelectedRole,
    };

    // What a row's preview needs besides its item: the time now and whether
    // the account's sync has failed.
    struct Context {
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
        std::function<bool(const QString &accountID)> accountSyncFailed = [](const QString &) { return false; };
    };

    explicit MessageListModel(QObject *parent = nullptr);

    void setContext(Context context) { m_context = std::move(context); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // Which of the rows given are shown; unset: all of them.
    using Filter = std::function<bool(const MessageListItem &)>;

    // Every row given, shown or not.
    const QList<MessageListItem> &source() const { return m_source; }
    // The row shown at `row` (0 <= row < rowCount()).
    const MessageListItem &itemAt(int row) const { return *m_rows[row]; }
    // The rows shown, copied.
    QList<MessageListItem> shownItems() const;
    // How setItems() applies a list to the rows shown: matched by id (see
    // the class comment), or in their places row for row, as another
    // folder's list is, even where ids recur.
    enum class Placement { byID, inPlace };
    // Shows the rows of `source` that `shown` keeps, applied against the rows
    // shown now as `placement` says, and keeps `source` itself.
    void setItems(const QList<MessageListItem> &source, Filter shown = {}, Placement placement = Placement::byID);
    // Rows after the last one (the next page), shown where the filter keeps
    // them; ids already shown are not shown twice. Appends to the list in
    // place: a caller holding a share of source() lets go of it first, or
    // the list is copied once.
    void appendItems(const QList<MessageListItem> &items);
    // Changes rows in place (the same sharing as appendItems): `change` is
    // called on every row given and answers whether it changed it; shown
    // rows that changed are redrawn. Only for what the filter does not read.
    void updateItems(const std::function<bool(MessageListItem &)> &change);
    void setSelectedIDs(const QSet<QString> &ids);
    // Row of the id, -1 when absent.
    Q_INVOKABLE int indexOf(const QString &id) const;
    Q_INVOKABLE QString idAt(int row) const;
    // Tells the rows to redraw their dates (every minute).
    void refreshDates();

    // The list pages from the database through these; unset: no more rows.
    std::function<bool()> canFetchMoreHook;
    std::function<void()> fetchMoreHook;

Q_SIGNALS:
    // setItems() gave the rows shown new items in place (another folder's,
    // or none of the old ones staying): to the view, a list filled afresh.
    void rowsReplaced();

private:
    // Gives the rows shown the items `wanted` in order, in place, row for
    // row, and removes or appends the difference.
    void replaceRows(const QList<const MessageListItem *> &wanted);
    void rebuildIndex();
    // Points the rows at `m_source` again once it may have moved.
    void repoint(const QList<qsizetype> &positions);
    QList<qsizetype> positions() const;

    QList<MessageListItem> m_source;
    Filter m_filter;
    // The rows shown, in order: into `m_source`, or while setItems works,
    // into the list it replaces.
    QList<const MessageListItem *> m_rows;
    QHash<QString, int> m_index;
    QSet<QString> m_selected;
    Context m_context;
};

// "Today, 09:41", "Yesterday, 18:02", else the locale's short date and time, all in
// the local time zone (both times may come in UTC, as they are stored). Brief,
// for a row too narrow for the whole: "09:41", "Yesterday", else the date.
QString rowDateText(const QDateTime &date, const QDateTime &now, bool brief = false);

} // namespace orvane
