#include "HttpsFakeServer.h"

#include <QFile>
#include <QJsonDocument>
#include <QSslCertificate>

namespace orvane::test {

bool HttpsFakeServer::start(const QJsonObject &routes, QString *error, const QStringList &arguments)
{
    const QString routesText = QString::fromUtf8(QJsonDocument(routes).toJson(QJsonDocument::Compact));
    return FixtureServer::start(QStringLiteral("https_fake.py"),
                                QStringList{QStringLiteral("--routes"), routesText} + arguments, error);
}

QUrl HttpsFakeServer::url(const QString &path, const QString &host) const
{
    return QUrl(QStringLiteral("https://%1:%2%3").arg(host).arg(port()).arg(path));
}

QByteArray HttpsFakeServer::derOf(const QString &pemPath)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(pemPath, QSsl::Pem);
    return certificates.isEmpty() ? QByteArray() : certificates.first().toDer();
}

QSslConfiguration HttpsFakeServer::trustingConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(caCertificates());
    return configuration;
}

QList<QJsonObject> HttpsFakeServer::events() const
{
    QList<QJsonObject> result;
    QFile file(info().value(QStringLiteral("events")).toString());
    if (!file.open(QIODevice::ReadOnly))
        return result;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // A line being written may be incomplete; it is read on the next call.
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            result.append(document.object());
    }
    return result;
}

QList<QJsonObject> HttpsFakeServer::requests() const
{
    QList<QJsonObject> result;
    for (const QJsonObject &event : events()) {
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("request"))
            result.append(event);
    }
    return result;
}

} // namespace orvane::test
