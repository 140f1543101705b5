/*
 * Runs a stub OAuth server and points the program's provider endpoints at it. Grants become
 * command-line options at start(); later changes go through files in the work directory, which
 * setMode(), release() and setFile() write. browse() plays the user's browser, and requests()
 * shows what reached the stub.
 */
#include "OAuthStub.h"

#include "OrvaneCore/Providers/ProviderEndpoints.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>

namespace orvane::test {

bool OAuthStub::start(const Grants &grants, QString *error)
{
    QStringList arguments;
    // The option is repeated for each token: two Google tokens give two --google-refresh-token
    // pairs, and an empty list gives none.
    for (const QString &token : grants.google)
        arguments << QStringLiteral("--google-refresh-token") << token;
    for (const QString &token : grants.microsoft)
        arguments << QStringLiteral("--microsoft-refresh-token") << token;
    for (const QString &token : grants.yahoo)
        arguments << QStringLiteral("--yahoo-refresh-token") << token;
    if (!grants.accessToken.isEmpty())
        arguments << QStringLiteral("--access-token") << grants.accessToken;
    if (grants.expiresIn > 0)
        arguments << QStringLiteral("--expires-in") << QString::number(grants.expiresIn);
    return FixtureServer::start(QStringLiteral("oauth_stub.py"), arguments, error);
}

ProviderEndpoints OAuthStub::endpoints() const
{
    ProviderEndpoints endpoints;
    // Pointers to the fields, so the loop writes into the struct itself. base() contains the port,
    // so the stub must be started before this is called.
    for (QString *host : {&endpoints.googleAccounts, &endpoints.googleOAuth, &endpoints.microsoftAuthority,
                          &endpoints.graph, &endpoints.gmailAPI, &endpoints.yahooLogin, &endpoints.todoistWeb})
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

void OAuthStub::setFile(const QString &name, const QByteArray &content) const
{
    const QString path = workdir() + QLatin1Char('/') + name;
    if (content.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

// Returns at once; the process is on the heap to outlive the call, and the caller needs a running
// event loop for `deliver` to be reached.
void OAuthStub::browse(const QUrl &url, std::function<void(const QUrl &)> deliver) const
{
    auto *curl = new QProcess;
    QObject::connect(curl, &QProcess::finished, curl, [curl, deliver = std::move(deliver)]() {
        const QString location = QString::fromUtf8(curl->readAllStandardOutput()).trimmed();
        // Deferred, because this runs inside the process's own signal; the output has been read by
        // then.
        curl->deleteLater();
        if (!location.isEmpty())
            deliver(QUrl(location));
    });
    // The response body goes to /dev/null, which leaves the Location header as the only thing on
    // standard output.
    curl->start(QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--cacert"), caPath(),
                                         QStringLiteral("--output"), QStringLiteral("/dev/null"), QStringLiteral("--write-out"),
                                         QStringLiteral("%header{location}"), url.toString(QUrl::FullyEncoded)});
}

QList<QJsonObject> OAuthStub::requests() const
{
    return jsonLines();
}

QList<QJsonObject> OAuthStub::requests(const QString &path) const
{
    QList<QJsonObject> result;
    for (const QJsonObject &request : requests()) {
        // An exact comparison: "/token" does not match "/token/new".
        if (request.value(QStringLiteral("path")).toString() == path)
            result.append(request);
    }
    return result;
}

} // namespace orvane::test
