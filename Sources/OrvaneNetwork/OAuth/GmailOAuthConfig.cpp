#include "OrvaneNetwork/OAuth/GmailOAuthConfig.h"

#include "OrvaneCore/Providers/ProviderEndpoints.h"

#include <algorithm>

namespace orvane::GmailOAuthConfig {

namespace {

std::optional<QUrl> gmailEndpoint(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

std::optional<QUrl> authorizationEndpoint()
{
    return gmailEndpoint(ProviderEndpoints::current().googleAccounts + QStringLiteral("/o/oauth2/v2/auth"));
}

std::optional<QUrl> tokenEndpoint()
{
    return gmailEndpoint(ProviderEndpoints::current().googleOAuth + QStringLiteral("/token"));
}

std::optional<QUrl> revokeEndpoint()
{
    return gmailEndpoint(ProviderEndpoints::current().googleOAuth + QStringLiteral("/revoke"));
}

const QString &fullMailScope()
{
    static const QString value = QStringLiteral("https://mail.google.com/");
    return value;
}

const QStringList &scopes()
{
    static const QStringList value{fullMailScope(), QStringLiteral("https://www.googleapis.com/auth/gmail.modify"),
                                   QStringLiteral("https://www.googleapis.com/auth/gmail.send"),
                                   QStringLiteral("https://www.googleapis.com/auth/gmail.labels")};
    return value;
}

QString reversedClientID(const QString &clientID)
{
    QStringList parts = clientID.split(u'.', Qt::KeepEmptyParts);
    std::reverse(parts.begin(), parts.end());
    return parts.join(u'.');
}

QString redirectURI(const QString &clientID)
{
    return reversedClientID(clientID) + QStringLiteral(":/oauthredirect");
}

QString callbackScheme(const QString &clientID)
{
    return reversedClientID(clientID);
}

} // namespace orvane::GmailOAuthConfig
