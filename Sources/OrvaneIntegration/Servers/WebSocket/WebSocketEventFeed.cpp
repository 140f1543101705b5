/*
 * Turns change notices, outbox sends and sync signals into jobs on one queue, and runs the jobs
 * one at a time so that events leave in the order their causes were seen. Each handler copies what
 * it needs into its job; jobs about messages read their rows from the database before pushing. The
 * queue, the server pointer and the counts of new mail sit in a State held by shared pointer, so a
 * job suspended in a read can outlive the feed. The destructor nulls the pointers there, and jobs
 * test them when they resume.
 */
#include "OrvaneIntegration/Servers/WebSocket/WebSocketEventFeed.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/StoredForms.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneIntegration/Servers/WebSocketServer.h"

#include <deque>
#include <functional>
#include <vector>

namespace orvane {

ORVANE_LOG_CATEGORY(lcWebSocketEvents, "WebSocketEventFeed")

using namespace Qt::StringLiterals;

namespace {

// What the events need of one row.
struct EventRow {
    QString id;
    QString accountID;
    QString accountEmail;
    QString fromAddress;
    std::optional<QString> fromName;
    QString subject;
    bool isRead = false;
    bool isDraft = false;
    // Absent when the column is null. Any value, "sent" included, keeps the row from being
    // announced as received.
    std::optional<QString> outboxStatus;
    QStringList to;
};

// The rows of `ids` still stored, in the order of `ids`.
std::vector<EventRow> readRows(DatabaseConnection &db, const QStringList &ids)
{
    // Rows come back chunk by chunk and in no promised order, so they are gathered by id first and
    // put in the order of `ids` afterwards.
    QHash<QString, EventRow> found;
    for (const QStringList &chunk : chunkedIdentifiers(ids)) {
        StatementArguments arguments(chunk.cbegin(), chunk.cend());
        db.forEachRow(u"SELECT m.id, m.accountID, a.email AS accountEmail, m.fromAddress, m.fromName, m.subject, "
                      "m.isRead, m.isDraft, m.outboxStatus, m.toAddresses FROM messages m "
                      "LEFT JOIN accounts a ON a.id = m.accountID WHERE m.id IN ("_s
                          + placeholders(int(chunk.size())) + u')',
                      arguments, [&found](const Row &row) {
                          EventRow event;
                          event.id = row.text(u"id"_s);
                          event.accountID = row.text(u"accountID"_s);
                          // The LEFT JOIN keeps a message whose account row is missing; its email
                          // then reads as empty and the row is not lost.
                          event.accountEmail = row.optionalText(u"accountEmail"_s).value_or(QString());
                          event.fromAddress = row.text(u"fromAddress"_s);
                          event.fromName = row.optionalText(u"fromName"_s);
                          event.subject = row.optionalText(u"subject"_s).value_or(QString());
                          event.isRead = row.integer(u"isRead"_s) != 0;
                          event.isDraft = row.integer(u"isDraft"_s) != 0;
                          event.outboxStatus = row.optionalText(u"outboxStatus"_s);
                          // Recipients that are null or cannot be decoded become an empty list, so
                          // the row still gets its event.
                          event.to = StoredForms::decodeTextList(row.optionalText(u"toAddresses"_s).value_or(QString()))
                                         .value_or(QStringList());
                          found.insert(event.id, std::move(event));
                      });
    }
    std::vector<EventRow> rows;
    rows.reserve(size_t(found.size()));
    for (const QString &id : ids) {
        if (auto it = found.find(id); it != found.end()) {
            rows.push_back(std::move(*it));
            // Erasing makes an id listed twice yield one row, at its first place: a, b, a gives a,
            // b. It also keeps the moved-from row from being used again.
            found.erase(it);
        }
    }
    return rows;
}

bool isMailFromElsewhere(const EventRow &row)
{
    // A sender that differs from the account's address only in case still counts as the account
    // itself.
    return !row.isDraft && !row.outboxStatus
        && row.fromAddress.compare(row.accountEmail, Qt::CaseInsensitive) != 0;
}

// A notice's part the events need, kept apart from the notice.
struct NoticeEvents {
    QStringList ids;
    QSet<QString> stored;
    // Says that isRead was written, not which value it got; pushNotice() looks at the row for
    // that.
    bool readWritten = false;
    bool sentElsewhere = false;
    // Makes the notice's new mail count towards the account's next "sync.complete".
    bool fromServer = false;
};

} // namespace

struct WebSocketEventFeed::State {
    QPointer<QObject> owner;
    DatabaseManager *database = nullptr;
    WebSocketServer *server = nullptr;
    // Jobs run one after another, in the order they came.
    std::deque<std::function<orvane::Task<>(std::shared_ptr<State>)>> jobs;
    // True while runJobs() works through the queue, also while a job is suspended; it keeps
    // enqueue() from starting a second loop.
    bool running = false;
    std::vector<AsyncResult<void>> settledWaiters;
    // New messages of each account stored by its passes since the last
    // "sync.complete".
    QHash<QString, qint64> newSinceComplete;
};

namespace {

using FeedState = std::shared_ptr<WebSocketEventFeed::State>;

orvane::Task<> runJobs(FeedState state)
{
    state->running = true;
    while (!state->jobs.empty()) {
        // Taken out of the queue before it is awaited, since enqueue() may add to the deque and
        // the destructor may clear it while the job is suspended. The local also keeps the
        // captures of a job that is itself a coroutine lambda alive until it ends.
        auto job = std::move(state->jobs.front());
        state->jobs.pop_front();
        // A job that throws costs its own events only: the loop goes on, and the waiters are still
        // resumed.
        try {
            co_await job(state);
        } catch (...) {
            qCWarning(lcWebSocketEvents, "Events not pushed: %s", qUtf8Printable(errorDescription(std::current_exception())));
        }
    }
    state->running = false;
    // The list is swapped out before the walk, so a waiter that calls settled() again cannot
    // change the list being walked.
    for (AsyncResult<void> &waiter : std::exchange(state->settledWaiters, {}))
        waiter.setValue();
}

void enqueue(const FeedState &state, std::function<orvane::Task<>(FeedState)> job)
{
    // Queued before the loop is started, as runJobs() ends at once on an empty queue. A loop
    // already running picks the job up by itself.
    state->jobs.push_back(std::move(job));
    if (!state->running)
        orvane::detach(runJobs(state), u"WebSocketEventFeed"_s);
}

orvane::Task<std::vector<EventRow>> rowsOf(FeedState state, QStringList ids)
{
    // After the feed is gone its database pointer is null, and a job still in the queue loop finds
    // no rows.
    if (!state->database || ids.isEmpty())
        co_return std::vector<EventRow>();
    co_return co_await state->database->read([ids](DatabaseConnection &db) { return readRows(db, ids); });
}

orvane::Task<> pushNotice(FeedState state, NoticeEvents notice)
{
    // The server may change or go away during this read, so it is tested afterwards, row by row.
    const std::vector<EventRow> rows = co_await rowsOf(state, notice.ids);
    for (const EventRow &row : rows) {
        const bool arrived = notice.stored.contains(row.id);
        if (arrived && isMailFromElsewhere(row)) {
            // Counted even while no server is set. If three messages arrive before setServer() and
            // the pass ends after it, "sync.complete" still says 3.
            if (notice.fromServer)
                ++state->newSinceComplete[row.accountID];
            if (state->server)
                state->server->notifyMessageReceived(row.id, row.accountID, row.fromAddress, row.subject);
            continue;
        }
        // A row stored anew gives "message.received" or nothing: a new draft or a new row of the
        // account's own stops here, even if it is read or sent.
        if (arrived || !state->server)
            continue;
        // Marking mail unread writes isRead too, so the column alone does not make a
        // "message.read".
        if (notice.readWritten && row.isRead)
            state->server->notifyMessageRead(row.id, row.accountID);
        if (notice.sentElsewhere && row.outboxStatus == u"sent"_s)
            state->server->notifyMessageSent(row.id, row.accountID, row.to.join(u", "_s));
    }
}

orvane::Task<> pushSent(FeedState state, QString id)
{
    // A message deleted before this read gives no row and so no event.
    const std::vector<EventRow> rows = co_await rowsOf(state, {id});
    if (!state->server)
        co_return;
    for (const EventRow &row : rows)
        state->server->notifyMessageSent(row.id, row.accountID, row.to.join(u", "_s));
}

} // namespace

WebSocketEventFeed::WebSocketEventFeed(Sources sources, QObject *parent)
    : QObject(parent), m_sources(sources), m_state(std::make_shared<State>())
{
    m_state->owner = this;
    m_state->database = sources.database;
    // Each source may be null; its events are then left out.
    if (sources.changes)
        connect(sources.changes, &MessageChanges::changed, this, &WebSocketEventFeed::changed);
    if (sources.outbox)
        connect(sources.outbox, &OutboxManager::messageSent, this,
                [this](const QString &id) { enqueue(m_state, [id](FeedState state) { return pushSent(state, id); }); });
    if (AccountManager *accounts = sources.accounts) {
        connect(accounts, &AccountManager::syncPassSucceeded, this, [this](const QString &accountID) {
            // After the pass's notices: its count includes them.
            enqueue(m_state, [accountID](FeedState state) -> orvane::Task<> {
                // take() also removes the count, with or without a server, so the next pass starts
                // from 0. A pass without new mail reports 0.
                const qint64 count = state->newSinceComplete.take(accountID);
                if (state->server)
                    state->server->notifySyncComplete(accountID, count);
                co_return;
            });
        });
        connect(accounts, &AccountManager::syncStatusesChanged, this, &WebSocketEventFeed::syncStatusesChanged);
        // Errors that stood before the connection raise no signal, so they are looked at once
        // here. Their jobs push only if a server is set by the time they run.
        syncStatusesChanged();
    }
}

WebSocketEventFeed::~WebSocketEventFeed()
{
    // A job already started is no longer in the deque and holds the State itself; with the
    // pointers null it ends without pushing. Jobs still waiting are dropped.
    m_state->server = nullptr;
    m_state->database = nullptr;
    m_state->jobs.clear();
}

void WebSocketEventFeed::setServer(WebSocketServer *server)
{
    // Jobs look at this pointer when they run, so events already queued go to the new server.
    m_state->server = server;
}

orvane::Task<> WebSocketEventFeed::settled()
{
    if (!m_state->running && m_state->jobs.empty())
        co_return;
    AsyncResult<void> done;
    // Resumed by runJobs() when the queue is empty, so jobs added during the wait are waited for
    // too.
    m_state->settledWaiters.push_back(done);
    co_await done;
}

void WebSocketEventFeed::changed(const MessageChange &change)
{
    NoticeEvents notice;
    notice.stored = QSet<QString>(change.stored.cbegin(), change.stored.cend());
    notice.readWritten = change.columns.contains(u"isRead"_s);
    // This process's sends come from its outbox; another's from its rows.
    notice.sentElsewhere = change.fromElsewhere && change.columns.contains(u"outboxStatus"_s);
    notice.fromServer = change.fromServer;
    // A change that can give no event is dropped here, which spares a database read.
    if (notice.stored.isEmpty() && !notice.readWritten && !notice.sentElsewhere)
        return;
    notice.ids = change.ids;
    enqueue(m_state, [notice = std::move(notice)](FeedState state) { return pushNotice(state, notice); });
}

void WebSocketEventFeed::syncStatusesChanged()
{
    QHash<QString, QString> errors;
    for (const AccountSyncStatus &status : m_sources.accounts->syncStatuses()) {
        if (status.state() == SyncState::error)
            errors.insert(status.id(), status.error().value_or(u"Sync failed"_s));
    }
    for (auto it = errors.cbegin(); it != errors.cend(); ++it) {
        // An account that stays in error with the same sentence is not reported again; a new
        // sentence is.
        if (m_lastErrors.value(it.key()) == it.value())
            continue;
        enqueue(m_state, [accountID = it.key(), error = it.value()](FeedState state) -> orvane::Task<> {
            if (state->server)
                state->server->notifySyncError(accountID, error);
            co_return;
        });
    }
    // Replaced as a whole, so an account seen without an error is forgotten, and the same sentence
    // is reported again when the error returns.
    m_lastErrors = std::move(errors);
}

} // namespace orvane
