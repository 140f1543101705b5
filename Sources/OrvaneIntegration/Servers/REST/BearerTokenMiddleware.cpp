/*
 * Lets a request through by returning and refuses it by throwing, with the credential's presence
 * judged before its value.
 */
#include "OrvaneIntegration/Servers/REST/BearerTokenMiddleware.h"

#include "OrvaneIntegration/Servers/HTTP/BearerToken.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"

namespace orvane {

void BearerTokenMiddleware::check(const HTTPRequest &request) const
{
    const std::optional<QByteArray> header = request.header("Authorization");
    // A header without a usable bearer credential ends in the same 401 as no header at all.
    const std::optional<QByteArray> presented = header ? bearerCredential(*header) : std::nullopt;
    if (!presented)
        throw RESTError(401, QStringLiteral("Missing Authorization header"));
    if (!bearerTokensEqual(*presented, validToken))
        throw RESTError(403, QStringLiteral("Invalid bearer token"));
}

} // namespace orvane
