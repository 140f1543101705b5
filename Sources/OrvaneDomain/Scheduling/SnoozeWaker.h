#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneDomain/Scheduling/SnoozeManager.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace orvane {

class DatabaseManager;
class MessageChanges;

// Brings snoozed mail back on its own: a wake pass when started, then one
// at the earliest snooze moment still ahead, armed again after every pass
// and whenever a snooze is stored (snoozeChanged(), or a notice on
// `changes` of a snooze written by another program). The rows a pass
// brings back are told on `changes`, the feed of the repository over
// `database`, as every write to messages tells its rows, so the lists and
// counts place them without a reload.
//
// The timer counts time the machine is awake, the moments are read on the
// clock: a wait is cut into short checks of the clock, so a clock that
// jumps ahead (a suspended machine resumed, the system time corrected)
// wakes what it made due at the next check.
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

    // The longest the timer runs before the clock is looked at again.
    void setClockCheckInterval(std::chrono::milliseconds interval) { m_clockCheck = interval; }

private:
    orvane::Task<> arm();
    // Starts the timer toward m_nextWake, at most one clock check away.
    void startTimer();
    void timerFired();

    DatabaseManager &m_database;
    const DateProvider &m_clock;
    SnoozeManager m_manager;
    WakePass m_pass;
    QTimer m_timer;
    std::optional<QDateTime> m_nextWake;
    std::chrono::milliseconds m_clockCheck{std::chrono::minutes(1)};
};

} // namespace orvane
