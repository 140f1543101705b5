#include "AwaitTask.h"
#include "LogRecorder.h"
#include "ProcessIntegrationServices.h"
#include "StoredSecrets.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneIntegration/MCPServer/MCPServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QElapsedTimer>
#include <QTest>

#include <functional>
#include <poll.h>
#include <unistd.h>
#include <memory>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray unauthorized =
    R"({"error":{"code":-32001,"message":"Unauthorized: missing or invalid _auth token"},"id":null,"jsonrpc":"2.0"})";
const QByteArray initializeAnswer = R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},)"
                                    R"("protocolVersion":"2024-11-05","serverInfo":{"name":"Orv-mcp","version":"0.1.0"}}})";

// Runs the event loop until `done`, woken by every event (no fixed sleeps:
// a 32 MiB line arrives in hundreds of reads).
bool waitUntil(const std::function<bool()> &done, int milliseconds = 10000)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(20);
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A client reading on the test's own event loop, which the server shares.
class Client {
public:
    explicit Client(quint16 port) { m_socket.connectToHost(QStringLiteral("127.0.0.1"), port); }

    // Whether the connection was made, once the attempt has ended.
    bool connected()
    {
        waitUntil([this]() {
            return m_socket.state() == QAbstractSocket::ConnectedState
                   || m_socket.state() == QAbstractSocket::UnconnectedState;
        });
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // The next `count` reply lines, without their line feeds; fewer when the
    // time is up or the stream ended.
    QList<QByteArray> lines(int count)
    {
        waitUntil([&]() { return pump() >= count || m_ended; });
        QList<QByteArray> taken;
        while (taken.size() < count && m_buffer.contains('\n')) {
            const qsizetype end = m_buffer.indexOf('\n');
            taken.append(m_buffer.left(end));
            m_buffer.remove(0, end + 1);
        }
        return taken;
    }
    // Whether the server ended the stream, with nothing more after the lines
    // already taken.
    bool endsWithNothingMore()
    {
        waitUntil([&]() {
            pump();
            return m_ended;
        });
        return m_ended && m_buffer.isEmpty();
    }

private:
    qsizetype pump()
    {
        m_buffer.append(m_socket.readAll());
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            m_ended = true;
        return m_buffer.count('\n');
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
    bool m_ended = false;
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// The socket transport on a free loopback port: the token, framing, order,
// and what ends a connection.
class MCPSocketTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<MCPServer> m_server;
    quint16 m_port = 0;

    QByteArray authenticatedInitialize() const
    {
        const QJsonObject request{{"jsonrpc", "2.0"},
                                  {"id", 1},
                                  {"method", "initialize"},
                                  {"params", QJsonObject{{"_auth", *m_server->socketBearerToken()}}}};
        return QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_server = std::make_unique<MCPServer>(processMCPServices());
        m_port = freePort();
    }

    void cleanup()
    {
        m_server.reset();
        m_env.reset();
    }

    // The token is made afresh at every start and kept nowhere but in the
    // server: one read from the discovery files while the port was someone
    // else's opens nothing once the server is back.
    void theTokenIsNewAtEveryStartAndNeverLogged()
    {
        LogRecorder log;
        ORV_AWAIT(m_server->startSocket(m_port));
        const QString token = m_server->socketBearerToken().value_or(QString());
        static const QRegularExpression form(u"^([0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})-"
                                             "([0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})$"_s);
        QVERIFY2(form.match(token).hasMatch(), qPrintable(token));
        QCOMPARE(storedSecret(u"com.orvane.keychain.mcp.socket_bearer_token"_s), std::nullopt);
        QCOMPARE(log.count(u"MCP socket bearer token generated for this start"_s), 1);
        QCOMPARE(log.count(u"Orv MCP server started (socket mode on port "_s + QString::number(m_port) + u')'), 1);

        ORV_AWAIT(m_server->startSocket(m_port));
        QCOMPARE(log.count(u"MCP server already running"_s), 1);
        QCOMPARE(m_server->socketBearerToken(), std::optional(token));
        m_server->stop();
        QVERIFY(!m_server->isRunning());
        QCOMPARE(m_server->socketFD(), -1);
        ORV_AWAIT(m_server->startSocket(m_port));
        const QString restarted = m_server->socketBearerToken().value_or(QString());
        QVERIFY(form.match(restarted).hasMatch());
        QVERIFY(restarted != token);

        // A later process makes its own.
        m_server.reset();
        m_server = std::make_unique<MCPServer>(processMCPServices());
        ORV_AWAIT(m_server->startSocket(m_port));
        const QString later = m_server->socketBearerToken().value_or(QString());
        QVERIFY(form.match(later).hasMatch());
        QVERIFY(later != token && later != restarted);
        for (const LogRecorder::Entry &entry : log.entries())
            QVERIFY(!entry.message.contains(token.left(8)) && !entry.message.contains(later.left(8)));
    }

    void aTakenPortFailsTheStartAndLeavesNothingOpen()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, m_port));
        bool failed = false;
        try {
            ORV_AWAIT(m_server->startSocket(m_port));
        } catch (const MCPError &error) {
            failed = true;
            QCOMPARE(error.description(), u"Failed to bind MCP socket on port "_s + QString::number(m_port));
        }
        QVERIFY(failed);
        QVERIFY(!m_server->isRunning());
        QCOMPARE(m_server->socketFD(), -1);
    }

    void aFirstLineWithoutTheTokenEndsTheConnection_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("wrong token") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"_auth":"no"}})");
        QTest::newRow("numeric token") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"_auth":5}})");
        QTest::newRow("token at the top level") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"initialize","_auth":"TOKEN"})");
        QTest::newRow("no params") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
        QTest::newRow("a carriage return alone") << QByteArray("\r");
        QTest::newRow("not JSON") << QByteArray("xx");
        QTest::newRow("65 KiB") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"_auth":"TOKEN"},"pad":"x"})")
                                          .replace("x", QByteArray(65 * 1024, 'p'));
    }

    void aFirstLineWithoutTheTokenEndsTheConnection()
    {
        QFETCH(QByteArray, line);
        ORV_AWAIT(m_server->startSocket(m_port));
        line.replace("TOKEN", m_server->socketBearerToken()->toUtf8());
        Client client(m_port);
        QVERIFY(client.connected());
        client.send(line + '\n' + authenticatedInitialize());
        QCOMPARE(client.lines(1), QList<QByteArray>{unauthorized});
        QVERIFY(client.endsWithNothingMore());
    }

    void linesAreFramedAndAnsweredInOrder()
    {
        ORV_AWAIT(m_server->startSocket(m_port));
        Client client(m_port);
        QVERIFY(client.connected());
        // Two lines and an empty one in one segment, then a line in two sends.
        client.send(authenticatedInitialize() + "\nxx\n");
        const QByteArray ping = R"({"jsonrpc":"2.0","id":3,"method":"ping"})";
        client.send(ping.left(10));
        // The notification between the two pings gets no line of its own.
        client.send(ping.mid(10) + "\n" + R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{"_auth":"x"}})"
                    + "\n" + R"({"jsonrpc":"2.0","id":4,"method":"ping"})" + "\n");
        QCOMPARE(client.lines(4),
                 (QList<QByteArray>{initializeAnswer,
                                    R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})",
                                    R"({"id":3,"jsonrpc":"2.0","result":{}})", R"({"id":4,"jsonrpc":"2.0","result":{}})"}));
    }

    void anOverlongLineAfterTheTokenGetsOneParseError()
    {
        ORV_AWAIT(m_server->startSocket(m_port));
        Client client(m_port);
        QVERIFY(client.connected());
        client.send(authenticatedInitialize());
        QCOMPARE(client.lines(1), QList<QByteArray>{initializeAnswer});
        client.send(QByteArray(MCPServer::maxLineBytes + 1, 'x'));
        QCOMPARE(client.lines(1),
                 QList<QByteArray>{R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"});
        QVERIFY(client.endsWithNothingMore());
    }

    void afterStopNewConnectionsAreRefusedAndOpenOnesServed()
    {
        ORV_AWAIT(m_server->startSocket(m_port));
        Client open(m_port);
        QVERIFY(open.connected());
        QTRY_VERIFY(!m_server->findChildren<QTcpSocket *>().isEmpty());
        m_server->stop();
        Client late(m_port);
        QVERIFY(!late.connected());
        open.send(authenticatedInitialize());
        QCOMPARE(open.lines(1), QList<QByteArray>{initializeAnswer});
    }

    void standardInputIsAnsweredInOrderWithoutAToken()
    {
        int input[2];
        int output[2];
        QVERIFY(::pipe(input) == 0 && ::pipe(output) == 0);
        LogRecorder log;
        m_server->startStdio(input[0], output[1]);
        QCOMPARE(log.count(u"Orv MCP server started (stdio mode)"_s), 1);
        // The one flag: no socket while standard input is served.
        ORV_AWAIT(m_server->startSocket(m_port));
        QCOMPARE(log.count(u"MCP server already running"_s), 1);
        QCOMPARE(m_server->socketFD(), -1);

        const QByteArray lines = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
                                 "\n\n"
                                 R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                                 "\n";
        QVERIFY(sendAll(input[1], lines));
        QByteArray answers;
        QVERIFY(waitUntil([&]() {
            char buffer[4096];
            pollfd ready{output[0], POLLIN, 0};
            if (::poll(&ready, 1, 0) > 0)
                answers.append(buffer, ::read(output[0], buffer, sizeof buffer));
            return answers.count('\n') >= 2;
        }));
        QCOMPARE(answers, initializeAnswer + '\n' + R"({"id":2,"jsonrpc":"2.0","result":{}})" + '\n');
        m_server->stop();
        for (int fd : {input[0], input[1], output[0], output[1]})
            ::close(fd);
    }

    void aClientThatLeavesBeforeItsAnswerHarmsNobody()
    {
        ORV_AWAIT(m_server->startSocket(m_port));
        {
            Client leaving(m_port);
            QVERIFY(leaving.connected());
            leaving.send(authenticatedInitialize() + authenticatedInitialize());
        }
        Client next(m_port);
        QVERIFY(next.connected());
        next.send(authenticatedInitialize());
        QCOMPARE(next.lines(1), QList<QByteArray>{initializeAnswer});
        // The gone client's connection ended with it.
        QTRY_COMPARE(m_server->findChildren<QTcpSocket *>().size(), 1);
    }

    void twoClientsAreServedSideBySide()
    {
        ORV_AWAIT(m_server->startSocket(m_port));
        Client idle(m_port);
        Client busy(m_port);
        QVERIFY(idle.connected() && busy.connected());
        // Half a line that never ends keeps nobody else waiting.
        idle.send(R"({"jsonrpc":"2.0")");
        busy.send(authenticatedInitialize());
        QCOMPARE(busy.lines(1), QList<QByteArray>{initializeAnswer});
    }
};

ORVANE_TEST_CLASS(MCPSocketTests)
#include "MCPSocketTests.moc"
