#pragma once

#include "TestServers.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

namespace orvane::test {

// A stateful Gmail mailbox behind the Gmail REST interface as Google's
// reference describes it (Tests/Fixtures/servers/gmail_stub.py): labels,
// messages with their MIME trees, modify, batch delete, send; every request
// logged; switches for failures.
class GmailStub : public FixtureServer {
public:
    struct Options {
        // The bearer tokens it accepts.
        QStringList accessTokens;
        // The mailbox to start with (see the script): labels, messages, bulk.
        QJsonObject seed;
        QString email = QStringLiteral("me@example.org");
    };
    bool start(const Options &options, QString *error);

    quint16 port() const { return quint16(info().value(QStringLiteral("port")).toInt()); }
    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(port()); }
    QString caPath() const { return info().value(QStringLiteral("caCert")).toString(); }

    // One of the stub's switches ("boom", "too_many", ...), optionally only
    // for paths holding `pathPart`; "normal" ends it.
    void setMode(const QString &mode, const QString &pathPart = {}) const;

    // Replaces DIR/settings.json: "floor" (the oldest start id /history
    // accepts), "watchExpiration", "watchHistoryId", "vanished" (ids still
    // listed whose fetch answers 404).
    void setSettings(const QJsonObject &settings) const;
    // The requests received so far, oldest first.
    QList<QJsonObject> requests() const { return jsonLines(); }
    // What Python's email package read of a sent message, and its bytes.
    QJsonObject sentCopy(const QString &id) const;
    QByteArray sentRaw(const QString &id) const;
};

} // namespace orvane::test
