#pragma once

#include "AwaitTask.h"
#include "ProcessIntegrationServices.h"
#include "TestEnvironment.h"
#include "ProcessStores.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneIntegration/MCPServer/MCPServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace orvane::test {

// A migrated store of one test and a server to ask: requests go through the
// whole pipeline, as a client's line would.
class MCPToolFixture {
public:
    MCPToolFixture()
    {
        DatabaseManager::resetSharedForTesting();
        AppLifecycle::shared().resetForTesting();
        test::resetProcessOutbox();
        // A store of this fixture's own, under a fixed key.
        DatabaseManager::shared().configureForTesting(environment.root() + QStringLiteral("/mcp.sqlite"),
                                                      QByteArray(32, 'k'));
        awaitTask(DatabaseManager::shared().initialize());
        server = std::make_unique<MCPServer>(processMCPServices());
    }
    ~MCPToolFixture()
    {
        server.reset();
        test::resetProcessOutbox();
        DatabaseManager::resetSharedForTesting();
        AppLifecycle::shared().resetForTesting();
    }

    // The parsed answer to one raw line.
    QJsonObject ask(const QByteArray &line)
    {
        const std::optional<QByteArray> bytes = awaitTask(server->processRequest(line));
        return bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
    }

    QJsonObject callTool(const QString &name, const QByteArray &arguments)
    {
        return ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name.toUtf8()
                   + R"(","arguments":)" + arguments + "}}");
    }

    // The text of a content result, or the error's message.
    QString text(const QString &name, const QByteArray &arguments)
    {
        const QJsonObject reply = callTool(name, arguments);
        if (reply.contains(u"error"))
            return reply.value(u"error").toObject().value(u"message").toString();
        return reply.value(u"result").toObject().value(u"content").toArray().at(0).toObject().value(u"text").toString();
    }

    // A list result, parsed.
    QJsonArray list(const QString &name, const QByteArray &arguments = "{}")
    {
        return QJsonDocument::fromJson(text(name, arguments).toUtf8()).array();
    }

    static Account account(const QString &id, const QString &email, bool enabled = true)
    {
        return Account{.id = id, .email = email, .displayName = id, .provider = EmailProvider::imap,
                       .imapHost = QStringLiteral("imap.example.org"), .imapPort = 993, .smtpHost = QStringLiteral("smtp.example.org"),
                       .smtpPort = 465, .isEnabled = enabled};
    }

    static Message message(const QString &id, const QString &accountID, const QDateTime &date)
    {
        Message row;
        row.id = id;
        row.accountID = accountID;
        row.fromAddress = QStringLiteral("sender@example.org");
        row.subject = QStringLiteral("Subject ") + id;
        row.date = date;
        return row;
    }

    template<typename R>
    void store(const std::vector<R> &rows)
    {
        awaitTask(DatabaseManager::shared().write([rows](DatabaseConnection &db) {
            for (const R &row : rows)
                records::insert(db, row);
        }));
    }

    std::optional<Message> stored(const QString &id)
    {
        return awaitTask(
            DatabaseManager::shared().read([id](DatabaseConnection &db) { return records::fetchOne<Message>(db, id); }));
    }

    TestEnvironment environment;
    // Made once the store above is in place, on it.
    std::unique_ptr<MCPServer> server;
};

} // namespace orvane::test
