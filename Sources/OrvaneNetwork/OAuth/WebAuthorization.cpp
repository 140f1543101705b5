/*
 * Builds the address a sign-in opens in the browser and reads what the redirect brings back. The
 * random helpers make the proof key and the state that a caller hands to the authorization
 * builders, which send their items through withQuery() and throw when the address is not valid. On
 * the way back the code readers look items up with firstQueryValue() and either return the code or
 * throw the provider's error. extractEmail() stands apart and reads claims from a token. The only
 * state kept between calls is the test switch for random failure.
 */
#include "OrvaneNetwork/OAuth/WebAuthorization.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Providers/GraphOAuthConfig.h"
#include "OrvaneNetwork/OAuth/FormEncoding.h"
#include "OrvaneNetwork/OAuth/GmailOAuthConfig.h"
#include "OrvaneNetwork/OAuth/YahooOAuthConfig.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/rand.h>

#include <atomic>
#include <utility>

namespace orvane::oauth {

namespace {

// Atomic, so a test can flip it while another thread draws bytes without a data race.
std::atomic<bool> randomFails{false};

using QueryItems = QList<std::pair<QString, QString>>;

// The endpoint with `items` as its whole query; an invalid URL when the
// result is not one.
QUrl withQuery(QUrl endpoint, const QueryItems &items)
{
    // StrictMode makes QUrl refuse a query with characters that are not allowed instead of
    // repairing it, and the URL then turns invalid. The isValid() checks in the three builders
    // rely on that.
    endpoint.setQuery(QString::fromLatin1(urlEncodedPairs(items)), QUrl::StrictMode);
    return endpoint;
}

// A decoded query item. The optional tells a missing "=" from an empty value: "a" has no value,
// "a=" has an empty one.
struct RawItem {
    QString name;
    std::optional<QString> value;
};

// Query items as RFC 6749 appendix B reads them (form rules: "+" is a blank),
// in order; an item without "=" has no value.
QList<RawItem> queryItems(const QUrl &url)
{
    QList<RawItem> items;
    if (!url.hasQuery())
        return items;
    const auto decode = [](QString text) {
        // The "+" must go before percent decoding: "a+b%2Bc" becomes "a b%2Bc" and then "a b+c".
        // In the other order the encoded plus would end up as a blank too.
        text.replace(QLatin1Char('+'), QLatin1Char(' '));
        return QUrl::fromPercentEncoding(text.toUtf8());
    };
    // The encoded form keeps an "&" or "=" inside a value as %26 or %3D, so the splits cut at real
    // separators only.
    const QStringList pieces = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
    for (const QString &piece : pieces) {
        // The first "=" separates and later ones belong to the value: "code=ab==" gives "code" and
        // "ab==".
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals < 0)
            items.append({decode(piece), std::nullopt});
        else
            items.append({decode(piece.left(equals)), decode(piece.mid(equals + 1))});
    }
    return items;
}

// The code of a Google or Yahoo redirect; a code wins over an error.
QString codeOrError(const QUrl &callback, const QString &provider, const QString &notFound)
{
    // An item "code" without "=" has no value and falls through to the error lookup.
    if (const std::optional<QString> code = firstQueryValue(callback, QStringLiteral("code")))
        return *code;
    if (const std::optional<QString> error = firstQueryValue(callback, QStringLiteral("error")))
        throw MailProviderError::providerSpecific(provider, QStringLiteral("oauth_error"), *error);
    throw MailProviderError::invalidResponse(notFound);
}

} // namespace

QByteArray secureRandomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // RAND_bytes reports success with 1 and failure with 0 or -1, hence the comparison and not a
    // truth test. The buffer starts uninitialized, so the throw is what keeps unfilled bytes from
    // reaching a caller.
    if (randomFails.load() || RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw MailProviderError::invalidResponse(QStringLiteral("Secure random generator failed"));
    return bytes;
}

void failSecureRandomForTesting(bool fail)
{
    randomFails.store(fail);
}

QString base64URL(const QByteArray &bytes)
{
    // The URL alphabet has "-" and "_" in place of "+" and "/", so the text needs no escaping in a
    // query. 32 bytes encode to 44 characters ending in one "=", which leaves 43.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString pkceChallenge(const QString &verifier)
{
    // The hash runs over the verifier's characters, not over the 32 bytes they encode. The server
    // repeats it on the verifier text it is sent, so a hash of the raw bytes would not match.
    return base64URL(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

PKCEPair generatePKCE()
{
    PKCEPair pair;
    pair.verifier = base64URL(secureRandomBytes(32));
    pair.challenge = pkceChallenge(pair.verifier);
    return pair;
}

QString generateState()
{
    return base64URL(secureRandomBytes(32));
}

QUrl gmailAuthorizationURL(const QString &clientID, const QString &codeChallenge, bool forceConsent,
                           const QString &state)
{
    const std::optional<QUrl> endpoint = GmailOAuthConfig::authorizationEndpoint();
    if (!endpoint)
        throw MailProviderError::invalidResponse(QStringLiteral("Invalid Gmail OAuth authorization endpoint configuration"));
    // access_type=offline asks Google for a refresh token. An account that has already consented
    // normally gets a new one only after consenting again, which forceConsent brings about.
    const QUrl url = withQuery(*endpoint, {
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("redirect_uri"), GmailOAuthConfig::redirectURI(clientID)},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), GmailOAuthConfig::scopes().join(u' ')},
        {QStringLiteral("access_type"), QStringLiteral("offline")},
        {QStringLiteral("prompt"), forceConsent ? QStringLiteral("consent") : QStringLiteral("select_account")},
        {QStringLiteral("login_hint"), QString()},
        {QStringLiteral("code_challenge"), codeChallenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("state"), state},
    });
    if (!url.isValid())
        throw MailProviderError::invalidResponse(QStringLiteral("Failed to construct Gmail OAuth authorization URL"));
    return url;
}

QUrl graphAuthorizationURL(const QString &clientID, const QString &tenantID, const QStringList &scopes,
                           const QString &codeChallenge, const QString &state)
{
    const QString text = GraphOAuthConfig::authorityBase() + QLatin1Char('/') + tenantID + GraphOAuthConfig::authorizePath();
    const QUrl endpoint(text, QUrl::StrictMode);
    // A strict parse also accepts text without a host, such as a plain path, so the host is
    // checked separately.
    if (!endpoint.isValid() || endpoint.host().isEmpty())
        throw MailProviderError::invalidResponse(QStringLiteral("Invalid Graph OAuth authorization endpoint: ") + text);
    // response_mode=query puts the answer in the redirect's query, the only place
    // graphAuthorizationCode() looks.
    const QUrl url = withQuery(endpoint, {
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("redirect_uri"), GraphOAuthConfig::redirectURI()},
        {QStringLiteral("scope"), scopes.join(u' ')},
        {QStringLiteral("response_mode"), QStringLiteral("query")},
        {QStringLiteral("code_challenge"), codeChallenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("prompt"), QStringLiteral("select_account")},
        {QStringLiteral("state"), state},
    });
    if (!url.isValid())
        throw MailProviderError::invalidResponse(QStringLiteral("Failed to construct Graph OAuth authorization URL"));
    return url;
}

// Sends no code challenge, unlike the other two builders, so the caller has no verifier to keep
// for the exchange.
QUrl yahooAuthorizationURL(const QString &clientID, const QString &state)
{
    const std::optional<QUrl> endpoint = YahooOAuthConfig::authorizationEndpoint();
    if (!endpoint)
        throw MailProviderError::invalidResponse(QStringLiteral("Invalid Yahoo OAuth authorization endpoint configuration"));
    const QUrl url = withQuery(*endpoint, {
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("redirect_uri"), YahooOAuthConfig::redirectURI()},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), YahooOAuthConfig::scopes().join(u' ')},
        {QStringLiteral("language"), QStringLiteral("en-us")},
        {QStringLiteral("state"), state},
    });
    if (!url.isValid())
        throw MailProviderError::invalidResponse(QStringLiteral("Failed to construct Yahoo OAuth authorization URL"));
    return url;
}

std::optional<QString> firstQueryValue(const QUrl &url, const QString &name)
{
    for (const RawItem &item : queryItems(url)) {
        // The first item of that name decides, even without a value: "code&code=x" gives none, not
        // "x".
        if (item.name == name)
            return item.value;
    }
    return std::nullopt;
}

QString withoutState(const QUrl &url)
{
    if (!url.hasQuery())
        return url.toString(QUrl::FullyEncoded);
    QStringList kept;
    const QStringList pieces = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
    for (const QString &piece : pieces) {
        // The name is decoded for the comparison only; the kept pieces are joined again in their
        // encoded form. Each item named "state" is dropped, not just the first.
        if (QUrl::fromPercentEncoding(piece.section(QLatin1Char('='), 0, 0).toUtf8()) != QLatin1String("state"))
            kept.append(piece);
    }
    QUrl copy = url;
    copy.setQuery(kept.join(QLatin1Char('&')), QUrl::StrictMode);
    // A null string unsets the query, so "app:/cb?state=x" comes out as "app:/cb" without a
    // trailing "?".
    if (kept.isEmpty())
        copy.setQuery(QString());
    return copy.toString(QUrl::FullyEncoded);
}

QString gmailAuthorizationCode(const QUrl &callback)
{
    return codeOrError(callback, QStringLiteral("Gmail"), QStringLiteral("Authorization code not found in callback URL"));
}

QString yahooAuthorizationCode(const QUrl &callback)
{
    return codeOrError(callback, QStringLiteral("Yahoo"),
                       QStringLiteral("Authorization code not found in Yahoo callback URL"));
}

QString graphCallbackCode(const QString &error, const QString &description)
{
    // The two AADSTS numbers count whatever the error is, while access_denied and
    // interaction_required count only with a matching word in the description. So access_denied
    // with "Ask your Admin" becomes admin_consent_required, and access_denied with "User
    // cancelled" stays as it is.
    const bool adminConsent = error == QLatin1String("consent_required")
        || error == QLatin1String("need_admin_approval") || description.contains(QLatin1String("AADSTS65001"))
        || description.contains(QLatin1String("AADSTS90094"))
        || (error == QLatin1String("access_denied") && description.contains(QLatin1String("admin"), Qt::CaseInsensitive))
        || (error == QLatin1String("interaction_required")
            && description.contains(QLatin1String("consent"), Qt::CaseInsensitive));
    return adminConsent ? QStringLiteral("admin_consent_required") : error;
}

QString graphAuthorizationCode(const QUrl &callback)
{
    if (!callback.isValid())
        throw MailProviderError::invalidResponse(QStringLiteral("Invalid callback URL format"));
    // Microsoft reports an error even beside a code: the error wins.
    if (const std::optional<QString> error = firstQueryValue(callback, QStringLiteral("error"))) {
        // Without a description the error code stands in, so the thrown error still has a text.
        const QString description = firstQueryValue(callback, QStringLiteral("error_description")).value_or(*error);
        throw MailProviderError::providerSpecific(QStringLiteral("Graph"), graphCallbackCode(*error, description),
                                                  description);
    }
    if (const std::optional<QString> code = firstQueryValue(callback, QStringLiteral("code")))
        return *code;
    throw MailProviderError::invalidResponse(QStringLiteral("Authorization code not found in callback"));
}

std::optional<QString> extractEmail(const QString &idToken)
{
    // Empty parts are kept so that the claims stay at index 1 even when the part before them is
    // empty.
    const QStringList segments = idToken.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (segments.size() < 2)
        return std::nullopt;
    QString payload = segments.at(1);
    // Turns base64url back into the standard alphabet and restores the padding: 43 characters get
    // one "=", 42 get two.
    payload.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (payload.size() % 4 != 0)
        payload.append(QLatin1Char('='));
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A character outside Latin-1 becomes "?", which the strict decoder refuses.
    if (!decoded)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded);
    // Broken JSON gives a null document, which is not an object either, so it leaves here together
    // with arrays.
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject claims = document.object();
    for (const char *name : {"email", "preferred_username", "upn"}) {
        const QJsonValue value = claims.value(QLatin1String(name));
        if (!value.isString())
            continue;
        // A blank claim names no address; an empty one saved as the account's
        // address would leave an account nobody can reach.
        const QString address = value.toString().trimmed();
        // A blank string ends the search, while a missing or non-string claim moves it on: a blank
        // "email" beside a filled "upn" gives none.
        if (address.isEmpty())
            return std::nullopt;
        return address;
    }
    return std::nullopt;
}

} // namespace orvane::oauth
