#pragma once

#include "OrvaneCore/Mail/OAuthToken.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What the Google and Microsoft authenticators make of their token
// endpoints' answers (OAuth 2.0, RFC 6749 sections 5.1 and 5.2).
namespace orvane::oauth {

// Returns for a 2xx answer; otherwise throws the MailProviderError the
// answer means, first match wins:
//   not an HTTP answer             invalidResponse "Non-HTTP response during <context>"
//   OAuth error "invalid_grant"    tokenRefreshRejected(provider, code, description or body)
//   other OAuth error              tokenRefreshFailed("<code>: <description or body>")
//   401                            tokenExpired
//   429                            rateLimited(Retry-After when a whole number of seconds)
//   anything else                  serverError(status, "<context> failed: <body>")
// The OAuth error body (a JSON object with a string "error") is read only
// when `context` contains "token", whatever the status. A body that is not
// UTF-8 shows as "<unreadable>". With OtherOAuthErrors::byStatus an OAuth
// error other than "invalid_grant" goes by the status rules below it instead.
enum class OtherOAuthErrors { refreshFailed, byStatus };
void validateHTTPResponse(const net::HTTPResponse &response, const QString &context, const QString &provider,
                          OtherOAuthErrors otherErrors = OtherOAuthErrors::refreshFailed);

// A successful token answer.
struct TokenAnswer {
    OAuthToken token;
    // Microsoft's OpenID Connect ID token; none when the answer had none.
    std::optional<QString> idToken;
    // The answer's "scope" text as it came; none when absent.
    std::optional<QString> scope;
};

// Reads a 2xx body: "access_token", "token_type" (strings) and "expires_in"
// (a whole number) are required, "refresh_token", "scope" and "id_token"
// optional (null counts as absent), other members are ignored. The token
// expires `expires_in` seconds from now; its scopes are "scope" split at
// every space (empty pieces kept), or `fallbackScopes` without it. Throws
// invalidResponse(detailPrefix + what was wrong) for any other body.
TokenAnswer parseTokenResponse(const QByteArray &body, const QStringList &fallbackScopes,
                               const QString &detailPrefix);

} // namespace orvane::oauth
