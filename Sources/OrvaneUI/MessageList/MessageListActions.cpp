// The list's row operations: removals, in-place changes, the context menu and
// Save As. Each acts on one row and finds it again by id after every wait.

#include "OrvaneUI/MessageList/MessageListActions.h"

#include "OrvaneUI/MessageList/MessageListViewModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/UndoableAction.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneDomain/Repository/FolderCopies.h"
#include "OrvaneDomain/Scheduling/SnoozeWaker.h"
#include "OrvaneDomain/Accounts/AccountTaskHandle.h"
#include "OrvaneDomain/App/MessageSelection.h"
#include "OrvaneDomain/App/ServerFolderCache.h"
#include "OrvaneDomain/Actions/MessageActions.h"
#include "OrvaneDomain/Actions/UndoOffer.h"
#include "OrvaneUI/Support/MessageListState.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"
#include "OrvaneDomain/Repository/ViewSelection.h"
#include "OrvaneDomain/Scheduling/SnoozePreset.h"
#include "OrvaneUI/MessageList/PrioritySenderManager.h"
#include "OrvaneUI/Sidebar/SelectionTags.h"
#include "OrvaneUI/Sidebar/SidebarFolders.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QStandardPaths>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

const QString inboxFolder = u"INBOX"_s;

bool isLabel(const QString &label, QLatin1StringView name)
{
    return label.compare(name, Qt::CaseInsensitive) == 0;
}

// Adds one row's undo to the undo of the drag it came with. A drag moves
// every row to the same folder, so the kinds agree.
void joinDragUndo(UndoableAction &into, const UndoableAction &row)
{
    into.ids.unite(row.ids);
    for (auto it = row.previousFolders.cbegin(); it != row.previousFolders.cend(); ++it)
        into.previousFolders.insert(it.key(), it.value());
    for (auto it = row.copies.cbegin(); it != row.copies.cend(); ++it)
        into.copies.insert(it.key(), it.value());
}

} // namespace

// The rows of one drag, undone together: each removal adds its undo here,
// and the last one to end offers the whole drag as one undo.
struct MessageListActions::UndoGroup {
    // The removals still running, plus one held by the drop until every
    // removal has started.
    int open = 1;
    std::optional<UndoableAction> action;
};

void MessageListActions::offerUndoNow(UndoableAction action)
{
    if (UndoOffer *offer = m_list.view().undoOffer)
        offer->record(std::move(action));
}

void MessageListActions::offerUndo(const std::shared_ptr<UndoGroup> &group, std::optional<UndoableAction> action)
{
    if (!group) {
        if (action)
            offerUndoNow(std::move(*action));
        return;
    }
    if (action) {
        if (group->action)
            joinDragUndo(*group->action, *action);
        else
            group->action = std::move(action);
    }
    if (--group->open == 0 && group->action)
        offerUndoNow(std::move(*std::exchange(group->action, std::nullopt)));
}

// What tells the removals apart.
struct MessageListActions::Removal {
    enum class Kind { archive, trash, spam, setAside, returnToInbox, done, snooze, move, inbox, serverFolder };
    Kind kind;
    QString failureLog;
    // Snooze and move: the selection stays and a failure puts the row back.
    bool keepsSelection = false;
    QDateTime until;
    QString folder;
};

std::optional<QString> MessageListActions::serverFolderOf(const Removal &removal)
{
    switch (removal.kind) {
    case Removal::Kind::archive:
        return u"Archive"_s;
    case Removal::Kind::trash:
        return u"TRASH"_s;
    case Removal::Kind::spam:
        return u"SPAM"_s;
    case Removal::Kind::inbox:
        return inboxFolder;
    case Removal::Kind::serverFolder:
        return removal.folder;
    default:
        return std::nullopt;
    }
}

void MessageListActions::logFailure(const QString &format, const QString &id, const std::exception_ptr &failure,
                                      std::optional<QString> notice)
{
    const QString description = errorDescription(failure);
    qCCritical(MessageListViewModel::logger()).noquote() << format.arg(privateValue(id), description);
    m_list.view().showTransientError(notice.value_or(description));
}

void MessageListActions::sendServerMoves(const std::shared_ptr<QList<PendingServerChange>> &stored) const
{
    if (const auto &send = m_list.view().sendMoves; send && !stored->isEmpty())
        send(std::move(*stored), u"MessageList server move"_s);
}

MessageWriting::AlsoWrite MessageListActions::storingServerMove(
    const Removal &removal, const std::shared_ptr<QList<PendingServerChange>> &stored) const
{
    const auto &store = m_list.view().storeMoves;
    const std::optional<QString> folder = serverFolderOf(removal);
    return store && folder ? store(*folder, stored) : MessageWriting::AlsoWrite();
}

void MessageListActions::startOperation(orvane::Task<> task, const QString &context)
{
    orvane::detach(std::move(task), context);
}

MessageListActions::MessageListActions(MessageListViewModel &list) : QObject(&list), m_list(list)
{
    connect(this, &MessageListActions::rowActionRequested, this, &MessageListActions::runRowAction);
    // A menu opened before its account's folder list was read is filled
    // when the list arrives, rather than the next time it opens.
    if (ServerFolderCache *folders = m_list.view().serverFolders)
        connect(folders, &ServerFolderCache::foldersChanged, this, [this] {
            if (!m_menuItem || accountFolderPaths(m_menuItem->accountID) == m_menuFolders)
                return;
            m_menuFolders = accountFolderPaths(m_menuItem->accountID);
            Q_EMIT contextMenuChanged(toVariantList(contextMenu(*m_menuItem)));
        });
}

// --- Removals ------------------------------------------------------------------

orvane::Task<> MessageListActions::archiveItem(MessageListItem item)
{
    co_await runRemoval({Removal::Kind::archive, u"Archive failed for %1: %2"_s}, std::move(item));
}

orvane::Task<> MessageListActions::deleteItem(MessageListItem item)
{
    co_await runRemoval({Removal::Kind::trash, u"Delete failed for %1: %2"_s}, std::move(item));
}

orvane::Task<> MessageListActions::markItemAsSpam(MessageListItem item)
{
    co_await runRemoval({Removal::Kind::spam, u"Mark spam failed for %1: %2"_s}, std::move(item));
}

orvane::Task<> MessageListActions::setItemAside(MessageListItem item)
{
    co_await runRemoval({Removal::Kind::setAside, u"Set aside failed for %1: %2"_s}, std::move(item));
}

orvane::Task<> MessageListActions::returnItemToInbox(MessageListItem item)
{
    co_await runRemoval({Removal::Kind::returnToInbox, u"Return set aside failed for %1: %2"_s}, std::move(item));
}

orvane::Task<> MessageListActions::markItemDone(MessageListItem item)
{
    co_await runRemoval({Removal::Kind::done, u"Mark done failed for %1: %2"_s}, std::move(item));
}

orvane::Task<> MessageListActions::snoozeItem(MessageListItem item, QDateTime until)
{
    co_await runRemoval({Removal::Kind::snooze, u"Snooze failed for %1: %2"_s, true, std::move(until), {}},
                        std::move(item));
}

orvane::Task<> MessageListActions::moveItemToFolder(MessageListItem item, StandardFolder folder)
{
    // A move to one of these is the same change as its own action; changing
    // only the folder would leave the message in the views that go by the
    // flags and never tell the server.
    switch (folder) {
    case StandardFolder::trash:
        co_await deleteItem(std::move(item));
        co_return;
    case StandardFolder::archive:
        co_await archiveItem(std::move(item));
        co_return;
    case StandardFolder::spam:
        co_await markItemAsSpam(std::move(item));
        co_return;
    case StandardFolder::inbox:
        co_await runRemoval({Removal::Kind::inbox, u"Move failed for %1: %2"_s, true, {}, inboxFolder},
                            std::move(item));
        co_return;
    case StandardFolder::sent:
    case StandardFolder::outbox:
    case StandardFolder::drafts:
        break;
    }
    co_await runRemoval({Removal::Kind::move, u"Move failed for %1: %2"_s, true, {}, rawValue(folder)},
                        std::move(item));
}

orvane::Task<> MessageListActions::moveItemToServerFolder(MessageListItem item, QString folderPath)
{
    if (const std::optional<StandardFolder> standard = standardFolderFromRawValue(folderPath)) {
        co_await moveItemToFolder(std::move(item), *standard);
        co_return;
    }
    // Only to a folder the message's own account lists: another account's
    // folder, or a name that is none, would fail on the server after the
    // row had moved here.
    if (!accountFolderPaths(item.accountID).contains(folderPath))
        co_return;
    co_await runRemoval({Removal::Kind::serverFolder, u"Move failed for %1: %2"_s, true, {}, folderPath},
                        std::move(item));
}

QStringList MessageListActions::accountFolderPaths(const QString &accountID) const
{
    return sidebarServerFolderPaths(serverFoldersOf(accountID));
}

QStringList MessageListActions::draggedIDs(const QString &id) const
{
    const QSet<QString> &selected = m_list.selection().messageIDs();
    if (!selected.contains(id))
        return {id};
    // The whole selection goes along, in list order.
    QStringList ids;
    for (const MessageListItem &item : m_list.m_messages)
        if (selected.contains(item.id))
            ids.append(item.id);
    return ids;
}

bool MessageListActions::acceptsDrop(const QString &id, const QString &selectionTag) const
{
    const std::optional<MessageListItem> item = m_list.findRow(id);
    const ViewSelection target = ViewSelection::parse(selectionTag);
    if (!item || target.kind() != ViewSelection::Kind::accountFolder || target.accountID() != item->accountID)
        return false;
    // Onto the folder the list shows: nothing would move.
    if (selectionTag == m_list.selection().folderPath())
        return false;
    const QString &path = target.name();
    return standardFolderFromRawValue(path) || accountFolderPaths(item->accountID).contains(path);
}

void MessageListActions::dropOnFolder(const QString &id, const QString &selectionTag)
{
    if (!acceptsDrop(id, selectionTag))
        return;
    const ViewSelection target = ViewSelection::parse(selectionTag);
    QList<MessageListItem> items;
    for (const QString &dragged : draggedIDs(id)) {
        const std::optional<MessageListItem> item = m_list.findRow(dragged);
        if (item && item->accountID == target.accountID())
            items.append(*item);
    }
    const QString path = target.name();
    startGrouped(
        items, [this, path](MessageListItem item) { return moveItemToServerFolder(std::move(item), path); },
        u"MessageList drop"_s);
}

void MessageListActions::startGrouped(const QList<MessageListItem> &items,
                                      const std::function<orvane::Task<>(MessageListItem)> &operation,
                                      const QString &context)
{
    // Tasks start at once: each removal takes the group before its first
    // wait, so the whole set is one undo however the writes interleave.
    const auto group = std::make_shared<UndoGroup>();
    m_undoGroup = group;
    for (const MessageListItem &item : items)
        startOperation(operation(item), context);
    m_undoGroup.reset();
    offerUndo(group, std::nullopt);
}

orvane::Task<> MessageListActions::runRemoval(Removal removal, MessageListItem item)
{
    using Kind = Removal::Kind;
    const QString id = item.id;
    const std::shared_ptr<UndoGroup> group = m_undoGroup;
    if (group)
        ++group->open;
    const auto [copy, index] = m_list.removeRow(id, removal.kind != Kind::returnToInbox, !removal.keepsSelection);

    const QPointer<MessageListActions> guard(this);
    MessageWriting *const writes = m_list.m_services.writes;
    const std::shared_ptr<MessageListDataSource> data = m_list.m_services.data;
    QString previousFolder = inboxFolder;
    // Read before the first wait: the copy taken is the one of the folder the
    // action was made in, whatever the list shows by the time it lands. The
    // folder is the one the toolbar's archive and delete take in the same
    // view: INBOX's in the inbox and All Inboxes.
    const std::optional<QString> copyFolder = removal.kind == Kind::archive || removal.kind == Kind::trash
        ? FolderCopies::actedFolder(ViewSelection::parse(m_list.selection().folderPath()))
        : std::nullopt;
    DatabaseManager *database = m_list.view().database;
    MessageChanges *changes = m_list.view().messageChanges;
    QHash<QString, UndoableAction::TakenCopy> copies;
    const auto serverMoves = std::make_shared<QList<PendingServerChange>>();
    std::exception_ptr failure;
    try {
        if (removal.kind == Kind::trash && database) {
            co_await MessageActions::refuseTrashingQueued(*database, {id});
            if (!guard)
                co_return;
        }
        // A message the server holds in other folders too gives up only the
        // copy in this one; it stays in the others, here and on the server.
        // Its server move is stored in the same write as the copy's taking.
        if (copyFolder && database && changes)
            copies = co_await FolderCopies::take(*database, *changes, {id}, *copyFolder,
                                                 storingServerMove(removal, serverMoves));
        if (!copies.contains(id)) {
            // The folder the undo of spam or of a move returns the row to, as
            // stored before the change, and the labels the inbox keeps.
            if (removal.kind == Kind::spam || removal.kind == Kind::inbox || removal.kind == Kind::serverFolder) {
                if (const std::optional<Message> stored = co_await data->fetchMessage(id)) {
                    if (stored->folderPath && !stored->folderPath->isEmpty())
                        previousFolder = *stored->folderPath;
                    if (removal.kind == Kind::inbox) {
                        QStringList labels = stored->labels;
                        labels.removeIf([](const QString &label) {
                            return isLabel(label, "SPAM"_L1) || isLabel(label, "TRASH"_L1);
                        });
                        co_await writes->updateLabels(id, labels);
                    }
                }
            }
            // The server move is stored in the row's own write, from where the
            // row was just before it: a program that ends right after the
            // write still sends the move at its next start.
            const MessageWriting::AlsoWrite storeMove = storingServerMove(removal, serverMoves);
            switch (removal.kind) {
            case Kind::archive:
                co_await writes->archive(id, storeMove);
                break;
            case Kind::trash:
                co_await writes->trash(id, storeMove);
                break;
            case Kind::spam:
                co_await writes->markSpamWithLabelRewrite(id, storeMove);
                break;
            case Kind::setAside:
                co_await writes->setAside(id);
                break;
            case Kind::returnToInbox:
                co_await writes->returnSetAsideToInbox(id);
                break;
            case Kind::done:
                co_await writes->markDone(id, true);
                break;
            case Kind::snooze:
                co_await writes->snooze(id, removal.until);
                SnoozeWaker::noteSnoozed();
                break;
            case Kind::move:
            case Kind::serverFolder:
                co_await writes->moveToFolder(id, removal.folder, storeMove);
                break;
            case Kind::inbox:
                co_await writes->moveToFolder(id, removal.folder, storeMove);
                // Back in the inbox means out of archive, trash and set aside.
                co_await writes->returnSetAsideToInbox(id);
                break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;

    if (failure) {
        m_list.m_optimisticallyRemovedIDs.remove(id);
        // A refused delete wrote nothing and never will: its row stays listed.
        bool refused = false;
        try {
            std::rethrow_exception(failure);
        } catch (const MessageActionError &error) {
            refused = error.kind() == MessageActionError::Kind::refused;
        } catch (...) {
        }
        if ((removal.keepsSelection || refused) && copy && index >= 0 && !m_list.findRow(id)) {
            m_list.m_messages.insert(std::min<qsizetype>(index, m_list.m_messages.size()), *copy);
            m_list.publishVisibleIDs();
            m_list.republish();
        } else if (!m_list.findRow(id)) {
            // A write that failed may have stopped part way: the row is
            // placed where the store now has it.
            m_list.placeWhenFree({id});
        }
        logFailure(removal.failureLog, id, failure);
        offerUndo(group, std::nullopt);
        co_return;
    }

    if (copies.contains(id)) {
        // The toolbar's undo: it puts back this copy, not the whole message.
        UndoableAction action =
            removal.kind == Kind::archive ? UndoableAction::archived({id}) : UndoableAction::deleted({id});
        action.copies = copies;
        offerUndo(group, std::move(action));
        sendServerMoves(serverMoves);
        co_return;
    }
    std::optional<UndoableAction> undo;
    switch (removal.kind) {
    case Kind::archive:
        undo = UndoableAction::archived({id});
        break;
    case Kind::trash:
        undo = UndoableAction::deleted({id});
        break;
    case Kind::spam:
        undo = UndoableAction::markedSpam({id}, {{id, previousFolder}});
        break;
    case Kind::serverFolder:
        // Undone like an archive: back to the folder the row was in.
        undo = UndoableAction::moved({id}, {{id, previousFolder}});
        break;
    default:
        break;
    }
    sendServerMoves(serverMoves);
    offerUndo(group, std::move(undo));
}

// --- In place ------------------------------------------------------------------

orvane::Task<> MessageListActions::toggleItemRead(MessageListItem item)
{
    m_list.updateRow(item.id, [](MessageListItem &row) { row.isRead = !row.isRead; });
    m_list.selection().setMessageIDs({item.id});
    co_await m_list.view().await(MailCommand::toggleRead);
}

orvane::Task<> MessageListActions::toggleItemStar(MessageListItem item)
{
    if (const std::optional<MessageListItem> row = m_list.findRow(item.id))
        co_await setItemFlag(*row, MessageFlag::starred, !row->isStarred);
}

orvane::Task<> MessageListActions::setItemFlag(MessageListItem item, MessageFlag flag, bool value)
{
    const bool star = flag == MessageFlag::starred;
    const auto isSet = [star](const MessageListItem &row) { return star ? row.isStarred : row.isRead; };
    const auto setTo = [star](bool set) {
        return [star, set](MessageListItem &row) { (star ? row.isStarred : row.isRead) = set; };
    };
    const std::shared_ptr<UndoGroup> group = m_undoGroup;
    if (group)
        ++group->open;
    const std::optional<MessageListItem> row = m_list.findRow(item.id);
    if (!row || isSet(*row) == value) {
        offerUndo(group, std::nullopt);
        co_return;
    }
    m_list.updateRow(item.id, setTo(value));
    const QPointer<MessageListActions> guard(this);
    std::exception_ptr failure;
    try {
        // Only a row that differs comes here: the toggle sets it.
        if (star)
            co_await m_list.m_services.writes->setStarred(item.id, value);
        else
            co_await m_list.m_services.writes->toggleRead(item.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        m_list.updateRow(item.id, setTo(!value));
        logFailure(star ? u"Toggle star failed for %1: %2"_s : u"Toggle read failed for %1: %2"_s, item.id, failure);
        offerUndo(group, std::nullopt);
        co_return;
    }
    // Offered like a star from the menus: without it Undo would reverse
    // whatever was done before.
    using Kind = UndoableAction::Kind;
    const Kind kind = star ? (value ? Kind::starred : Kind::unstarred) : (value ? Kind::markedRead : Kind::markedUnread);
    offerUndo(group, UndoableAction{kind, {item.id}, {}});
    if (const auto &mirror = m_list.view().mirrorFlag)
        mirror(item.id, flag, value, star ? u"MessageList server flag"_s : u"MessageList server read"_s);
}

orvane::Task<> MessageListActions::toggleItemPin(MessageListItem item)
{
    m_list.updateRow(item.id, [](MessageListItem &row) { row.isPinned = !row.isPinned; });
    const QPointer<MessageListActions> guard(this);
    std::exception_ptr failure;
    try {
        co_await m_list.m_services.writes->togglePinned(item.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard || !failure)
        co_return;
    m_list.updateRow(item.id, [](MessageListItem &row) { row.isPinned = !row.isPinned; });
    logFailure(u"Toggle pin failed for %1: %2"_s, item.id, failure);
}

orvane::Task<> MessageListActions::setThreadMuted(QString threadID, bool muted)
{
    const QPointer<MessageListActions> guard(this);
    std::exception_ptr failure;
    try {
        if (muted)
            co_await m_list.m_services.writes->muteThread(threadID);
        else
            co_await m_list.m_services.writes->unmuteThread(threadID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        logFailure(u"Thread mute update failed for %1: %2"_s, threadID, failure,
                   u"Could not update conversation mute state."_s);
        co_return;
    }
    bool changed = false;
    for (MessageListItem &row : m_list.m_messages) {
        if (row.threadID == threadID) {
            row.isMuted = muted;
            changed = true;
        }
    }
    if (changed)
        m_list.republish();
}

orvane::Task<> MessageListActions::togglePrioritySender(MessageListItem item)
{
    const QPointer<MessageListActions> guard(this);
    PrioritySenderManager *senders = m_list.view().prioritySenders;
    if (!senders)
        co_return;
    if (item.isPrioritySender)
        co_await senders->remove(item.senderEmail);
    else
        co_await senders->add(item.senderEmail);
    if (guard)
        co_await m_list.loadMessages(m_list.selection().folderPath());
}

orvane::Task<> MessageListActions::setFlagColor(FlagColor color, MessageListItem item)
{
    m_list.updateRow(item.id, [color](MessageListItem &row) { row.flagColor = toString(color); });
    const QPointer<MessageListActions> guard(this);
    std::exception_ptr failure;
    try {
        co_await m_list.m_services.writes->setFlag(item.id, color);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard || !failure)
        co_return;
    // Back to the colour shown when the menu opened.
    m_list.updateRow(item.id, [&item](MessageListItem &row) { row.flagColor = item.flagColor; });
    logFailure(u"Set flag failed for %1: %2"_s, item.id, failure, u"Could not update message flag."_s);
}

orvane::Task<> MessageListActions::removeFlagColor(MessageListItem item)
{
    m_list.updateRow(item.id, [](MessageListItem &row) { row.flagColor.reset(); });
    const QPointer<MessageListActions> guard(this);
    std::exception_ptr failure;
    try {
        co_await m_list.m_services.writes->setFlag(item.id, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard || !failure)
        co_return;
    m_list.updateRow(item.id, [&item](MessageListItem &row) { row.flagColor = item.flagColor; });
    logFailure(u"Remove flag failed for %1: %2"_s, item.id, failure, u"Could not update message flag."_s);
}

orvane::Task<> MessageListActions::toggleLabel(QString label, MessageListItem item)
{
    const std::optional<MessageListItem> row = m_list.findRow(item.id);
    if (!row)
        co_return;
    const QStringList oldLabels = row->labels;
    QStringList newLabels = oldLabels;
    if (oldLabels.contains(label))
        newLabels.removeAll(label);
    else
        newLabels.append(label);
    m_list.updateRow(item.id, [&newLabels](MessageListItem &r) { r.labels = newLabels; });
    m_list.search()->offerLabel(label);

    const QPointer<MessageListActions> guard(this);
    std::exception_ptr failure;
    try {
        co_await m_list.m_services.writes->updateLabels(item.id, newLabels);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard || !failure)
        co_return;
    m_list.updateRow(item.id, [&oldLabels](MessageListItem &r) { r.labels = oldLabels; });
    QSet<QString> used;
    for (const MessageListItem &listed : std::as_const(m_list.m_messages))
        for (const QString &l : listed.labels)
            used.insert(l);
    m_list.search()->offerOnly(QStringList(used.cbegin(), used.cend()));
    m_list.reportFailure(u"Toggle label failed: %1"_s, failure);
}

orvane::Task<> MessageListActions::copyItemToFolder(MessageListItem item, QString folderPath)
{
    // A folder the message lies in already has it; one the account does not
    // list is no place on its server.
    const std::optional<MessageListItem> row = m_list.findRow(item.id);
    if (!row || row->labels.contains(folderPath) || !accountFolderPaths(item.accountID).contains(folderPath))
        co_return;
    const QPointer<MessageListActions> guard(this);
    const auto copy = m_list.view().copyToAccountFolder;
    if (!copy)
        co_return;
    const bool copied = co_await copy(item.id, folderPath);
    if (!guard || !copied)
        co_return;
    m_list.updateRow(item.id, [&folderPath](MessageListItem &listed) {
        if (!listed.labels.contains(folderPath))
            listed.labels.append(folderPath);
    });
}

void MessageListActions::composeResponse(const MessageListItem &item, ComposeContext::Mode::Kind mode)
{
    ComposeContext context;
    context.mode = ComposeContext::Mode{mode, item.id};
    context.accountID = m_list.selection().accountID();
    if (m_list.view().openCompose)
        m_list.view().openCompose(std::move(context));
}

void MessageListActions::postCreateRule(const MessageListItem &item)
{
    NotificationCenter::defaultCenter().post(QString(orvCreateRuleFromSender), {},
                                             {{u"senderEmail"_s, item.senderEmail}, {u"messageID"_s, item.id}});
}

void MessageListActions::viewMailSource(const MessageListItem &item)
{
    m_list.selection().setMessageIDs({item.id});
    NotificationCenter::defaultCenter().post(QString(orvShowRawSource), item.id);
}

// --- Save As -------------------------------------------------------------------

QString MessageListActions::saveAsFileName(const QString &subject)
{
    // One component of a path: no separators, no control characters, no
    // leading dots (hidden files, "." and ".."), at most 200 bytes on disk.
    QString name;
    name.reserve(subject.size());
    for (const QChar c : subject) {
        const bool unsafe = c == u'/' || c == u'\\' || c.category() == QChar::Other_Control
                            || c.category() == QChar::Other_Format || c == QChar::LineSeparator
                            || c == QChar::ParagraphSeparator;
        name.append(unsafe ? u'_' : c);
    }
    name = name.trimmed();
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    name = name.trimmed();
    constexpr int maxBytes = 200;
    while (name.toUtf8().size() > maxBytes) {
        name.chop(1);
        // Never leave half of a surrogate pair at the end.
        if (!name.isEmpty() && name.back().isHighSurrogate())
            name.chop(1);
    }
    name = name.trimmed();
    if (name.isEmpty())
        name = u"message"_s;
    return name + u".eml"_s;
}

QUrl MessageListActions::proposedSaveLocation(const QString &fileName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QUrl::fromLocalFile(QDir(folder).filePath(saveAsFileName(QFileInfo(fileName).completeBaseName())));
}

orvane::Task<> MessageListActions::saveItemAs(MessageListItem item)
{
    const QPointer<MessageListActions> guard(this);
    std::optional<Message> message;
    std::exception_ptr failure;
    try {
        message = co_await m_list.m_services.data->fetchMessage(item.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        logFailure(u"Fetch before Save As failed for %1: %2"_s, item.id, failure,
                   u"Could not load the message to save."_s);
        co_return;
    }
    if (!message)
        co_return;
    const QString subject = message->subject.value_or(QString());
    m_pendingSave = std::move(message);
    Q_EMIT saveAsRequested(saveAsFileName(subject));
}

bool MessageListActions::writeSavedMessage(const QString &path)
{
    const std::optional<Message> message = std::exchange(m_pendingSave, std::nullopt);
    if (!message)
        return false;
    const QString text = message->bodyHTML ? *message->bodyHTML : message->bodyText.value_or(QString());
    QSaveFile file(path);
    QString error;
    if (!file.open(QIODevice::WriteOnly))
        error = file.errorString();
    else {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(text.toUtf8());
        if (!file.commit())
            error = file.errorString();
    }
    if (error.isEmpty())
        return true;
    qCCritical(MessageListViewModel::logger()).noquote() << u"Save As write failed for %1: %2"_s.arg(privateValue(message->id), error);
    m_list.view().showTransientError(u"Could not save the message."_s);
    return false;
}

void MessageListActions::finishSaveAs(const QUrl &file)
{
    if (!file.isLocalFile()) {
        m_pendingSave.reset();
        return;
    }
    writeSavedMessage(file.toLocalFile());
}

void MessageListActions::cancelSaveAs()
{
    m_pendingSave.reset();
}

// --- Menu, buttons and the new-label prompt --------------------------------------

QList<MessageListMenuEntry> MessageListActions::contextMenu(const MessageListItem &item) const
{
    MessageListMenuContext context;
    context.allLabels = m_list.search()->allLabels();
    context.accountFolders = accountFolderPaths(item.accountID);
    const QList<Account> &accounts = m_list.accounts();
    const auto account = std::find_if(accounts.cbegin(), accounts.cend(),
                                      [&item](const Account &listed) { return listed.id == item.accountID; });
    if (account != accounts.cend() && providerRecipes::usesIMAPEngine(account->provider))
        context.labelFolders = context.accountFolders;
    context.selectedFolderPath = m_list.selection().folderPath();
    context.prioritySenderList = m_list.isFeatureEnabled(UserFeatureFlag::prioritySenderList);
    context.mutedConversations = m_list.isFeatureEnabled(UserFeatureFlag::mutedConversations);
    context.setAsideTray = m_list.isFeatureEnabled(UserFeatureFlag::setAsideTray);
    context.doneMarker = m_list.isFeatureEnabled(UserFeatureFlag::doneMarker);
    context.now = m_list.now();
    return buildMessageListMenu(item, context);
}

QVariantList MessageListActions::openContextMenu(const QString &id)
{
    m_menuItem = m_list.findRow(id);
    m_menuTargets.clear();
    if (!m_menuItem)
        return {};
    for (const QString &target : draggedIDs(id))
        if (const std::optional<MessageListItem> row = m_list.findRow(target))
            m_menuTargets.append(*row);
    // The account's folders come with its sync; asked for here as well when
    // none are known yet (contextMenuChanged brings them to the open menu).
    const ViewServices &view = m_list.view();
    if (view.fetchServerFolders && !(view.serverFolders && view.serverFolders->folders().contains(m_menuItem->accountID)))
        startOperation(view.fetchServerFolders(m_menuItem->accountID), u"MessageList folders"_s);
    m_menuFolders = accountFolderPaths(m_menuItem->accountID);
    return toVariantList(contextMenu(*m_menuItem));
}

void MessageListActions::runMenuAction(const QString &action, const QString &argument)
{
    if (!m_menuItem)
        return;
    const MessageListItem item = *m_menuItem;
    const QList<MessageListItem> targets = m_menuTargets.isEmpty() ? QList<MessageListItem>{item} : m_menuTargets;
    const auto eachTarget = [&](const std::function<orvane::Task<>(MessageListItem)> &operation,
                                const QString &context) { startGrouped(targets, operation, context); };
    using Mode = ComposeContext::Mode::Kind;
    if (action == "reply"_L1)
        composeResponse(item, Mode::reply);
    else if (action == "replyAll"_L1)
        composeResponse(item, Mode::replyAll);
    else if (action == "forward"_L1)
        composeResponse(item, Mode::forward);
    else if (action == "toggleRead"_L1 || action == "toggleStar"_L1) {
        // Every row the way the entry sets the clicked one, as one undo.
        const MessageFlag flag = action == "toggleRead"_L1 ? MessageFlag::read : MessageFlag::starred;
        const bool value = !(flag == MessageFlag::read ? item.isRead : item.isStarred);
        eachTarget([this, flag, value](MessageListItem row) { return setItemFlag(std::move(row), flag, value); },
                   flag == MessageFlag::read ? u"MessageList read"_s : u"MessageList star"_s);
    } else if (action == "togglePin"_L1) {
        // Every row the way the clicked one goes.
        for (const MessageListItem &target : targets)
            if (target.isPinned == item.isPinned)
                startOperation(toggleItemPin(target), u"MessageList pin"_s);
    } else if (action == "togglePrioritySender"_L1)
        startOperation(togglePrioritySender(item), u"MessageList priority sender"_s);
    else if (action == "setMuted"_L1) {
        QSet<QString> threads;
        for (const MessageListItem &target : targets)
            if (target.threadID && !threads.contains(*target.threadID)) {
                threads.insert(*target.threadID);
                startOperation(setThreadMuted(*target.threadID, argument == "true"_L1), u"MessageList mute"_s);
            }
    } else if (action == "setFlag"_L1) {
        if (const std::optional<FlagColor> color = fromString<FlagColor>(argument))
            for (const MessageListItem &target : targets)
                startOperation(setFlagColor(*color, target), u"MessageList flag"_s);
    } else if (action == "removeFlag"_L1) {
        for (const MessageListItem &target : targets)
            startOperation(removeFlagColor(target), u"MessageList flag"_s);
    } else if (action == "snooze"_L1) {
        for (const SnoozePreset preset : allSnoozePresets()) {
            if (snoozePresetID(preset) != argument || preset == SnoozePreset::custom)
                continue;
            // Counted again now: the menu may have been drawn before 20:00
            // and "Tonight" clicked after, when it is no longer to come.
            if (const std::optional<QDateTime> until = targetDate(preset, m_list.now()))
                eachTarget([this, until = *until](MessageListItem row) { return snoozeItem(std::move(row), until); },
                           u"MessageList snooze"_s);
            else
                m_list.view().showTransientError(displayName(preset) + u" has passed."_s);
        }
    } else if (action == "move"_L1) {
        if (const std::optional<StandardFolder> folder = standardFolderFromRawValue(argument))
            eachTarget([this, folder = *folder](MessageListItem row) { return moveItemToFolder(std::move(row), folder); },
                       u"MessageList move"_s);
    } else if (action == "moveToFolder"_L1) {
        eachTarget([this, argument](MessageListItem row) { return moveItemToServerFolder(std::move(row), argument); },
                   u"MessageList move"_s);
    } else if (action == "toggleLabel"_L1)
        toggleLabelOn(targets, argument, u"MessageList label"_s);
    else if (action == "copyToFolder"_L1) {
        for (const MessageListItem &target : targets)
            startOperation(copyItemToFolder(target, argument), u"MessageList copy"_s);
    } else if (action == "newLabel"_L1) {
        m_newLabelMessageIDs = idsOf(targets);
        m_newLabelText.clear();
        m_showNewLabelAlert = true;
        Q_EMIT newLabelChanged();
    } else if (action == "archive"_L1)
        eachTarget([this](MessageListItem row) { return archiveItem(std::move(row)); }, u"MessageList archive"_s);
    else if (action == "setAside"_L1)
        eachTarget([this](MessageListItem row) { return setItemAside(std::move(row)); }, u"MessageList set aside"_s);
    else if (action == "returnToInbox"_L1)
        eachTarget([this](MessageListItem row) { return returnItemToInbox(std::move(row)); }, u"MessageList return"_s);
    else if (action == "done"_L1)
        eachTarget([this](MessageListItem row) { return markItemDone(std::move(row)); }, u"MessageList done"_s);
    else if (action == "spam"_L1)
        eachTarget([this](MessageListItem row) { return markItemAsSpam(std::move(row)); }, u"MessageList spam"_s);
    else if (action == "delete"_L1)
        eachTarget([this](MessageListItem row) { return deleteItem(std::move(row)); }, u"MessageList delete"_s);
    else if (action == "saveAs"_L1)
        startOperation(saveItemAs(item), u"MessageList save as"_s);
    else if (action == "createRule"_L1)
        postCreateRule(item);
    else if (action == "viewSource"_L1)
        viewMailSource(item);
}

void MessageListActions::toggleLabelOn(const QList<MessageListItem> &items, const QString &label,
                                       const QString &context)
{
    if (items.isEmpty())
        return;
    // Rows that already stand as the first will stand are left alone.
    const bool adding = !items.first().labels.contains(label);
    for (const MessageListItem &listed : items) {
        const std::optional<MessageListItem> row = m_list.findRow(listed.id);
        if (row && row->labels.contains(label) != adding)
            startOperation(toggleLabel(label, *row), context);
    }
}

void MessageListActions::runRowAction(const QString &action, const QString &id)
{
    const std::optional<MessageListItem> row = m_list.findRow(id);
    if (!row)
        return;
    if (action == "archive"_L1)
        startOperation(archiveItem(*row), u"MessageList archive"_s);
    else if (action == "delete"_L1)
        startOperation(deleteItem(*row), u"MessageList delete"_s);
    else if (action == "spam"_L1)
        startOperation(markItemAsSpam(*row), u"MessageList spam"_s);
    else if (action == "toggleRead"_L1 || action == "markRead"_L1)
        startOperation(toggleItemRead(*row), u"MessageList read"_s);
    else if (action == "toggleStar"_L1)
        startOperation(toggleItemStar(*row), u"MessageList star"_s);
    else if (action == "togglePin"_L1)
        startOperation(toggleItemPin(*row), u"MessageList pin"_s);
    else if (action == "toggleMute"_L1 && row->threadID)
        startOperation(setThreadMuted(*row->threadID, !row->isMuted), u"MessageList mute"_s);
    else if (action == "snooze"_L1) {
        if (const std::optional<QDateTime> until = targetDate(SnoozePreset::tomorrow, m_list.now()))
            startOperation(snoozeItem(*row, *until), u"MessageList snooze"_s);
    }
}

void MessageListActions::setShowNewLabelAlert(bool show)
{
    if (m_showNewLabelAlert == show)
        return;
    m_showNewLabelAlert = show;
    Q_EMIT newLabelChanged();
}

void MessageListActions::setNewLabelText(const QString &text)
{
    if (m_newLabelText == text)
        return;
    m_newLabelText = text;
    Q_EMIT newLabelChanged();
}

void MessageListActions::confirmNewLabel()
{
    // The name is taken as typed (blanks are a name too), and a name the
    // message already carries comes off again, as the menu's toggles do.
    const QString label = m_newLabelText;
    const QStringList ids = std::exchange(m_newLabelMessageIDs, {});
    setShowNewLabelAlert(false);
    if (label.isEmpty())
        return;
    QList<MessageListItem> rows;
    for (const QString &id : ids)
        if (const std::optional<MessageListItem> row = m_list.findRow(id))
            rows.append(*row);
    toggleLabelOn(rows, label, u"MessageList new label"_s);
}

void MessageListActions::rowAction(const QString &action, const QString &id)
{
    if (action == "toggleMute"_L1) {
        const int row = m_list.m_model.indexOf(id);
        if (row < 0 || !m_list.m_model.itemAt(row).threadID)
            return;
    }
    Q_EMIT rowActionRequested(action, id);
}

QList<MailFolder> MessageListActions::serverFoldersOf(const QString &accountID) const
{
    const ServerFolderCache *folders = m_list.view().serverFolders;
    return folders ? folders->folders().value(accountID) : QList<MailFolder>();
}

} // namespace orvane
