#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace orvane {

class DatabaseManager;
class MessageChanges;

// Tells `changes` of the messages other writers of the store changed: the
// other program (the agent's sync, its tools), another build of either, the
// sqlcipher tool. This process's own writes tell the feed themselves.
//
// The triggers of messages log every row a commit stores, changes or
// deletes (message_change_log), with the writer's origin when one of our
// pools wrote it. A few times a second this reads the entries after the
// last one it read, on a reader; the entries of this process's own pool are
// passed over, and the rest become notices on the feed, marked
// MessageChange::fromElsewhere: one for the rows stored or deleted (every
// column), one for each set of columns the changed rows had written. A
// look that finds nothing new reads one index page, and a look while the
// store's data version stands where it stood at the last look that read the
// log to its end (nothing committed since, by any writer) reads nothing, so
// an idle program's readers idle too and give their caches back.
//
// When entries were pruned before they were read (the log keeps its newest
// entries, and a writer may change more rows between two looks) or the log
// started again (a restored backup), the rows cannot be named:
// changesLost() asks for every list and count to be read again.
//
// Main thread. A look that fails (the store closed, not yet migrated) is
// logged at debug level and the next one tries again.
class ExternalMessageChanges final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds pollInterval{250};
    // Entries read in one go; a look reads on until it has them all.
    static constexpr int batchSize = 4096;

    ExternalMessageChanges(DatabaseManager &database, MessageChanges &changes, QObject *parent = nullptr);
    ~ExternalMessageChanges() override;

    // Starts after the newest entry of the log, then looks every
    // pollInterval, and has the store's pool leave this process's own
    // writes out of the log from then on. Again while started: nothing.
    void start();
    // Stops looking; the pool logs its writes again.
    void stop();
    bool isStarted() const { return m_timer.isActive(); }

    // One look now (the first one only finds where the log ends). Returns
    // once its notices are out; a look under way is joined by waiting for it
    // to end and looking once more.
    orvane::Task<> poll();
    // How many looks read the store since creation.
    int storeReads() const;

    // What a look reads and keeps; shared with the looks under way.
    struct State;

Q_SIGNALS:
    void changesLost();

private:
    std::shared_ptr<State> m_state;
    QTimer m_timer;
};

} // namespace orvane
