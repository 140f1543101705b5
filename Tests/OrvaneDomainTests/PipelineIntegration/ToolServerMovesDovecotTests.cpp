#include "DovecotPipelineCase.h"
#include "ProcessIntegrationServices.h"
#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Propagation/ServerPropagation.h"
#include "OrvaneIntegration/MCPServer/MCPServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The agent's tool server over mail synced from a real Dovecot, with the
// server propagation the agent installs for it: a move or a snooze changes
// the server as the window's own actions do, and the next sync keeps it.
class ToolServerMovesDovecotTests : public DovecotPipelineCase {
    Q_OBJECT

    std::unique_ptr<MCPServer> m_tools;

    QString toolText(const QString &tool, const QJsonObject &arguments)
    {
        const QJsonObject request{{u"jsonrpc"_s, u"2.0"_s}, {u"id"_s, 1}, {u"method"_s, u"tools/call"_s},
                                  {u"params"_s, QJsonObject{{u"name"_s, tool}, {u"arguments"_s, arguments}}}};
        const std::optional<QByteArray> answer = awaitTask(
            m_tools->processRequest(QJsonDocument(request).toJson(QJsonDocument::Compact)), std::chrono::seconds(60));
        if (!answer)
            return {};
        const QJsonObject reply = QJsonDocument::fromJson(*answer).object();
        if (reply.contains(u"error"_s))
            return reply[u"error"_s][u"message"_s].toString();
        return reply[u"result"_s][u"content"_s].toArray().first()[u"text"_s].toString();
    }

    QByteArray serverFlags(const QString &mailbox)
    {
        QByteArray output;
        m_server.doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"flags"_s, u"mailbox"_s, mailbox, u"all"_s}, {}, &output);
        return output;
    }

    void cleanupToolServer()
    {
        m_tools.reset();
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Archive"_s, u"all"_s});
    }

protected:
    void seed() override
    {
        DovecotPipelineCase::seed();
        m_tools = std::make_unique<MCPServer>(test::processMCPServices(std::make_shared<ServerPropagation>(
            DatabaseManager::shared(),
            ServerPropagation::Host{&m_state->accountManager(), []() { return net::ContinuousClock::system(); }, {}})));
    }

private Q_SLOTS:
    void moveEmailMovesTheMessageOnTheServer()
    {
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Archive"_s, u"all"_s});
        QVERIFY(deliver("From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Move me\r\n"
                        "Message-ID: <move@x>\r\nDate: Tue, 14 Nov 2023 09:00:00 +0100\r\n\r\nHello.\r\n"));
        QVERIFY(deliver("From: Bob <bob@example.org>\r\nTo: alice@example.org\r\nSubject: Snooze me\r\n"
                        "Message-ID: <snooze@x>\r\nDate: Tue, 14 Nov 2023 09:01:00 +0100\r\n\r\nLater.\r\n"));
        sync();
        const QString moved = idOf(u"<move@x>"_s);
        const QString snoozed = idOf(u"<snooze@x>"_s);

        QCOMPARE(toolText(u"move_email"_s, {{u"id"_s, moved}, {u"folder"_s, u"Archive"_s}}),
                 u"Moved message "_s + moved + u" to Archive"_s);
        QCOMPARE(m_server.uids(u"alice"_s, u"Archive"_s).size(), 1);
        QCOMPARE(m_server.uids(u"alice"_s, u"INBOX"_s).size(), 1);
        QVERIFY(db->stored(moved).isArchived);

        QVERIFY(toolText(u"orvane_snooze"_s, {{u"id"_s, snoozed}, {u"until"_s, u"2031-01-01T09:00:00Z"_s}})
                    .startsWith(u"Snoozed message "_s));
        QVERIFY2(serverFlags(u"INBOX"_s).contains("\\Seen"), serverFlags(u"INBOX"_s).constData());

        // The next pass finds the server as the tools left it.
        sync();
        QVERIFY(db->stored(moved).isArchived && !db->stored(moved).isInbox);
        QCOMPARE(m_server.uids(u"alice"_s, u"INBOX"_s).size(), 1);
        cleanupToolServer();
    }
};

ORVANE_TEST_CLASS(ToolServerMovesDovecotTests)
#include "ToolServerMovesDovecotTests.moc"
