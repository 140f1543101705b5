#pragma once

#include "TestServers.h"

#include <QJsonObject>
#include <QList>
#include <QUrl>

#include <functional>

namespace orvane {
struct ProviderEndpoints;
}

namespace orvane::test {

// Google's, Microsoft's and Yahoo's OAuth services as their documentation
// describes them (Tests/Fixtures/servers/oauth_stub.py): authorization
// endpoints, code exchanges, refresh grants, Google's revocation, Graph's /me
// and the user info, every request logged, switches for failures.
class OAuthStub : public FixtureServer {
public:
    struct Grants {
        QStringList google;
        QStringList microsoft;
        // The access token every refresh issues; empty: fresh random ones.
        QString accessToken;
        QStringList yahoo;
        // The lifetime of every token issued, in seconds; 0: the stub's own.
        int expiresIn = 0;
    };
    bool start(const Grants &grants, QString *error);

    quint16 port() const { return quint16(info().value(QStringLiteral("port")).toInt()); }
    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(port()); }
    QString caPath() const { return info().value(QStringLiteral("caCert")).toString(); }
    // Every provider host pointed at this stub, trusting its CA.
    ProviderEndpoints endpoints() const;

    // One of the stub's switches ("hold", "html_503", ...); "normal" ends it.
    void setMode(const QString &mode) const;
    // Lets held requests go.
    void release() const;
    // Writes DIR/<name> (claims.json, me.json, userinfo.json); an empty text
    // removes it.
    void setFile(const QString &name, const QByteArray &content) const;

    // The registered clients (the stub's defaults).
    static QString googleClient() { return QStringLiteral("stub-client.apps.example"); }
    static QString microsoftClient() { return QStringLiteral("stub-microsoft-client"); }
    static QString yahooClient() { return QStringLiteral("stub-yahoo-client"); }
    static QString yahooSecret() { return QStringLiteral("stub-yahoo-secret"); }
    static QString todoistClient() { return QStringLiteral("stub-todoist-client"); }
    // With the characters a form body must escape.
    static QString todoistSecret() { return QStringLiteral("stub todoist+secret/&="); }

    // What a browser does with an authorization address: asks the stub with
    // curl (no redirect following, this run's CA) and hands the redirect's
    // Location to `deliver`, asynchronously; nothing when there is none.
    void browse(const QUrl &url, std::function<void(const QUrl &)> deliver) const;

    // The requests received so far, oldest first.
    QList<QJsonObject> requests() const;
    QList<QJsonObject> requests(const QString &path) const;
};

} // namespace orvane::test
