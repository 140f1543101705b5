#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Fixed settings for Microsoft sign-in (identity platform, v2.0 endpoints) and
// Microsoft Graph. The client identifier and the configured tenant are not
// here: they come from ProviderCredentials.
//
// Endpoints are formed by the sign-in code as
//   authorityBase() + "/" + tenant + authorizePath() / tokenPath().
namespace orvane::GraphOAuthConfig {

// Scheme and host only, no trailing slash: ProviderEndpoints' Microsoft
// authority, read on every call.
QString authorityBase();
const QString &commonTenant();
const QString &tokenPath();
const QString &authorizePath();
// Graph service (ProviderEndpoints' host) with "/v1.0", no trailing slash.
QString graphBaseURL();
// For accounts served through Microsoft Graph.
const QStringList &graphScopes();
// For Outlook accounts served over IMAP and SMTP with XOAUTH2.
const QStringList &imapScopes();
// A copy of graphScopes().
const QStringList &scopes();
// "msauth." + bundle identifier + "://auth"; formed on every call.
QString redirectURI();

// The administrator-consent address for `tenantID`, asking for scopes()
// without "offline_access". No URL when the address cannot be formed (the
// tenant is inserted unchanged, so e.g. a blank in it gives none).
std::optional<QUrl> adminConsentURL(const QString &clientID, const QString &tenantID = commonTenant(),
                                    const std::optional<QString> &redirectURI = std::nullopt);

} // namespace orvane::GraphOAuthConfig
