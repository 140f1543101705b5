#include "OrvaneDomain/Scheduling/SnoozeWaker.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Repository/MessageChanges.h"

#include <QPointer>

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

ORVANE_LOG_CATEGORY(lcSnoozeWaker, "Snooze")

SnoozeWaker *installedSnoozeWaker = nullptr;

} // namespace

SnoozeWaker::SnoozeWaker(DatabaseManager &database, MessageChanges &changes, const DateProvider &clock,
                         QObject *parent)
    : QObject(parent), m_database(database), m_clock(clock), m_manager(changes, clock)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SnoozeWaker::timerFired);
    // Snoozes the other program stored (its tool server snoozes too) reach
    // this one only as notices of writes from elsewhere.
    connect(&changes, &MessageChanges::changed, this, [this](const MessageChange &change) {
        if (change.fromElsewhere && change.columns.contains(u"snoozedUntil"_s))
            snoozeChanged();
    });
}

SnoozeWaker *SnoozeWaker::installed()
{
    return installedSnoozeWaker;
}

void SnoozeWaker::install(SnoozeWaker *waker)
{
    installedSnoozeWaker = waker;
}

void SnoozeWaker::noteSnoozed()
{
    if (installedSnoozeWaker)
        installedSnoozeWaker->snoozeChanged();
}

void SnoozeWaker::start()
{
    detach(wakeNow(), u"snooze wake pass at start"_s);
}

void SnoozeWaker::snoozeChanged()
{
    detach(arm(), u"snooze timer"_s);
}

orvane::Task<> SnoozeWaker::wakeNow()
{
    const QPointer<SnoozeWaker> self(this);
    try {
        // A copy: the pass may outlive a replacement while it runs.
        if (const WakePass pass = m_pass)
            co_await pass();
        else
            co_await m_manager.processSnoozedMessages(m_database.writer());
    } catch (...) {
        qCCritical(lcSnoozeWaker, "Snooze wake pass failed: %s",
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
    }
    if (!self)
        co_return;
    co_await arm();
}

orvane::Task<> SnoozeWaker::arm()
{
    const QPointer<SnoozeWaker> self(this);
    std::optional<QDateTime> next;
    try {
        next = co_await m_database.read([](DatabaseConnection &db) -> std::optional<QDateTime> {
            const std::optional<Row> row =
                db.fetchOne(u"SELECT snoozedUntil FROM messages WHERE snoozedUntil IS NOT NULL\n"
                            "ORDER BY snoozedUntil ASC LIMIT 1"_s);
            return row ? row->optionalDate(u"snoozedUntil"_s) : std::nullopt;
        });
    } catch (...) {
        qCCritical(lcSnoozeWaker, "Next snooze moment not read: %s",
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
    }
    if (!self)
        co_return;
    m_nextWake = next;
    startTimer();
}

void SnoozeWaker::startTimer()
{
    if (!m_nextWake) {
        m_timer.stop();
        return;
    }
    // A second late rather than early: the pass takes what is due at its now.
    const qint64 wait = std::clamp<qint64>(m_clock.now().msecsTo(*m_nextWake) + 1000, 0,
                                           std::max<qint64>(m_clockCheck.count(), 1));
    m_timer.start(int(wait));
}

void SnoozeWaker::timerFired()
{
    // Only a moment the clock has reached is worth a pass; one still ahead
    // (the clock was put back meanwhile) is waited for again.
    if (m_nextWake && m_clock.now() < *m_nextWake) {
        startTimer();
        return;
    }
    detach(wakeNow(), u"snooze wake pass"_s);
}

} // namespace orvane
