/*
 * Joins the configured Yahoo login address with fixed paths to form the endpoints, and supplies
 * the scope and redirect address.
 */
#include "OrvaneNetwork/OAuth/YahooOAuthConfig.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"

namespace orvane::YahooOAuthConfig {

namespace {

std::optional<QUrl> yahooEndpoint(const QString &path)
{
    const QUrl url(ProviderEndpoints::current().yahooLogin + path, QUrl::StrictMode);
    // Strict parsing alone lets relative URLs through: a configured "login.example" without a
    // scheme would parse as a plain path, and is answered with none here.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

std::optional<QUrl> authorizationEndpoint()
{
    return yahooEndpoint(QStringLiteral("/oauth2/request_auth"));
}

std::optional<QUrl> tokenEndpoint()
{
    return yahooEndpoint(QStringLiteral("/oauth2/get_token"));
}

const QStringList &scopes()
{
    static const QStringList value{QStringLiteral("mail-w")};
    return value;
}

QString redirectURI()
{
    return AppConstants::bundleIdentifier() + QStringLiteral(":/oauth2/yahoo/callback");
}

} // namespace orvane::YahooOAuthConfig
