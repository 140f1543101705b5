#include "OrvaneDomain/Repository/ExternalMessageChanges.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Database/DatabasePool.h"
#include "OrvaneData/Migrations/Migrations.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Repository/MessageChanges.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>

#include <vector>

namespace orvane {

ORVANE_LOG_CATEGORY(lcExternalChanges, "ExternalMessageChanges")

namespace {

enum ChangeKind : int { stored = 0, changed = 1, deleted = 2 };

struct LoggedChange {
    qint64 seq = 0;
    QString messageID;
    int kind = changed;
    qint64 columns = 0;
    std::optional<qint64> origin;
};

struct Look {
    qint64 newest = 0;
    std::vector<LoggedChange> entries;
};

QStringList columnsOf(qint64 mask)
{
    const QStringList &names = Migrations::changeLogColumns();
    QStringList columns;
    for (qsizetype bit = 0; bit < names.size() && bit < 63; ++bit) {
        if (mask & (qint64(1) << bit))
            columns.append(names.at(bit));
    }
    return columns;
}

// The notices of one batch of entries: the rows stored or deleted with every
// column, then the changed rows grouped by the columns they had written.
// Entries of `ownOrigin` are this process's own.
QList<MessageChange> noticesOf(const std::vector<LoggedChange> &entries, qint64 ownOrigin)
{
    QStringList storedOrDeleted;
    // Whether each of those was last stored rather than deleted.
    QHash<QString, bool> storedLast;
    QSet<QString> wholeRows;
    QHash<QString, qint64> written;
    QStringList changedOrder;
    for (const LoggedChange &entry : entries) {
        if (entry.origin && *entry.origin == ownOrigin)
            continue;
        if (entry.kind == changed) {
            auto found = written.find(entry.messageID);
            if (found == written.end()) {
                written.insert(entry.messageID, entry.columns);
                changedOrder.append(entry.messageID);
            } else {
                *found |= entry.columns;
            }
            continue;
        }
        if (!wholeRows.contains(entry.messageID)) {
            wholeRows.insert(entry.messageID);
            storedOrDeleted.append(entry.messageID);
        }
        storedLast.insert(entry.messageID, entry.kind == stored);
    }
    QList<MessageChange> notices;
    if (!storedOrDeleted.isEmpty()) {
        MessageChange notice;
        notice.ids = storedOrDeleted;
        notice.columns = Migrations::changeLogColumns();
        for (const QString &id : std::as_const(storedOrDeleted)) {
            if (storedLast.value(id))
                notice.stored.append(id);
        }
        notice.fromElsewhere = true;
        notices.append(std::move(notice));
    }
    QMap<qint64, QStringList> byColumns;
    for (const QString &id : std::as_const(changedOrder)) {
        if (!wholeRows.contains(id))
            byColumns[written.value(id)].append(id);
    }
    for (auto it = byColumns.cbegin(); it != byColumns.cend(); ++it) {
        MessageChange notice;
        notice.ids = it.value();
        notice.columns = columnsOf(it.key());
        notice.fromElsewhere = true;
        notices.append(std::move(notice));
    }
    return notices;
}

} // namespace

struct ExternalMessageChanges::State {
    DatabaseManager &database;
    QPointer<MessageChanges> changes;
    QPointer<ExternalMessageChanges> owner;
    // The newest entry read; none before the first look.
    std::optional<qint64> last;
    // The store's data version as it stood before the look that read the
    // log to its end, and the pool it was read on: while it stands, nothing
    // was committed since, and a look need not read. A look every 250 ms on
    // a reader kept the pool's readers from ever idling, so none gave its
    // page cache back (tens of megabytes after a sync).
    std::optional<qint64> readAtVersion;
    std::weak_ptr<DatabasePool> versionPool;
    int storeReads = 0;
    bool looking = false;
    bool lookAgain = false;
    // A failure is logged once until a look succeeds again.
    bool failing = false;
};

namespace {

orvane::Task<> lookOnce(std::shared_ptr<ExternalMessageChanges::State> state);

} // namespace

ExternalMessageChanges::ExternalMessageChanges(DatabaseManager &database, MessageChanges &changes, QObject *parent)
    : QObject(parent), m_state(std::make_shared<State>(State{database, &changes, this}))
{
    m_timer.setInterval(pollInterval);
    connect(&m_timer, &QTimer::timeout, this,
            [this] { orvane::detach(poll(), QStringLiteral("ExternalMessageChanges.poll")); });
}

ExternalMessageChanges::~ExternalMessageChanges()
{
    m_state->owner = nullptr;
}

void ExternalMessageChanges::start()
{
    if (m_timer.isActive())
        return;
    // This process's own writes are told on its feed already: the log need
    // not keep them.
    try {
        m_state->database.writer()->setLogsOwnChanges(false);
    } catch (const DatabaseError &) {
        // Not open: its writes are logged and passed over by their origin.
    }
    m_timer.start();
    orvane::detach(poll(), QStringLiteral("ExternalMessageChanges.start"));
}

int ExternalMessageChanges::storeReads() const
{
    return m_state->storeReads;
}

void ExternalMessageChanges::stop()
{
    m_timer.stop();
    try {
        m_state->database.writer()->setLogsOwnChanges(true);
    } catch (const DatabaseError &) {
    }
}

orvane::Task<> ExternalMessageChanges::poll()
{
    const std::shared_ptr<State> state = m_state;
    if (state->looking) {
        state->lookAgain = true;
        co_return;
    }
    state->looking = true;
    do {
        state->lookAgain = false;
        co_await lookOnce(state);
    } while (state->lookAgain && state->owner);
    state->looking = false;
}

namespace {

orvane::Task<> lookOnce(std::shared_ptr<ExternalMessageChanges::State> state)
{
    for (;;) {
        const std::optional<qint64> after = state->last;
        Look look;
        qint64 ownOrigin = 0;
        std::optional<qint64> version;
        std::shared_ptr<DatabasePool> pool;
        try {
            pool = state->database.reader();
            version = pool->dataVersionHere();
        } catch (...) {
            // The read below meets the same trouble and reports it.
            version.reset();
        }
        if (version && after && state->readAtVersion == version && state->versionPool.lock() == pool)
            co_return;
        // Once the log is read to its end: nothing is new until the version
        // moves.
        const auto readToTheEnd = [&state, &version, &pool] {
            state->readAtVersion = version;
            state->versionPool = pool;
        };
        try {
            ownOrigin = state->database.writer()->writeOrigin();
            ++state->storeReads;
            look = co_await state->database.read([after](DatabaseConnection &db) {
                Look found;
                found.newest =
                    db.fetchInteger(QStringLiteral("SELECT coalesce(max(\"seq\"), 0) FROM \"message_change_log\""))
                        .value_or(0);
                if (!after || found.newest <= *after)
                    return found;
                db.forEachRow(QStringLiteral("SELECT \"seq\", \"messageID\", \"kind\", \"columns\", \"origin\" "
                                             "FROM \"message_change_log\" WHERE \"seq\" > ? ORDER BY \"seq\" LIMIT ?"),
                              {*after, qint64(ExternalMessageChanges::batchSize)}, [&found](const Row &row) {
                                  LoggedChange entry;
                                  entry.seq = row.integer(QStringLiteral("seq"));
                                  entry.messageID = row.text(QStringLiteral("messageID"));
                                  entry.kind = int(row.integer(QStringLiteral("kind")));
                                  entry.columns = row.integer(QStringLiteral("columns"));
                                  entry.origin = row.optionalInteger(QStringLiteral("origin"));
                                  found.entries.push_back(std::move(entry));
                              });
                return found;
            });
        } catch (...) {
            if (!std::exchange(state->failing, true))
                qCDebug(lcExternalChanges, "The change log was not read: %s",
                        qUtf8Printable(errorDescription(std::current_exception())));
            co_return;
        }
        state->failing = false;
        if (!state->changes)
            co_return;
        if (!after) {
            state->last = look.newest;
            readToTheEnd();
            co_return;
        }
        if (look.newest < *after) {
            // The log began again: another file, or one emptied.
            state->last = look.newest;
            readToTheEnd();
            if (state->owner)
                Q_EMIT state->owner->changesLost();
            co_return;
        }
        if (look.entries.empty()) {
            readToTheEnd();
            co_return;
        }
        const bool lost = look.entries.front().seq != *after + 1;
        state->last = look.entries.back().seq;
        for (MessageChange &notice : noticesOf(look.entries, ownOrigin)) {
            qCDebug(lcExternalChanges, "%lld row(s) changed elsewhere", qint64(notice.ids.size()));
            state->changes->publish(std::move(notice));
        }
        if (lost && state->owner) {
            qCInfo(lcExternalChanges, "Changes made elsewhere were pruned before they were read; reading again");
            Q_EMIT state->owner->changesLost();
        }
        if (*state->last >= look.newest) {
            readToTheEnd();
            co_return;
        }
    }
}

} // namespace

} // namespace orvane
