#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvane {

// The token of an Authorization header value of the form "Bearer <token>":
// split at spaces (runs of them count as one), exactly two pieces, the first
// "bearer" in any letter case. Nothing for any other value.
std::optional<QByteArray> bearerCredential(const QByteArray &authorization);

// Whether a presented token equals the expected one, in time that depends on
// neither: both are hashed (SHA-256) and the digests compared with
// CRYPTO_memcmp. Every local server checks its bearer token through this.
bool bearerTokensEqual(const QByteArray &presented, const QByteArray &expected);

} // namespace orvane
