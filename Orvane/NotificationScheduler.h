#pragma once

#include "Orvane/PendingNotificationStore.h"

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/DateProvider.h"

#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace orvane {

// Holds delayed notification requests until they are due, because the
// desktop's notification server shows everything at once. A request is due
// at a time on the wall clock; the scheduler looks again at least every
// minute, so after the machine slept it hands over what fell due meanwhile.
//
// Each request is kept in the store from scheduling to hand-over or
// withdrawal, so one still pending when the program ends is handed over after
// the next start: the first look that finds the store ready loads what it
// holds (overdue requests go at once). A request of this run wins over a
// stored one of the same identifier; one this run withdrew or handed over
// before the store was ready is not brought back.
//
// Main thread.
class NotificationScheduler : public QObject {
    Q_OBJECT
public:
    using HandOver = std::function<void(PendingNotification)>;
    static constexpr std::chrono::seconds longestWait{60};

    // `clock` must outlive the scheduler. Without a store nothing outlives
    // the program.
    NotificationScheduler(const DateProvider &clock, std::shared_ptr<PendingNotificationStore> store,
                          HandOver handOver, QObject *parent = nullptr);

    // Due `envelope.deliverAfterSeconds` from now; replaces a pending request
    // of the same identifier.
    void schedule(const NotificationEnvelope &envelope);
    // Drops the pending requests of these identifiers; nothing else.
    void withdraw(const QStringList &identifiers);
    // Hands over what is due, loads the stored requests once the store is
    // ready, and sets the next look.
    void recheck();

    QList<PendingNotification> pending() const { return m_pending.values(); }
    bool hasLoadedStore() const { return m_loaded; }

private:
    orvane::Task<> loadStore();
    void persist(const PendingNotification &notification);
    void forget(const QStringList &identifiers);
    void armTimer();

    const DateProvider &m_clock;
    std::shared_ptr<PendingNotificationStore> m_store;
    HandOver m_handOver;
    QMap<QString, PendingNotification> m_pending;
    // Identifiers this run has dealt with before the store was loaded.
    QSet<QString> m_settledBeforeLoad;
    bool m_loaded = false;
    bool m_loading = false;
    QTimer m_timer;
};

} // namespace orvane
