#include "OAuthStub.h"

#include "OrvaneCore/Providers/ProviderEndpoints.h"

#include <QFile>
#include <QJsonDocument>

namespace orvane::test {

bool OAuthStub::start(const Grants &grants, QString *error)
{
    QStringList arguments;
    for (const QString &token : grants.google)
        arguments << QStringLiteral("--google-refresh-token") << token;
    for (const QString &token : grants.microsoft)
        arguments << QStringLiteral("--microsoft-refresh-token") << token;
    if (!grants.accessToken.isEmpty())
        arguments << QStringLiteral("--access-token") << grants.accessToken;
    return FixtureServer::start(QStringLiteral("oauth_stub.py"), arguments, error);
}

ProviderEndpoints OAuthStub::endpoints() const
{
    ProviderEndpoints endpoints;
    for (QString *host : {&endpoints.googleAccounts, &endpoints.googleOAuth, &endpoints.microsoftAuthority,
                          &endpoints.graph, &endpoints.gmailAPI, &endpoints.yahooLogin})
        *host = base();
    endpoints.caFile = caPath();
    return endpoints;
}

void OAuthStub::setMode(const QString &mode) const
{
    writeWorkFile(QStringLiteral("mode"), mode.toUtf8());
}

void OAuthStub::release() const
{
    writeWorkFile(QStringLiteral("release"), "go");
}

QList<QJsonObject> OAuthStub::requests() const
{
    return jsonLines();
}

QList<QJsonObject> OAuthStub::requests(const QString &path) const
{
    QList<QJsonObject> result;
    for (const QJsonObject &request : requests()) {
        if (request.value(QStringLiteral("path")).toString() == path)
            result.append(request);
    }
    return result;
}

} // namespace orvane::test
