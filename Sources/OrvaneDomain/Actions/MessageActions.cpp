#include "OrvaneDomain/Actions/MessageActions.h"

#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Actions/BootTimeClock.h"
#include "OrvaneDomain/Repository/FolderCopies.h"
#include "OrvaneDomain/Repository/MessageBatches.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageStateStore.h"
#include "OrvaneDomain/Repository/MessageStore.h"
#include "OrvaneDomain/Scheduling/SnoozeManager.h"
#include "OrvaneDomain/Scheduling/SnoozeWaker.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/MailFolder.h"
#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneData/Database/DatabaseError.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneNetwork/IMAP/IMAPConnection.h"

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// The actions' lines stay on the state object's channel, where they have
// always been.
ORVANE_LOG_CATEGORY(lcMessageActions, "AppState")

const QString inboxFolder = u"INBOX"_s;

QSet<QString> keysOf(const QHash<QString, ServerLocation> &locations)
{
    QSet<QString> keys;
    for (auto it = locations.cbegin(); it != locations.cend(); ++it)
        keys.insert(it.key());
    return keys;
}

QHash<QString, ServerLocation> locationsOf(const QSet<QString> &ids, const QHash<QString, ServerLocation> &all)
{
    QHash<QString, ServerLocation> subset;
    for (const QString &id : ids)
        if (const auto found = all.constFind(id); found != all.cend())
            subset.insert(id, *found);
    return subset;
}

// Stores the server moves to `folder` of a local move in the move's own
// write, answering them into `stored`: a program that ends right after the
// write leaves none of them unsaid.
MessageBatches::AlsoWrite storingMovesTo(QString folder, std::shared_ptr<QList<PendingServerChange>> stored)
{
    return [folder = std::move(folder), stored = std::move(stored)](DatabaseConnection &db,
                                                                    const QHash<QString, ServerLocation> &before) {
        *stored = ServerPropagation::storeMoves(db, keysOf(before), folder, before);
    };
}

// The same for an undo that puts each row back into its own folder: the
// server moves go where each row went back to, "INBOX" for one without a
// recorded folder.
MessageBatches::AlsoWrite storingMovesBack(QMap<QString, QString> previousFolders,
                                           std::shared_ptr<QList<PendingServerChange>> stored)
{
    return [previousFolders = std::move(previousFolders), stored = std::move(stored)](
               DatabaseConnection &db, const QHash<QString, ServerLocation> &before) {
        QHash<QString, QSet<QString>> byFolder;
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            byFolder[previousFolders.value(it.key(), inboxFolder)].insert(it.key());
        stored->clear();
        for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it)
            *stored += ServerPropagation::storeMoves(db, it.value(), it.key(), before);
    };
}

} // namespace

MessageActions::MessageActions(DatabaseManager &database, MessageChanges &changes,
                               std::shared_ptr<ServerPropagation> propagation, Host host, QObject *parent)
    : QObject(parent), m_database(database), m_changes(changes),
      m_state(std::make_unique<MessageStateStore>(database, changes)),
      m_messages(std::make_unique<MessageStore>(database)), m_propagation(std::move(propagation)),
      m_host(std::move(host)), m_undoOffer(BootTimeClock::shared(), undoOfferDuration)
{
    connect(&m_undoOffer, &UndoOffer::actionChanged, this, &MessageActions::undoChanged);
    connect(&m_changes, &MessageChanges::changed, this, &MessageActions::withdrawOfferIfGone);
}

MessageActions::~MessageActions()
{
    m_undoOffer.stop();
}

void MessageActions::setClock(std::shared_ptr<net::ContinuousClock> clock)
{
    m_undoOffer.setClock(std::move(clock));
}

QString MessageActions::undoLabel() const
{
    return m_undoOffer.action() ? m_undoOffer.action()->label() : QString();
}

// --- Server work

ServerWork MessageActions::keep(std::function<orvane::Task<ServerPropagation::Outcome>(CancellationToken)> work,
                                QString context)
{
    auto outcome = std::make_shared<ServerPropagation::Outcome>(ServerPropagation::Outcome::local);
    ServerWork started{AccountTaskHandle::start(
                           [work = std::move(work), outcome](CancellationToken token) -> orvane::Task<> {
                               *outcome = co_await work(std::move(token));
                           },
                           std::move(context)),
                       outcome};
    // Every replay tidies the ended ones; the rest are cancelled at the end.
    m_serverTasks.removeIf([](const AccountTaskHandle &task) { return task.isFinished(); });
    m_serverTasks.append(started.task);
    Q_EMIT serverTasksChanged();
    return started;
}

void MessageActions::keepMove(QSet<QString> ids, QString folder, QHash<QString, ServerLocation> locations,
                              ActionResult *result)
{
    const std::shared_ptr<ServerPropagation> propagation = m_propagation;
    if (!propagation || ids.isEmpty())
        return;
    ServerWork work = keep(
        [propagation, ids, folder, locations](CancellationToken token) {
            return propagation->propagateMoves(ids, folder, locations, std::move(token));
        },
        u"server move"_s);
    if (result)
        result->serverWork.append(std::move(work));
}

void MessageActions::keepStoredMoves(QList<PendingServerChange> stored, ActionResult *result)
{
    ServerWork work = sendStoredMoves(std::move(stored), u"server move"_s);
    if (result && work.outcome)
        result->serverWork.append(std::move(work));
}

void MessageActions::keepFlag(QString id, MessageFlag flag, bool value, ActionResult *result)
{
    const std::shared_ptr<ServerPropagation> propagation = m_propagation;
    if (!propagation)
        return;
    ServerWork work = keep(
        [propagation, id, flag, value](CancellationToken token) {
            return propagation->propagateFlag(id, flag, value, std::nullopt, std::move(token));
        },
        u"server flag"_s);
    if (result)
        result->serverWork.append(std::move(work));
}

MessageWriting::AlsoWrite MessageActions::storingMoves(QString folder,
                                                      std::shared_ptr<QList<PendingServerChange>> stored) const
{
    return m_propagation ? storingMovesTo(std::move(folder), std::move(stored)) : MessageWriting::AlsoWrite();
}

ServerWork MessageActions::sendStoredMoves(QList<PendingServerChange> stored, QString context)
{
    const std::shared_ptr<ServerPropagation> propagation = m_propagation;
    if (!propagation || stored.isEmpty())
        return {};
    return keep(
        [propagation, stored](CancellationToken token) { return propagation->sendMoves(stored, std::move(token)); },
        std::move(context));
}

ServerWork MessageActions::mirrorFlag(QString id, MessageFlag flag, bool value, QString context)
{
    const std::shared_ptr<ServerPropagation> propagation = m_propagation;
    if (!propagation)
        return {};
    return keep(
        [propagation, id, flag, value](CancellationToken token) {
            return propagation->propagateFlag(id, flag, value, std::nullopt, std::move(token));
        },
        std::move(context));
}

void MessageActions::cancelServerWork()
{
    const QList<AccountTaskHandle> running = m_serverTasks;
    for (const AccountTaskHandle &task : running)
        task.cancel();
    m_serverTasks.clear();
    Q_EMIT serverTasksChanged();
}

void MessageActions::replay(const QString &accountID)
{
    const std::shared_ptr<ServerPropagation> propagation = m_propagation;
    if (!propagation)
        return;
    keep(
        [propagation, accountID](CancellationToken token) -> orvane::Task<ServerPropagation::Outcome> {
            co_await propagation->replay(accountID, std::move(token));
            co_return ServerPropagation::Outcome::local;
        },
        u"server change replay"_s);
}

orvane::Task<ServerPropagation::Outcome> MessageActions::serverOutcome(ActionResult result)
{
    ServerPropagation::Outcome outcome = ServerPropagation::Outcome::local;
    for (const ServerWork &work : result.serverWork) {
        if (!work.task.isValid())
            continue;
        co_await work.task.finished();
        outcome = ServerPropagation::worse(outcome, *work.outcome);
    }
    co_return outcome;
}

// --- Reads

orvane::Task<Message> MessageActions::row(QString id)
{
    std::optional<Message> stored = co_await m_messages->fetchMessage(id);
    if (!stored)
        throw MessageActionError::notFound(id);
    co_return std::move(*stored);
}

orvane::Task<QSet<QString>> MessageActions::accountFolders(QString accountID)
{
    QPointer<AccountManager> manager = m_host.manager;
    if (const std::shared_ptr<MailProvider> provider = manager ? manager->providerFor(accountID) : nullptr) {
        try {
            QSet<QString> paths;
            for (const MailFolder &folder : co_await provider->listFolders())
                paths.insert(folder.fullPath);
            co_return paths;
        } catch (...) {
            qCWarning(lcMessageActions).noquote() << u"Could not list the folders of %1 (%2); going by the stored mail"_s.arg(
                privateValue(accountID), privateValue(errorDescription(std::current_exception())));
        }
    }
    co_return co_await m_messages->fetchFolderPaths(accountID);
}

// --- Folder moves

orvane::Task<> MessageActions::refuseTrashingQueued(DatabaseManager &database, QSet<QString> ids)
{
    if (ids.isEmpty())
        co_return;
    const bool queued = co_await database.read([ids](DatabaseConnection &db) {
        for (const QStringList &batch : MessageBatches::batches(ids, MessageBatches::updateBatchSize)) {
            StatementArguments arguments;
            for (const QString &id : batch)
                arguments.push_back(id);
            if (db.fetchOne(u"SELECT 1 FROM messages WHERE id IN ("_s + MessageBatches::placeholderList(batch.size())
                                + u") AND outboxStatus IN ('pending', 'sending', 'delivering', 'scheduled') LIMIT 1"_s,
                            arguments))
                return true;
        }
        return false;
    });
    if (queued)
        throw MessageActionError::refused(u"Message is queued for sending: cancel it in the outbox"_s);
}

orvane::Task<ActionResult> MessageActions::archive(QSet<QString> ids, ActionOptions options)
{
    co_return co_await move(MoveKind::archive, std::move(ids), std::move(options));
}

orvane::Task<ActionResult> MessageActions::trash(QSet<QString> ids, ActionOptions options)
{
    co_return co_await move(MoveKind::trash, std::move(ids), std::move(options));
}

orvane::Task<ActionResult> MessageActions::markSpam(QSet<QString> ids, ActionOptions options)
{
    co_return co_await move(MoveKind::spam, std::move(ids), std::move(options));
}

orvane::Task<ActionResult> MessageActions::moveToInbox(QSet<QString> ids, ActionOptions options)
{
    co_return co_await move(MoveKind::inbox, std::move(ids), std::move(options));
}

orvane::Task<ActionResult> MessageActions::move(MoveKind kind, QSet<QString> ids, ActionOptions options)
{
    ActionResult result;
    if (ids.isEmpty())
        co_return result;
    const QPointer<MessageActions> guard(this);
    // Held here: this object may be gone between the writes below.
    DatabaseManager &database = m_database;
    MessageChanges &changes = m_changes;
    MessageBatches batches(database, changes);
    const QSet<QString> asked = ids;
    if (kind == MoveKind::trash)
        co_await refuseTrashingQueued(database, ids);
    if (!guard)
        co_return result;
    const QString serverFolder = kind == MoveKind::archive ? u"Archive"_s
                                 : kind == MoveKind::trash ? u"TRASH"_s
                                 : kind == MoveKind::spam  ? u"SPAM"_s
                                                           : inboxFolder;
    // An archive or delete in the list of one server folder acts on the copy
    // there when the message lies in other folders too; it stays in those.
    // The copies' server moves are stored in the write that takes them.
    QHash<QString, FolderCopies::TakenCopy> copies;
    const auto storedForCopies = std::make_shared<QList<PendingServerChange>>();
    if (options.actedFolder && (kind == MoveKind::archive || kind == MoveKind::trash)) {
        copies = co_await FolderCopies::take(database, changes, ids, *options.actedFolder,
                                             storingMoves(serverFolder, storedForCopies));
        for (auto it = copies.cbegin(); it != copies.cend(); ++it)
            ids.remove(it.key());
    }
    const auto stored = std::make_shared<QList<PendingServerChange>>();
    const MessageBatches::AlsoWrite storeMoves = storingMoves(serverFolder, stored);
    MessageBatches::Snapshot snapshot;
    if (!ids.isEmpty()) {
        switch (kind) {
        case MoveKind::archive:
            snapshot.locations = co_await batches.archive(ids, storeMoves);
            break;
        case MoveKind::trash:
            snapshot.locations = co_await batches.trash(ids, storeMoves);
            break;
        case MoveKind::spam:
            snapshot = co_await batches.markSpam(ids, storeMoves);
            break;
        case MoveKind::inbox:
            snapshot.locations = co_await batches.moveToInbox(ids, storeMoves);
            break;
        }
    }
    const QSet<QString> moved = keysOf(snapshot.locations);
    QSet<QString> copyIDs;
    for (auto it = copies.cbegin(); it != copies.cend(); ++it)
        copyIDs.insert(it.key());
    result.changed = QSet<QString>(moved).unite(copyIDs);
    result.missing = QSet<QString>(asked).subtract(result.changed);
    if (!guard)
        co_return result;

    // Offered only once the rows have changed: an offer for a failed write
    // would move mail on the server that never moved here. The offer covers
    // the taken copies too; their undo puts back the copy, not the message.
    if (options.offerUndo && !result.changed.isEmpty()) {
        switch (kind) {
        case MoveKind::spam: {
            QMap<QString, QString> previous;
            for (auto it = snapshot.previousFolders.cbegin(); it != snapshot.previousFolders.cend(); ++it)
                previous.insert(it.key(), it.value());
            offerUndo(UndoableAction::markedSpam(moved, std::move(previous)));
            break;
        }
        case MoveKind::archive:
        case MoveKind::trash: {
            UndoableAction action{kind == MoveKind::archive ? UndoableAction::Kind::archived
                                                           : UndoableAction::Kind::deleted,
                                  result.changed, {}};
            action.copies = copies;
            offerUndo(std::move(action));
            break;
        }
        case MoveKind::inbox:
            break;
        }
    }
    // The lists and counts follow the rows from the repository's notices.
    keepStoredMoves(std::move(*storedForCopies), &result);
    keepStoredMoves(std::move(*stored), &result);
    if (kind == MoveKind::trash && !moved.isEmpty() && m_host.trashed)
        m_host.trashed(QStringList(moved.cbegin(), moved.cend()));
    co_return result;
}

orvane::Task<ActionResult> MessageActions::moveByName(QSet<QString> ids, QString folder, ActionOptions options)
{
    if (folder == u"Archive"_s)
        co_return co_await archive(std::move(ids), std::move(options));
    if (folder == u"TRASH"_s)
        co_return co_await trash(std::move(ids), std::move(options));
    if (folder == u"SPAM"_s)
        co_return co_await markSpam(std::move(ids), std::move(options));
    if (folder == inboxFolder)
        co_return co_await moveToInbox(std::move(ids), std::move(options));
    co_return co_await moveToFolder(std::move(ids), std::move(folder), std::move(options));
}

orvane::Task<ActionResult> MessageActions::moveToFolder(QSet<QString> ids, QString folder, ActionOptions options)
{
    ActionResult result;
    if (folder.trimmed().isEmpty())
        throw MessageActionError::refused(u"A folder to move to is needed"_s);
    if (ids.isEmpty())
        co_return result;
    const QPointer<MessageActions> guard(this);
    // Each account of the rows must have the folder: a move to one it lacks
    // would leave the row where no server keeps the message.
    QList<ListedMessage> listed = co_await m_messages->fetchListedMessages(QStringList(ids.cbegin(), ids.cend()));
    QSet<QString> accounts;
    for (const ListedMessage &message : listed)
        accounts.insert(message.accountID);
    for (const QString &accountID : options.checkFolder ? accounts : QSet<QString>()) {
        if (!guard)
            co_return result;
        const QSet<QString> folders = co_await accountFolders(accountID);
        if (!folders.contains(folder))
            throw MessageActionError::refused(u"The account has no folder '%1'"_s.arg(folder));
    }
    if (!guard)
        co_return result;
    DatabaseManager &database = m_database;
    MessageChanges &changes = m_changes;
    QSet<QString> present;
    for (const ListedMessage &message : listed)
        present.insert(message.id);
    // Into one of the account's own folders: the row takes the server path,
    // and the server move follows from where the row was.
    const auto stored = std::make_shared<QList<PendingServerChange>>();
    const QHash<QString, ServerLocation> locations = co_await MessageBatches(database, changes).moveToFolder(
        present, folder, m_propagation ? storingMovesTo(folder, stored) : MessageBatches::AlsoWrite());
    result.changed = keysOf(locations);
    result.missing = QSet<QString>(ids).subtract(result.changed);
    if (!guard)
        co_return result;
    if (options.offerUndo && !result.changed.isEmpty()) {
        QMap<QString, QString> previous;
        for (auto it = locations.cbegin(); it != locations.cend(); ++it)
            previous.insert(it.key(), it->folderPath.value_or(inboxFolder));
        offerUndo(UndoableAction::moved(result.changed, std::move(previous)));
    }
    keepStoredMoves(std::move(*stored), &result);
    co_return result;
}

orvane::Task<ActionResult> MessageActions::copyToFolder(QString id, QString folder, ActionOptions options)
{
    ActionResult result;
    const QPointer<MessageActions> guard(this);
    const Message stored = co_await row(id);
    if (!guard)
        co_return result;
    QPointer<AccountManager> manager = m_host.manager;
    const FolderCopies::TakenCopy made = co_await FolderCopies::copyInto(
        m_database, m_changes, manager ? manager->providerFor(stored.accountID) : nullptr, id, folder);
    result.changed = {id};
    if (guard && options.offerUndo)
        offerUndo(UndoableAction::copied({{id, made}}));
    co_return result;
}

// --- Marks

orvane::Task<ActionResult> MessageActions::setRead(QSet<QString> ids, bool read, ActionOptions options)
{
    co_return co_await setMark(std::move(ids), MessageFlag::read, read, std::move(options));
}

orvane::Task<ActionResult> MessageActions::setStarred(QSet<QString> ids, bool starred, ActionOptions options)
{
    co_return co_await setMark(std::move(ids), MessageFlag::starred, starred, std::move(options));
}

orvane::Task<ActionResult> MessageActions::setMark(QSet<QString> ids, MessageFlag flag, bool value,
                                                   ActionOptions options)
{
    ActionResult result;
    if (ids.isEmpty())
        co_return result;
    const QPointer<MessageActions> guard(this);
    MessageBatches batches(m_database, m_changes);
    const bool star = flag == MessageFlag::starred;
    const QHash<QString, ServerLocation> found =
        star ? co_await batches.setStarred(ids, value) : co_await batches.setRead(ids, value);
    result.changed = keysOf(found);
    result.missing = QSet<QString>(ids).subtract(result.changed);
    if (value)
        result.nowSet = result.changed;
    if (!guard)
        co_return result;
    if (options.offerUndo && !result.changed.isEmpty()) {
        using Kind = UndoableAction::Kind;
        offerUndo(UndoableAction{star ? (value ? Kind::starred : Kind::unstarred)
                                      : (value ? Kind::markedRead : Kind::markedUnread),
                                 result.changed, {}});
    }
    for (const QString &id : std::as_const(result.changed))
        keepFlag(id, flag, value, &result);
    co_return result;
}

orvane::Task<ActionResult> MessageActions::toggleRead(QSet<QString> ids, ActionOptions options)
{
    co_return co_await toggleMark(std::move(ids), MessageFlag::read, std::move(options));
}

orvane::Task<ActionResult> MessageActions::toggleStarred(QSet<QString> ids, ActionOptions options)
{
    co_return co_await toggleMark(std::move(ids), MessageFlag::starred, std::move(options));
}

orvane::Task<ActionResult> MessageActions::toggleMark(QSet<QString> ids, MessageFlag flag, ActionOptions options)
{
    ActionResult result;
    if (ids.isEmpty())
        co_return result;
    const QPointer<MessageActions> guard(this);
    const bool star = flag == MessageFlag::starred;
    const MessageBatches::Toggled toggled = co_await MessageBatches(m_database, m_changes)
                                                .toggle(ids, star ? ToggleColumn::starred : ToggleColumn::read);
    result.changed = toggled.found;
    result.missing = QSet<QString>(ids).subtract(toggled.found);
    result.nowSet = QSet<QString>(toggled.found).subtract(toggled.wasSet);
    if (!guard)
        co_return result;
    if (options.offerUndo && !result.changed.isEmpty()) {
        using Kind = UndoableAction::Kind;
        if (result.nowSet.isEmpty())
            offerUndo(UndoableAction{star ? Kind::unstarred : Kind::markedUnread, result.changed, {}});
        else
            offerUndo(UndoableAction{star ? Kind::starred : Kind::markedRead, result.nowSet, {}});
    }
    for (const QString &id : toggled.wasSet)
        keepFlag(id, flag, false, &result);
    for (const QString &id : std::as_const(result.nowSet))
        keepFlag(id, flag, true, &result);
    co_return result;
}

orvane::Task<ActionResult> MessageActions::togglePinned(QSet<QString> ids, ActionOptions)
{
    ActionResult result;
    if (ids.isEmpty())
        co_return result;
    const MessageBatches::Toggled toggled =
        co_await MessageBatches(m_database, m_changes).toggle(ids, ToggleColumn::pinned);
    result.changed = toggled.found;
    result.missing = QSet<QString>(ids).subtract(toggled.found);
    result.nowSet = QSet<QString>(toggled.found).subtract(toggled.wasSet);
    co_return result;
}

orvane::Task<ActionResult> MessageActions::applyLabel(QString id, QString label)
{
    ActionResult result;
    if (label.trimmed().isEmpty())
        throw MessageActionError::refused(u"A label name is needed"_s);
    const QPointer<MessageActions> guard(this);
    const Message stored = co_await row(id);
    if (stored.labels.contains(label) || !guard)
        co_return result;
    QPointer<AccountManager> manager = m_host.manager;
    bool gmail = false;
    if (manager)
        for (const Account &account : manager->accounts())
            gmail = gmail || (account.id == stored.accountID && account.provider == EmailProvider::gmail);
    // A Gmail account keeps its labels as folders: the message gets a copy
    // in the label's folder, which the server makes first.
    if (gmail) {
        const QSet<QString> folders = co_await accountFolders(stored.accountID);
        if (!folders.contains(label))
            throw MessageActionError::refused(u"The account has no label '%1'"_s.arg(label));
        if (!guard)
            co_return result;
        co_await FolderCopies::copyInto(m_database, m_changes, manager ? manager->providerFor(stored.accountID) : nullptr,
                                        id, label);
        result.changed = {id};
        co_return result;
    }
    // Elsewhere the label is an IMAP keyword of the message, which the
    // server keeps as it keeps \Flagged.
    if (!imap::IMAPConnection::isKeyword(label))
        throw MessageActionError::refused(
            u"'%1' cannot be a label on the mail server: a label there is one word of letters, digits and "
            u"simple marks"_s.arg(label));
    co_await m_state->addLabel(id, label);
    result.changed = {id};
    if (!guard)
        co_return result;
    if (const std::shared_ptr<ServerPropagation> propagation = m_propagation) {
        result.serverWork.append(keep(
            [propagation, id, label](CancellationToken token) {
                return propagation->propagateLabel(id, label, true, std::move(token));
            },
            u"server label"_s));
    }
    co_return result;
}

orvane::Task<ActionResult> MessageActions::setLabels(QString id, QStringList labels)
{
    ActionResult result;
    co_await row(id);
    co_await m_state->updateLabels(id, std::move(labels));
    result.changed = {id};
    co_return result;
}

// --- Set aside, done and back to the inbox

orvane::Task<ActionResult> MessageActions::eachRow(QSet<QString> ids, RowWrite write)
{
    ActionResult result;
    if (ids.isEmpty())
        co_return result;
    MessageStateStore &state = *m_state;
    const QList<ListedMessage> listed =
        co_await m_messages->fetchListedMessages(QStringList(ids.cbegin(), ids.cend()));
    for (const ListedMessage &message : listed) {
        co_await write(state, message.id);
        result.changed.insert(message.id);
    }
    result.missing = QSet<QString>(ids).subtract(result.changed);
    co_return result;
}

orvane::Task<ActionResult> MessageActions::setAside(QSet<QString> ids, ActionOptions)
{
    co_return co_await eachRow(std::move(ids), [](MessageStateStore &state, QString id) { return state.setAside(id); });
}

orvane::Task<ActionResult> MessageActions::markDone(QSet<QString> ids, ActionOptions)
{
    co_return co_await eachRow(std::move(ids),
                               [](MessageStateStore &state, QString id) { return state.markDone(id, true); });
}

orvane::Task<ActionResult> MessageActions::returnToInbox(QSet<QString> ids, ActionOptions)
{
    co_return co_await eachRow(std::move(ids), [](MessageStateStore &state, QString id) {
        return state.returnSetAsideToInbox(id);
    });
}

// --- Snooze

orvane::Task<ActionResult> MessageActions::snooze(QString id, QDateTime until)
{
    ActionResult result;
    if (!until.isValid() || until <= QDateTime::currentDateTimeUtc())
        throw MessageActionError::refused(u"A snooze must end in the future"_s);
    const QPointer<MessageActions> guard(this);
    co_await row(id);
    co_await m_state->snoozeAndMarkRead(id, until);
    result.changed = {id};
    SnoozeWaker::noteSnoozed();
    if (guard)
        keepFlag(id, MessageFlag::read, true, &result);
    co_return result;
}

orvane::Task<QStringList> MessageActions::wakeSnoozed()
{
    const QPointer<MessageActions> guard(this);
    const QStringList woken = co_await SnoozeManager(m_changes).wakeDue(m_database.writer());
    if (!guard)
        co_return woken;
    // Back in the inbox as new mail: the server drops \Seen too, so the next
    // flag sync keeps them unread.
    for (const QString &id : woken)
        keepFlag(id, MessageFlag::read, false, nullptr);
    co_return woken;
}

// --- Undo

void MessageActions::withdrawOfferIfGone(const MessageChange &change)
{
    // Only a pass or another program takes rows away under the offer: the
    // user's own next change replaces it anyway.
    const std::optional<UndoableAction> &offered = m_undoOffer.action();
    if (!offered || !(change.fromServer || change.fromElsewhere))
        return;
    const auto offeredRow = [&offered](const QString &id) { return offered->ids.contains(id); };
    if (std::none_of(change.ids.cbegin(), change.ids.cend(), offeredRow))
        return;
    orvane::detach(
        [](QPointer<MessageActions> self, quint64 serial, orvane::Task<QList<ListedMessage>> stored) -> orvane::Task<> {
            QList<ListedMessage> left;
            try {
                left = co_await std::move(stored);
            } catch (const DatabaseError &error) {
                // The program is ending (a pass may publish until it stops):
                // the store takes no more reads, and the offer ends with it.
                if (error.errorCase() == DatabaseError::Case::databaseClosing)
                    co_return;
                throw;
            }
            if (self && left.isEmpty() && self->m_undoOffer.serial() == serial) {
                qCInfo(lcMessageActions).noquote() << u"Undo withdrawn: its messages are gone"_s;
                self->m_undoOffer.take();
            }
        }(QPointer<MessageActions>(this), m_undoOffer.serial(),
          m_messages->fetchListedMessages(QStringList(offered->ids.cbegin(), offered->ids.cend()))),
        u"undo offer check"_s);
}

void MessageActions::undoLastAction()
{
    orvane::detach(
        [](QPointer<MessageActions> self, std::function<void(QString)> notify) -> orvane::Task<> {
            try {
                if (self)
                    co_await self->undo();
            } catch (...) {
                const QString description = errorDescription(std::current_exception());
                qCCritical(lcMessageActions).noquote() << u"Undo failed: %1"_s.arg(description);
                if (notify)
                    notify(u"Undo failed — "_s + description);
            }
        }(QPointer<MessageActions>(this), m_host.notify),
        u"undo"_s);
}

orvane::Task<std::optional<UndoableAction>> MessageActions::undo()
{
    const std::optional<UndoableAction> taken = m_undoOffer.take();
    if (!taken)
        co_return std::nullopt;
    const UndoableAction action = *taken;
    using Kind = UndoableAction::Kind;

    const QPointer<MessageActions> guard(this);
    // Held here: this object may be gone between the writes below.
    DatabaseManager &database = m_database;
    MessageChanges &changes = m_changes;
    MessageBatches batches(database, changes);
    // The copies an archive or delete took come back as copies, to the
    // folder each was taken from; the rest of the record comes back whole.
    QSet<QString> whole = action.ids;
    for (auto it = action.copies.cbegin(); it != action.copies.cend(); ++it)
        whole.remove(it.key());
    QHash<QString, ServerLocation> copyPlaces;
    // The undo's own server moves are stored in its write, as the action's were.
    const bool mirrored = m_propagation != nullptr;
    const auto stored = std::make_shared<QList<PendingServerChange>>();
    // The action's own move may still be on its way to the server: once the
    // server has it, the row must stay where the undo puts it.
    const bool putsRowsBack = action.kind == Kind::archived || action.kind == Kind::deleted
        || action.kind == Kind::markedSpam || action.kind == Kind::moved;
    if (putsRowsBack && m_propagation)
        m_propagation->keepRowsWhereTheyAre(whole);
    QString done;
    switch (action.kind) {
    case Kind::archived:
    case Kind::deleted:
        done = action.kind == Kind::archived ? u"Undo archive: %1 message(s)"_s : u"Undo delete: %1 message(s)"_s;
        if (!whole.isEmpty()) {
            const MessageBatches::AlsoWrite storeMoves =
                mirrored ? storingMovesTo(inboxFolder, stored) : MessageBatches::AlsoWrite();
            if (action.kind == Kind::archived)
                co_await batches.unarchive(whole, storeMoves);
            else
                co_await batches.untrash(whole, storeMoves);
        }
        copyPlaces = co_await FolderCopies::restore(database, changes, action.copies);
        break;
    case Kind::markedRead:
    case Kind::markedUnread:
        done = action.kind == Kind::markedRead ? u"Undo mark read: %1 message(s)"_s
                                               : u"Undo mark unread: %1 message(s)"_s;
        co_await batches.setRead(action.ids, action.kind == Kind::markedUnread);
        break;
    case Kind::starred:
    case Kind::unstarred:
        done = action.kind == Kind::starred ? u"Undo star: %1 message(s)"_s : u"Undo unstar: %1 message(s)"_s;
        co_await batches.setStarred(action.ids, action.kind == Kind::unstarred);
        break;
    case Kind::markedSpam:
        done = u"Undo spam: %1 message(s)"_s;
        co_await batches.restoreFolders(
            action.previousFolders, true,
            mirrored ? storingMovesBack(action.previousFolders, stored) : MessageBatches::AlsoWrite());
        break;
    case Kind::moved:
        done = u"Undo move: %1 message(s)"_s;
        co_await batches.restoreFolders(
            action.previousFolders, false,
            mirrored ? storingMovesBack(action.previousFolders, stored) : MessageBatches::AlsoWrite());
        break;
    case Kind::copied:
        done = u"Undo copy: %1 message(s)"_s;
        co_await FolderCopies::forgetMade(database, changes, action.copies);
        break;
    }
    qCInfo(lcMessageActions).noquote() << done.arg(action.ids.size());
    if (!guard)
        co_return action;
    Q_EMIT undoApplied(QStringList(action.ids.cbegin(), action.ids.cend()));

    switch (action.kind) {
    case Kind::archived:
    case Kind::deleted: {
        keepStoredMoves(std::move(*stored), nullptr);
        QHash<QString, QSet<QString>> byFolder;
        for (auto it = copyPlaces.cbegin(); it != copyPlaces.cend(); ++it)
            byFolder[it->folderPath.value_or(inboxFolder)].insert(it.key());
        for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it)
            keepMove(it.value(), it.key(), locationsOf(it.value(), copyPlaces), nullptr);
        break;
    }
    case Kind::markedSpam:
    case Kind::moved: {
        // Each message goes back on the server to the folder it came back to
        // here, one mirror per folder.
        QHash<QString, QList<PendingServerChange>> byFolder;
        for (const PendingServerChange &change : std::as_const(*stored))
            byFolder[change.folder].append(change);
        for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it)
            keepStoredMoves(it.value(), nullptr);
        break;
    }
    case Kind::copied: {
        QPointer<AccountManager> manager = m_host.manager;
        for (auto it = action.copies.cbegin(); it != action.copies.cend(); ++it) {
            const UndoableAction::TakenCopy copy = *it;
            const std::function<void(QString)> notify = m_host.notify;
            keep(
                [manager, copy, notify](CancellationToken) -> orvane::Task<ServerPropagation::Outcome> {
                    try {
                        co_await FolderCopies::removeMade(manager ? manager->providerFor(copy.accountID) : nullptr,
                                                          copy);
                    } catch (...) {
                        const QString description = errorDescription(std::current_exception());
                        qCCritical(lcMessageActions).noquote() << u"Removing the copy failed: %1"_s.arg(description);
                        if (notify)
                            notify(u"Could not remove the copy — "_s + description);
                        co_return ServerPropagation::Outcome::pending;
                    }
                    co_return ServerPropagation::Outcome::done;
                },
                u"copy removal"_s);
        }
        break;
    }
    // The toggle told the server already; without this the next flag sync
    // would bring the undone state back.
    case Kind::markedRead:
    case Kind::markedUnread:
        for (const QString &id : action.ids)
            keepFlag(id, MessageFlag::read, action.kind == Kind::markedUnread, nullptr);
        break;
    case Kind::starred:
    case Kind::unstarred:
        for (const QString &id : action.ids)
            keepFlag(id, MessageFlag::starred, action.kind == Kind::unstarred, nullptr);
        break;
    }
    co_return action;
}

} // namespace orvane
