#pragma once

#include "TestServers.h"

#include <QJsonObject>
#include <QList>
#include <QSslConfiguration>
#include <QUrl>

namespace orvane::test {

// The scripted HTTPS server (Tests/Fixtures/servers/https_fake.py): routes
// of canned answers behind a fresh root > intermediate > server chain, with
// every connection and request recorded.
class HttpsFakeServer : public FixtureServer {
public:
    // `routes`: path -> array of answers ({"status", "headers", "body"} or
    // {"stall": true}). `arguments`: the script's further options
    // ("--bind", address; "--name", host name).
    bool start(const QJsonObject &routes, QString *error, const QStringList &arguments = {});

    quint16 port() const { return quint16(info().value(QStringLiteral("port")).toInt()); }
    // "https://<host>:<port><path>"; the certificate names "localhost" and
    // 127.0.0.1.
    QUrl url(const QString &path, const QString &host = QStringLiteral("localhost")) const;

    QString rootPath() const { return info().value(QStringLiteral("caCert")).toString(); }
    QString intermediatePath() const { return info().value(QStringLiteral("intermediateCert")).toString(); }
    QString leafPath() const { return info().value(QStringLiteral("leafCert")).toString(); }
    static QByteArray derOf(const QString &pemPath);

    // The default TLS set-up plus this server's root authority.
    QSslConfiguration trustingConfiguration() const;

    // Every recorded event so far, oldest first.
    QList<QJsonObject> events() const;
    // The "request" events only; each has "method", "target", "headers"
    // (names lower-cased) and "body".
    QList<QJsonObject> requests() const;
};

} // namespace orvane::test
