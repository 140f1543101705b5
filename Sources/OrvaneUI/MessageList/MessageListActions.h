#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/ComposeContext.h"
#include "OrvaneCore/Mail/MailFolder.h"
#include "OrvaneCore/Mail/MessageFlag.h"
#include "OrvaneCore/Mail/UndoableAction.h"
#include "OrvaneDomain/Propagation/PendingServerChange.h"
#include "OrvaneDomain/Repository/MessageRepositoryInterfaces.h"
#include "OrvaneUI/MessageList/MessageListItem.h"
#include "OrvaneUI/MessageList/MessageListMenu.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

enum class FlagColor;
enum class StandardFolder;
class MessageListViewModel;

// The message list's row operations: removals, in-place changes, drag and
// drop onto folders, the context menu with its new-label prompt, the rows'
// buttons and Save As.
class MessageListActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of MessageListViewModel")
    Q_PROPERTY(bool showNewLabelAlert READ showNewLabelAlert WRITE setShowNewLabelAlert NOTIFY newLabelChanged)
    Q_PROPERTY(QString newLabelText READ newLabelText WRITE setNewLabelText NOTIFY newLabelChanged)

public:
    explicit MessageListActions(MessageListViewModel &list);

    // Each operation acts on the one row given (a copy taken by the menu or
    // the button), never on the selection, and finds that row again by id
    // after every wait. The tasks end once the local change has ended; a
    // server move is stored in the row's own write and runs on in the
    // program's propagation tasks (ViewServices::storeMoves and sendMoves,
    // mirrorFlag). Failures are logged under "MessageList" and shown as the
    // transient error.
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
    // Sets the row's read mark or star (`flag`) to `value`, offered for undo
    // and mirrored to the server; a row set so already is left alone.
    orvane::Task<> setItemFlag(MessageListItem item, MessageFlag flag, bool value);
    orvane::Task<> toggleItemPin(MessageListItem item);
    orvane::Task<> setThreadMuted(QString threadID, bool muted);
    orvane::Task<> togglePrioritySender(MessageListItem item);
    orvane::Task<> setFlagColor(FlagColor color, MessageListItem item);
    orvane::Task<> removeFlagColor(MessageListItem item);
    orvane::Task<> toggleLabel(QString label, MessageListItem item);
    // A folder of the row's IMAP account applied from the Labels menu: the
    // server copies the message there (ViewServices::copyToAccountFolder). Does
    // nothing for a folder the message lies in or the account does not list.
    orvane::Task<> copyItemToFolder(MessageListItem item, QString folderPath);
    void composeResponse(const MessageListItem &item, ComposeContext::Mode::Kind mode);
    // "Create Rule from Message": asks for the rules editor with a rule for
    // the row's sender (the main window answers).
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
    //
    // A row that is part of the selection speaks for the whole selection,
    // as the toolbar does: the menu's actions act on every selected row
    // (copies taken when the menu opened, in list order), the removals
    // among them as one undo, and a toggle sets every row the way it sets
    // the clicked one. A row outside the selection acts on itself alone and
    // leaves the selection as it is, as in a file manager. The entries that
    // open one window or speak of one sender (Reply, Reply All, Forward,
    // Save As, View Source, Create Rule, Priority Sender) take the clicked
    // row.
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
    // The rows the prompt was opened for.
    const QStringList &newLabelMessageIDs() const { return m_newLabelMessageIDs; }
    // Add in the prompt: toggles the label, as typed, on the rows it was
    // opened for, all of them the way it goes on the first.
    Q_INVOKABLE void confirmNewLabel();

    // A row's button: "archive", "spam", "delete", "toggleMute", "toggleRead",
    // "toggleStar", "togglePin" or a swipe; handed on as rowActionRequested.
    Q_INVOKABLE void rowAction(const QString &action, const QString &id);

Q_SIGNALS:
    // A row's button was pressed; the operation runs by itself.
    void rowActionRequested(const QString &action, const QString &id);
    void newLabelChanged();
    // Save As: the view shows its save panel with this file name.
    void saveAsRequested(const QString &proposedName);
    // The folders of the menu's account arrived after the menu was built:
    // the menu as it now reads, for the view to fill its open menu with.
    void contextMenuChanged(const QVariantList &entries);

private:
    struct Removal;
    orvane::Task<> runRemoval(Removal removal, MessageListItem item);
    struct UndoGroup;
    // Records a removal's undo, or adds it to the group it belongs to.
    void offerUndo(const std::shared_ptr<UndoGroup> &group, std::optional<UndoableAction> action);
    // Puts the action up as the window's one undo offer.
    void offerUndoNow(UndoableAction action);
    QList<MailFolder> serverFoldersOf(const QString &accountID) const;
    // Sends the server moves a removal's write stored.
    void sendServerMoves(const std::shared_ptr<QList<PendingServerChange>> &stored) const;
    // The server folder a removal moves the message to; none for the
    // removals that stay local.
    static std::optional<QString> serverFolderOf(const Removal &removal);
    // The hook that stores the row's server move of `removal` in the row's
    // own write, answering it into `stored`; empty for a local removal or
    // without server mirroring.
    MessageWriting::AlsoWrite storingServerMove(const Removal &removal,
                                                const std::shared_ptr<QList<PendingServerChange>> &stored) const;
    void logFailure(const QString &format, const QString &id, const std::exception_ptr &failure,
                    std::optional<QString> notice = std::nullopt);
    void startOperation(orvane::Task<> task, const QString &context);
    // Starts `operation` on each of `items` as one undo.
    void startGrouped(const QList<MessageListItem> &items,
                      const std::function<orvane::Task<>(MessageListItem)> &operation, const QString &context);
    // Toggles `label` on `items`, each the way it goes on the first.
    void toggleLabelOn(const QList<MessageListItem> &items, const QString &label, const QString &context);

    MessageListViewModel &m_list;
    std::optional<MessageListItem> m_menuItem;
    // The rows the open menu acts on: the clicked one, or the selection it
    // is part of.
    QList<MessageListItem> m_menuTargets;
    // The account folders the last menu was built with.
    QStringList m_menuFolders;
    // The group a removal starting now belongs to (set only while a drop
    // starts its moves).
    std::shared_ptr<UndoGroup> m_undoGroup;
    bool m_showNewLabelAlert = false;
    QString m_newLabelText;
    QStringList m_newLabelMessageIDs;
    // The message a Save As panel is open for.
    std::optional<Message> m_pendingSave;
};

} // namespace orvane
