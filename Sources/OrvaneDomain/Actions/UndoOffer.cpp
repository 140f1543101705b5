#include "OrvaneDomain/Actions/UndoOffer.h"

#include "OrvaneCore/Async/CancellationToken.h"

#include <QPointer>

namespace orvane {

UndoOffer::UndoOffer(std::shared_ptr<net::ContinuousClock> clock, std::chrono::seconds duration, QObject *parent)
    : QObject(parent), m_clock(std::move(clock)), m_duration(duration)
{
}

UndoOffer::~UndoOffer()
{
    // The timer refers to this object; it must not wake into a destroyed one.
    stop();
}

void UndoOffer::setAction(std::optional<UndoableAction> action)
{
    // UndoableAction has no equality: every write announces.
    m_action = std::move(action);
    ++m_serial;
    Q_EMIT actionChanged();
}

void UndoOffer::record(UndoableAction action)
{
    stop();
    setAction(std::move(action));
    QPointer<UndoOffer> self(this);
    std::shared_ptr<net::ContinuousClock> clock = m_clock;
    const std::chrono::seconds duration = m_duration;
    m_dismissTask = AccountTaskHandle::start(
        [self, clock, duration](CancellationToken token) -> orvane::Task<> {
            try {
                co_await clock->sleep(duration, token);
            } catch (const CancellationError &) {
                co_return; // replaced or undone: the offer is no longer ours to clear
            }
            if (self && !token.isCancelled())
                self->setAction(std::nullopt);
        },
        QStringLiteral("undo offer"));
}

std::optional<UndoableAction> UndoOffer::take()
{
    if (!m_action)
        return std::nullopt;
    std::optional<UndoableAction> action = m_action;
    stop();
    setAction(std::nullopt);
    return action;
}

void UndoOffer::stop()
{
    if (m_dismissTask)
        m_dismissTask->cancel();
}

} // namespace orvane
