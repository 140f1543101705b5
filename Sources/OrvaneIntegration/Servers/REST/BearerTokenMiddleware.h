#pragma once

#include "OrvaneIntegration/Servers/HTTP/HTTPMessage.h"

#include <QByteArray>

namespace orvane {

// The one access check of the local REST API, run on every protected route
// as soon as the request's headers are read, before any body byte. It holds
// the token the server resolved at its start; a token stored later counts
// from the next start.
struct BearerTokenMiddleware {
    QByteArray validToken;

    // Throws RESTError 401 "Missing Authorization header" when the first
    // Authorization header is no "Bearer <token>", 403 "Invalid bearer
    // token" when the token differs from validToken.
    void check(const HTTPRequest &request) const;
};

} // namespace orvane
