#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneDomain/Scheduling/SnoozeManager.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>

#include <optional>

namespace orvane {

class DatabaseManager;
class MessageChanges;

// Brings snoozed mail back on its own: a wake pass when started, then one
// at the earliest snooze moment still ahead, armed again after every pass
// and whenever a snooze is stored (snoozeChanged()). The rows a pass
// brings back are told on `changes`, the feed of the repository over
// `database`, as every write to messages tells its rows, so the lists and
// counts place them without a reload.
//
// Main thread only. A failed pass is logged and the timer armed again.
class SnoozeWaker final : public QObject {
    Q_OBJECT

public:
    SnoozeWaker(DatabaseManager &database, MessageChanges &changes,
                const DateProvider &clock = SystemDateProvider::shared(), QObject *parent = nullptr);

    // The one the program runs, if it installed one; snooze writers call
    // noteSnoozed() on it.
    static SnoozeWaker *installed();
    static void install(SnoozeWaker *waker);
    static void noteSnoozed();

    // The pass that brings the due mail back, in place of the waker's own
    // (which changes the rows here only): the program's message actions,
    // which mirror each woken row's unread mark to its server. Throws the
    // store's error.
    using WakePass = std::function<orvane::Task<>()>;
    void setWakePass(WakePass pass) { m_pass = std::move(pass); }

    // A wake pass now, then the timer for the next moment.
    orvane::Task<> wakeNow();
    void start();
    // A snooze was stored or ended elsewhere: the timer is armed for the
    // next moment.
    void snoozeChanged();

    std::optional<QDateTime> nextWake() const { return m_nextWake; }

private:
    orvane::Task<> arm();

    DatabaseManager &m_database;
    const DateProvider &m_clock;
    SnoozeManager m_manager;
    WakePass m_pass;
    QTimer m_timer;
    std::optional<QDateTime> m_nextWake;
};

} // namespace orvane
