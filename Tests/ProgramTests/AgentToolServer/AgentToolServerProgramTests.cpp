#include "AgentProcess.h"
#include "AwaitTask.h"
#include "KeyringSession.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "Platform/Secrets/PlatformSecretStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <csignal>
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
        env.setEnv("ORVANE_TESTING", "0"); // the real key path and database place, in both processes
        env.setEnv("ORVANE_SECRET_STORE", "secret-service");
        KeyringDaemon keyring(m_session->bus().address());
        QVERIFY2(keyring.ok(), qPrintable(keyring.error()));
        platform::installPlatformSecretStore();
        DatabaseManager::resetSharedForTesting();
        AppLifecycle::shared().resetForTesting();

        // What the desktop program leaves: the store with an account whose
        // server is not there (the agent's sync fails; its tools do not).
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
            if (run == 0) {
                token = QString::fromUtf8(published.chopped(1));
                static const QRegularExpression form(u"^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"_s);
                QVERIFY2(form.match(token).hasMatch(), published.constData());
                QCOMPARE(token.size(), 73);
                QByteArray stored;
                QCOMPARE(keyring.secretTool({u"lookup"_s, u"service"_s, u"com.orvane.keychain"_s, u"account"_s, tokenItem},
                                            {}, &stored),
                         0);
                QCOMPARE(QString::fromUtf8(stored).trimmed(), token);
            } else {
                // Kept across restarts.
                QCOMPARE(published, token.toUtf8() + '\n');
            }

            if (run == 0) {
                const QList<QByteArray> replies = runClient(
                    folder,
                    {u"--call"_s, u"search_emails"_s, uR"({"query":"Lunch"})"_s,
                     u"--call"_s, u"read_email"_s, uR"({"id":"M1"})"_s,
                     u"--call"_s, u"send_email"_s,
                     uR"({"from":"alice@example.org","to":["carol@example.org",5],"subject":"Hi","body":"Hello"})"_s,
                     u"--call"_s, u"get_unread"_s, u"{}"_s,
                     u"--call"_s, u"list_accounts"_s, u"{}"_s,
                     u"--call"_s, u"get_thread"_s, uR"({"threadID":"T1"})"_s,
                     u"--call"_s, u"move_email"_s, uR"({"id":"M1","folder":"Archive"})"_s,
                     u"--call"_s, u"create_draft"_s, uR"({"from":"alice@example.org","to":[],"subject":"s","body":"b"})"_s,
                     u"--call"_s, u"list_labels"_s, u"{}"_s,
                     u"--call"_s, u"apply_label"_s, uR"({"messageID":"M1","labelName":"Work"})"_s,
                     u"--call"_s, u"get_contacts"_s, u"{}"_s,
                     u"--call"_s, u"get_subscriptions"_s, u"{}"_s,
                     u"--call"_s, u"orvane_create_rule"_s,
                     uR"({"name":"r","conditions":[{"field":"from","value":"bob"}],"actions":[{"type":"archive"}]})"_s,
                     u"--call"_s, u"orvane_snooze"_s, uR"({"id":"M1","until":"2030-01-01T08:00:00Z"})"_s,
                     u"--call"_s, u"orvane_screener_decide"_s, uR"({"senderEmail":"BOB@example.org","decision":"approve"})"_s,
                     u"--call"_s, u"orvane_analytics"_s, uR"({"days":7})"_s,
                     u"--call"_s, u"orvane_bundle_list"_s, u"{}"_s,
                     u"--raw"_s, u"xx"_s});
                QCOMPARE(replies.size(), 3 + 17 + 1);
                QCOMPARE(replies[0], QByteArray(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},)"
                                                R"("protocolVersion":"2024-11-05","serverInfo":{"name":"Orv-mcp","version":"0.1.0"}}})"));
                QCOMPARE(replies[1], QByteArray(R"({"jsonrpc":"2.0","result":{"acknowledged":true}})"));
                QCOMPARE(parsed(replies[2])[u"result"][u"tools"].toArray().size(), 17);
                for (int i = 3; i < 20; ++i) {
                    const QJsonObject reply = parsed(replies[i]);
                    QVERIFY2(reply.contains(u"result") && reply[u"id"].toInt() == i, replies[i].constData());
                }
                const auto text = [&](int i) { return parsed(replies[i])[u"result"][u"content"][0][u"text"].toString(); };
                QCOMPARE(QJsonDocument::fromJson(text(3).toUtf8()).array()[0][u"id"].toString(), u"M1"_s);
                QVERIFY(text(4).startsWith(u"From: bob@example.org\nTo: \nDate: "_s));
                QCOMPARE(text(5), u"Email queued for sending to carol@example.org"_s);
                QCOMPARE(text(17), u"Screener decision 'approved' applied to bob@example.org (1 row changes)"_s);
                QCOMPARE(parsed(replies[18])[u"result"][u"days"].toInt(), 7);
                QCOMPARE(QJsonDocument::fromJson(text(19).toUtf8()).array().size(), 5);
                QCOMPARE(replies[20], QByteArray(R"({"error":{"code":-32700,"message":"Parse error"},"jsonrpc":"2.0"})"));

                // A client without the token gets one refusal and the end of the stream.
                int status = 0;
                const QList<QByteArray> refused = runClient(folder, {u"--first-line"_s, uR"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"_auth":5}})"_s}, &status);
                QCOMPARE(refused, (QList<QByteArray>{
                                      R"({"error":{"code":-32001,"message":"Unauthorized: missing or invalid _auth token"},"jsonrpc":"2.0"})",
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
        QCOMPARE(moved->folderPath, std::optional(u"Archive"_s));
        QCOMPARE(moved->labels, QStringList{u"Work"_s});
        QVERIFY(moved->isRead && moved->snoozedUntil);
        DatabaseManager::resetSharedForTesting();
        KeychainManager::installSecretStore(nullptr);
    }

    void aTakenPortFailsTheStart()
    {
        TestEnvironment env;
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 7892));
        AgentProcess agent(agentEnvironment());
        QVERIFY(agent.start());
        const int status = agent.waitForExit(60s);
        QVERIFY2(status != 0 && status != -1, agent.output().constData());
        QVERIFY2(agent.output().contains("Failed to bind MCP socket on port 7892"), agent.output().constData());
    }
};

ORVANE_TEST_CLASS(AgentToolServerProgramTests)
#include "AgentToolServerProgramTests.moc"
