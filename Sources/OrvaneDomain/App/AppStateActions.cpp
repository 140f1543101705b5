#include "OrvaneDomain/App/AppState.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneDomain/App/AppStateLog.h"

#include "OrvaneDomain/Propagation/ServerPropagation.h"
#include "OrvaneDomain/Repository/FolderCopies.h"
#include "OrvaneDomain/Repository/MessageActionStatements.h"
#include "OrvaneDomain/Repository/MessageBatches.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Repository/ViewSelection.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/AfterActionBehavior.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// The statements of the actions. Only these fixed texts reach the batch
// helpers; the ids are always bound.
const QString archiveSQL = MessageActionStatements::archive();
const QString deleteSQL = MessageActionStatements::trash();
const QString spamSQL = MessageActionStatements::spam();
const QString inboxSQL = MessageActionStatements::inbox();
const QString undoArchiveSQL = MessageActionStatements::unarchive();
const QString undoDeleteSQL = MessageActionStatements::untrash();
const QString undoMarkReadSQL = MessageActionStatements::setRead(false);
const QString undoMarkUnreadSQL = MessageActionStatements::setRead(true);
const QString undoStarSQL = MessageActionStatements::setStarred(false);
const QString undoUnstarSQL = MessageActionStatements::setStarred(true);

const QString inboxFolder = u"INBOX"_s;

// Logs a failed change and shows it to the user: `notice` followed by the
// error's description (the description alone for an empty notice).
void reportFailure(AppState *state, const QString &logFormat, const QString &notice, std::exception_ptr failure)
{
    const QString description = errorDescription(failure);
    qCCritical(lcAppState).noquote() << logFormat.arg(description);
    if (state)
        state->setTransientError(notice + description);
}

QHash<QString, ServerLocation> locationsOf(const QSet<QString> &ids, const QHash<QString, ServerLocation> &all)
{
    QHash<QString, ServerLocation> subset;
    for (const QString &id : ids)
        if (const auto found = all.constFind(id); found != all.cend())
            subset.insert(id, *found);
    return subset;
}

} // namespace

// What tells the four folder moves apart.
struct AppState::FolderMove {
    QString infoLog;
    QString sql;
    QString serverFolder;
    QString errorLog;
    QString errorPrefix;
    std::optional<UndoableAction::Kind> undo;
    // Removes the rows from the visible list (the selection actions).
    bool leavesList = true;
    // A rule's move acts on arriving mail: the user's selection stays, and
    // the folder on screen says nothing about which copy moves.
    bool keepsSelection = false;
};

// --- Folder moves

orvane::Task<> AppState::archiveSelectedAsync()
{
    co_await moveMessages({u"Archiving %1 message(s)"_s, archiveSQL, u"Archive"_s, u"Archive failed: %1"_s,
                           u"Could not archive — "_s, UndoableAction::Kind::archived},
                          selectedMessageIDs());
}

orvane::Task<> AppState::deleteSelectedAsync()
{
    co_await moveMessages({u"Deleting %1 message(s)"_s, deleteSQL, u"TRASH"_s, u"Delete failed: %1"_s,
                           u"Could not delete — "_s, UndoableAction::Kind::deleted},
                          selectedMessageIDs());
}

orvane::Task<> AppState::trashMessages(QSet<QString> ids)
{
    co_await moveMessages({u"Deleting %1 message(s)"_s, deleteSQL, u"TRASH"_s, u"Delete failed: %1"_s,
                           u"Could not delete — "_s, UndoableAction::Kind::deleted},
                          std::move(ids));
}

orvane::Task<> AppState::markAsSpamSelectedAsync()
{
    co_await moveMessages({u"Marking %1 message(s) as spam"_s, spamSQL, u"SPAM"_s, u"Spam failed: %1"_s, QString(),
                           UndoableAction::Kind::markedSpam},
                          selectedMessageIDs());
}

orvane::Task<> AppState::moveToInboxAsync(QSet<QString> ids)
{
    co_await moveMessages({u"Moving %1 message(s) to Inbox"_s, inboxSQL, inboxFolder, u"Move to inbox failed: %1"_s,
                           u"Could not move to inbox — "_s, std::nullopt, false},
                          std::move(ids));
}

orvane::Task<> AppState::moveMessages(FolderMove move, QSet<QString> ids)
{
    if (ids.isEmpty())
        co_return;
    qCInfo(lcAppState).noquote() << move.infoLog.arg(ids.size());
    if (!move.keepsSelection)
        setSelectedMessageIDs({});
    modifyPendingRemovalIDs([&ids](QSet<QString> &pending) { pending.unite(ids); });
    if (move.leavesList)
        modifyVisibleMessageIDs([&ids](QStringList &rows) {
            rows.removeIf([&ids](const QString &id) { return ids.contains(id); });
        });

    const QPointer<AppState> guard(this);
    // Held here: the state may be gone between the writes below.
    DatabaseManager &database = m_database;
    MessageChanges &changes = m_repository.changes();
    MessageBatches batches(database, changes);
    MessageBatches::Snapshot snapshot;
    // An archive or delete in the list of one server folder acts on the copy
    // there when the message lies in other folders too; it stays in those.
    QHash<QString, FolderCopies::TakenCopy> copies;
    const std::optional<QString> copyFolder =
        !move.keepsSelection && (move.undo == UndoableAction::Kind::archived || move.undo == UndoableAction::Kind::deleted)
            ? FolderCopies::actedFolder(ViewSelection::parse(selectedFolderPath()))
            : std::nullopt;
    std::exception_ptr failure;
    try {
        if (copyFolder) {
            copies = co_await FolderCopies::take(database, changes, ids, *copyFolder);
            for (auto it = copies.cbegin(); it != copies.cend(); ++it)
                ids.remove(it.key());
        }
        if (!ids.isEmpty()) {
            if (move.undo == UndoableAction::Kind::markedSpam)
                snapshot = co_await batches.folderSnapshot(ids, move.sql);
            else
                snapshot.locations = co_await batches.updateCapturing(ids, move.sql);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        reportFailure(this, move.errorLog, move.errorPrefix, failure);
        co_return;
    }
    const QList<QString> copyList = copies.keys();
    const QSet<QString> copyIDs(copyList.cbegin(), copyList.cend());
    // Recorded only once the rows have changed: an offer for a failed write
    // would move mail on the server that never moved here. The offer covers
    // the taken copies too; their undo puts back the copy, not the message.
    if (move.undo == UndoableAction::Kind::markedSpam) {
        QMap<QString, QString> previous;
        for (auto it = snapshot.previousFolders.cbegin(); it != snapshot.previousFolders.cend(); ++it)
            previous.insert(it.key(), it.value());
        recordUndo(UndoableAction::markedSpam(ids, std::move(previous)));
    } else if (move.undo) {
        UndoableAction action{*move.undo, QSet<QString>(ids).unite(copyIDs), {}};
        action.copies = copies;
        recordUndo(std::move(action));
    }
    // The lists and counts follow the rows from the repository's notices.
    if (!copies.isEmpty())
        keepPropagation(copyIDs, move.serverFolder, FolderCopies::placesOf(copies));
    if (ids.isEmpty())
        co_return;
    keepPropagation(ids, move.serverFolder, std::move(snapshot.locations));
    if (move.undo == UndoableAction::Kind::deleted)
        orvane::detach(removeFromSpotlight(QStringList(ids.cbegin(), ids.cend())), u"AppState spotlight removal"_s);
}

orvane::Task<> AppState::moveMessagesForRule(QSet<QString> ids, QString folder)
{
    if (ids.isEmpty())
        co_return;
    FolderMove move;
    if (folder == u"Archive"_s) {
        move = {u"Archiving %1 message(s)"_s, archiveSQL, folder, u"Archive failed: %1"_s, u"Could not archive — "_s,
                UndoableAction::Kind::archived};
    } else if (folder == u"TRASH"_s) {
        move = {u"Deleting %1 message(s)"_s, deleteSQL, folder, u"Delete failed: %1"_s, u"Could not delete — "_s,
                UndoableAction::Kind::deleted};
    } else if (folder == u"SPAM"_s) {
        move = {u"Marking %1 message(s) as spam"_s, spamSQL, folder, u"Spam failed: %1"_s, QString(),
                UndoableAction::Kind::markedSpam};
    } else {
        // Into one of the account's own folders: the row takes the server
        // path, and the server move follows from where the row was.
        qCInfo(lcAppState).noquote() << u"Moving %1 message(s) to a folder"_s.arg(ids.size());
        const QPointer<AppState> guard(this);
        QHash<QString, ServerLocation> locations;
        std::exception_ptr failure;
        try {
            locations = co_await MessageBatches(m_database, m_repository.changes()).moveToFolder(ids, folder);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!guard)
            co_return;
        if (failure) {
            reportFailure(this, u"Move failed: %1"_s, u"Could not move — "_s, failure);
            co_return;
        }
        keepPropagation(ids, folder, std::move(locations));
        co_return;
    }
    move.keepsSelection = true;
    co_await moveMessages(std::move(move), std::move(ids));
}

orvane::Task<> AppState::setFlagForRule(QSet<QString> ids, MessageFlag flag, bool value)
{
    if (ids.isEmpty() || (flag != MessageFlag::read && flag != MessageFlag::starred))
        co_return;
    const bool star = flag == MessageFlag::starred;
    // The undo statements of the opposite change are exactly this one.
    const QString sql = star ? (value ? undoUnstarSQL : undoStarSQL) : (value ? undoMarkUnreadSQL : undoMarkReadSQL);
    const QPointer<AppState> guard(this);
    std::exception_ptr failure;
    try {
        co_await MessageBatches(m_database, m_repository.changes()).update(ids, sql);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        reportFailure(this, star ? u"Toggle star failed: %1"_s : u"Toggle read failed: %1"_s, QString(), failure);
        co_return;
    }
    using Kind = UndoableAction::Kind;
    recordUndo(UndoableAction{star ? (value ? Kind::starred : Kind::unstarred)
                                   : (value ? Kind::markedRead : Kind::markedUnread),
                              ids, {}});
    // The rows change where they stand: the repository tells the lists.
    followFlagChange(flag, value ? ids : QSet<QString>(), value ? QSet<QString>() : ids);
}

orvane::Task<bool> AppState::copyToAccountFolder(QString id, QString folder)
{
    const QPointer<AppState> guard(this);
    std::optional<FolderCopies::TakenCopy> made;
    std::exception_ptr failure;
    try {
        std::optional<Message> stored = co_await m_repository.messages().fetchMessage(id);
        if (!stored)
            throw MailProviderError::messageNotFound(id);
        if (!guard)
            co_return false;
        made = co_await FolderCopies::copyInto(m_database, m_repository.changes(),
                                               m_accountManager->providerFor(stored->accountID), id, folder);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return false;
    if (failure) {
        reportFailure(this, u"Copy to folder failed: %1"_s, u"Could not copy — "_s, failure);
        co_return false;
    }
    recordUndo(UndoableAction::copied({{id, *made}}));
    co_return true;
}

void AppState::keepPropagation(QSet<QString> ids, QString folder, QHash<QString, ServerLocation> locations)
{
    const QPointer<AppState> self(this);
    appendPropagationTask(AccountTaskHandle::start(
        [self, ids, folder, locations](CancellationToken token) -> orvane::Task<> {
            if (self)
                co_await self->propagateToServer(ids, folder, locations, std::move(token));
        },
        u"AppState server move"_s));
}

void AppState::keepCopyRemoval(UndoableAction::TakenCopy copy)
{
    const QPointer<AppState> self(this);
    appendPropagationTask(AccountTaskHandle::start(
        [self, copy](CancellationToken) -> orvane::Task<> {
            if (!self)
                co_return;
            try {
                co_await FolderCopies::removeMade(self->accountManager().providerFor(copy.accountID), copy);
            } catch (...) {
                reportFailure(self, u"Removing the copy failed: %1"_s, u"Could not remove the copy — "_s,
                              std::current_exception());
            }
        },
        u"AppState copy removal"_s));
}

void AppState::keepFlagPropagation(QString id, MessageFlag flag, bool value)
{
    const QPointer<AppState> self(this);
    appendPropagationTask(AccountTaskHandle::start(
        [self, id, flag, value](CancellationToken token) -> orvane::Task<> {
            if (self)
                co_await self->propagateFlag(id, flag, value, std::nullopt, std::move(token));
        },
        u"AppState server flag"_s));
}

std::optional<QString> AppState::nextMessageIDAfterAction(const QSet<QString> &removing) const
{
    const AfterActionBehavior behavior =
        fromString<AfterActionBehavior>(UserDefaults::standard().stringForKey(prefkeys::generalAfterActionBehavior))
            .value_or(AfterActionBehavior::returnToList);
    qsizetype last = -1;
    for (qsizetype i = 0; i < m_visibleMessageIDs.size(); ++i)
        if (removing.contains(m_visibleMessageIDs.at(i)))
            last = i;
    if (last < 0 || behavior == AfterActionBehavior::returnToList)
        return std::nullopt;
    const qsizetype step = behavior == AfterActionBehavior::openNext ? 1 : -1;
    for (qsizetype i = last + step; i >= 0 && i < m_visibleMessageIDs.size(); i += step)
        if (!removing.contains(m_visibleMessageIDs.at(i)))
            return m_visibleMessageIDs.at(i);
    return std::nullopt;
}

// --- Undo

orvane::Task<> AppState::undoLastActionAsync()
{
    const std::optional<UndoableAction> taken = takeUndoableAction();
    if (!taken)
        co_return;
    const UndoableAction action = *taken;
    using Kind = UndoableAction::Kind;

    const QPointer<AppState> guard(this);
    // Held here: the state may be gone between the writes below.
    DatabaseManager &database = m_database;
    MessageChanges &changes = m_repository.changes();
    MessageBatches batches(database, changes);
    QHash<QString, ServerLocation> locations;
    // The copies an archive or delete took come back as copies, to the
    // folder each was taken from; the rest of the record comes back whole.
    QSet<QString> whole = action.ids;
    for (auto it = action.copies.cbegin(); it != action.copies.cend(); ++it)
        whole.remove(it.key());
    QHash<QString, ServerLocation> copyPlaces;
    // The action's own move may still be on its way to the server: once the
    // server has it, the row must stay where the undo puts it.
    const bool putsRowsBack = action.kind == Kind::archived || action.kind == Kind::deleted
        || action.kind == Kind::markedSpam || action.kind == Kind::moved;
    if (putsRowsBack && m_serverPropagation)
        m_serverPropagation->keepRowsWhereTheyAre(whole);
    QString done;
    std::exception_ptr failure;
    try {
        switch (action.kind) {
        case Kind::archived:
        case Kind::deleted:
            done = action.kind == Kind::archived ? u"Undo archive: %1 message(s)"_s : u"Undo delete: %1 message(s)"_s;
            if (!whole.isEmpty())
                locations = co_await batches.updateCapturing(
                    whole, action.kind == Kind::archived ? undoArchiveSQL : undoDeleteSQL);
            copyPlaces = co_await FolderCopies::restore(database, changes, action.copies);
            break;
        case Kind::markedRead:
            done = u"Undo mark read: %1 message(s)"_s;
            co_await batches.update(action.ids, undoMarkReadSQL);
            break;
        case Kind::markedUnread:
            done = u"Undo mark unread: %1 message(s)"_s;
            co_await batches.update(action.ids, undoMarkUnreadSQL);
            break;
        case Kind::starred:
            done = u"Undo star: %1 message(s)"_s;
            co_await batches.update(action.ids, undoStarSQL);
            break;
        case Kind::unstarred:
            done = u"Undo unstar: %1 message(s)"_s;
            co_await batches.update(action.ids, undoUnstarSQL);
            break;
        case Kind::markedSpam:
            done = u"Undo spam: %1 message(s)"_s;
            locations = co_await batches.restoreFolders(action.previousFolders, true);
            break;
        case Kind::moved:
            done = u"Undo move: %1 message(s)"_s;
            locations = co_await batches.restoreFolders(action.previousFolders, false);
            break;
        case Kind::copied:
            done = u"Undo copy: %1 message(s)"_s;
            co_await FolderCopies::forgetMade(database, changes, action.copies);
            break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        reportFailure(this, u"Undo failed: %1"_s, u"Undo failed — "_s, failure);
        co_return;
    }
    qCInfo(lcAppState).noquote() << done.arg(action.ids.size());
    Q_EMIT undoApplied(QStringList(action.ids.cbegin(), action.ids.cend()));

    switch (action.kind) {
    case Kind::archived:
    case Kind::deleted: {
        if (!whole.isEmpty())
            keepPropagation(whole, inboxFolder, std::move(locations));
        QHash<QString, QSet<QString>> byFolder;
        for (auto it = copyPlaces.cbegin(); it != copyPlaces.cend(); ++it)
            byFolder[it->folderPath.value_or(inboxFolder)].insert(it.key());
        for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it)
            keepPropagation(it.value(), it.key(), locationsOf(it.value(), copyPlaces));
        break;
    }
    case Kind::markedSpam:
    case Kind::moved: {
        // Each message goes back on the server to the folder it came back to
        // here; one without a recorded folder goes to the inbox.
        QHash<QString, QSet<QString>> byFolder;
        for (const QString &id : action.ids)
            byFolder[action.previousFolders.value(id, inboxFolder)].insert(id);
        for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it)
            keepPropagation(it.value(), it.key(), locationsOf(it.value(), locations));
        break;
    }
    case Kind::copied:
        for (auto it = action.copies.cbegin(); it != action.copies.cend(); ++it)
            keepCopyRemoval(*it);
        break;
    // The toggle told the server already; without this the next flag sync
    // would bring the undone state back.
    case Kind::markedRead:
    case Kind::markedUnread:
        for (const QString &id : action.ids)
            keepFlagPropagation(id, MessageFlag::read, action.kind == Kind::markedUnread);
        break;
    case Kind::starred:
    case Kind::unstarred:
        for (const QString &id : action.ids)
            keepFlagPropagation(id, MessageFlag::starred, action.kind == Kind::unstarred);
        break;
    }
}

// --- Read, star and pin

orvane::Task<> AppState::toggleReadSelectedAsync()
{
    co_await toggleFlagSelected(false);
}

orvane::Task<> AppState::toggleStarSelectedAsync()
{
    co_await toggleFlagSelected(true);
}

orvane::Task<> AppState::toggleFlagSelected(bool star)
{
    const QSet<QString> ids = selectedMessageIDs();
    if (ids.isEmpty())
        co_return;
    qCInfo(lcAppState).noquote() << (star ? u"Toggling star for %1 message(s)"_s
                                          : u"Toggling read state for %1 message(s)"_s)
                                        .arg(ids.size());
    const QPointer<AppState> guard(this);
    MessageBatches batches(m_database, m_repository.changes());
    QSet<QString> wasSet;
    std::exception_ptr failure;
    try {
        wasSet = co_await batches.toggle(ids, star ? ToggleColumn::starred : ToggleColumn::read);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        reportFailure(this, star ? u"Toggle star failed: %1"_s : u"Toggle read failed: %1"_s, QString(), failure);
        co_return;
    }
    const QSet<QString> nowSet = QSet<QString>(ids).subtract(wasSet);
    using Kind = UndoableAction::Kind;
    if (nowSet.isEmpty())
        recordUndo(UndoableAction{star ? Kind::unstarred : Kind::markedUnread, ids, {}});
    else
        recordUndo(UndoableAction{star ? Kind::starred : Kind::markedRead, nowSet, {}});
    followFlagChange(star ? MessageFlag::starred : MessageFlag::read, nowSet, wasSet);
}

void AppState::followFlagChange(MessageFlag flag, const QSet<QString> &set, const QSet<QString> &cleared)
{
    for (const QString &id : cleared)
        keepFlagPropagation(id, flag, false);
    for (const QString &id : set)
        keepFlagPropagation(id, flag, true);
    if (flag != MessageFlag::starred)
        return;
    QHash<QString, bool> stars;
    for (const QString &id : cleared)
        stars.insert(id, false);
    for (const QString &id : set)
        stars.insert(id, true);
    signalStarUpdate(std::move(stars));
}

orvane::Task<> AppState::pinSelectedAsync()
{
    const QSet<QString> ids = selectedMessageIDs();
    if (ids.isEmpty())
        co_return;
    qCInfo(lcAppState).noquote() << u"Pinning %1 message(s)"_s.arg(ids.size());
    modifyPendingRemovalIDs([&ids](QSet<QString> &pending) { pending.unite(ids); });
    orvane::detach(
        [](QPointer<AppState> self, DatabaseManager &database, MessageChanges &changes,
           QSet<QString> pinned) -> orvane::Task<> {
            try {
                co_await MessageBatches(database, changes).toggle(pinned, ToggleColumn::pinned);
            } catch (...) {
                reportFailure(self, u"Pin failed: %1"_s, QString(), std::current_exception());
            }
        }(QPointer<AppState>(this), m_database, m_repository.changes(), ids),
        u"AppState pin"_s);
}

// --- Set aside, done and back to the inbox

orvane::Task<> AppState::setAsideSelectedAsync()
{
    co_await writeEachSelected(true);
}

orvane::Task<> AppState::markDoneSelectedAsync()
{
    co_await writeEachSelected(false);
}

orvane::Task<> AppState::writeEachSelected(bool setAside)
{
    const QSet<QString> ids = selectedMessageIDs();
    if (ids.isEmpty())
        co_return;
    setSelectedMessageIDs({});
    modifyPendingRemovalIDs([&ids](QSet<QString> &pending) { pending.unite(ids); });
    modifyVisibleMessageIDs([&ids](QStringList &rows) {
        rows.removeIf([&ids](const QString &id) { return ids.contains(id); });
    });
    const QPointer<AppState> self(this);
    appendPropagationTask(AccountTaskHandle::start(
        [self, ids, setAside, writes = &m_repository.state()](CancellationToken token) -> orvane::Task<> {
            for (const QString &id : ids) {
                if (token.isCancelled())
                    co_return;
                try {
                    if (setAside)
                        co_await writes->setAside(id);
                    else
                        co_await writes->markDone(id, true);
                } catch (...) {
                    reportFailure(self,
                                  setAside ? u"Set aside persistence failed: %1"_s
                                           : u"Mark done persistence failed: %1"_s,
                                  setAside ? u"Could not set aside — "_s : u"Could not mark done — "_s,
                                  std::current_exception());
                    co_return;
                }
            }
        },
        setAside ? u"AppState set aside"_s : u"AppState mark done"_s));
}

orvane::Task<> AppState::returnSetAsideSelectedToInboxAsync()
{
    const QSet<QString> ids = selectedMessageIDs();
    if (ids.isEmpty())
        co_return;
    setSelectedMessageIDs({});
    modifyPendingRemovalIDs([&ids](QSet<QString> &pending) { pending.unite(ids); });
    const QPointer<AppState> guard(this);
    MessageStateStore &writes = m_repository.state();
    for (const QString &id : ids) {
        std::exception_ptr failure;
        try {
            co_await writes.returnSetAsideToInbox(id);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!guard)
            co_return;
        if (failure) {
            reportFailure(this, u"Return to inbox failed: %1"_s, u"Could not return to inbox — "_s, failure);
            co_return;
        }
    }
}

// --- The shell's entry points: start the action and return.

void AppState::archiveSelected()
{
    orvane::detach(archiveSelectedAsync(), u"AppState archive"_s);
}

void AppState::deleteSelected()
{
    orvane::detach(deleteSelectedAsync(), u"AppState delete"_s);
}

void AppState::markAsSpamSelected()
{
    orvane::detach(markAsSpamSelectedAsync(), u"AppState spam"_s);
}

void AppState::moveToInbox(const QStringList &ids)
{
    orvane::detach(moveToInboxAsync(QSet<QString>(ids.cbegin(), ids.cend())), u"AppState move to inbox"_s);
}

void AppState::undoLastAction()
{
    orvane::detach(undoLastActionAsync(), u"AppState undo"_s);
}

void AppState::toggleReadSelected()
{
    orvane::detach(toggleReadSelectedAsync(), u"AppState toggle read"_s);
}

void AppState::toggleStarSelected()
{
    orvane::detach(toggleStarSelectedAsync(), u"AppState toggle star"_s);
}

void AppState::pinSelected()
{
    orvane::detach(pinSelectedAsync(), u"AppState pin"_s);
}

void AppState::setAsideSelected()
{
    orvane::detach(setAsideSelectedAsync(), u"AppState set aside"_s);
}

void AppState::markDoneSelected()
{
    orvane::detach(markDoneSelectedAsync(), u"AppState mark done"_s);
}

void AppState::returnSetAsideSelectedToInbox()
{
    orvane::detach(returnSetAsideSelectedToInboxAsync(), u"AppState return to inbox"_s);
}

// --- Compose

void AppState::openComposeWindow(ComposeContext context)
{
    setComposeContext(std::move(context));
    setIsComposeWindowOpen(true);
}

void AppState::replyToSelected()
{
    startReply(&ComposeContext::Mode::reply);
}

void AppState::replyAllToSelected()
{
    startReply(&ComposeContext::Mode::replyAll);
}

void AppState::forwardSelected()
{
    startReply(&ComposeContext::Mode::forward);
}

void AppState::startReply(ComposeContext::Mode (*mode)(QString messageID))
{
    const std::optional<QString> messageID = selectedMessageID();
    if (!messageID)
        return;
    orvane::detach(
        [](QPointer<AppState> self, QString id, ComposeContext::Mode (*makeMode)(QString)) -> orvane::Task<> {
            if (!self)
                co_return;
            const std::optional<QString> fallback = self->selectedAccountID();
            const std::optional<QString> account = co_await self->composeAccountID(id, fallback);
            if (!self)
                co_return;
            ComposeContext context;
            context.mode = makeMode(id);
            context.accountID = account;
            self->openComposeWindow(std::move(context));
        }(QPointer<AppState>(this), *messageID, mode),
        u"AppState reply"_s);
}

orvane::Task<std::optional<QString>> AppState::composeAccountID(QString messageID, std::optional<QString> fallback)
{
    std::optional<Message> message;
    try {
        message = co_await m_repository.messages().fetchMessage(messageID);
    } catch (...) {
        qCCritical(lcAppState).noquote() << u"Reply/forward account lookup failed for %1: %2"_s.arg(
            messageID, errorDescription(std::current_exception()));
        co_return fallback;
    }
    if (!message) {
        qCCritical(lcAppState).noquote()
            << u"Reply/forward account lookup returned no message for %1; falling back to current selection"_s.arg(
                   messageID);
        co_return fallback;
    }
    co_return message->accountID;
}

} // namespace orvane
