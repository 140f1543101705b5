#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QString>

namespace orvane {

// A service this build does not have yet (a local server, the calendar):
// its stand-in fails with this error and a sentence that names the service.
class IntegrationUnavailableError : public OrvaneError {
public:
    explicit IntegrationUnavailableError(QString service) : m_service(std::move(service)) {}
    QString description() const override;
    QString service() const { return m_service; }

private:
    QString m_service;
};

} // namespace orvane
