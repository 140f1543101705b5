#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/Repository/MessageRepositoryInterfaces.h"
#include "OrvaneDomain/Repository/MessageStore.h"
#include "OrvaneUI/MessageList/MessageListData.h"
#include "OrvaneUI/MessageList/MessageListItem.h"
#include "OrvaneUI/MessageList/MessageListModel.h"
#include "OrvaneUI/MessageList/MessageListActions.h"
#include "OrvaneUI/MessageList/MessageListSearch.h"
#include "OrvaneUI/MessageList/MessageListMenu.h"
#include "OrvaneUI/MessageList/MessageRowMetrics.h"
#include "OrvaneCore/Mail/ComposeContext.h"
#include "OrvaneCore/Mail/UndoableAction.h"
#include "OrvaneDomain/Propagation/PendingServerChange.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class MessageListState;
class MessageSelection;
enum class FlagColor;
enum class StandardFolder;
class UserDefaults;
namespace net {
class ContinuousClock;
}

// The message list pane's state and behaviour: which rows it holds for the
// selection tag or the search, the toolbar, the inbox categories, keys,
// paging through the database, the viewport report for body prefetch, and
// the load-older batch. Its two other parts are objects of their own,
// constant properties of it: search (the field, its filters and labels) and
// actions (the row operations, the context menu, Save As). QML draws model()
// and calls the invokables; everything runs on the main thread.
//
// Every load and search takes a number when it starts and stores its rows
// only while no later one has started, so a slow run never shows another
// folder's rows or hands the wrong priority set on. A folder's first page
// holds 200 rows; further pages follow from the database (keyset on the
// list's order) as the view nears the end. A search pages the same way
// through its matches, newest first.
class MessageListViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window with its views' services")
    Q_PROPERTY(orvane::MessageListModel *model READ model CONSTANT)
    Q_PROPERTY(orvane::MessageListSearch *search READ search CONSTANT)
    Q_PROPERTY(orvane::MessageListActions *actions READ actions CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    // The rows held.
    Q_PROPERTY(int messageCount READ messageCount NOTIFY messagesChanged)
    // Beside the title: the messages the folder holds, as the sidebar counts
    // them, not the rows paged in so far. A search, and a view the list
    // reads whole (Follow-Up), show the rows held; so does a folder until
    // its first count is in.
    Q_PROPERTY(int folderCount READ folderCount NOTIFY folderCountChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY messagesChanged)
    Q_PROPERTY(bool showEmptyTrash READ showEmptyTrash NOTIFY messagesChanged)
    Q_PROPERTY(bool showEmptySpam READ showEmptySpam NOTIFY messagesChanged)
    Q_PROPERTY(bool showCategoryBar READ showCategoryBar NOTIFY categoryChanged)
    Q_PROPERTY(QString selectedCategory READ selectedCategory NOTIFY categoryChanged)
    Q_PROPERTY(bool hasMoreBackfill READ hasMoreBackfill NOTIFY backfillChanged)
    Q_PROPERTY(bool isLoadingOlder READ isLoadingOlder NOTIFY backfillChanged)
    Q_PROPERTY(bool showLoadOlder READ showLoadOlder NOTIFY backfillChanged)
    Q_PROPERTY(bool showOfflineBanner READ showOfflineBanner NOTIFY offlineChanged)
    Q_PROPERTY(bool compactMode READ compactMode NOTIFY settingsChanged)
    Q_PROPERTY(int textSize READ textSize NOTIFY settingsChanged)
    Q_PROPERTY(int previewLines READ previewLines NOTIFY settingsChanged)
    Q_PROPERTY(bool mutedConversationsEnabled READ mutedConversationsEnabled NOTIFY settingsChanged)
    Q_PROPERTY(orvane::MessageRowMetrics metrics READ metrics NOTIFY settingsChanged)
    Q_PROPERTY(orvane::MessageRowMetrics labelledMetrics READ labelledMetrics NOTIFY settingsChanged)
    Q_PROPERTY(QString hoveredMessageID READ hoveredMessageID NOTIFY hoveredChanged)
    Q_PROPERTY(QString scrollAnchorID READ scrollAnchorText NOTIFY scrollAnchorChanged)
    Q_PROPERTY(QString sortOrder READ sortOrderName NOTIFY sortOrderChanged)
    Q_PROPERTY(QStringList sortOrders READ sortOrders CONSTANT)

public:
    static constexpr int pageSize = 200;
    static constexpr std::chrono::milliseconds viewportQuiet{80};
    // The view asks for the next page this many rows before the end.
    static constexpr int prefetchDistance = 40;

    enum class Category { primary, other };

    struct Services {
        std::shared_ptr<MessageListDataSource> data;
        std::shared_ptr<net::ContinuousClock> clock;
        // The time of day the rows' dates and the snooze choices are counted
        // from; unset: the system's.
        std::function<QDateTime()> now;
        // Receives each viewport report; unset: the account manager's
        // setVisibleMessageIDs.
        std::function<void(QStringList ids)> viewportSink;
        // The modifier keys held now; unset: the system's.
        std::function<Qt::KeyboardModifiers()> modifiers;
        // The backfill coordinator's one batch and its progress question;
        // unset: the account manager's coordinator.
        std::function<orvane::Task<qint64>(QString accountID, std::optional<QString> folder)> runBackfillBatch;
        std::function<orvane::Task<bool>(QString accountID)> hasMoreToBackfill;
        // Sender logo warming; unset: nothing is warmed.
        std::function<orvane::Task<>(QString address)> warmSenderIcon;
        // The row operations' database calls; unset: the repository's state
        // store. Outlives the list.
        MessageWriting *writes = nullptr;
    };

    // `view` must carry the selection and the list's shared state; the
    // accounts, their manager, the status board, the star updates and the
    // commands are used when there.
    MessageListViewModel(ViewServices view, UserDefaults &defaults, Services services, QObject *parent = nullptr);
    ~MessageListViewModel() override;

    static const QLoggingCategory &logger();

    MessageListModel *model() { return &m_model; }
    MessageListSearch *search() const { return m_search.get(); }
    MessageListActions *actions() const { return m_actions.get(); }
    const ViewServices &view() const { return m_view; }
    MessageSelection &selection() const;
    MessageListState &listState() const;
    // The accounts of the roster; none without one.
    const QList<Account> &accounts() const;
    MessageListDataSource &data() const { return *m_services.data; }
    QDateTime now() const { return m_services.now(); }

    // --- State.
    const QList<MessageListItem> &messages() const { return m_messages; }
    QList<MessageListItem> displayedMessages() const;
    bool isInboxSelection() const;
    bool isSplitInbox() const;
    int messageCount() const { return int(m_messages.size()); }
    int folderCount() const;
    bool isEmpty() const { return m_messages.isEmpty(); }
    QString title() const;
    bool showEmptyTrash() const;
    bool showEmptySpam() const;
    bool canFetchMorePages() const;
    const QSet<QString> &optimisticallyRemovedIDs() const { return m_optimisticallyRemovedIDs; }
    void addOptimisticallyRemovedIDs(const QSet<QString> &ids);

    // --- Loading and search.
    orvane::Task<> loadMessages(QString folder);
    orvane::Task<> performSearch();
    // The account whose mail the selection shows; none for unified folders.
    std::optional<QString> shownAccount() const;
    // The next page of the loaded folder or of the search shown; nothing
    // while one is read or a load is under way, or once the last match was
    // reached.
    orvane::Task<> loadNextPage();
    Q_INVOKABLE void fetchMore();
    orvane::Task<> refreshHasMoreBackfill();
    // Loads the selection (once start-up is complete) and starts the network
    // monitor and the labels; the view calls it when shown.
    Q_INVOKABLE void start();

    // --- Toolbar.
    Q_INVOKABLE void emptyTrashOrSpam();
    Q_INVOKABLE void newMessage();
    Q_INVOKABLE void getAllMail();
    QString sortOrderName() const;
    QStringList sortOrders() const;
    Q_INVOKABLE void setSortOrder(const QString &displayName);

    // --- Categories.
    bool showCategoryBar() const { return isSplitInbox() && !m_messages.isEmpty(); }
    QString selectedCategory() const;
    Q_INVOKABLE void selectCategory(const QString &title);

    // --- Backfill.
    bool hasMoreBackfill() const { return m_hasMoreBackfill; }
    bool isLoadingOlder() const { return m_isLoadingOlder; }
    // The load-older row: at the very end, once every stored row is listed.
    bool showLoadOlder() const { return m_hasMoreBackfill && !canFetchMorePages(); }
    std::optional<QString> backfillAccountID() const;
    std::optional<QString> backfillFolder() const;
    orvane::Task<> loadOlderMessages();
    Q_INVOKABLE void loadOlderMessagesLater();

    bool showOfflineBanner() const;

    // --- Settings.
    bool compactMode() const { return m_compactMode; }
    int textSize() const { return m_textSize; }
    int previewLines() const { return m_previewLines; }
    bool mutedConversationsEnabled() const;
    MessageRowMetrics metrics() const;
    MessageRowMetrics labelledMetrics() const;
    Q_INVOKABLE void reloadSettings();

    // --- Rows, selection, hover, keys.
    // A click on a row: alone it selects only that row; with Control (or
    // Meta) held it adds or removes the row.
    // A plain click selects the row, Ctrl toggles it, Shift selects the
    // rows from the last row clicked without Shift to this one (Ctrl+Shift
    // adds them to the selection).
    Q_INVOKABLE void clickRow(const QString &id);
    // Every row the list shows (Ctrl+A).
    Q_INVOKABLE void selectAllShown();
    // The swipe of one edge, read from the settings each time a row is
    // built: "archive", "delete", "markRead", "snooze" or "none".
    Q_INVOKABLE QString swipeAction(bool leading) const;
    // The list's own navigation moved its current row.
    Q_INVOKABLE void currentRowChanged(int row);
    QString hoveredMessageID() const { return m_hoveredMessageID.value_or(QString()); }
    Q_INVOKABLE void hoverEntered(const QString &id);
    Q_INVOKABLE void hoverExited(const QString &id);
    // The list's keys; true when the key press is consumed.
    Q_INVOKABLE bool handleKey(int key, int modifiers);
    QString scrollAnchorText() const { return m_scrollAnchorID.value_or(QString()); }
    const std::optional<QString> &scrollAnchorID() const { return m_scrollAnchorID; }
    void setScrollAnchorID(std::optional<QString> id);
    // The view scrolled to the anchor.
    Q_INVOKABLE void scrollAnchorHandled();

    // --- Viewport.
    // The rows from `first` to `last` (model rows) are on screen now.
    Q_INVOKABLE void reportViewport(int first, int last);
    const QSet<QString> &viewportIDs() const { return m_viewportIDs; }
    void scheduleViewportFlush();

    // Logs `format` with the failure's description at error level and shows
    // the description as the transient error.
    void reportFailure(const QString &format, const std::exception_ptr &failure);

    // --- Change handlers (the selection's and the list state's signals reach these).
    void handleRemovals(const QSet<QString> &ids);
    void handleStarUpdate(const QHash<QString, bool> &stars);
    // Rows the repository changed where they stand (a mark or a score): the
    // shown ones are read again and redrawn in place, never reloaded.
    orvane::Task<> refreshChangedRows(QStringList ids, QStringList columns);
    // Rows a write may have moved into or out of the view shown: those it
    // lists now and does not show go in at their places in its order (among
    // the rows paged in so far), those it shows and no longer lists go, and
    // the rest take their stored values; the other rows stay as they are.
    // A search reads its matches again, a view without paging its rows.
    orvane::Task<> placeMovedRows(QStringList ids);
    // A request to show one message ("messageId", "subject", "sender"): the
    // unified inbox, given 400 ms to fill when it was not shown, then that
    // message alone selected and scrolled to. Nothing when it is not found.
    void handleOpenRequest(const QVariantMap &userInfo);
    orvane::Task<> openRequestedMessage(QString messageID, QString subject, QString sender);
    // The row just above the first removed displayed row, else the first
    // displayed row not removed; none when nothing or everything goes.
    std::optional<QString> scrollAnchorAfterRemoving(const QSet<QString> &ids) const;

Q_SIGNALS:
    void titleChanged();
    void messagesChanged();
    void folderCountChanged();
    void categoryChanged();
    void backfillChanged();
    void offlineChanged();
    void settingsChanged();
    void hoveredChanged();
    void scrollAnchorChanged();
    void sortOrderChanged();

private:
    // The row operations change the rows through the helpers below.
    friend class MessageListActions;
    struct Generation;
    QList<Account> sidebarAccounts() const;
    bool prioritySendersFirst() const;
    bool isFeatureEnabled(UserFeatureFlag flag) const;
    QList<MessageListItem> sortedForPriority(QList<MessageListItem> items) const;
    MessageListItem makeItem(const ListedMessage &message, const QSet<QString> &prioritySenders,
                             const std::optional<QHash<QString, qint64>> &threadCounts) const;
    orvane::Task<QSet<QString>> prioritySenderSet();
    // Stores the rows and hands their ids to the list state.
    // anotherList: the items are another folder's, shown in the places of
    // the rows shown now rather than matched to them by id.
    void storeMessages(QList<MessageListItem> items, bool anotherList = false);
    // After a reload of the view shown: the selected rows it no longer lists,
    // which no action of the list's holds back, leave the selection.
    void deselectVanished(const QSet<QString> &listedBefore);
    // Counts the loaded folder again after its rows changed; one count at a
    // time, and another after it when the rows changed meanwhile.
    void recountFolder();
    orvane::Task<> countFolder();
    void publishDisplayed(bool anotherList = false);
    // Hands on the ids of the rows shown, in order, as the rows the list
    // lists: the Shift arrows, the next and previous message commands and
    // the body prefetch go by them, never by a row the inbox's other tab
    // hides. The
    // keyboard's cursor and anchor, positions in that list, stay on their
    // messages as rows come and go, and go with them.
    void publishVisibleIDs();
    // The keyboard's cursor and anchor at the row of `id` shown (both
    // cleared when it is not): where the user clicked or moved to is where
    // the next Shift arrow starts.
    void placeKeyboardAt(const QString &id);
    // What the model shows of the rows: an inbox's tab, else everything.
    MessageListModel::Filter shownFilter() const;
    // The model's rows are this list's, shared.
    bool modelSharesRows() const;
    // Changes rows in place where `change` answers true, and redraws them;
    // only for what the filter does not read.
    void changeRows(const std::function<bool(MessageListItem &)> &change);
    void afterLoad(const QSet<QString> &threads, quint64 generation);
    orvane::Task<> loadNextSearchPage();
    void holdSearchExtent(const QList<Message> &results, int limit);
    // Appends a page's rows not held yet, after those held.
    void appendPage(const QList<ListedMessage> &page, const QSet<QString> &priority, quint64 generation);
    orvane::Task<> applyThreadCounts(QSet<QString> threads, quint64 generation);
    // Counts again the conversations that written messages belong to: the
    // `threads` known here and those of `elsewhere`, messages the list
    // neither holds nor shows, which are read for theirs.
    orvane::Task<> recountConversations(QSet<QString> threads, QStringList elsewhere, quint64 generation);
    orvane::Task<> prefetchSenderIcons(QSet<QString> addresses);
    orvane::Task<> flushViewportAfterQuiet(CancellationToken token);
    void setHasMoreBackfill(bool value);
    // The next page, when the last row on screen is near the end.
    void fetchMoreNearTheEnd();
    void onSelectionChanged();
    std::optional<MessageListItem> findRow(const QString &id) const;
    // Replaces the listed row of that id; false when it is not listed.
    bool updateRow(const QString &id, const std::function<void(MessageListItem &)> &change);
    void republish();
    // The order the loaded view pages in: whether `a` comes before `b`. It
    // holds the settings it depends on, read once when it is made, so that
    // a sort of many rows reads them once rather than at each comparison.
    struct RowOrder {
        bool prioritySendersFirst = false;
        bool wakeUpOrder = false;
        bool operator()(const MessageListItem &a, const MessageListItem &b) const;
    };
    RowOrder rowOrder() const;
    // Rows moved by notices that come while a placement runs wait for it and
    // are then placed together, so that a sync storing page after page does
    // not read and sort each page's rows while the one before is still
    // being placed.
    void placeWhenFree(const QStringList &ids);
    orvane::Task<> placeQueuedRows();
    // A removal's first steps; answers the removed row's copy and index.
    std::pair<std::optional<MessageListItem>, int> removeRow(const QString &id, bool anchor, bool deselect);

    bool isBootstrapComplete() const;

    ViewServices m_view;
    UserDefaults &m_defaults;
    Services m_services;
    MessageListModel m_model;
    QTimer m_minuteTimer;

    QList<MessageListItem> m_messages;
    // The ids last handed on as the rows listed (publishVisibleIDs).
    QStringList m_visibleIDs;
    // Filled as rows are made (makeItem is const).
    mutable SharedRowTexts m_rowTexts;
    QSet<QString> m_optimisticallyRemovedIDs;
    // The moved rows waiting for the placement under way (placeWhenFree).
    QStringList m_placementQueue;
    bool m_placing = false;
    // The rows an undo put back, until the next reload of the view.
    QSet<QString> m_undoneIDs;
    Category m_selectedCategory = Category::primary;
    bool m_hasMoreBackfill = false;
    quint64 m_backfillQueries = 0;
    bool m_isLoadingOlder = false;
    std::optional<QString> m_hoveredMessageID;
    // Where a Shift+click range starts: the row clicked last without Shift.
    std::optional<QString> m_selectionAnchorID;
    std::optional<QString> m_scrollAnchorID;
    QSet<QString> m_viewportIDs;
    int m_viewportLastRow = -1;
    CancellationToken m_viewportFlush;

    bool m_compactMode = false;
    int m_textSize = 14;
    int m_previewLines = 2;
    QString m_inboxStyle;

    // The number of the latest load or search started, and of the one whose
    // rows are stored: while they differ a read is under way.
    quint64 m_generation = 0;
    quint64 m_storedGeneration = 0;
    // Paging of the loaded folder (not of a search or follow-up).
    ViewSelection m_loadedSelection;
    bool m_pagingActive = false;
    bool m_folderExhausted = true;
    bool m_pageInFlight = false;
    std::optional<MessageListCursor> m_pageCursor;
    int m_pagedCount = 0;
    // The loaded folder's count, and the folder it counts.
    std::optional<qint64> m_folderCount;
    ViewSelection m_countedSelection;
    bool m_countInFlight = false;
    bool m_countAgain = false;
    // Paging of the search shown: its query and scope as run, the last
    // match held and how many are held.
    bool m_searchPaging = false;
    bool m_searchExhausted = true;
    MessageListParsedSearch m_searchRun;
    std::optional<QString> m_searchScope;
    std::optional<MessageListCursor> m_searchCursor;
    int m_searchPagedCount = 0;
    // Rows beyond the paged extent that the next load reads (load older).
    int m_extraRowsOnNextLoad = 0;
    // Rows written while a load was under way, placed once it has stored.
    QStringList m_placeAfterLoad;
    // Rows whose marks changed while a load was under way, and the columns:
    // read again once it has stored its page, which it may have read before
    // the change.
    QStringList m_refreshAfterLoad;
    QStringList m_refreshColumnsAfterLoad;
    // The reads of changed rows run on several of the store's readers and
    // may end out of order: each is numbered as it starts, and a row takes
    // what a read found only if no later-started read has reached it yet,
    // so a snapshot taken before a change never undoes the change on screen.
    // The numbers are dropped whenever no such read is left under way.
    quint64 m_rowReadTurns = 0;
    int m_rowReadsUnderWay = 0;
    QHash<QString, quint64> m_rowReadTurnApplied;
    // Last, so it goes before the state it reads.
    std::unique_ptr<MessageListSearch> m_search;
    std::unique_ptr<MessageListActions> m_actions;
};

} // namespace orvane
