#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Yahoo's OAuth 2.0 service as the Yahoo sign-in uses it. The host is
// ProviderEndpoints' (read on every call); the client identifier and secret
// come from ProviderCredentials.
namespace orvane::YahooOAuthConfig {

// None when the configured host does not form a URL.
std::optional<QUrl> authorizationEndpoint(); // "/oauth2/request_auth"
std::optional<QUrl> tokenEndpoint();         // "/oauth2/get_token"
// "mail-w".
const QStringList &scopes();
// The bundle identifier + ":/oauth2/yahoo/callback"; its scheme, the bundle
// identifier, is the one the sign-in waits for.
QString redirectURI();

} // namespace orvane::YahooOAuthConfig
