#pragma once

#include "OrvaneCore/Async/Task.h"

namespace orvane {

// The local REST API server (127.0.0.1, AppConstants::defaultAPIPort). It
// finds its bearer token in the secret store itself and makes one when none
// is stored. start() returns once the server listens, or when it already
// runs; it throws when it cannot listen.
class RESTServer {
public:
    virtual ~RESTServer() = default;
    virtual orvane::Task<> start() = 0;
};

// Stands in until the program has the local REST API server: start() throws
// IntegrationUnavailableError.
class UnavailableRESTServer final : public RESTServer {
public:
    orvane::Task<> start() override;
};

} // namespace orvane
