#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvane {

class AccountManager;
class DatabaseManager;
class MessageChanges;
class OutboxManager;
class WebSocketServer;
struct MessageChange;

// Turns what happens to the user's mail into the WebSocket server's events:
// - "message.received": rows the sync (or another process) stored anew, as
//   the change feed names them (MessageChange::stored), that are mail from
//   someone else: neither a draft, nor queued or sent here, nor from the
//   account's own address;
// - "message.read": rows a change wrote isRead on that are read now (new
//   rows are received, not read);
// - "message.sent": the outbox's sends, and rows another process's outbox
//   marked sent;
// - "sync.complete": each sync pass of an account that stored its delta,
//   with the number of new messages the account's passes stored since the
//   last one;
// - "sync.error": an account whose sync status turns to an error, with its
//   sentence.
// The rows a notice names are read once, on a reader, in notice order; the
// events of one notice go out in the order of its rows. Nothing is pushed
// while no server is set.
//
// Main thread, like the sources it follows; it outlives none of them (its
// owner makes it after them and lets it go first).
class WebSocketEventFeed final : public QObject {
    Q_OBJECT
public:
    struct Sources {
        MessageChanges *changes = nullptr;
        AccountManager *accounts = nullptr;
        OutboxManager *outbox = nullptr;
        DatabaseManager *database = nullptr;
    };

    explicit WebSocketEventFeed(Sources sources, QObject *parent = nullptr);
    ~WebSocketEventFeed() override;

    // Where the events go from now on; none stops them.
    void setServer(WebSocketServer *server);

    // Resumes once every event of the notices and sends seen so far is out.
    orvane::Task<> settled();

    // What the reads of one notice or send found; shared with the reads.
    struct State;

private:
    void changed(const MessageChange &change);
    void syncStatusesChanged();

    Sources m_sources;
    std::shared_ptr<State> m_state;
    // Each account's last sync state seen, to tell a turn to an error.
    QHash<QString, QString> m_lastErrors;
};

} // namespace orvane
