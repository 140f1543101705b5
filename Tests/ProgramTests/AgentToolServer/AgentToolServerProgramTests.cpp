#include "AgentProcess.h"
#include "AwaitTask.h"
#include "KeyringSession.h"
#include "OtherUserListener.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "TestWaits.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "Platform/Secrets/PlatformSecretStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <unistd.h>
#include <sys/stat.h>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray running("OrvaneAgent running");
const QString tokenItem = u"com.orvane.keychain.mcp.socket_bearer_token"_s;

// The fixture's AI agent: its printed reply lines.
QList<QByteArray> runClient(const QString &dataFolder, const QStringList &extra, int *status = nullptr)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(u"python3"_s, QStringList{QStringLiteral(ORVANE_FIXTURES_DIR "/clients/jsonrpc_agent.py"),
                                          u"--data-folder"_s, dataFolder}
                                   + extra);
    client.waitForFinished(60000);
    if (status)
        *status = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
    QList<QByteArray> lines = client.readAllStandardOutput().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// One call of each tool, in the catalogue's order, on the seeded store.
const QList<std::pair<QString, QString>> &everyToolCall()
{
    static const QList<std::pair<QString, QString>> calls{
        {u"search_emails"_s, uR"({"query":"Lunch"})"_s},
        {u"read_email"_s, uR"({"id":"M1"})"_s},
        {u"send_email"_s, uR"({"from":"alice@example.org","to":["carol@example.org",5],"subject":"Hi","body":"Hello"})"_s},
        {u"get_unread"_s, u"{}"_s},
        {u"list_accounts"_s, u"{}"_s},
        {u"get_thread"_s, uR"({"threadID":"T1"})"_s},
        {u"move_email"_s, uR"({"id":"M1","folder":"Archive"})"_s},
        {u"create_draft"_s, uR"({"from":"alice@example.org","to":[],"subject":"s","body":"b"})"_s},
        {u"list_labels"_s, u"{}"_s},
        {u"apply_label"_s, uR"({"messageID":"M1","labelName":"Work"})"_s},
        {u"get_contacts"_s, u"{}"_s},
        {u"get_subscriptions"_s, u"{}"_s},
        {u"orvane_create_rule"_s,
         uR"({"name":"r","conditions":[{"field":"from","value":"bob"}],"actions":[{"type":"archive"}]})"_s},
        {u"orvane_snooze"_s, uR"({"id":"M1","until":"2030-01-01T08:00:00Z"})"_s},
        {u"orvane_screener_decide"_s, uR"({"senderEmail":"BOB@example.org","decision":"approve"})"_s},
        {u"orvane_analytics"_s, uR"({"days":7})"_s},
        {u"orvane_bundle_list"_s, u"{}"_s},
    };
    return calls;
}

// The SDK's client through the bridge: its printed step lines, parsed.
QList<QJsonObject> runSDKClient(const QStringList &extra)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(u"node"_s, QStringList{QStringLiteral(ORVANE_FIXTURES_DIR "/clients/mcp_sdk_agent.cjs"),
                                        u"--modules"_s, QStringLiteral(ORVANE_NODE_MODULES), u"--bridge"_s,
                                        QStringLiteral(ORVANE_MCP_BRIDGE_PATH)}
                                + extra);
    client.waitForFinished(120000);
    QList<QJsonObject> steps;
    for (const QByteArray &line : client.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            steps.append(QJsonDocument::fromJson(line).object());
    }
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
        steps.append(QJsonObject{{u"step"_s, u"exit"_s}, {u"code"_s, client.exitCode()}});
    return steps;
}

// What the desktop program leaves: the store with an account whose
// server is not there (the agent's sync fails; its tools do not), its
// key and the tool server's token in gnome-keyring.
std::unique_ptr<KeyringDaemon> prepareDesktopStore(TestEnvironment &env, const QString &busAddress)
{
    env.setEnv("ORVANE_TESTING", "0"); // the real key path and database place, in both processes
    env.setEnv("ORVANE_SECRET_STORE", "secret-service");
    auto keyring = std::make_unique<KeyringDaemon>(busAddress);
    if (!keyring->ok()) {
        qWarning("%s", qPrintable(keyring->error()));
        return keyring;
    }
    platform::installPlatformSecretStore();
    DatabaseManager::resetSharedForTesting();
    AppLifecycle::shared().resetForTesting();

    ORV_AWAIT(DatabaseManager::shared().initialize());
    const Account account{.email = u"alice@example.org"_s, .displayName = u"Alice"_s,
                          .provider = EmailProvider::imap, .imapHost = u"127.0.0.1"_s,
                          .imapPort = closedLoopbackPort(), .smtpHost = u"127.0.0.1"_s,
                          .smtpPort = closedLoopbackPort()};
    Message message;
    message.id = u"M1"_s;
    message.accountID = account.id;
    message.threadID = u"T1"_s;
    message.fromAddress = u"bob@example.org"_s;
    message.subject = u"Lunch"_s;
    message.bodyText = u"At noon?"_s;
    message.screenerStatus = ScreenerStatus::pending;
    ORV_AWAIT(DatabaseManager::shared().write([account, message](DatabaseConnection &db) {
        records::insert(db, account);
        records::insert(db, message);
    }));
    DatabaseManager::resetSharedForTesting();
    return keyring;
}

// The shipped bridge with `input` on its standard input: what it wrote to
// standard output, its standard error and its exit status (-1 when it had
// to be killed).
QByteArray runBridge(const QByteArray &input, QByteArray *errors, int *status)
{
    QProcess bridge;
    bridge.start(QStringLiteral(ORVANE_MCP_BRIDGE_PATH), QStringList());
    bridge.write(input);
    bridge.closeWriteChannel();
    if (!bridge.waitForFinished(30000)) {
        bridge.kill();
        bridge.waitForFinished();
        *status = -1;
    } else {
        *status = bridge.exitStatus() == QProcess::NormalExit ? bridge.exitCode() : -1;
    }
    *errors = bridge.readAllStandardError();
    return bridge.readAllStandardOutput();
}

const QByteArray initialize(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
                            "\n");

QJsonObject parsed(const QByteArray &line)
{
    return QJsonDocument::fromJson(line).object();
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// The agent program serves its tools on 127.0.0.1:7892 to a client that
// knows only the discovery files: it lists the 17 tools and answers each,
// on the encrypted store the desktop program left, with its key and the
// token in gnome-keyring.
class AgentToolServerProgramTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ProcessSessionBus> m_session;

    static QProcessEnvironment agentEnvironment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("ORVANE_IMAP_ALLOW_PLAINTEXT"));
        return environment;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // GLib keeps the first session connection it makes: this bus, for the
        // whole test process.
        m_session = std::make_unique<ProcessSessionBus>();
        QVERIFY2(m_session->bus().ok(), qPrintable(m_session->bus().error()));
    }

    void cleanupTestCase()
    {
        KeychainManager::installSecretStore(nullptr);
        m_session.reset();
    }

    void anAgentListsAndCallsEveryTool()
    {
        TestEnvironment env;
        std::unique_ptr<KeyringDaemon> keyring = prepareDesktopStore(env, m_session->bus().address());
        QVERIFY(keyring && keyring->ok());

        const QString folder = env.dataHome() + u"/Orvane"_s;
        QString token;
        for (int run = 0; run < 2; ++run) {
            AgentProcess agent(agentEnvironment());
            QVERIFY(agent.start());
            QVERIFY2(agent.waitFor(running, 60s), agent.output().constData());
            QCOMPARE(contents(folder + u"/mcp-port"_s), QByteArray("7892\n"));
            struct stat status {};
            QCOMPARE(::stat(QFile::encodeName(folder + u"/mcp-token"_s).constData(), &status), 0);
            QCOMPARE(status.st_mode & 0777, mode_t(0600));
            const QByteArray published = contents(folder + u"/mcp-token"_s);
            static const QRegularExpression form(u"^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"_s);
            const QString made = QString::fromUtf8(published.chopped(1));
            QVERIFY2(form.match(made).hasMatch(), published.constData());
            QCOMPARE(made.size(), 73);
            // Made afresh at every start and kept nowhere but in the file.
            QVERIFY(made != token);
            token = made;
            QByteArray stored;
            QVERIFY(keyring->secretTool({u"lookup"_s, u"service"_s, u"com.orvane.keychain"_s, u"account"_s, tokenItem},
                                        {}, &stored)
                    != 0);

            if (run == 0) {
                QStringList calls;
                for (const auto &[name, arguments] : everyToolCall())
                    calls << u"--call"_s << name << arguments;
                const QList<QByteArray> replies = runClient(folder, calls + QStringList{u"--raw"_s, u"xx"_s});
                // The notification between initialize and tools/list gets no reply.
                QCOMPARE(replies.size(), 2 + 17 + 1);
                QCOMPARE(replies[0], QByteArray(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},)"
                                                R"("protocolVersion":"2024-11-05","serverInfo":{"name":"Orv-mcp","version":"0.1.0"}}})"));
                QCOMPARE(parsed(replies[1])[u"result"][u"tools"].toArray().size(), 17);
                for (int i = 2; i < 19; ++i) {
                    const QJsonObject reply = parsed(replies[i]);
                    QVERIFY2(reply.contains(u"result") && reply[u"id"].toInt() == i + 1, replies[i].constData());
                }
                const auto text = [&](int i) { return parsed(replies[i])[u"result"][u"content"][0][u"text"].toString(); };
                QCOMPARE(QJsonDocument::fromJson(text(2).toUtf8()).array()[0][u"id"].toString(), u"M1"_s);
                QVERIFY(text(3).startsWith(u"From: bob@example.org\nTo: \nDate: "_s));
                QCOMPARE(text(4), u"Email to carol@example.org queued; sent when Orvane runs"_s);
                QCOMPARE(text(16), u"Screener decision 'approved' applied to bob@example.org (1 row changes)"_s);
                QCOMPARE(parsed(replies[17])[u"result"][u"days"].toInt(), 7);
                QCOMPARE(QJsonDocument::fromJson(text(18).toUtf8()).array().size(), 5);
                QCOMPARE(replies[19], QByteArray(R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"));

                // A client without the token gets one refusal and the end of the stream.
                int status = 0;
                const QList<QByteArray> refused = runClient(folder, {u"--first-line"_s, uR"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"_auth":5}})"_s}, &status);
                QCOMPARE(refused, (QList<QByteArray>{
                                      R"({"error":{"code":-32001,"message":"Unauthorized: missing or invalid _auth token"},"id":null,"jsonrpc":"2.0"})",
                                      "<end of stream>"}));
            }
            agent.signal(SIGTERM);
            QCOMPARE(agent.waitForExit(30s), 0);
            QVERIFY(!agent.output().contains(token.toUtf8()));
            QVERIFY(!agent.output().contains(token.left(36).toUtf8()));
        }

        // What the tools changed is in the store: the message waits in the
        // outbox for the desktop program's queue.
        ORV_AWAIT(DatabaseManager::shared().initialize());
        const std::vector<Message> queued = ORV_AWAIT(DatabaseManager::shared().read([](DatabaseConnection &db) {
            return records::fetchSQL<Message>(db, u"SELECT * FROM messages WHERE outboxStatus IS NOT NULL"_s);
        }));
        QCOMPARE(queued.size(), size_t(1));
        QCOMPARE(queued[0].outboxStatus, std::optional(OutboxStatus::sending));
        QCOMPARE(queued[0].folderPath, std::optional(u"Outbox"_s));
        const std::optional<Message> moved = ORV_AWAIT(DatabaseManager::shared().read(
            [](DatabaseConnection &db) { return records::fetchOne<Message>(db, u"M1"_s); }));
        // Archived as the window archives; the server move brings the folder.
        QVERIFY(moved->isArchived && !moved->isInbox);
        QCOMPARE(moved->labels, QStringList{u"Work"_s});
        QVERIFY(moved->isRead && moved->snoozedUntil);
        DatabaseManager::resetSharedForTesting();
        KeychainManager::installSecretStore(nullptr);
    }

    // What an assistant configured with the Integrations tab's snippet
    // does: the SDK's stdio client starts the bridge, which finds the agent
    // by its discovery files. The handshake, a ping, the list and one call
    // of each tool all complete, every result has text content, and no
    // message comes back that the SDK cannot place. The SDK reads the
    // standard error codes of a bad call, an unknown tool and an unknown
    // method.
    void anAssistantReachesEveryToolThroughTheBridge()
    {
        QVERIFY2(QFile::exists(QStringLiteral(ORVANE_NODE_MODULES "/@modelcontextprotocol/sdk/package.json")),
                 "the MCP SDK is missing from " ORVANE_NODE_MODULES ": run scripts/setup");
        TestEnvironment env;
        std::unique_ptr<KeyringDaemon> keyring = prepareDesktopStore(env, m_session->bus().address());
        QVERIFY(keyring && keyring->ok());
        AgentProcess agent(agentEnvironment());
        QVERIFY(agent.start());
        QVERIFY2(agent.waitFor(running, 60s), agent.output().constData());

        QStringList calls;
        for (const auto &[name, arguments] : everyToolCall())
            calls << u"--call"_s << name << arguments;
        const QList<QJsonObject> steps = runSDKClient(calls + QStringList{u"--call"_s, u"read_email"_s, u"{}"_s,
                                                                          u"--call"_s, u"Read_Email"_s, u"{}"_s,
                                                                          u"--request"_s, u"resources/list"_s});
        QStringList transcript;
        for (const QJsonObject &step : steps)
            transcript.append(QString::fromUtf8(QJsonDocument(step).toJson(QJsonDocument::Compact)));
        const QByteArray shown = transcript.join(u'\n').toUtf8();
        QVERIFY2(steps.size() == 3 + 17 + 3, shown.constData());
        QCOMPARE(steps[0][u"step"].toString(), u"initialize"_s);
        QCOMPARE(steps[0][u"server"][u"name"].toString(), u"Orv-mcp"_s);
        QCOMPARE(steps[1][u"result"].toObject(), QJsonObject());
        QStringList names;
        for (const auto &[name, arguments] : everyToolCall())
            names.append(name);
        QCOMPARE(steps[2][u"names"].toVariant().toStringList(), names);
        QHash<QString, QString> texts;
        for (int i = 3; i < 3 + 17; ++i) {
            const QJsonObject &step = steps[i];
            QVERIFY2(step[u"step"] == u"tools/call"_s && !step.contains(u"error"), shown.constData());
            const QJsonArray content = step[u"result"][u"content"].toArray();
            QVERIFY2(!content.isEmpty() && content[0][u"type"] == u"text"_s, shown.constData());
            texts.insert(step[u"name"].toString(), content[0][u"text"].toString());
        }
        QCOMPARE(texts[u"send_email"_s], u"Email to carol@example.org queued; sent when Orvane runs"_s);
        QCOMPARE(QJsonDocument::fromJson(texts[u"orvane_analytics"_s].toUtf8())[u"days"].toInt(), 7);
        const QList<std::pair<QString, int>> refusals{{u"read_email"_s, -32602}, {u"Read_Email"_s, -32602},
                                                      {u"resources/list"_s, -32601}};
        for (int i = 0; i < refusals.size(); ++i) {
            const QJsonObject &step = steps[3 + 17 + i];
            QCOMPARE(step[step.contains(u"name") ? u"name" : u"method"].toString(), refusals[i].first);
            QVERIFY2(step.contains(u"error"), shown.constData());
            QCOMPARE(step[u"code"].toInt(), refusals[i].second);
        }

        agent.signal(SIGTERM);
        QCOMPARE(agent.waitForExit(30s), 0);
        KeychainManager::installSecretStore(nullptr);
    }

    // A connection that shows nothing is refused at the first-line
    // deadline, as one without the token; one that showed the token in
    // time stays.
    void aSilentConnectionEndsAtTheFirstLineDeadline()
    {
        TestEnvironment env;
        QProcessEnvironment environment = agentEnvironment();
        environment.insert(u"ORVANE_TEST_MCP_FIRST_LINE_DEADLINE_MS"_s, u"1000"_s);
        AgentProcess agent(environment);
        QVERIFY(agent.start());
        QVERIFY2(agent.waitFor(running, 60s), agent.output().constData());
        const QByteArray token = contents(env.dataHome() + u"/Orvane/mcp-token"_s).trimmed();

        // The port the agent says it bound, as a client finds it.
        const quint16 port = contents(env.dataHome() + u"/Orvane/mcp-port"_s).trimmed().toUShort();
        QVERIFY(port != 0);
        QTcpSocket silent;
        QTcpSocket shown;
        silent.connectToHost(QHostAddress::LocalHost, port);
        shown.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(silent.waitForConnected(30000) && shown.waitForConnected(30000));
        shown.write(QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"_auth\":\"") + token
                    + "\"}}\n");
        QByteArray answers;
        QTRY_VERIFY((answers += shown.readAll()).contains('\n'));
        QTRY_COMPARE(silent.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(silent.readAll(),
                 QByteArray(R"({"error":{"code":-32001,"message":"Unauthorized: missing or invalid _auth token"},"id":null,"jsonrpc":"2.0"})"
                            "\n"));
        shown.write(R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
        QTRY_VERIFY((answers += shown.readAll()).count('\n') == 2);
        QVERIFY2(answers.endsWith(R"({"id":2,"jsonrpc":"2.0","result":{}})" "\n"), answers.constData());

        agent.signal(SIGTERM);
        QCOMPARE(agent.waitForExit(30s), 0);
    }

    // An agent killed outright leaves its files, and another local user
    // binds the port they name: the bridge sees whose socket answers and
    // sends that user nothing, saying why. The agent's next start gives way
    // to a free port and a new token, so the old one opens nothing.
    void anotherUsersListenerOnAStalePortGetsNothing()
    {
        if (::geteuid() != 0)
            QSKIP("only root can listen as another user");
        TestEnvironment env;
        const QString folder = env.dataHome() + u"/Orvane"_s;
        quint16 stalePort = 0;
        QByteArray staleToken;
        {
            AgentProcess agent(agentEnvironment());
            QVERIFY(agent.start());
            QVERIFY2(agent.waitFor(running, 60s), agent.output().constData());
            stalePort = contents(folder + u"/mcp-port"_s).trimmed().toUShort();
            staleToken = contents(folder + u"/mcp-token"_s).trimmed();
            agent.signal(SIGKILL);
            agent.waitForExit(30s);
        }
        QCOMPARE(stalePort, quint16(7892));
        QVERIFY(!staleToken.isEmpty());
        QCOMPARE(contents(folder + u"/mcp-token"_s).trimmed(), staleToken); // nothing removed them

        OtherUserListener taker(stalePort);
        QVERIFY2(taker.port() == stalePort, "another user could not bind the freed port");
        QByteArray errors;
        int status = 0;
        const QByteArray relayed = runBridge(initialize, &errors, &status);
        QCOMPARE(status, 1);
        QCOMPARE(relayed, QByteArray());
        QVERIFY2(errors.contains("orvane-mcp-bridge: refusing to send the token: 127.0.0.1:7892 is held by another "
                                 "user's program (uid 65534), not by your OrvaneAgent"),
                 errors.constData());
        // The bridge did connect (that is how it learnt whose socket it
        // was), and the connection carried nothing.
        QCOMPARE(taker.received(30s), std::optional(QByteArray()));

        // The agent again, with the port still taken: a free port, a new
        // token, both in files that replace the stale ones.
        AgentProcess agent(agentEnvironment());
        QVERIFY(agent.start());
        QVERIFY2(agent.waitFor(running, 60s), agent.output().constData());
        const quint16 port = contents(folder + u"/mcp-port"_s).trimmed().toUShort();
        const QByteArray token = contents(folder + u"/mcp-token"_s).trimmed();
        QVERIFY(port != 0 && port != stalePort);
        QVERIFY(!token.isEmpty() && token != staleToken);
        // What was taken in between opens nothing.
        const QList<QByteArray> refused = runClient(
            folder, {u"--first-line"_s,
                     uR"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"_auth":"%1"}})"_s.arg(
                         QString::fromUtf8(staleToken))});
        QCOMPARE(refused, (QList<QByteArray>{
                              R"({"error":{"code":-32001,"message":"Unauthorized: missing or invalid _auth token"},"id":null,"jsonrpc":"2.0"})",
                              "<end of stream>"}));
        // The user's own agent is spoken to.
        const QByteArray answered = runBridge(initialize, &errors, &status);
        QCOMPARE(status, 0);
        QVERIFY2(answered.contains("\"serverInfo\""), errors.constData());

        agent.signal(SIGTERM);
        QCOMPARE(agent.waitForExit(30s), 0);
    }

    // "Enable MCP Server" off in the desktop program's settings: the agent
    // syncs and serves nothing, publishes nothing, and the files an earlier
    // run left are gone.
    void anAgentStartedWithTheSwitchOffServesNothing()
    {
        TestEnvironment env;
        const QString folder = env.dataHome() + u"/Orvane"_s;
        QVERIFY(QDir().mkpath(folder));
        for (const auto &[name, content] : {std::pair{"mcp-port", "7892\n"}, std::pair{"mcp-token", "stale\n"}}) {
            QFile file(folder + u'/' + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        UserDefaults::standard().set(u"mcpServerEnabled"_s, false);
        AgentProcess agent(agentEnvironment());
        QVERIFY(agent.start());
        QVERIFY2(agent.waitFor(running, 60s), agent.output().constData());
        QVERIFY2(agent.output().contains("The tool server is switched off in Settings; no tool server, no discovery "
                                         "files"),
                 agent.output().constData());
        QVERIFY(!QFile::exists(folder + u"/mcp-port"_s));
        QVERIFY(!QFile::exists(folder + u"/mcp-token"_s));
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, 7892);
        QVERIFY(!probe.waitForConnected(30000));
        QCOMPARE(probe.error(), QAbstractSocket::ConnectionRefusedError);

        agent.signal(SIGTERM);
        QCOMPARE(agent.waitForExit(30s), 0);
    }

    // Another program on the tool server's port does not stop the agent:
    // it serves on a free port, which the port file names, and a client
    // that follows the file reaches it; the holder of 7892 is never asked.
    void aTakenPortGivesWayToTheOneTheFileNames()
    {
        TestEnvironment env;
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 7892));
        AgentProcess agent(agentEnvironment());
        QVERIFY(agent.start());
        QVERIFY2(agent.waitFor(running, 60s), agent.output().constData());
        QVERIFY2(agent.output().contains("Failed to bind MCP socket on port 7892; the tool server takes a free port "
                                         "instead"),
                 agent.output().constData());
        const QString folder = env.dataHome() + u"/Orvane"_s;
        const quint16 port = contents(folder + u"/mcp-port"_s).trimmed().toUShort();
        QVERIFY2(port != 0 && port != 7892, contents(folder + u"/mcp-port"_s).constData());

        const QList<QByteArray> replies = runClient(folder, {});
        QVERIFY2(replies.size() >= 2 && replies[0].contains("\"serverInfo\""), replies.join('\n').constData());
        QCOMPARE(parsed(replies[1])[u"result"][u"tools"].toArray().size(), 17);
        QCoreApplication::processEvents();
        QVERIFY(!holder.hasPendingConnections());

        agent.signal(SIGTERM);
        QCOMPARE(agent.waitForExit(30s), 0);
    }
};

ORVANE_TEST_CLASS(AgentToolServerProgramTests)
#include "AgentToolServerProgramTests.moc"
