#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QtGlobal>

namespace orvane {

// The local REST API server (127.0.0.1, on the port its maker gives). It
// finds its bearer token in the secret store itself and makes one when none
// is stored. start() returns once the server listens, or when it already
// runs; it throws when it cannot listen. LocalRESTServer is the program's.
class RESTServer {
public:
    virtual ~RESTServer() = default;
    virtual orvane::Task<> start() = 0;
    // Stops listening; nothing when not running.
    virtual orvane::Task<> stop() = 0;
    // The bound port while running, else 0.
    virtual quint16 port() const = 0;
};

} // namespace orvane
