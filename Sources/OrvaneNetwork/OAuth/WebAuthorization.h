#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The browser leg of the three providers' authorization-code sign-ins
// (RFC 6749 section 4.1, RFC 7636): the proof key, the `state` that ties a
// redirect to the sign-in that asked for it, the authorization addresses and
// what the redirect back says. Pure functions; the sign-ins themselves live
// in the authenticators.
namespace orvane::oauth {

// `count` bytes from OpenSSL's generator. Throws invalidResponse "Secure
// random generator failed" when it refuses, so no sign-in goes on with a
// guessable verifier or state.
QByteArray secureRandomBytes(int count);
// Tests: makes secureRandomBytes fail (true) or work again (false).
void failSecureRandomForTesting(bool fail);

// RFC 4648 section 5 without padding.
QString base64URL(const QByteArray &bytes);

struct PKCEPair {
    QString verifier;  // 32 random bytes, base64url: 43 characters
    QString challenge; // base64url of SHA-256 over the verifier: 43 characters
};
PKCEPair generatePKCE();
QString pkceChallenge(const QString &verifier);

// 32 random bytes, base64url: sent as the last query item of every
// authorization address and required back in the redirect.
QString generateState();

// The authorization addresses, items in the providers' documented order with
// `state` last. Throw invalidResponse with the provider's configuration
// sentence when the endpoint cannot form an address.
QUrl gmailAuthorizationURL(const QString &clientID, const QString &codeChallenge, bool forceConsent,
                           const QString &state);
QUrl graphAuthorizationURL(const QString &clientID, const QString &tenantID, const QStringList &scopes,
                           const QString &codeChallenge, const QString &state);
QUrl yahooAuthorizationURL(const QString &clientID, const QString &state);

// The value of the first query item called `name`; none when there is no such
// item or it has no "=" (an empty value is a value).
std::optional<QString> firstQueryValue(const QUrl &url, const QString &name);
// `url` without its "state" item, for log lines.
QString withoutState(const QUrl &url);

// The authorization code a redirect carries, or the error it reports:
// providerSpecific("Gmail"/"Yahoo", "oauth_error", error) or, for Microsoft,
// providerSpecific("Graph", code, description) with the consent rules of
// graphCallbackCode(); otherwise invalidResponse.
QString gmailAuthorizationCode(const QUrl &callback);
QString graphAuthorizationCode(const QUrl &callback);
QString yahooAuthorizationCode(const QUrl &callback);
// "admin_consent_required" when Microsoft's error means the tenant's
// administrator has to consent first, otherwise `error` unchanged.
QString graphCallbackCode(const QString &error, const QString &description);

// The signed-in address a JSON Web Token's claims name: "email", else
// "preferred_username", else "upn" (the first that is a JSON string),
// trimmed. None for anything that is not such a token, and for a chosen
// claim that is blank.
std::optional<QString> extractEmail(const QString &idToken);

} // namespace orvane::oauth
