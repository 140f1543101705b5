#include "Orvane/NotificationScheduler.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace orvane {

ORVANE_LOG_CATEGORY(lcNotificationScheduler, "NotificationScheduler")

namespace {

// About a century: a longer delay is never meant, and it keeps the
// conversion to milliseconds in range.
constexpr double longestDelaySeconds = 100.0 * 365 * 24 * 3600;

orvane::Task<> runLogged(orvane::Task<> work, const char *what)
{
    try {
        co_await std::move(work);
    } catch (...) {
        qCWarning(lcNotificationScheduler, "Could not %s the stored notification requests: %s", what,
                  qUtf8Printable(errorDescription(std::current_exception())));
    }
}

} // namespace

NotificationScheduler::NotificationScheduler(const DateProvider &clock,
                                             std::shared_ptr<PendingNotificationStore> store, HandOver handOver,
                                             QObject *parent)
    : QObject(parent), m_clock(clock), m_store(std::move(store)), m_handOver(std::move(handOver))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &NotificationScheduler::recheck);
    armTimer();
}

void NotificationScheduler::schedule(const NotificationEnvelope &envelope)
{
    const double seconds = std::min(envelope.deliverAfterSeconds.value_or(0), longestDelaySeconds);
    const QDateTime dueAt = m_clock.now().addMSecs(qint64(std::llround(seconds * 1000)));
    const PendingNotification notification = PendingNotification::from(envelope, dueAt);
    m_pending.insert(notification.identifier, notification);
    if (!m_loaded)
        m_settledBeforeLoad.insert(notification.identifier);
    persist(notification);
    recheck();
}

void NotificationScheduler::withdraw(const QStringList &identifiers)
{
    QStringList withdrawn;
    for (const QString &identifier : identifiers) {
        if (!m_loaded)
            m_settledBeforeLoad.insert(identifier);
        if (m_pending.remove(identifier) > 0)
            withdrawn.append(identifier);
    }
    // Stored ones too: a request restored later must not come back.
    forget(identifiers);
    if (!withdrawn.isEmpty())
        armTimer();
}

void NotificationScheduler::recheck()
{
    if (!m_loaded && !m_loading && m_store && m_store->isReady())
        orvane::detach(loadStore(), QStringLiteral("loading the stored notification requests"));

    const QDateTime now = m_clock.now();
    QList<PendingNotification> due;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->dueAt <= now) {
            due.append(*it);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    std::sort(due.begin(), due.end(), [](const auto &a, const auto &b) { return a.dueAt < b.dueAt; });
    QStringList handedOver;
    for (const PendingNotification &notification : std::as_const(due)) {
        handedOver.append(notification.identifier);
        if (!m_loaded)
            m_settledBeforeLoad.insert(notification.identifier);
    }
    forget(handedOver);
    armTimer();
    for (const PendingNotification &notification : std::as_const(due))
        m_handOver(notification);
}

orvane::Task<> NotificationScheduler::loadStore()
{
    m_loading = true;
    QPointer<NotificationScheduler> self(this);
    std::shared_ptr<PendingNotificationStore> store = m_store;
    QList<PendingNotification> stored;
    try {
        stored = co_await store->loadAll();
    } catch (...) {
        qCWarning(lcNotificationScheduler, "Could not load the stored notification requests: %s",
                  qUtf8Printable(errorDescription(std::current_exception())));
        if (self)
            self->m_loading = false;
        co_return;
    }
    if (!self)
        co_return;
    m_loading = false;
    m_loaded = true;
    QStringList stale;
    for (const PendingNotification &notification : std::as_const(stored)) {
        if (m_settledBeforeLoad.contains(notification.identifier))
            stale.append(notification.identifier);
        else
            m_pending.insert(notification.identifier, notification);
    }
    // What this run scheduled before the store was ready is saved now.
    for (const PendingNotification &notification : std::as_const(m_pending)) {
        if (m_settledBeforeLoad.contains(notification.identifier))
            persist(notification);
    }
    stale.removeIf([this](const QString &identifier) { return m_pending.contains(identifier); });
    forget(stale);
    m_settledBeforeLoad.clear();
    qCInfo(lcNotificationScheduler, "Restored %lld pending notification request(s)",
           qint64(m_pending.size()));
    recheck();
}

void NotificationScheduler::persist(const PendingNotification &notification)
{
    if (m_store && m_store->isReady())
        orvane::detach(runLogged(m_store->save(notification), "save"), QStringLiteral("saving a notification request"));
}

void NotificationScheduler::forget(const QStringList &identifiers)
{
    if (!identifiers.isEmpty() && m_store && m_store->isReady())
        orvane::detach(runLogged(m_store->remove(identifiers), "remove"),
                       QStringLiteral("removing notification requests"));
}

void NotificationScheduler::armTimer()
{
    std::chrono::milliseconds wait = longestWait;
    if (!m_pending.isEmpty()) {
        const QDateTime now = m_clock.now();
        const auto next = std::min_element(m_pending.cbegin(), m_pending.cend(),
                                           [](const auto &a, const auto &b) { return a.dueAt < b.dueAt; });
        wait = std::clamp(std::chrono::milliseconds(now.msecsTo(next->dueAt)), std::chrono::milliseconds(0),
                          std::chrono::milliseconds(longestWait));
    }
    m_timer.start(wait);
}

} // namespace orvane
