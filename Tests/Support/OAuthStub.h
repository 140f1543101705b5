#pragma once

#include "TestServers.h"

#include <QJsonObject>
#include <QList>

namespace orvane {
struct ProviderEndpoints;
}

namespace orvane::test {

// Google's and Microsoft's token endpoints as their documentation describes
// them (Tests/Fixtures/servers/oauth_stub.py): refresh grants, Google's
// revocation, every request logged, switches for failures.
class OAuthStub : public FixtureServer {
public:
    struct Grants {
        QStringList google;
        QStringList microsoft;
        // The access token every refresh issues; empty: fresh random ones.
        QString accessToken;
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

    // The requests received so far, oldest first.
    QList<QJsonObject> requests() const;
    QList<QJsonObject> requests(const QString &path) const;
};

} // namespace orvane::test
