#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MessageFlag.h"
#include "OrvaneDomain/Propagation/PendingServerChange.h"
#include "OrvaneNetwork/Transport/AsyncMutex.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AccountManager;
class DatabaseConnection;
class DatabaseManager;
class MailProvider;
class MessageChanges;
struct Message;

// Mirrors local moves, flag changes and labels to the mail servers. Each
// change is stored before it is sent and forgotten once the server has it.
// An account's changes run one at a time, in the order they were asked, so
// no other change's folder selection comes between one change's preparation
// and its move or flag store, and two changes of one message reach the
// server in the order the user made them. Every attempt checks the
// provider's health (reconnecting when needed); three attempts with waits of
// 2 s and 4 s.
//
// A change the server could not be reached for is pending, not failed: it
// stays stored, is tried again after the account's next successful sync
// pass, and its notice is withdrawn once it lands. A change the server
// refused (a folder it does not have, a message it no longer holds) is
// dropped at once, and a refused move puts its row back where the server
// keeps the message. Main thread only.
class ServerPropagation : public std::enable_shared_from_this<ServerPropagation> {
public:
    struct Host {
        QPointer<AccountManager> manager;
        // The clock of the waits between attempts.
        std::function<std::shared_ptr<net::ContinuousClock>()> clock;
        // Shows a short notice to the user.
        std::function<void(QString notice)> notify;
        // Takes back a notice shown through `notify` once the change it told
        // of has landed (when it is still the one shown).
        std::function<void(QString notice)> withdraw;
    };

    // What became of a request: `local` when nothing was sent (mail read in
    // from a file, no row), `done` when every server has it, `pending` when a
    // change waits for its server (or for the program's next start),
    // `refused` when a server refused one and it was dropped.
    enum class Outcome { local, done, pending, refused };
    // The one of the two a caller reports for a request of several changes.
    static Outcome worse(Outcome a, Outcome b);

    static constexpr int attempts = 3;
    // A stored change that has failed this often (each time after its
    // `attempts` tries), over at least this long, is given up for good: a
    // move's row goes back where the server still keeps the message, and the
    // user is told; the next sync pass brings the rest in line with the server.
    static constexpr int storedAttemptLimit = 10;
    static constexpr std::chrono::hours storedAttemptSpan{24};

    // `database`: the rows the changes are read from and kept in until the
    // servers take them; `changes`: the feed of the repository over it, which
    // the rows' new places on the servers are told on.
    ServerPropagation(DatabaseManager &database, MessageChanges &changes, Host host);

    // Moves each message to `folder` ("Archive", "TRASH", "SPAM", "Sent":
    // the account's folder of that role; anything else: that server path).
    // `locations` holds where the caller saw a message on the server before
    // its local change; a message without one is looked up in its row.
    orvane::Task<Outcome> propagateMoves(QSet<QString> ids, QString folder, QHash<QString, ServerLocation> locations,
                                         CancellationToken token);
    // The same moves stored in the transaction of `db`, the caller's local
    // write, all in that one write: a program that ends right after the
    // local write still finds each of them at its next start, and its replay
    // carries out what the user asked. Answers them for sendMoves().
    static QList<PendingServerChange> storeMoves(DatabaseConnection &db, const QSet<QString> &ids,
                                                 const QString &folder,
                                                 const QHash<QString, ServerLocation> &locations);
    // Sends the moves storeMoves() stored, in the account's order; under way
    // (for keepRowsWhereTheyAre) from the call on.
    orvane::Task<Outcome> sendMoves(QList<PendingServerChange> stored, CancellationToken token);
    orvane::Task<Outcome> propagateFlag(QString id, MessageFlag flag, bool value,
                                        std::optional<ServerLocation> location, CancellationToken token);
    // The label given to (or taken from) the message on its server: an IMAP
    // keyword of the copy the row names.
    orvane::Task<Outcome> propagateLabel(QString id, QString label, bool value, CancellationToken token);
    // Tries the account's stored changes again, oldest first; one that fails
    // again stays stored. A request while a replay of the account runs makes
    // that replay go round once more.
    orvane::Task<> replay(QString accountID, CancellationToken token);
    // The user has put these messages' rows back (an undo) while moves of
    // them may still be on their way to the server: those moves, once the
    // server has them, leave the rows where they are (the undo's own moves,
    // queued behind, place them) and only note where the messages went.
    void keepRowsWhereTheyAre(const QSet<QString> &messageIDs);

private:
    struct Queued;

    DatabaseManager &database() const { return m_database; }
    std::shared_ptr<net::AsyncMutex> accountLock(const QString &accountID);
    orvane::Task<std::optional<Message>> readRow(QString id, PendingServerChange::Kind kind);
    // The row when it is there and has a server copy; a failed read is
    // logged and answers none too.
    orvane::Task<std::optional<Message>> sendableRow(QString id, PendingServerChange::Kind kind);
    // Where else than `except` the account's server holds the message.
    orvane::Task<QList<ServerLocation>> otherCopies(QString accountID, QString header, ServerLocation except);
    // `location` with the UIDVALIDITY its UID was stored under, where it
    // names none and the store knows it.
    orvane::Task<ServerLocation> withValidity(QString accountID, QString messageID, ServerLocation location);
    orvane::Task<> enqueue(PendingServerChange change, std::vector<Queued> &queued,
                           std::shared_ptr<bool> rowPutBack = {});
    // Takes the change's place in its account's queue.
    void queue(PendingServerChange change, std::vector<Queued> &queued, std::shared_ptr<bool> rowPutBack);
    // The moves of `ids` as changes, read in `db`; a row that is gone or
    // only local has none.
    static QList<PendingServerChange> movesOf(DatabaseConnection &db, const QSet<QString> &ids, const QString &folder,
                                              const QHash<QString, ServerLocation> &locations);
    // Registers each message's flag of `putBack` as a move under way, and
    // answers the changes this request owns: a stored one a replay took
    // first is that replay's to send.
    QList<PendingServerChange> claimMoves(QList<PendingServerChange> changes,
                                          const QHash<QString, std::shared_ptr<bool>> &putBack);
    QHash<QString, std::shared_ptr<bool>> movesUnderWay(const QSet<QString> &ids);
    orvane::Task<Outcome> runQueued(std::vector<Queued> queued, CancellationToken token);
    orvane::Task<Outcome> run(PendingServerChange change, CancellationToken token, bool announce,
                              std::shared_ptr<bool> rowPutBack = {});
    orvane::Task<ServerLocation> currentLocation(const PendingServerChange &change);
    orvane::Task<> recordMove(PendingServerChange change, ServerLocation from, QString destination,
                              std::shared_ptr<MailProvider> provider, bool rowPutBack);
    // The change has landed: its notice, and those of the older changes it
    // made moot, go.
    void landed(const PendingServerChange &change);

    DatabaseManager &m_database;
    MessageChanges &m_changes;
    Host m_host;
    // The stored changes whose wait for the server was shown to the user,
    // with what was shown.
    struct Waiting {
        QString messageID;
        PendingServerChange::Kind kind;
        QString notice;
    };
    QHash<qint64, Waiting> m_waiting;
    // Taken while a request joins the account queues, so a later request's
    // changes queue behind all of an earlier one's.
    net::AsyncMutex m_intake;
    QHash<QString, std::shared_ptr<net::AsyncMutex>> m_accountLocks;
    // Stored changes a running request owns; a replay leaves them alone.
    QSet<qint64> m_live;
    // The moves a request has queued and not yet ended, per message id: each
    // one's flag says its row was put back meanwhile.
    QMultiHash<QString, std::shared_ptr<bool>> m_movesUnderWay;
    QSet<QString> m_replaying;
    QSet<QString> m_replayAgain;
    // The moves this run made on the servers, per message (account and id):
    // the copy's place before (folder, UID), the folder asked for and where
    // it went (no UID when the server did not say). A change asked for a
    // copy at a place it has left starts where the copy went: one read
    // before the move ended, an undo of it, or a row whose folder names the
    // asked target ("SPAM", "INBOX") before the server has the message there.
    // Only a change naming the copy's old UID is led on: the server never
    // gives that UID to another message of the folder, so a place read from
    // a row that the sync pass brought in line with a later move by another
    // client, or another copy of the message, is left alone.
    struct Moved {
        ServerLocation from;
        QString asked;
        ServerLocation to;
    };
    QHash<QString, QList<Moved>> m_moves;
    static QString movesKey(const QString &accountID, const QString &messageID);
};

} // namespace orvane
