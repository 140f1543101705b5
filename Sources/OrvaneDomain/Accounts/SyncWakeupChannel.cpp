#include "OrvaneDomain/Accounts/SyncWakeupChannel.h"

namespace orvane {

void SyncWakeupChannel::send()
{
    if (m_closed)
        return;
    if (m_receiver) {
        const AsyncResult<bool> receiver = *std::exchange(m_receiver, std::nullopt);
        if (receiver.setValue(true))
            return;
    }
    ++m_pending;
}

void SyncWakeupChannel::close()
{
    m_closed = true;
    if (m_receiver)
        std::exchange(m_receiver, std::nullopt)->setValue(true);
}

bool SyncWakeupChannel::receive(AsyncResult<bool> receiver)
{
    if (m_closed)
        return true;
    if (m_pending > 0) {
        --m_pending;
        return true;
    }
    m_receiver = std::move(receiver);
    return false;
}

void SyncWakeupChannel::abandon(const AsyncResult<bool> &receiver)
{
    Q_UNUSED(receiver);
    // One receiver at a time: the loop is the only one that waits.
    m_receiver.reset();
}

} // namespace orvane
