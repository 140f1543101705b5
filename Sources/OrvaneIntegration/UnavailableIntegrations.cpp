// The stand-ins for the services this build does not have yet.
#include "OrvaneIntegration/IntegrationUnavailableError.h"
#include "OrvaneIntegration/System/CalendarManager.h"


namespace orvane {

QString IntegrationUnavailableError::description() const
{
    return m_service + QStringLiteral(" is not available in this version of Orvane.");
}

orvane::Task<bool> UnavailableCalendarManager::requestAccess()
{
    m_lastError = IntegrationUnavailableError(QStringLiteral("The calendar")).description();
    co_return false;
}

orvane::Task<std::optional<QString>>
UnavailableCalendarManager::createEventInApp(ExternalCalendarApp, QString, QDateTime, QDateTime, bool,
                                             std::optional<QString>, std::optional<QString>, std::optional<QUrl>,
                                             QStringList, std::optional<QString>)
{
    throw IntegrationUnavailableError(QStringLiteral("The calendar"));
    co_return std::nullopt;
}

} // namespace orvane
