#include "OrvaneDomain/Accounts/BodyFetchTracker.h"

namespace orvane {

using namespace Qt::StringLiterals;

void BodyFetchTracker::setOnChange(std::function<void(const QString &field)> onChange)
{
    const auto announce = [onChange](QString field) {
        return [onChange, field] {
            if (onChange)
                onChange(field);
        };
    };
    m_inFlight.setOnChange(announce(u"bodyFetchesInFlight"_s));
    m_priorityIDs.setOnChange(announce(u"priorityBodyFetchIDs"_s));
    m_coordinated.setOnChange(announce(u"coordinatorTask"_s));
    m_history.setOnChange(announce(u"bodyFetchTasks"_s));
}

void BodyFetchTracker::clearCoordinatedFetch(const AccountTaskHandle &own)
{
    if (m_coordinated->has_value() && **m_coordinated == own)
        m_coordinated = std::nullopt;
}

void BodyFetchTracker::cancelCoordinatedFetch()
{
    if (const std::optional<AccountTaskHandle> task = *m_coordinated) {
        task->cancel();
        m_coordinated = std::nullopt;
    }
}

void BodyFetchTracker::setHistoryFetch(const QString &accountID, std::optional<AccountTaskHandle> task)
{
    if (task)
        m_history.insert(accountID, *task);
    else
        m_history.remove(accountID);
}

void BodyFetchTracker::clearHistoryFetch(const QString &accountID, const AccountTaskHandle &own)
{
    if (m_history->value(accountID) == own)
        m_history.remove(accountID);
}

void BodyFetchTracker::cancelHistoryFetch(const QString &accountID)
{
    if (m_history->contains(accountID))
        m_history.take(accountID).cancel();
}

} // namespace orvane
