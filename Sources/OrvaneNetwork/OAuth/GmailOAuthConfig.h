#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Google's OAuth 2.0 service as the Gmail sign-in uses it. The hosts are
// ProviderEndpoints' (read on every call); the client identifier is not
// here: it comes from ProviderCredentials and is passed to each function.
namespace orvane::GmailOAuthConfig {

// None when the configured text does not form a URL.
std::optional<QUrl> authorizationEndpoint();
std::optional<QUrl> tokenEndpoint();
std::optional<QUrl> revokeEndpoint();

// Full mail (what IMAP and SMTP need for XOAUTH2), modify, send, labels.
const QStringList &scopes();
// The first of scopes(): a Google token must carry it to reach IMAP.
const QString &fullMailScope();

// The identifier's "."-separated parts in reverse order; empty parts keep
// their places ("a..b" gives "b..a").
QString reversedClientID(const QString &clientID);
// reversedClientID + ":/oauthredirect".
QString redirectURI(const QString &clientID);
// The scheme the sign-in sheet waits for: reversedClientID.
QString callbackScheme(const QString &clientID);

} // namespace orvane::GmailOAuthConfig
