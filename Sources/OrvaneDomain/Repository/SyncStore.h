#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneCore/Mail/SyncDelta.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace orvane {

class DatabaseConnection;
class DatabaseManager;

// What a sync pass writes: the pages and final results of a delta, the
// removal of rows the server no longer holds, the day's received count and
// the account's last-synced time.
//
// Every statement that names rows by ids from a server also matches the
// account, so a server can never reach another account's rows; id lists are
// bound 900 at a time inside one transaction.
class SyncStore {
public:
    explicit SyncStore(DatabaseManager &database) : m_database(database) {}

    // Writes one delta of the account in one transaction: new envelopes (a
    // Message-ID already stored for the account only repairs the stored
    // rows), changed envelopes, the INBOX flag snapshots and deletions. An
    // empty delta touches nothing. Throws the database's error, having
    // written nothing.
    orvane::Task<> persist(SyncDelta delta, QString accountID);

    // The stored rows of `accountID` whose UID the server no longer holds in
    // a folder it listed in `serverUIDs`. Folders not listed and rows without
    // a UID are never stale.
    orvane::Task<QStringList> staleMessageIDs(QString accountID, QMap<QString, QSet<QString>> serverUIDs);

    struct ExpungeResult {
        qsizetype removed = 0;
        qsizetype repointed = 0;
    };
    // Removes the stale rows `ids` of the account in one transaction. A stale
    // row whose Message-ID matches an envelope of `arrived` (the same pass's
    // new mail) in another folder is the same message moved on the server:
    // that row is moved to the envelope's folder and UID instead of being
    // deleted, so it keeps its body, attachments and the user's markers.
    orvane::Task<ExpungeResult> expunge(QString accountID, QStringList ids, QList<MessageEnvelope> arrived);

    // The number of stored messages of the account.
    orvane::Task<qint64> messageCount(QString accountID);

    // Adds `count` received messages to the account's row of the UTC day
    // `dateKey` ("yyyy-MM-dd") in email_analytics.
    orvane::Task<> addReceived(QString dateKey, QString accountID, qint64 count);

    orvane::Task<> setLastSyncedAt(QString accountID, QDateTime at);

    // The delta's writes on an open transaction (exposed for the batch
    // writers that already hold one).
    static void write(DatabaseConnection &db, const SyncDelta &delta, const QString &accountID);

private:
    DatabaseManager &m_database;
};

} // namespace orvane
