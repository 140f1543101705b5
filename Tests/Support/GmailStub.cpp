#include "GmailStub.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryFile>

#include <memory>

namespace orvane::test {

bool GmailStub::start(const Options &options, QString *error)
{
    QStringList arguments{QStringLiteral("--email"), options.email};
    for (const QString &token : options.accessTokens)
        arguments << QStringLiteral("--access-token") << token;
    // The seed is read once at start-up; the file only has to outlive that.
    auto seed = std::make_unique<QTemporaryFile>();
    if (!options.seed.isEmpty()) {
        if (!seed->open()) {
            *error = QStringLiteral("cannot write the seed file");
            return false;
        }
        seed->write(QJsonDocument(options.seed).toJson(QJsonDocument::Compact));
        seed->flush();
        arguments << QStringLiteral("--seed") << seed->fileName();
    }
    return FixtureServer::start(QStringLiteral("gmail_stub.py"), arguments, error);
}

void GmailStub::setMode(const QString &mode, const QString &pathPart) const
{
    writeWorkFile(QStringLiteral("mode"), (pathPart.isEmpty() ? mode : mode + u' ' + pathPart).toUtf8());
}

void GmailStub::setSettings(const QJsonObject &settings) const
{
    writeWorkFile(QStringLiteral("settings.json"), QJsonDocument(settings).toJson(QJsonDocument::Compact));
}

QJsonObject GmailStub::sentCopy(const QString &id) const
{
    QFile file(info().value(QStringLiteral("sent")).toString() + u'/' + id + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QByteArray GmailStub::sentRaw(const QString &id) const
{
    QFile file(info().value(QStringLiteral("sent")).toString() + u'/' + id + QStringLiteral(".eml"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace orvane::test
