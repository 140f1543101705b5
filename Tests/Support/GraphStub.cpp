#include "GraphStub.h"

#include "OrvaneCore/Providers/ProviderEndpoints.h"

#include <QJsonDocument>

namespace orvane::test {

bool GraphStub::start(const Options &options, QString *error)
{
    QStringList arguments;
    for (const QString &token : options.tokens)
        arguments << QStringLiteral("--token") << token;
    for (const QString &folder : options.folders)
        arguments << QStringLiteral("--folder") << folder;
    for (const QString &folder : options.childFolders)
        arguments << QStringLiteral("--child-folder") << folder;
    for (const QString &messages : options.messages)
        arguments << QStringLiteral("--messages") << messages;
    arguments << QStringLiteral("--extra-folders") << QString::number(options.extraFolders);
    arguments << QStringLiteral("--delta-page") << QString::number(options.deltaPageSize);
    if (!options.language.isEmpty())
        arguments << QStringLiteral("--language") << options.language;
    if (!options.seed.isEmpty())
        arguments << QStringLiteral("--seed") << QString::fromUtf8(QJsonDocument(options.seed).toJson(QJsonDocument::Compact));
    return FixtureServer::start(QStringLiteral("graph_stub.py"), arguments, error);
}

ProviderEndpoints GraphStub::endpoints() const
{
    ProviderEndpoints endpoints = ProviderEndpoints::production();
    endpoints.graph = base();
    endpoints.caFile = info().value(QStringLiteral("caCert")).toString();
    return endpoints;
}

void GraphStub::setMode(const QString &mode) const
{
    writeWorkFile(QStringLiteral("mode"), mode.toUtf8());
}

QList<QJsonObject> GraphStub::log() const
{
    return jsonLines();
}

QList<QJsonObject> GraphStub::requests() const
{
    QList<QJsonObject> found;
    for (const QJsonObject &line : log()) {
        if (line.contains(QStringLiteral("method")))
            found.append(line);
    }
    return found;
}
} // namespace orvane::test
