#include "OrvaneDomain/Propagation/ServerPropagation.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/MailFolder.h"
#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Import/MailboxImporter.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneDomain/Repository/MessagePlaces.h"
#include "OrvaneDomain/Repository/RepositoryRecords.h"
#include "OrvaneDomain/Sync/FolderResolution.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// Propagation writes its lines on the state object's channel, where they have always been.
ORVANE_LOG_CATEGORY(lcPropagation, "AppState")

using Kind = PendingServerChange::Kind;

// The folder names that stand for a role of the account's own folders;
// matched exactly, so "Trash" or "INBOX" are server paths.
std::optional<MailFolder::FolderRole> wellKnownRole(const QString &folder)
{
    if (folder == u"Archive"_s)
        return MailFolder::FolderRole::archive;
    if (folder == u"TRASH"_s)
        return MailFolder::FolderRole::trash;
    if (folder == u"SPAM"_s)
        return MailFolder::FolderRole::junk;
    if (folder == u"Sent"_s)
        return MailFolder::FolderRole::sent;
    return std::nullopt;
}

void logError(const QString &line)
{
    qCCritical(lcPropagation()).noquote() << line;
}

// The texts of one kind of change; %1 and %2 are filled in by the caller.
struct Texts {
    QString lookupFailed;    // id, error
    QString unhealthy;       // account, attempt
    QString reconnectFailed; // account
    QString attemptPrefix;   // attempt
    // The server refused the change: it is dropped.
    QString permanentPrefix;
    // The server could not be reached: the change waits for it.
    QString pendingPrefix;
};

const Texts &textsFor(Kind kind)
{
    static const Texts move{u"DB lookup failed for %1 during server propagation: %2"_s,
                            u"Provider unhealthy for %1 on attempt %2 — reconnecting"_s,
                            u"Reconnect failed for %1 — skipping server move"_s, u"Server move attempt %1/3 failed"_s,
                            u"Server move permanently failed"_s, u"Server move pending"_s};
    static const Texts flag{u"DB lookup failed for %1 during flag propagation: %2"_s,
                            u"Provider unhealthy for %1 on flag attempt %2 — reconnecting"_s,
                            u"Reconnect failed for %1 — skipping flag propagation"_s,
                            u"Flag propagation attempt %1/3 failed"_s, u"Flag propagation permanently failed"_s,
                            u"Flag propagation pending"_s};
    static const Texts label{u"DB lookup failed for %1 during label propagation: %2"_s,
                             u"Provider unhealthy for %1 on label attempt %2 — reconnecting"_s,
                             u"Reconnect failed for %1 — skipping label propagation"_s,
                             u"Label propagation attempt %1/3 failed"_s, u"Label propagation permanently failed"_s,
                             u"Label propagation pending"_s};
    switch (kind) {
    case Kind::move:
        return move;
    case Kind::flag:
        return flag;
    case Kind::label:
        break;
    }
    return label;
}

// " for <id> (uid:<uid>) -> <folder>", " for <id> (uid:<uid>) flag:<flag>=<value>"
// or " for <id> (uid:<uid>) label:<label>=<value>".
QString subject(const PendingServerChange &change, const QString &uid)
{
    QString text = u" for %1 (uid:%2)"_s.arg(privateValue(change.messageID), privateValue(uid));
    const QString value = change.value ? u"true"_s : u"false"_s;
    switch (change.kind) {
    case Kind::move:
        return text + u" -> "_s + privateValue(change.folder);
    case Kind::flag:
        return text + u" flag:%1=%2"_s.arg(privateValue(toString(change.flag)), value);
    case Kind::label:
        break;
    }
    return text + u" label:%1=%2"_s.arg(privateValue(change.folder), value);
}

// A move's folder as the window names it: the local names of the account's
// trash and junk ("TRASH", "SPAM") are the sidebar's, not server paths.
QString shownFolder(const QString &folder)
{
    switch (wellKnownRole(folder).value_or(MailFolder::FolderRole::custom)) {
    case MailFolder::FolderRole::trash:
        return u"Trash"_s;
    case MailFolder::FolderRole::junk:
        return u"Spam"_s;
    default:
        return folder;
    }
}

// What the window says of a change that waits for its server; the same text
// for every change of a kind, so one notice stands for all of them.
QString pendingNotice(const PendingServerChange &change)
{
    switch (change.kind) {
    case Kind::move:
        return u"A move to '"_s + shownFolder(change.folder) +
               u"' is waiting for the server — it is synced when the server can be reached"_s;
    case Kind::flag:
        return u"A flag change is waiting for the server — it is synced when the server can be reached"_s;
    case Kind::label:
        break;
    }
    return u"A label is waiting for the server — it is synced when the server can be reached"_s;
}

QString refusedNotice(const PendingServerChange &change, const QString &reason)
{
    switch (change.kind) {
    case Kind::move:
        return u"The server refused to move the message to '"_s + shownFolder(change.folder) + u"': "_s + reason;
    case Kind::flag:
        return u"The server refused a flag change: "_s + reason;
    case Kind::label:
        break;
    }
    return u"The server refused the label '"_s + change.folder + u"': "_s + reason;
}

// What the window says of a move given up after its server stayed out of
// reach for its whole bound: the row is back where the server keeps it.
QString givenUpNotice(const PendingServerChange &change)
{
    return u"A move to '"_s + shownFolder(change.folder)
           + u"' could not reach the server and was given up; the message is back where it was"_s;
}

// The provider's error a failure carries, if it is one.
std::optional<MailProviderError> mailErrorOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const MailProviderError &error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
}

// Whether the server answered and said no, so that asking again will not
// help: the folder or the message is not there, or the server refused the
// command. Everything else (no connection, a time-out, a sign-in) is the
// server not being reached. A refusal that names a passing condition
// (RFC 5530: UNAVAILABLE, INUSE, SERVERBUG, LIMIT) is a wait too.
bool isRefusal(const std::exception_ptr &failure)
{
    const std::optional<MailProviderError> error = mailErrorOf(failure);
    if (!error)
        return false;
    using ErrorKind = MailProviderError::Kind;
    switch (error->kind()) {
    case ErrorKind::folderNotFound:
    case ErrorKind::messageNotFound:
    case ErrorKind::encodingError:
    case ErrorKind::providerSpecific:
        return true;
    case ErrorKind::serverError: {
        const QString text = error->description().toUpper();
        for (const char *passing : {"[UNAVAILABLE]", "[INUSE]", "[SERVERBUG]", "[LIMIT]"})
            if (text.contains(QLatin1String(passing)))
                return false;
        return true;
    }
    default:
        return false;
    }
}

// A message the selected folder does not hold (any more).
bool isMessageGone(const std::exception_ptr &failure)
{
    const std::optional<MailProviderError> error = mailErrorOf(failure);
    return error && error->kind() == MailProviderError::Kind::messageNotFound;
}

ServerLocation rowLocation(const Message &row)
{
    return ServerLocation{row.folderPath, row.providerUID};
}

// Mail read in from a file has no copy on any server: its moves and flag
// changes stay local, and no server is asked (and no failure announced).
bool isLocalOnly(const Message &row)
{
    return !row.providerUID
           && (row.folderPath == MailboxImporter::importedFolder || row.labels.contains(MailboxImporter::importedLabel));
}

} // namespace

struct ServerPropagation::Queued {
    PendingServerChange change;
    std::shared_ptr<net::AsyncMutex> lock;
    orvane::Task<net::AsyncMutex::Guard> turn;
    std::shared_ptr<bool> rowPutBack;
};

ServerPropagation::ServerPropagation(DatabaseManager &database, MessageChanges &changes, Host host)
    : m_database(database), m_changes(changes), m_host(std::move(host))
{
}

ServerPropagation::Outcome ServerPropagation::worse(Outcome a, Outcome b)
{
    return int(a) >= int(b) ? a : b;
}

QString ServerPropagation::movesKey(const QString &accountID, const QString &messageID)
{
    return accountID + QChar(0x1f) + messageID;
}

std::shared_ptr<net::AsyncMutex> ServerPropagation::accountLock(const QString &accountID)
{
    std::shared_ptr<net::AsyncMutex> &lock = m_accountLocks[accountID];
    if (!lock)
        lock = std::make_shared<net::AsyncMutex>();
    return lock;
}

orvane::Task<std::optional<Message>> ServerPropagation::readRow(QString id, Kind kind)
{
    try {
        co_return co_await database().read([id](DatabaseConnection &db) {
            return RepositoryRecords::fetchOne<Message>(db, u"SELECT * FROM messages WHERE id = ?"_s, {id});
        });
    } catch (...) {
        logError(textsFor(kind).lookupFailed.arg(privateValue(id), privateValue(errorDescription(std::current_exception()))));
        throw;
    }
}

orvane::Task<std::optional<Message>> ServerPropagation::sendableRow(QString id, Kind kind)
{
    try {
        std::optional<Message> row = co_await readRow(std::move(id), kind);
        if (row && !isLocalOnly(*row))
            co_return row;
    } catch (...) {
    }
    co_return std::nullopt;
}

orvane::Task<QList<ServerLocation>> ServerPropagation::otherCopies(QString accountID, QString header,
                                                                   ServerLocation except)
{
    co_return co_await database().read([accountID, header, except](DatabaseConnection &db) {
        QList<ServerLocation> found;
        // A row of a further copy in one folder stands for that copy alone,
        // and the other rows do not stand for it.
        const auto extraAt = u"SELECT 1 FROM messages AS m WHERE m.accountID = ? AND m.folderPath = ? "
                             u"AND m.providerUID = ? AND m.isExtraCopy = 1"_s;
        if (db.fetchOne(extraAt, {accountID, except.folderPath, except.providerUID}))
            return found;
        // Nor the copies of another message that shares the Message-ID: the
        // key of the row's own copy tells them apart.
        const std::optional<Row> own = db.fetchOne(u"SELECT copyKey FROM message_locations WHERE accountID = ? "
                                                   u"AND folderPath = ? AND providerUID = ?"_s,
                                                   {accountID, except.folderPath, except.providerUID});
        const std::optional<QString> key = own ? own->optionalText(u"copyKey"_s) : std::nullopt;
        db.forEachRow(u"SELECT folderPath, providerUID, uidValidity FROM message_locations AS l WHERE accountID = ? "
                      u"AND messageIDRfc5322 = ? AND (copyKey IS NULL OR ? IS NULL OR copyKey = ?) "
                      u"AND NOT EXISTS (SELECT 1 FROM messages AS m WHERE "
                      u"m.accountID = l.accountID AND m.folderPath = l.folderPath AND m.providerUID = "
                      u"l.providerUID AND m.isExtraCopy = 1) ORDER BY folderPath, providerUID"_s,
                      {accountID, header, key, key}, [&](const Row &row) {
                          const ServerLocation place{row.text(u"folderPath"_s), row.text(u"providerUID"_s),
                                                     row.optionalInteger(u"uidValidity"_s)};
                          if (!place.samePlace(except))
                              found.append(place);
                      });
        return found;
    });
}

namespace {

// `location` with the UIDVALIDITY its UID was stored under: the row's while
// it is still at that place, else the one of the copy the sync recorded
// there. None known: the engine checks the UID against the folder's last
// known one.
ServerLocation withStoredValidity(DatabaseConnection &db, const QString &accountID, const QString &messageID,
                                  ServerLocation location)
{
    if (location.uidValidity || !location.providerUID)
        return location;
    const QString folder = location.folderPath.value_or(u"INBOX"_s);
    const QString uid = *location.providerUID;
    const std::optional<Row> row = db.fetchOne(u"SELECT uidValidity FROM messages WHERE id = ? AND "
                                               u"COALESCE(folderPath, 'INBOX') = ? AND providerUID = ?"_s,
                                               {messageID, folder, uid});
    if (row && row->optionalInteger(u"uidValidity"_s)) {
        location.uidValidity = row->optionalInteger(u"uidValidity"_s);
        return location;
    }
    const std::optional<Row> copy = db.fetchOne(u"SELECT uidValidity FROM message_locations WHERE "
                                                u"accountID = ? AND folderPath = ? AND providerUID = ?"_s,
                                                {accountID, folder, uid});
    location.uidValidity = copy ? copy->optionalInteger(u"uidValidity"_s) : std::optional<qint64>();
    return location;
}

} // namespace

orvane::Task<ServerLocation> ServerPropagation::withValidity(QString accountID, QString messageID,
                                                              ServerLocation location)
{
    if (location.uidValidity || !location.providerUID)
        co_return location;
    try {
        co_return co_await database().read([accountID, messageID, location](DatabaseConnection &db) {
            return withStoredValidity(db, accountID, messageID, location);
        });
    } catch (...) {
        logError(u"Could not read the UIDVALIDITY of %1: %2"_s.arg(
            privateValue(messageID), privateValue(errorDescription(std::current_exception()))));
    }
    co_return location;
}

orvane::Task<> ServerPropagation::enqueue(PendingServerChange change, std::vector<Queued> &queued,
                                         std::shared_ptr<bool> rowPutBack)
{
    change.location = co_await withValidity(change.accountID, change.messageID, change.location);
    try {
        change.sequence = co_await PendingServerChangeStore(database()).add(change);
        m_live.insert(change.sequence);
    } catch (...) {
        // Not stored: it is still sent now, only a give-up cannot be kept.
        logError(u"Could not store the server change of %1: %2"_s.arg(
            privateValue(change.messageID), privateValue(errorDescription(std::current_exception()))));
    }
    queue(std::move(change), queued, std::move(rowPutBack));
}

void ServerPropagation::queue(PendingServerChange change, std::vector<Queued> &queued,
                              std::shared_ptr<bool> rowPutBack)
{
    std::shared_ptr<net::AsyncMutex> lock = accountLock(change.accountID);
    // lock() starts at once, so the place in the account's queue is taken here.
    orvane::Task<net::AsyncMutex::Guard> turn = lock->lock();
    queued.push_back(Queued{std::move(change), std::move(lock), std::move(turn), std::move(rowPutBack)});
}

void ServerPropagation::keepRowsWhereTheyAre(const QSet<QString> &messageIDs)
{
    for (const QString &id : messageIDs) {
        for (auto it = m_movesUnderWay.find(id); it != m_movesUnderWay.end() && it.key() == id; ++it)
            **it = true;
    }
}

orvane::Task<ServerPropagation::Outcome> ServerPropagation::runQueued(std::vector<Queued> queued,
                                                                      CancellationToken token)
{
    Outcome outcome = Outcome::local;
    for (Queued &item : queued) {
        // Every turn is taken and given back in order, also after a
        // cancellation, so no later change waits for one never released.
        net::AsyncMutex::Guard guard = co_await std::move(item.turn);
        // Cut off by the program's end, a change stays stored for its next start.
        outcome = worse(outcome, token.isCancelled() ? Outcome::pending
                                                     : co_await run(item.change, token, true, item.rowPutBack));
        m_live.remove(item.change.sequence);
        if (item.rowPutBack)
            m_movesUnderWay.remove(item.change.messageID, item.rowPutBack);
    }
    co_return outcome;
}

QList<PendingServerChange> ServerPropagation::movesOf(DatabaseConnection &db, const QSet<QString> &ids,
                                                     const QString &folder,
                                                     const QHash<QString, ServerLocation> &locations)
{
    QList<PendingServerChange> changes;
    for (const QString &id : ids) {
        const std::optional<Message> row =
            RepositoryRecords::fetchOne<Message>(db, u"SELECT * FROM messages WHERE id = ?"_s, {id});
        if (!row || isLocalOnly(*row))
            continue;
        PendingServerChange change;
        change.accountID = row->accountID;
        change.messageID = id;
        change.kind = Kind::move;
        change.folder = folder;
        change.location = withStoredValidity(db, row->accountID, id,
                                             locations.contains(id) ? locations.value(id) : rowLocation(*row));
        changes.append(std::move(change));
    }
    return changes;
}

QList<PendingServerChange> ServerPropagation::storeMoves(DatabaseConnection &db, const QSet<QString> &ids,
                                                        const QString &folder,
                                                        const QHash<QString, ServerLocation> &locations)
{
    QList<PendingServerChange> changes = movesOf(db, ids, folder, locations);
    for (PendingServerChange &change : changes)
        change.sequence = PendingServerChangeStore::add(db, change);
    return changes;
}

QHash<QString, std::shared_ptr<bool>> ServerPropagation::movesUnderWay(const QSet<QString> &ids)
{
    QHash<QString, std::shared_ptr<bool>> putBack;
    for (const QString &id : ids) {
        putBack.insert(id, std::make_shared<bool>(false));
        m_movesUnderWay.insert(id, putBack.value(id));
    }
    return putBack;
}

QList<PendingServerChange> ServerPropagation::claimMoves(QList<PendingServerChange> changes,
                                                         const QHash<QString, std::shared_ptr<bool>> &putBack)
{
    QList<PendingServerChange> own;
    QSet<QString> sent;
    for (PendingServerChange &change : changes) {
        if (change.sequence != 0 && m_live.contains(change.sequence))
            continue;
        if (change.sequence != 0)
            m_live.insert(change.sequence);
        sent.insert(change.messageID);
        own.append(std::move(change));
    }
    // Not sent by this request: no longer under way.
    for (auto it = putBack.cbegin(); it != putBack.cend(); ++it)
        if (!sent.contains(it.key()))
            m_movesUnderWay.remove(it.key(), it.value());
    return own;
}

orvane::Task<ServerPropagation::Outcome> ServerPropagation::propagateMoves(QSet<QString> ids, QString folder,
                                                                          QHash<QString, ServerLocation> locations,
                                                                          CancellationToken token)
{
    auto self = shared_from_this();
    std::vector<Queued> queued;
    // Under way from the moment it is asked: an undo asked while the move
    // still waits for its turn finds it.
    const QHash<QString, std::shared_ptr<bool>> putBack = movesUnderWay(ids);
    {
        net::AsyncMutex::Guard intake = co_await m_intake.lock();
        QList<PendingServerChange> changes;
        bool stored = false;
        // Every move of the request is stored in one write.
        try {
            changes = co_await database().write(
                [ids, folder, locations](DatabaseConnection &db) { return storeMoves(db, ids, folder, locations); });
            stored = true;
        } catch (...) {
            logError(u"Could not store the server moves of %1 message(s): %2"_s.arg(ids.size()).arg(
                privateValue(errorDescription(std::current_exception()))));
        }
        // Not stored: they are still sent now, only a give-up cannot be kept.
        if (!stored) {
            try {
                changes = co_await database().read(
                    [ids, folder, locations](DatabaseConnection &db) { return movesOf(db, ids, folder, locations); });
            } catch (...) {
                logError(u"Could not read the rows of %1 server move(s): %2"_s.arg(ids.size()).arg(
                    privateValue(errorDescription(std::current_exception()))));
            }
        }
        for (PendingServerChange &change : claimMoves(std::move(changes), putBack)) {
            std::shared_ptr<bool> rowPutBack = putBack.value(change.messageID);
            queue(std::move(change), queued, std::move(rowPutBack));
        }
    }
    co_return co_await runQueued(std::move(queued), token);
}

orvane::Task<ServerPropagation::Outcome> ServerPropagation::sendMoves(QList<PendingServerChange> stored,
                                                                     CancellationToken token)
{
    auto self = shared_from_this();
    QSet<QString> ids;
    for (const PendingServerChange &change : std::as_const(stored))
        ids.insert(change.messageID);
    // Claimed before the first wait: a replay reading the stored changes
    // meanwhile leaves these alone.
    const QHash<QString, std::shared_ptr<bool>> putBack = movesUnderWay(ids);
    QList<PendingServerChange> own = claimMoves(std::move(stored), putBack);
    std::vector<Queued> queued;
    {
        net::AsyncMutex::Guard intake = co_await m_intake.lock();
        for (PendingServerChange &change : own) {
            std::shared_ptr<bool> rowPutBack = putBack.value(change.messageID);
            queue(std::move(change), queued, std::move(rowPutBack));
        }
    }
    co_return co_await runQueued(std::move(queued), token);
}

orvane::Task<ServerPropagation::Outcome> ServerPropagation::propagateFlag(QString id, MessageFlag flag, bool value,
                                                                         std::optional<ServerLocation> location,
                                                                         CancellationToken token)
{
    auto self = shared_from_this();
    std::vector<Queued> queued;
    {
        net::AsyncMutex::Guard intake = co_await m_intake.lock();
        const std::optional<Message> row = co_await sendableRow(id, Kind::flag);
        if (!row)
            co_return Outcome::local;
        // The row stands for every copy of the message, and the server keeps
        // flags per copy: a change of the row's reaches each copy it knows.
        QList<ServerLocation> places{location.value_or(rowLocation(*row))};
        if (!location && row->messageIDRfc5322 && !row->messageIDRfc5322->isEmpty()) {
            try {
                places += co_await otherCopies(row->accountID, *row->messageIDRfc5322, places.first());
            } catch (...) {
                logError(textsFor(Kind::flag).lookupFailed.arg(
                    privateValue(id), privateValue(errorDescription(std::current_exception()))));
            }
        }
        for (const ServerLocation &place : std::as_const(places)) {
            PendingServerChange change;
            change.accountID = row->accountID;
            change.messageID = id;
            change.kind = Kind::flag;
            change.flag = flag;
            change.value = value;
            change.location = place;
            co_await enqueue(std::move(change), queued);
        }
    }
    co_return co_await runQueued(std::move(queued), token);
}

orvane::Task<ServerPropagation::Outcome> ServerPropagation::propagateLabel(QString id, QString label, bool value,
                                                                          CancellationToken token)
{
    auto self = shared_from_this();
    std::vector<Queued> queued;
    {
        net::AsyncMutex::Guard intake = co_await m_intake.lock();
        const std::optional<Message> row = co_await sendableRow(id, Kind::label);
        if (!row)
            co_return Outcome::local;
        PendingServerChange change;
        change.accountID = row->accountID;
        change.messageID = id;
        change.kind = Kind::label;
        change.folder = label;
        change.value = value;
        change.location = rowLocation(*row);
        co_await enqueue(std::move(change), queued);
    }
    co_return co_await runQueued(std::move(queued), token);
}

orvane::Task<> ServerPropagation::replay(QString accountID, CancellationToken token)
{
    auto self = shared_from_this();
    if (m_replaying.contains(accountID)) {
        m_replayAgain.insert(accountID);
        co_return;
    }
    m_replaying.insert(accountID);
    PendingServerChangeStore store(database());
    do {
        QList<PendingServerChange> changes;
        try {
            changes = co_await store.pending(accountID);
        } catch (...) {
            logError(u"Could not read the stored server changes of %1: %2"_s.arg(
                privateValue(accountID), privateValue(errorDescription(std::current_exception()))));
            break;
        }
        changes.removeIf([this](const PendingServerChange &change) { return m_live.contains(change.sequence); });
        for (const PendingServerChange &change : changes) {
            if (token.isCancelled() || m_live.contains(change.sequence))
                continue;
            m_live.insert(change.sequence);
            std::shared_ptr<net::AsyncMutex> lock = accountLock(accountID);
            net::AsyncMutex::Guard guard = co_await lock->lock();
            try {
                // A change made moot meanwhile by a newer one is gone.
                if (!token.isCancelled() && co_await store.contains(change.sequence))
                    co_await run(change, token, false);
            } catch (...) {
                logError(u"Replay of a server change of %1 failed: %2"_s.arg(
                    privateValue(accountID), privateValue(errorDescription(std::current_exception()))));
            }
            m_live.remove(change.sequence);
        }
    } while (!token.isCancelled() && m_replayAgain.remove(accountID));
    m_replayAgain.remove(accountID);
    m_replaying.remove(accountID);
}

orvane::Task<ServerLocation> ServerPropagation::currentLocation(const PendingServerChange &change)
{
    ServerLocation location = change.location;
    bool moved = false;
    const QList<Moved> moves = m_moves.value(movesKey(change.accountID, change.messageID));
    // Each move this run made from where the copy was, in turn; a move to a
    // place without a known UID ends the trail.
    for (qsizetype step = 0; step < moves.size(); ++step) {
        const QString folder = location.folderPath.value_or(u"INBOX"_s);
        const QString uid = location.providerUID.value_or(change.messageID);
        const auto next = std::find_if(moves.cbegin(), moves.cend(), [&](const Moved &move) {
            return move.from.providerUID == uid && (move.from.folderPath == folder || move.asked == folder);
        });
        if (next == moves.cend())
            break;
        location = next->to;
        moved = true;
        if (!location.providerUID)
            break;
    }
    if (!moved)
        co_return change.location;
    if (!location.providerUID) {
        // The server did not say the new UID; the sync pass may have filled
        // it into the row since.
        try {
            if (const std::optional<Message> row = co_await readRow(change.messageID, change.kind);
                row && row->folderPath == location.folderPath)
                location.providerUID = row->providerUID;
        } catch (...) {
        }
    }
    co_return location;
}

orvane::Task<ServerPropagation::Outcome> ServerPropagation::run(PendingServerChange change, CancellationToken token,
                                                                bool announce, std::shared_ptr<bool> rowPutBack)
{
    auto self = shared_from_this();
    const Texts &texts = textsFor(change.kind);
    ServerLocation location = co_await currentLocation(change);
    QString source = location.folderPath.value_or(u"INBOX"_s);
    QString uid = location.providerUID.value_or(change.messageID);
    ServerLocation tried{source, uid, location.uidValidity};
    // A flag or label change whose message the folder no longer holds:
    // followed once to where the row now says it is, or, while the row still
    // names the place tried, kept for the replay after the next sync pass,
    // which finds where another client moved the message.
    bool followedRow = false;
    bool rowBehind = false;
    bool rowGone = false;
    PendingServerChangeStore store(database());

    QPointer<AccountManager> manager = m_host.manager;
    QString destination = change.folder;
    if (change.kind == Kind::move) {
        if (const std::optional<MailFolder::FolderRole> role = wellKnownRole(change.folder); role && manager)
            destination = co_await FolderResolution::resolveFolder(manager->providerFor(change.accountID), *role,
                                                                   change.accountID);
    }

    std::exception_ptr failure;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Stopped (the program ends): the change stays stored for the next start.
        if (token.isCancelled() || !manager)
            co_return Outcome::pending;
        std::shared_ptr<MailProvider> provider = manager->providerFor(change.accountID);
        bool healthy = false;
        if (provider) {
            try {
                healthy = co_await provider->isHealthy();
            } catch (...) {
            }
        }
        if (!healthy) {
            logError(texts.unhealthy.arg(privateValue(change.accountID)).arg(attempt));
            if (token.isCancelled() || !manager)
                co_return Outcome::pending;
            // Connected again as any automatic connect is: while the
            // account's back-off runs this waits for its own reconnect
            // rather than start one more. Only the user's Reconnect clears
            // the back-off.
            co_await manager->connectAgain(change.accountID);
            if (token.isCancelled() || !manager)
                co_return Outcome::pending;
        }
        provider = manager->providerFor(change.accountID);
        if (!provider) {
            logError(texts.reconnectFailed.arg(privateValue(change.accountID)));
            failure = nullptr;
            break;
        }
        failure = nullptr;
        try {
            co_await provider->prepareMessageAction(source, location.uidValidity.value_or(0));
            switch (change.kind) {
            case Kind::move:
                co_await provider->moveMessage(uid, destination);
                break;
            case Kind::flag:
                co_await provider->flagMessage(uid, change.flag, change.value);
                break;
            case Kind::label:
                co_await provider->labelMessage(uid, change.folder, change.value);
                break;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            if (change.kind == Kind::move)
                co_await recordMove(change, tried, destination, provider, rowPutBack && *rowPutBack);
            try {
                co_await store.completed(change, tried);
            } catch (...) {
                logError(u"Could not clear the server change of %1: %2"_s.arg(
                    privateValue(change.messageID), privateValue(errorDescription(std::current_exception()))));
            }
            landed(change);
            co_return Outcome::done;
        }
        logError(texts.attemptPrefix.arg(attempt) + subject(change, uid) + u": "_s
                 + privateValue(errorDescription(failure)));
        if (change.kind != Kind::move && isMessageGone(failure)) {
            std::optional<Message> row;
            bool read = false;
            try {
                row = co_await readRow(change.messageID, change.kind);
                read = true;
            } catch (...) {
            }
            // The pass found the message gone from the server and took its
            // row: nothing is left to mark, and nothing to tell.
            if (read && !row) {
                rowGone = true;
                break;
            }
            if (row && row->providerUID) {
                const ServerLocation here = rowLocation(*row);
                if (here.folderPath.value_or(u"INBOX"_s) == source && *here.providerUID == uid) {
                    rowBehind = true;
                    break;
                }
                if (!followedRow) {
                    followedRow = true;
                    location = co_await withValidity(change.accountID, change.messageID, here);
                    source = location.folderPath.value_or(u"INBOX"_s);
                    uid = *location.providerUID;
                    tried = ServerLocation{source, uid, location.uidValidity};
                    --attempt;
                    continue;
                }
            }
        }
        // The server answered no: asking again will not change its mind.
        if (isRefusal(failure) || attempt == attempts)
            break;
        if (token.isCancelled())
            co_return Outcome::pending;
        try {
            co_await m_host.clock()->sleep(std::chrono::seconds(attempt * 2), token);
        } catch (const CancellationError &) {
            co_return Outcome::pending;
        }
    }

    if (rowGone) {
        try {
            if (change.sequence != 0)
                co_await store.remove(change.sequence);
        } catch (...) {
        }
        landed(change);
        co_return Outcome::refused;
    }

    if (rowBehind) {
        logError(texts.pendingPrefix + subject(change, uid)
                 + u": the server no longer holds the message there; the change is kept and sent after the "
                   u"account's next sync"_s);
        if (change.sequence != 0) {
            try {
                co_await store.keep(change.sequence, tried, RecordClock::now());
            } catch (...) {
            }
        }
        co_return Outcome::pending;
    }

    if (failure && isRefusal(failure)) {
        // Dropped: kept, it would be refused after every sync for good. The
        // row goes back to where the server still keeps the message.
        const QString reason = errorDescription(failure);
        logError(texts.permanentPrefix + subject(change, uid) + u": "_s + privateValue(reason)
                 + u"; the change is dropped"_s);
        try {
            if (change.sequence != 0)
                co_await store.remove(change.sequence);
            // A row that names no copy on the server has none to go back to.
            if (change.kind == Kind::move && location.providerUID && !(rowPutBack && *rowPutBack))
                co_await MessagePlaces::putBack(database(), m_changes, change.messageID, change.accountID, tried,
                                                change.folder, destination);
        } catch (...) {
            logError(u"Could not drop the refused server change of %1: %2"_s.arg(
                privateValue(change.messageID), privateValue(errorDescription(std::current_exception()))));
        }
        landed(change);
        if (m_host.notify && location.providerUID)
            m_host.notify(refusedNotice(change, reason));
        co_return Outcome::refused;
    }

    // The server could not be reached: the change waits for it, stored.
    logError(texts.pendingPrefix + subject(change, uid) + u": the server could not be reached; the change is kept "
                                                          u"and sent after the account's next sync"_s);
    if (announce && m_host.notify) {
        const QString notice = pendingNotice(change);
        if (change.sequence != 0)
            m_waiting.insert(change.sequence, Waiting{change.messageID, change.kind, notice});
        m_host.notify(notice);
    }
    if (change.sequence != 0) {
        try {
            const QDateTime now = RecordClock::now();
            const PendingServerChangeStore::Failures failures = co_await store.keep(change.sequence, tried, now);
            if (failures.attempts >= storedAttemptLimit && failures.firstFailedAt
                && failures.firstFailedAt->secsTo(now) >= std::chrono::seconds(storedAttemptSpan).count()) {
                co_await store.remove(change.sequence);
                landed(change);
                qCWarning(lcPropagation()).noquote()
                    << u"Dropped the stored server change%1 after %2 failed attempts since %3; the next sync "
                       u"brings the local state in line with the server"_s.arg(
                           subject(change, uid), QString::number(failures.attempts),
                           failures.firstFailedAt->toUTC().toString(Qt::ISODate));
                // The server never had the move, so its copy is where it
                // was; a pass leaves a row alone whose UID the folder still
                // holds, so the row itself goes back there, as a refused
                // move's does, or the server's message keeps no row.
                if (change.kind == Kind::move && location.providerUID && !(rowPutBack && *rowPutBack)) {
                    co_await MessagePlaces::putBack(database(), m_changes, change.messageID, change.accountID, tried,
                                                    change.folder, destination);
                    if (m_host.notify)
                        m_host.notify(givenUpNotice(change));
                }
            }
        } catch (...) {
        }
    }
    co_return Outcome::pending;
}

void ServerPropagation::landed(const PendingServerChange &change)
{
    QSet<QString> notices;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        // The older changes of the message of this kind are moot with it.
        if (it.key() == change.sequence || (it->messageID == change.messageID && it->kind == change.kind)) {
            notices.insert(it->notice);
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (const Waiting &still : std::as_const(m_waiting))
        notices.remove(still.notice);
    if (m_host.withdraw)
        for (const QString &notice : std::as_const(notices))
            m_host.withdraw(notice);
}

orvane::Task<> ServerPropagation::recordMove(PendingServerChange change, ServerLocation from, QString destination,
                                             std::shared_ptr<MailProvider> provider, bool rowPutBack)
{
    // Only IMAP names a message by its place: other services keep its id.
    auto *imap = dynamic_cast<imap::IMAPProvider *>(provider.get());
    if (!imap)
        co_return;
    std::optional<QString> movedUID = imap->movedUID(*from.folderPath, *from.providerUID, destination);
    if (!movedUID) {
        try {
            const std::optional<Message> row = co_await readRow(change.messageID, change.kind);
            if (row && row->messageIDRfc5322)
                movedUID = co_await imap->findUID(destination, *row->messageIDRfc5322);
        } catch (...) {
        }
    }
    m_moves[movesKey(change.accountID, change.messageID)].append(
        Moved{from, change.folder, ServerLocation{destination, movedUID}});
    if (rowPutBack)
        co_return;
    // The row follows the message unless a later local change already took
    // it elsewhere; an unknown UID is left empty for the sync pass to fill in
    // from the message it finds there (it matches by Message-ID).
    try {
        co_await MessagePlaces::recordServerMove(database(), m_changes, change.messageID, change.accountID,
                                                 destination, movedUID, change.folder, *from.folderPath);
    } catch (...) {
        logError(u"Could not record the server place of %1: %2"_s.arg(
            privateValue(change.messageID), privateValue(errorDescription(std::current_exception()))));
    }
}

} // namespace orvane
