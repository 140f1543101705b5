// The stand-ins for the services this build does not have yet.
#include "OrvaneIntegration/IntegrationUnavailableError.h"

namespace orvane {

QString IntegrationUnavailableError::description() const
{
    return m_service + QStringLiteral(" is not available in this version of Orvane.");
}

} // namespace orvane
