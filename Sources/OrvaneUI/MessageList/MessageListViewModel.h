#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/Repository/MessageRepositoryInterfaces.h"
#include "OrvaneDomain/Repository/MessageStore.h"
#include "OrvaneUI/MessageList/MessageListData.h"
#include "OrvaneUI/MessageList/MessageListItem.h"
#include "OrvaneUI/MessageList/MessageListModel.h"
#include "OrvaneUI/MessageList/MessageListMenu.h"
#include "OrvaneUI/MessageList/MessageRowMetrics.h"
#include "OrvaneCore/Mail/ComposeContext.h"
#include "OrvaneDomain/Propagation/PendingServerChange.h"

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

class AppState;
enum class FlagColor;
enum class StandardFolder;
class UserDefaults;
namespace net {
class ContinuousClock;
}

// The message list pane's state and behaviour: which rows it holds for the
// selection tag or the search, the toolbar, search field and filters, the
// inbox categories, keys, paging through the database, the viewport report
// for body prefetch, and the load-older batch. QML draws model() and calls
// the invokables; everything runs on the main thread.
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
    QML_UNCREATABLE("made by the window with its application state")
    Q_PROPERTY(orvane::MessageListModel *model READ model CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(int messageCount READ messageCount NOTIFY messagesChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY messagesChanged)
    Q_PROPERTY(bool showEmptyTrash READ showEmptyTrash NOTIFY messagesChanged)
    Q_PROPERTY(bool showEmptySpam READ showEmptySpam NOTIFY messagesChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY searchChanged)
    Q_PROPERTY(bool showClearSearch READ showClearSearch NOTIFY searchChanged)
    Q_PROPERTY(bool showSearchFilters READ showSearchFilters WRITE setShowSearchFilters NOTIFY filtersChanged)
    Q_PROPERTY(bool filterHasAttachments READ filterHasAttachments WRITE setFilterHasAttachments NOTIFY filtersChanged)
    Q_PROPERTY(QVariant filterDateFrom READ filterDateFromVariant WRITE setFilterDateFromVariant NOTIFY filtersChanged)
    Q_PROPERTY(QVariant filterDateTo READ filterDateToVariant WRITE setFilterDateToVariant NOTIFY filtersChanged)
    Q_PROPERTY(QString filterLabel READ filterLabelText WRITE setFilterLabelText NOTIFY filtersChanged)
    Q_PROPERTY(bool hasActiveFilters READ hasActiveFilters NOTIFY filtersChanged)
    Q_PROPERTY(QStringList allLabels READ allLabels NOTIFY allLabelsChanged)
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
    Q_PROPERTY(bool showNewLabelAlert READ showNewLabelAlert WRITE setShowNewLabelAlert NOTIFY newLabelChanged)
    Q_PROPERTY(QString newLabelText READ newLabelText WRITE setNewLabelText NOTIFY newLabelChanged)

public:
    static constexpr int pageSize = 200;
    static constexpr std::chrono::milliseconds viewportQuiet{80};
    // The view asks for the next page this many rows before the end.
    static constexpr int prefetchDistance = 40;

    enum class Category { primary, other };

    struct Services {
        std::shared_ptr<MessageListDataSource> data;
        std::shared_ptr<net::ContinuousClock> clock;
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

    MessageListViewModel(AppState &appState, UserDefaults &defaults, Services services, QObject *parent = nullptr);
    ~MessageListViewModel() override;

    static const QLoggingCategory &logger();

    MessageListModel *model() { return &m_model; }

    // --- State.
    const QList<MessageListItem> &messages() const { return m_messages; }
    QList<MessageListItem> displayedMessages() const;
    bool isInboxSelection() const;
    bool isSplitInbox() const;
    int messageCount() const { return int(m_messages.size()); }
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
    // Return or Apply: runs the search, a new one replacing shown results.
    void searchAgain();
    // The account whose mail the selection shows; none for unified folders.
    std::optional<QString> shownAccount() const;
    // The next page of the loaded folder or of the search shown; nothing
    // while one is read, or once the last match was reached.
    orvane::Task<> loadNextPage();
    Q_INVOKABLE void fetchMore();
    orvane::Task<> refreshHasMoreBackfill();
    orvane::Task<> loadAllLabels();
    // Loads the selection (once start-up is complete) and starts the network
    // monitor and the labels; the view calls it when shown.
    Q_INVOKABLE void start();

    // --- Search field and filters.
    QString searchQuery() const;
    void setSearchQuery(const QString &query);
    bool isSearching() const;
    bool showClearSearch() const;
    // Return in the field.
    Q_INVOKABLE void submitSearch();
    Q_INVOKABLE void clearSearch();
    bool showSearchFilters() const { return m_showSearchFilters; }
    void setShowSearchFilters(bool show);
    bool filterHasAttachments() const { return m_filterHasAttachments; }
    void setFilterHasAttachments(bool on);
    const std::optional<QDateTime> &filterDateFrom() const { return m_filterDateFrom; }
    const std::optional<QDateTime> &filterDateTo() const { return m_filterDateTo; }
    void setFilterDateFrom(std::optional<QDateTime> date);
    void setFilterDateTo(std::optional<QDateTime> date);
    const std::optional<QString> &filterLabel() const { return m_filterLabel; }
    void setFilterLabel(std::optional<QString> label);
    // QML's forms: an invalid or undefined date and the empty label are unset.
    QVariant filterDateFromVariant() const;
    QVariant filterDateToVariant() const;
    void setFilterDateFromVariant(const QVariant &date);
    void setFilterDateToVariant(const QVariant &date);
    QString filterLabelText() const { return m_filterLabel.value_or(QString()); }
    void setFilterLabelText(const QString &label) { setFilterLabel(label); }
    bool hasActiveFilters() const;
    // The day a date picker shows while its filter is unset.
    Q_INVOKABLE QDateTime filterDateFromShown() const;
    Q_INVOKABLE QDateTime filterDateToShown() const;
    Q_INVOKABLE void clearFilters();
    Q_INVOKABLE void applyFilters();
    const QStringList &allLabels() const { return m_allLabels; }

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
    // A row's button: "archive", "spam", "delete", "toggleMute", "toggleRead",
    // "toggleStar", "togglePin" or a swipe; handed on as rowActionRequested.
    Q_INVOKABLE void rowAction(const QString &action, const QString &id);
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

    // --- Change handlers (the application state's signals reach these).
    void handleRemovals(const QSet<QString> &ids);
    void handleStarUpdate(const QHash<QString, bool> &stars);
    // Rows the repository changed where they stand (a mark or a score): the
    // shown ones are read again and redrawn in place, never reloaded.
    orvane::Task<> refreshChangedRows(QStringList ids, QStringList columns);
    // A request to show one message ("messageId", "subject", "sender"): the
    // unified inbox, given 400 ms to fill when it was not shown, then that
    // message alone selected and scrolled to. Nothing when it is not found.
    void handleOpenRequest(const QVariantMap &userInfo);
    orvane::Task<> openRequestedMessage(QString messageID, QString subject, QString sender);
    // The row just above the first removed displayed row, else the first
    // displayed row not removed; none when nothing or everything goes.
    std::optional<QString> scrollAnchorAfterRemoving(const QSet<QString> &ids) const;

    // --- Row operations (MessageListViewModelActions.cpp). Each acts on the
    // one row given (a copy taken by the menu or the button), never on the
    // selection, and finds that row again by id after every wait. The tasks
    // end once the local change has ended; server moves run on in the
    // application state's propagation tasks. Failures are logged under
    // "MessageList" and shown as the transient error.
    //
    // Removals: the row leaves the list at once and its id stays in
    // optimisticallyRemovedIDs, so a reload racing the write does not bring
    // it back; a failure lets the next load show it again (snooze and move
    // put it back at once).
    orvane::Task<> archiveItem(MessageListItem item);
    orvane::Task<> deleteItem(MessageListItem item);
    // The undo returns the message to the folder it was stored in.
    orvane::Task<> markItemAsSpam(MessageListItem item);
    orvane::Task<> setItemAside(MessageListItem item);
    orvane::Task<> returnItemToInbox(MessageListItem item);
    orvane::Task<> markItemDone(MessageListItem item);
    orvane::Task<> snoozeItem(MessageListItem item, QDateTime until);
    // Inbox, Trash, Archive and Spam run the dedicated moves (their flags,
    // undo and server move); Sent, Outbox and Drafts change the folder.
    orvane::Task<> moveItemToFolder(MessageListItem item, StandardFolder folder);
    // To one of the folders of the message's account (its full path on the
    // server), mirrored to the server; a standard folder's raw value goes
    // the way of moveItemToFolder. A path the account does not list does
    // nothing.
    orvane::Task<> moveItemToServerFolder(MessageListItem item, QString folderPath);
    // The account's own folders (no standard ones), as the sidebar lists them.
    QStringList accountFolderPaths(const QString &accountID) const;
    // Dragging row `id` onto a sidebar folder (its selection tag): the
    // folder must be one of the row's account (a standard folder or one of
    // its own) and not the one shown. A drop moves the row, or the whole
    // selection when the row is in it (the rows of that account).
    Q_INVOKABLE bool acceptsDrop(const QString &id, const QString &selectionTag) const;
    Q_INVOKABLE void dropOnFolder(const QString &id, const QString &selectionTag);
    // What a drag of row `id` carries, in list order.
    Q_INVOKABLE QStringList draggedIDs(const QString &id) const;

    // In place.
    orvane::Task<> toggleItemRead(MessageListItem item);
    orvane::Task<> toggleItemStar(MessageListItem item);
    orvane::Task<> toggleItemPin(MessageListItem item);
    orvane::Task<> setThreadMuted(QString threadID, bool muted);
    orvane::Task<> togglePrioritySender(MessageListItem item);
    orvane::Task<> setFlagColor(FlagColor color, MessageListItem item);
    orvane::Task<> removeFlagColor(MessageListItem item);
    orvane::Task<> toggleLabel(QString label, MessageListItem item);
    void composeResponse(const MessageListItem &item, ComposeContext::Mode::Kind mode);
    void postCreateRule(const MessageListItem &item);
    void viewMailSource(const MessageListItem &item);
    // Loads the message and asks the view for a file (saveAsRequested); the
    // view answers with finishSaveAs or cancelSaveAs.
    orvane::Task<> saveItemAs(MessageListItem item);
    // Writes the message asked for last to `path` (HTML body, else text
    // body, else nothing), replacing the file in one step; true when written.
    bool writeSavedMessage(const QString &path);
    Q_INVOKABLE void finishSaveAs(const QUrl &file);
    Q_INVOKABLE void cancelSaveAs();
    // The file name Save As proposes: the subject reduced to one plain file
    // name component, "message" when nothing usable is left, plus ".eml".
    static QString saveAsFileName(const QString &subject);
    // Where the panel proposes to save that name: the documents folder.
    Q_INVOKABLE static QUrl proposedSaveLocation(const QString &fileName);

    // The context menu of a row, built from a copy of the row taken now;
    // runMenuAction acts on that copy. Empty when the row is not listed.
    QList<MessageListMenuEntry> contextMenu(const MessageListItem &item) const;
    Q_INVOKABLE QVariantList openContextMenu(const QString &id);
    Q_INVOKABLE void runMenuAction(const QString &action, const QString &argument);
    // The row operation of a hover or swipe button, on the row as listed now.
    void runRowAction(const QString &action, const QString &id);

    // The new-label prompt of the menu.
    bool showNewLabelAlert() const { return m_showNewLabelAlert; }
    void setShowNewLabelAlert(bool show);
    QString newLabelText() const { return m_newLabelText; }
    void setNewLabelText(const QString &text);
    const std::optional<QString> &newLabelMessageID() const { return m_newLabelMessageID; }
    // Add in the prompt: toggles the label, as typed, on the row it was opened for.
    Q_INVOKABLE void confirmNewLabel();

Q_SIGNALS:
    void titleChanged();
    void messagesChanged();
    void searchChanged();
    void filtersChanged();
    void allLabelsChanged();
    void categoryChanged();
    void backfillChanged();
    void offlineChanged();
    void settingsChanged();
    void hoveredChanged();
    void scrollAnchorChanged();
    void sortOrderChanged();
    // A row's button was pressed; the operation runs by itself.
    void rowActionRequested(const QString &action, const QString &id);
    void newLabelChanged();
    // Save As: the view shows its save panel with this file name.
    void saveAsRequested(const QString &proposedName);

private:
    struct Generation;
    QList<Account> sidebarAccounts() const;
    bool prioritySendersFirst() const;
    bool isFeatureEnabled(UserFeatureFlag flag) const;
    QList<MessageListItem> sortedForPriority(QList<MessageListItem> items) const;
    MessageListItem makeItem(const ListedMessage &message, const QSet<QString> &prioritySenders,
                             const std::optional<QHash<QString, qint64>> &threadCounts) const;
    orvane::Task<QSet<QString>> prioritySenderSet();
    // Stores the rows and hands their ids to the application state.
    void storeMessages(QList<MessageListItem> items);
    void publishDisplayed();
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
    // Logs `format` with the failure's description at error level and shows
    // the description as the transient error.
    void reportFailure(const QString &format, const std::exception_ptr &failure);
    orvane::Task<> applyThreadCounts(QSet<QString> threads, quint64 generation);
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
    // A removal's first steps; answers the removed row's copy and index.
    std::pair<std::optional<MessageListItem>, int> removeRow(const QString &id, bool anchor, bool deselect);
    struct Removal;
    orvane::Task<> runRemoval(Removal removal, MessageListItem item);
    void keepServerMove(QString id, QString folder, std::optional<ServerLocation> location);
    void logFailure(const QString &format, const QString &id, const std::exception_ptr &failure,
                    std::optional<QString> notice = std::nullopt);
    void startOperation(orvane::Task<> task, const QString &context);

    AppState &m_appState;
    UserDefaults &m_defaults;
    Services m_services;
    MessageListModel m_model;
    QTimer m_minuteTimer;

    QList<MessageListItem> m_messages;
    // Filled as rows are made (makeItem is const).
    mutable SharedRowTexts m_rowTexts;
    QSet<QString> m_optimisticallyRemovedIDs;
    std::optional<MessageListItem> m_menuItem;
    bool m_showNewLabelAlert = false;
    QString m_newLabelText;
    std::optional<QString> m_newLabelMessageID;
    // The message a Save As panel is open for.
    std::optional<Message> m_pendingSave;
    QStringList m_allLabels;
    Category m_selectedCategory = Category::primary;
    bool m_showSearchFilters = false;
    std::optional<QDateTime> m_filterDateFrom;
    std::optional<QDateTime> m_filterDateTo;
    bool m_filterHasAttachments = false;
    std::optional<QString> m_filterLabel;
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

    // The number of the latest load or search started.
    quint64 m_generation = 0;
    // Paging of the loaded folder (not of a search or follow-up).
    ViewSelection m_loadedSelection;
    bool m_pagingActive = false;
    bool m_folderExhausted = true;
    bool m_pageInFlight = false;
    std::optional<MessageListCursor> m_pageCursor;
    int m_pagedCount = 0;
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
};

} // namespace orvane
