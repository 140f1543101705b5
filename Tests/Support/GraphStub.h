#pragma once

#include "TestServers.h"

#include <QJsonObject>
#include <QList>

namespace orvane {
struct ProviderEndpoints;
}

namespace orvane::test {

// A mailbox of Microsoft Graph v1.0 as Microsoft's reference describes it
// (Tests/Fixtures/servers/graph_stub.py): folders, messages, paging,
// errors, switches for failures, and every request logged.
class GraphStub : public FixtureServer {
public:
    struct Options {
        // "TOKEN" (the Graph mail scopes) or "TOKEN=SCOPE SCOPE".
        QStringList tokens;
        int extraFolders = 0;
        // "ID=Display name": a top-level folder with that id.
        QStringList folders;
        // "PARENT:ID=Display name": a folder with that id below PARENT (an
        // id or well-known name, then display names: "inbox/Projects").
        QStringList childFolders;
        // "FOLDER=N": N messages into a folder (id or well-known name).
        QStringList messages;
        // {"messages": [...]}: messages written out (see the script).
        QJsonObject seed;
        // Entries per delta page.
        int deltaPageSize = 10;
        // "de": the well-known folders under their German display names.
        QString language;
    };
    bool start(const Options &options, QString *error);

    quint16 port() const { return quint16(info().value(QStringLiteral("port")).toInt()); }
    // A second port that records any connection made to it.
    quint16 otherPort() const { return quint16(info().value(QStringLiteral("otherPort")).toInt()); }
    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(port()); }
    // Graph pointed at this stub, trusting its CA.
    ProviderEndpoints endpoints() const;

    // One of the stub's switches ("throttled_seconds", ...); "normal" ends it.
    void setMode(const QString &mode) const;
    // Every logged line so far, oldest first: the requests, and
    // {"listener": "other"} for each connection to otherPort().
    QList<QJsonObject> log() const;
    QList<QJsonObject> requests() const;
};

} // namespace orvane::test
