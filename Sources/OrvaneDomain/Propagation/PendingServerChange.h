#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MessageFlag.h"
#include "OrvaneDomain/Repository/ServerLocation.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

class DatabaseConnection;
class DatabaseManager;

// One local change the server is to be told of: a move to `folder`, `flag`
// set to `value`, or the label named by `folder` given (or taken) as `value`
// says.
struct PendingServerChange {
    enum class Kind { move, flag, label };

    // Its place in the order of the account's changes; 0 when not stored.
    qint64 sequence = 0;
    QString accountID;
    QString messageID;
    Kind kind = Kind::move;
    QString folder;
    MessageFlag flag = MessageFlag::read;
    bool value = false;
    // Where the message was on the server when the change was asked or last
    // tried; unset parts come from the row.
    ServerLocation location;
};

// The changes kept in the encrypted database until the server has them.
class PendingServerChangeStore {
public:
    explicit PendingServerChangeStore(DatabaseManager &database) : m_database(database) {}

    // Stores the change and answers its sequence.
    orvane::Task<qint64> add(PendingServerChange change);
    // The same inside the caller's write transaction of `db`.
    static qint64 add(DatabaseConnection &db, const PendingServerChange &change);
    // The account's stored changes, oldest first.
    orvane::Task<QList<PendingServerChange>> pending(QString accountID);
    orvane::Task<bool> contains(qint64 sequence);
    // The server has the change, made on the copy at `tried`: forgets it and
    // the older stored changes it makes moot, those of the same copy (asked
    // at the change's place or last tried at `tried`): any move for a move,
    // the same flag for a flag change. A message held in several folders has
    // a change for each copy; one copy's success leaves the others' stored.
    orvane::Task<> completed(PendingServerChange change, ServerLocation tried);
    orvane::Task<> remove(qint64 sequence);
    // How often a stored change has failed, and since when.
    struct Failures {
        qint64 attempts = 0;
        std::optional<QDateTime> firstFailedAt;
    };
    // Keeps the change for a later try from `tried`, counting one more
    // failed attempt at `now`; answers the count so far.
    orvane::Task<Failures> keep(qint64 sequence, ServerLocation tried, QDateTime now);

private:
    DatabaseManager &m_database;
};

} // namespace orvane
