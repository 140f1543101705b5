// The list's row operations: removals, in-place changes, the context menu and
// Save As. Each acts on one row and finds it again by id after every wait.

#include "OrvaneUI/MessageList/MessageListViewModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/UndoableAction.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Repository/FolderCopies.h"
#include "OrvaneDomain/Scheduling/SnoozeWaker.h"
#include "OrvaneDomain/Accounts/AccountTaskHandle.h"
#include "OrvaneDomain/App/AppState.h"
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

// The folder whose copy a row's archive or delete takes in `view`: one of an
// account's server folders (or labels) other than its inbox. In the inbox and
// the unified views the row stands for the whole message.
std::optional<QString> rowCopyFolder(const QString &view)
{
    const std::optional<QString> folder = FolderCopies::actedFolder(ViewSelection::parse(view));
    if (!folder || isLabel(*folder, "INBOX"_L1))
        return std::nullopt;
    return folder;
}

} // namespace

// What tells the removals apart.
struct MessageListViewModel::Removal {
    enum class Kind { archive, trash, spam, setAside, returnToInbox, done, snooze, move, inbox, serverFolder };
    Kind kind;
    QString failureLog;
    // Snooze and move: the selection stays and a failure puts the row back.
    bool keepsSelection = false;
    QDateTime until;
    QString folder;
};

// --- Rows ----------------------------------------------------------------------

std::optional<MessageListItem> MessageListViewModel::findRow(const QString &id) const
{
    for (const MessageListItem &item : m_messages)
        if (item.id == id)
            return item;
    return std::nullopt;
}

bool MessageListViewModel::updateRow(const QString &id, const std::function<void(MessageListItem &)> &change)
{
    for (MessageListItem &item : m_messages) {
        if (item.id == id) {
            change(item);
            republish();
            return true;
        }
    }
    return false;
}

void MessageListViewModel::republish()
{
    publishDisplayed();
    Q_EMIT messagesChanged();
    Q_EMIT categoryChanged();
}

std::pair<std::optional<MessageListItem>, int> MessageListViewModel::removeRow(const QString &id, bool anchor,
                                                                                bool deselect)
{
    m_optimisticallyRemovedIDs.insert(id);
    if (anchor)
        setScrollAnchorID(scrollAnchorAfterRemoving({id}));
    std::optional<MessageListItem> copy;
    int index = -1;
    for (int i = 0; i < m_messages.size(); ++i) {
        if (m_messages[i].id == id) {
            copy = m_messages[i];
            index = i;
            break;
        }
    }
    m_messages.removeIf([&id](const MessageListItem &item) { return item.id == id; });
    m_appState.setVisibleMessageIDs(idsOf(m_messages));
    if (deselect && m_appState.selectedMessageIDs().contains(id)) {
        QSet<QString> selection = m_appState.selectedMessageIDs();
        selection.remove(id);
        m_appState.setSelectedMessageIDs(selection);
    }
    republish();
    return {copy, index};
}

void MessageListViewModel::logFailure(const QString &format, const QString &id, const std::exception_ptr &failure,
                                      std::optional<QString> notice)
{
    const QString description = errorDescription(failure);
    qCCritical(logger()).noquote() << format.arg(privateValue(id), description);
    m_appState.setTransientError(notice.value_or(description));
}

void MessageListViewModel::keepServerMove(QString id, QString folder, std::optional<ServerLocation> location)
{
    QHash<QString, ServerLocation> locations;
    if (location)
        locations.insert(id, *location);
    const QPointer<AppState> state(&m_appState);
    m_appState.appendPropagationTask(AccountTaskHandle::start(
        [state, id, folder, locations](CancellationToken token) -> orvane::Task<> {
            if (state)
                co_await state->propagateToServer({id}, folder, locations, std::move(token));
        },
        u"MessageList server move"_s));
}

void MessageListViewModel::startOperation(orvane::Task<> task, const QString &context)
{
    orvane::detach(std::move(task), context);
}

// --- Removals ------------------------------------------------------------------

orvane::Task<> MessageListViewModel::archiveItem(MessageListItem item)
{
    co_await runRemoval({Removal::Kind::archive, u"Archive failed for %1: %2"_s}, std::move(item));
}

orvane::Task<> MessageListViewModel::deleteItem(MessageListItem item)
{
    co_await runRemoval({Removal::Kind::trash, u"Delete failed for %1: %2"_s}, std::move(item));
}

orvane::Task<> MessageListViewModel::markItemAsSpam(MessageListItem item)
{
    co_await runRemoval({Removal::Kind::spam, u"Mark spam failed for %1: %2"_s}, std::move(item));
}

orvane::Task<> MessageListViewModel::setItemAside(MessageListItem item)
{
    co_await runRemoval({Removal::Kind::setAside, u"Set aside failed for %1: %2"_s}, std::move(item));
}

orvane::Task<> MessageListViewModel::returnItemToInbox(MessageListItem item)
{
    co_await runRemoval({Removal::Kind::returnToInbox, u"Return set aside failed for %1: %2"_s}, std::move(item));
}

orvane::Task<> MessageListViewModel::markItemDone(MessageListItem item)
{
    co_await runRemoval({Removal::Kind::done, u"Mark done failed for %1: %2"_s}, std::move(item));
}

orvane::Task<> MessageListViewModel::snoozeItem(MessageListItem item, QDateTime until)
{
    co_await runRemoval({Removal::Kind::snooze, u"Snooze failed for %1: %2"_s, true, std::move(until), {}},
                        std::move(item));
}

orvane::Task<> MessageListViewModel::moveItemToFolder(MessageListItem item, StandardFolder folder)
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

orvane::Task<> MessageListViewModel::moveItemToServerFolder(MessageListItem item, QString folderPath)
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

QStringList MessageListViewModel::accountFolderPaths(const QString &accountID) const
{
    return sidebarServerFolderPaths(m_appState.serverFoldersPerAccount().value(accountID));
}

QStringList MessageListViewModel::draggedIDs(const QString &id) const
{
    const QSet<QString> &selected = m_appState.selectedMessageIDs();
    if (!selected.contains(id))
        return {id};
    // The whole selection goes along, in list order.
    QStringList ids;
    for (const MessageListItem &item : m_messages)
        if (selected.contains(item.id))
            ids.append(item.id);
    return ids;
}

bool MessageListViewModel::acceptsDrop(const QString &id, const QString &selectionTag) const
{
    const std::optional<MessageListItem> item = findRow(id);
    const ViewSelection target = ViewSelection::parse(selectionTag);
    if (!item || target.kind() != ViewSelection::Kind::accountFolder || target.accountID() != item->accountID)
        return false;
    // Onto the folder the list shows: nothing would move.
    if (selectionTag == m_appState.selectedFolderPath())
        return false;
    const QString &path = target.name();
    return standardFolderFromRawValue(path) || accountFolderPaths(item->accountID).contains(path);
}

void MessageListViewModel::dropOnFolder(const QString &id, const QString &selectionTag)
{
    if (!acceptsDrop(id, selectionTag))
        return;
    const ViewSelection target = ViewSelection::parse(selectionTag);
    const QString accountID = target.accountID();
    for (const QString &dragged : draggedIDs(id)) {
        const std::optional<MessageListItem> item = findRow(dragged);
        if (item && item->accountID == accountID)
            startOperation(moveItemToServerFolder(*item, target.name()), u"MessageList drop"_s);
    }
}

orvane::Task<> MessageListViewModel::runRemoval(Removal removal, MessageListItem item)
{
    using Kind = Removal::Kind;
    const QString id = item.id;
    const auto [copy, index] = removeRow(id, removal.kind != Kind::returnToInbox, !removal.keepsSelection);

    const QPointer<MessageListViewModel> guard(this);
    MessageWriting *const writes = m_services.writes;
    const std::shared_ptr<MessageListDataSource> data = m_services.data;
    std::optional<ServerLocation> location;
    QString previousFolder = inboxFolder;
    // Read before the first wait: the copy taken is the one of the folder the
    // action was made in, whatever the list shows by the time it lands.
    const std::optional<QString> copyFolder = removal.kind == Kind::archive || removal.kind == Kind::trash
        ? rowCopyFolder(m_appState.selectedFolderPath())
        : std::nullopt;
    QHash<QString, UndoableAction::TakenCopy> copies;
    std::exception_ptr failure;
    try {
        // A message the server holds in other folders too gives up only the
        // copy in this one; it stays in the others, here and on the server.
        if (copyFolder)
            copies = co_await FolderCopies::take(DatabaseManager::shared(), {id}, *copyFolder);
        if (!copies.contains(id)) {
            // Where the message is on its server, and which folder the undo of
            // spam returns it to, as stored before the change.
            if (removal.kind == Kind::archive || removal.kind == Kind::trash || removal.kind == Kind::spam
                || removal.kind == Kind::inbox || removal.kind == Kind::serverFolder) {
                if (const std::optional<Message> stored = co_await data->fetchMessage(id)) {
                    location = ServerLocation{stored->folderPath, stored->providerUID};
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
            switch (removal.kind) {
            case Kind::archive:
                co_await writes->archive(id);
                break;
            case Kind::trash:
                co_await writes->trash(id);
                break;
            case Kind::spam:
                co_await writes->markSpamWithLabelRewrite(id);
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
                co_await writes->moveToFolder(id, removal.folder);
                break;
            case Kind::inbox:
                co_await writes->moveToFolder(id, removal.folder);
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
        m_optimisticallyRemovedIDs.remove(id);
        if (removal.keepsSelection && copy && index >= 0 && !findRow(id)) {
            m_messages.insert(std::min<qsizetype>(index, m_messages.size()), *copy);
            m_appState.setVisibleMessageIDs(idsOf(m_messages));
            republish();
        }
        logFailure(removal.failureLog, id, failure);
        co_return;
    }

    if (copies.contains(id)) {
        // The toolbar's undo: it puts back this copy, not the whole message.
        UndoableAction action =
            removal.kind == Kind::archive ? UndoableAction::archived({id}) : UndoableAction::deleted({id});
        action.copies = copies;
        m_appState.recordUndoAction(std::move(action));
        keepServerMove(id, removal.kind == Kind::archive ? u"Archive"_s : u"TRASH"_s,
                       FolderCopies::placesOf(copies).value(id));
        m_appState.signalListRefresh();
        co_return;
    }
    switch (removal.kind) {
    case Kind::archive:
        m_appState.recordUndoAction(UndoableAction::archived({id}));
        keepServerMove(id, u"Archive"_s, location);
        break;
    case Kind::trash:
        m_appState.recordUndoAction(UndoableAction::deleted({id}));
        keepServerMove(id, u"TRASH"_s, location);
        break;
    case Kind::spam:
        m_appState.recordUndoAction(UndoableAction::markedSpam({id}, {{id, previousFolder}}));
        keepServerMove(id, u"SPAM"_s, location);
        break;
    case Kind::inbox:
        keepServerMove(id, inboxFolder, location);
        break;
    case Kind::serverFolder:
        // Undone like an archive: back to the folder the row was in.
        m_appState.recordUndoAction(UndoableAction::moved({id}, {{id, previousFolder}}));
        keepServerMove(id, removal.folder, location);
        break;
    default:
        break;
    }
}

// --- In place ------------------------------------------------------------------

orvane::Task<> MessageListViewModel::toggleItemRead(MessageListItem item)
{
    updateRow(item.id, [](MessageListItem &row) { row.isRead = !row.isRead; });
    m_appState.setSelectedMessageIDs({item.id});
    co_await m_appState.toggleReadSelectedAsync();
}

orvane::Task<> MessageListViewModel::toggleItemStar(MessageListItem item)
{
    const std::optional<MessageListItem> row = findRow(item.id);
    if (!row)
        co_return;
    const bool starred = !row->isStarred;
    updateRow(item.id, [starred](MessageListItem &r) { r.isStarred = starred; });
    const QPointer<MessageListViewModel> guard(this);
    std::exception_ptr failure;
    try {
        co_await m_services.writes->toggleStarred(item.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        updateRow(item.id, [starred](MessageListItem &r) { r.isStarred = !starred; });
        logFailure(u"Toggle star failed for %1: %2"_s, item.id, failure);
        co_return;
    }
    const QPointer<AppState> state(&m_appState);
    const QString id = item.id;
    m_appState.appendPropagationTask(AccountTaskHandle::start(
        [state, id, starred](CancellationToken token) -> orvane::Task<> {
            if (state)
                co_await state->propagateFlag(id, MessageFlag::starred, starred, std::nullopt, std::move(token));
        },
        u"MessageList server flag"_s));
}

orvane::Task<> MessageListViewModel::toggleItemPin(MessageListItem item)
{
    updateRow(item.id, [](MessageListItem &row) { row.isPinned = !row.isPinned; });
    const QPointer<MessageListViewModel> guard(this);
    std::exception_ptr failure;
    try {
        co_await m_services.writes->togglePinned(item.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard || !failure)
        co_return;
    updateRow(item.id, [](MessageListItem &row) { row.isPinned = !row.isPinned; });
    logFailure(u"Toggle pin failed for %1: %2"_s, item.id, failure);
}

orvane::Task<> MessageListViewModel::setThreadMuted(QString threadID, bool muted)
{
    const QPointer<MessageListViewModel> guard(this);
    std::exception_ptr failure;
    try {
        if (muted)
            co_await m_services.writes->muteThread(threadID);
        else
            co_await m_services.writes->unmuteThread(threadID);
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
    for (MessageListItem &row : m_messages) {
        if (row.threadID == threadID) {
            row.isMuted = muted;
            changed = true;
        }
    }
    if (changed)
        republish();
}

orvane::Task<> MessageListViewModel::togglePrioritySender(MessageListItem item)
{
    const QPointer<MessageListViewModel> guard(this);
    if (item.isPrioritySender)
        co_await PrioritySenderManager::shared().remove(item.senderEmail);
    else
        co_await PrioritySenderManager::shared().add(item.senderEmail);
    if (guard)
        co_await loadMessages(m_appState.selectedFolderPath());
}

orvane::Task<> MessageListViewModel::setFlagColor(FlagColor color, MessageListItem item)
{
    updateRow(item.id, [color](MessageListItem &row) { row.flagColor = toString(color); });
    const QPointer<MessageListViewModel> guard(this);
    std::exception_ptr failure;
    try {
        co_await m_services.writes->setFlag(item.id, color);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard || !failure)
        co_return;
    // Back to the colour shown when the menu opened.
    updateRow(item.id, [&item](MessageListItem &row) { row.flagColor = item.flagColor; });
    logFailure(u"Set flag failed for %1: %2"_s, item.id, failure, u"Could not update message flag."_s);
}

orvane::Task<> MessageListViewModel::removeFlagColor(MessageListItem item)
{
    updateRow(item.id, [](MessageListItem &row) { row.flagColor.reset(); });
    const QPointer<MessageListViewModel> guard(this);
    std::exception_ptr failure;
    try {
        co_await m_services.writes->setFlag(item.id, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard || !failure)
        co_return;
    updateRow(item.id, [&item](MessageListItem &row) { row.flagColor = item.flagColor; });
    logFailure(u"Remove flag failed for %1: %2"_s, item.id, failure, u"Could not update message flag."_s);
}

orvane::Task<> MessageListViewModel::toggleLabel(QString label, MessageListItem item)
{
    const std::optional<MessageListItem> row = findRow(item.id);
    if (!row)
        co_return;
    const QStringList oldLabels = row->labels;
    QStringList newLabels = oldLabels;
    if (oldLabels.contains(label))
        newLabels.removeAll(label);
    else
        newLabels.append(label);
    updateRow(item.id, [&newLabels](MessageListItem &r) { r.labels = newLabels; });
    if (!m_allLabels.contains(label)) {
        m_allLabels.append(label);
        std::sort(m_allLabels.begin(), m_allLabels.end());
        Q_EMIT allLabelsChanged();
    }

    const QPointer<MessageListViewModel> guard(this);
    std::exception_ptr failure;
    try {
        co_await m_services.writes->updateLabels(item.id, newLabels);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard || !failure)
        co_return;
    updateRow(item.id, [&oldLabels](MessageListItem &r) { r.labels = oldLabels; });
    QSet<QString> used;
    for (const MessageListItem &listed : std::as_const(m_messages))
        for (const QString &l : listed.labels)
            used.insert(l);
    m_allLabels = QStringList(used.cbegin(), used.cend());
    std::sort(m_allLabels.begin(), m_allLabels.end());
    Q_EMIT allLabelsChanged();
    reportFailure(u"Toggle label failed: %1"_s, failure);
}

void MessageListViewModel::composeResponse(const MessageListItem &item, ComposeContext::Mode::Kind mode)
{
    ComposeContext context;
    context.mode = ComposeContext::Mode{mode, item.id};
    context.accountID = m_appState.selectedAccountID();
    m_appState.openComposeWindow(std::move(context));
}

void MessageListViewModel::postCreateRule(const MessageListItem &item)
{
    NotificationCenter::defaultCenter().post(u"CreateRuleFromSender"_s, {},
                                             {{u"senderEmail"_s, item.senderEmail}, {u"messageID"_s, item.id}});
}

void MessageListViewModel::viewMailSource(const MessageListItem &item)
{
    m_appState.setSelectedMessageIDs({item.id});
    NotificationCenter::defaultCenter().post(u"ShowRawSource"_s, item.id);
}

// --- Save As -------------------------------------------------------------------

QString MessageListViewModel::saveAsFileName(const QString &subject)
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

QUrl MessageListViewModel::proposedSaveLocation(const QString &fileName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QUrl::fromLocalFile(QDir(folder).filePath(saveAsFileName(QFileInfo(fileName).completeBaseName())));
}

orvane::Task<> MessageListViewModel::saveItemAs(MessageListItem item)
{
    const QPointer<MessageListViewModel> guard(this);
    std::optional<Message> message;
    std::exception_ptr failure;
    try {
        message = co_await m_services.data->fetchMessage(item.id);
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

bool MessageListViewModel::writeSavedMessage(const QString &path)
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
    qCCritical(logger()).noquote() << u"Save As write failed for %1: %2"_s.arg(privateValue(message->id), error);
    m_appState.setTransientError(u"Could not save the message."_s);
    return false;
}

void MessageListViewModel::finishSaveAs(const QUrl &file)
{
    if (!file.isLocalFile()) {
        m_pendingSave.reset();
        return;
    }
    writeSavedMessage(file.toLocalFile());
}

void MessageListViewModel::cancelSaveAs()
{
    m_pendingSave.reset();
}

// --- Menu, buttons and the new-label prompt --------------------------------------

QList<MessageListMenuEntry> MessageListViewModel::contextMenu(const MessageListItem &item) const
{
    MessageListMenuContext context;
    context.allLabels = m_allLabels;
    context.accountFolders = accountFolderPaths(item.accountID);
    context.selectedFolderPath = m_appState.selectedFolderPath();
    context.prioritySenderList = isFeatureEnabled(UserFeatureFlag::prioritySenderList);
    context.mutedConversations = isFeatureEnabled(UserFeatureFlag::mutedConversations);
    context.setAsideTray = isFeatureEnabled(UserFeatureFlag::setAsideTray);
    context.doneMarker = isFeatureEnabled(UserFeatureFlag::doneMarker);
    return buildMessageListMenu(item, context);
}

QVariantList MessageListViewModel::openContextMenu(const QString &id)
{
    m_menuItem = findRow(id);
    if (!m_menuItem)
        return {};
    // The account's folders come with its sync; asked for here as well when
    // none are known yet (they show the next time the menu opens).
    if (!m_appState.serverFoldersPerAccount().contains(m_menuItem->accountID))
        startOperation(m_appState.fetchServerFolders(m_menuItem->accountID), u"MessageList folders"_s);
    return toVariantList(contextMenu(*m_menuItem));
}

void MessageListViewModel::runMenuAction(const QString &action, const QString &argument)
{
    if (!m_menuItem)
        return;
    const MessageListItem item = *m_menuItem;
    using Mode = ComposeContext::Mode::Kind;
    if (action == "reply"_L1)
        composeResponse(item, Mode::reply);
    else if (action == "replyAll"_L1)
        composeResponse(item, Mode::replyAll);
    else if (action == "forward"_L1)
        composeResponse(item, Mode::forward);
    else if (action == "toggleRead"_L1)
        startOperation(toggleItemRead(item), u"MessageList read"_s);
    else if (action == "toggleStar"_L1)
        startOperation(toggleItemStar(item), u"MessageList star"_s);
    else if (action == "togglePin"_L1)
        startOperation(toggleItemPin(item), u"MessageList pin"_s);
    else if (action == "togglePrioritySender"_L1)
        startOperation(togglePrioritySender(item), u"MessageList priority sender"_s);
    else if (action == "setMuted"_L1 && item.threadID)
        startOperation(setThreadMuted(*item.threadID, argument == "true"_L1), u"MessageList mute"_s);
    else if (action == "setFlag"_L1) {
        if (const std::optional<FlagColor> color = fromString<FlagColor>(argument))
            startOperation(setFlagColor(*color, item), u"MessageList flag"_s);
    } else if (action == "removeFlag"_L1)
        startOperation(removeFlagColor(item), u"MessageList flag"_s);
    else if (action == "snooze"_L1) {
        for (const SnoozePreset preset : allSnoozePresets()) {
            if (snoozePresetID(preset) != argument || preset == SnoozePreset::custom)
                continue;
            if (const std::optional<QDateTime> until = targetDate(preset))
                startOperation(snoozeItem(item, *until), u"MessageList snooze"_s);
        }
    } else if (action == "move"_L1) {
        if (const std::optional<StandardFolder> folder = standardFolderFromRawValue(argument))
            startOperation(moveItemToFolder(item, *folder), u"MessageList move"_s);
    } else if (action == "moveToFolder"_L1) {
        startOperation(moveItemToServerFolder(item, argument), u"MessageList move"_s);
    } else if (action == "toggleLabel"_L1)
        startOperation(toggleLabel(argument, item), u"MessageList label"_s);
    else if (action == "newLabel"_L1) {
        m_newLabelMessageID = item.id;
        m_newLabelText.clear();
        m_showNewLabelAlert = true;
        Q_EMIT newLabelChanged();
    } else if (action == "archive"_L1)
        startOperation(archiveItem(item), u"MessageList archive"_s);
    else if (action == "setAside"_L1)
        startOperation(setItemAside(item), u"MessageList set aside"_s);
    else if (action == "returnToInbox"_L1)
        startOperation(returnItemToInbox(item), u"MessageList return"_s);
    else if (action == "done"_L1)
        startOperation(markItemDone(item), u"MessageList done"_s);
    else if (action == "spam"_L1)
        startOperation(markItemAsSpam(item), u"MessageList spam"_s);
    else if (action == "delete"_L1)
        startOperation(deleteItem(item), u"MessageList delete"_s);
    else if (action == "saveAs"_L1)
        startOperation(saveItemAs(item), u"MessageList save as"_s);
    else if (action == "createRule"_L1)
        postCreateRule(item);
    else if (action == "viewSource"_L1)
        viewMailSource(item);
}

void MessageListViewModel::runRowAction(const QString &action, const QString &id)
{
    const std::optional<MessageListItem> row = findRow(id);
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
        if (const std::optional<QDateTime> until = targetDate(SnoozePreset::tomorrow))
            startOperation(snoozeItem(*row, *until), u"MessageList snooze"_s);
    }
}

void MessageListViewModel::setShowNewLabelAlert(bool show)
{
    if (m_showNewLabelAlert == show)
        return;
    m_showNewLabelAlert = show;
    Q_EMIT newLabelChanged();
}

void MessageListViewModel::setNewLabelText(const QString &text)
{
    if (m_newLabelText == text)
        return;
    m_newLabelText = text;
    Q_EMIT newLabelChanged();
}

void MessageListViewModel::confirmNewLabel()
{
    // The name is taken as typed (blanks are a name too), and a name the
    // message already carries comes off again, as the menu's toggles do.
    const QString label = m_newLabelText;
    const std::optional<QString> id = std::exchange(m_newLabelMessageID, std::nullopt);
    setShowNewLabelAlert(false);
    if (label.isEmpty() || !id)
        return;
    const std::optional<MessageListItem> row = findRow(*id);
    if (!row)
        return;
    startOperation(toggleLabel(label, *row), u"MessageList new label"_s);
}

} // namespace orvane
