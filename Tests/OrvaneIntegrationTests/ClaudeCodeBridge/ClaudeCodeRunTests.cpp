#include "AwaitTask.h"
#include "BridgeHome.h"
#include "TestRegistry.h"

#include "OrvaneIntegration/MCPServer/ClaudeCodeBridge.h"

#include <QDir>
#include <QJsonArray>
#include <QTest>

#include <csignal>
#include <memory>

using namespace orvane;
using namespace orvane::test;

namespace {

using Event = ClaudeCodeTriggerEvent;

const QString localCandidate = QStringLiteral(".local/bin/claude");
const QString claudeCandidate = QStringLiteral(".claude/bin/claude");

QJsonObject bytesPlan(const QByteArray &out, const QByteArray &err, int exit)
{
    return {{"stdout", QString::fromLatin1(out.toBase64())},
            {"stderr", QString::fromLatin1(err.toBase64())},
            {"exit", exit}};
}

// The message every rule here fires on: urgent by its score alone.
Message urgentMessage()
{
    Message message = sampleMessage();
    message.priorityScore = 0.9f;
    return message;
}

} // namespace

// Runs of the fake `claude` put among the home's candidates: what it is
// given, how each way of ending is logged, two runs at once, a start that
// fails, and runs that go on past teardown().
class ClaudeCodeRunTests : public QObject, protected BridgeFixture {
    Q_OBJECT

    std::unique_ptr<ClaudeCodeBridge> m_bridge;

    // A bridge whose one rule fires on urgentMessage() with `prompt`.
    void bridgeWithRule(const QString &prompt)
    {
        m_bridge = std::make_unique<ClaudeCodeBridge>();
        m_bridge->initialize();
        for (const ClaudeCodeTriggerRule &rule : m_bridge->listRules())
            m_bridge->removeRule(rule.id);
        m_bridge->addRule({.event = Event::urgentEmail, .prompt = prompt});
    }

    int ended() const
    {
        return m_log->count("Claude Code responded") + m_log->count("Claude Code exited with status");
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *fixed : {"/usr/local/bin/claude", "/opt/homebrew/bin/claude"}) {
            if (QFileInfo::exists(QString::fromLatin1(fixed)))
                QSKIP("A claude tool is installed on this machine; its runs cannot be watched here.");
        }
    }

    void init() { startTest(); }

    void cleanup()
    {
        QVERIFY(drainDetachedTasks());
        m_bridge.reset();
        endTest();
    }

    void theToolGetsThePromptAsOneArgument()
    {
        m_home->installClaude(localCandidate);
        const QString prompt = QStringLiteral("-rf \"quoted\" 'single' $HOME `x`\nsecond line\n\ttabbed é 👍🏽");
        bridgeWithRule(prompt);
        ORV_AWAIT(m_bridge->evaluateMessage(urgentMessage()));
        QTRY_COMPARE(m_log->count("Claude Code responded (0 chars)", QtInfoMsg), 1);

        const QList<QJsonObject> runs = m_home->runs();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().value("program").toString(), m_home->path(localCandidate));
        QCOMPARE(runs.first().value("argv").toArray(),
                 (QJsonArray{"--message", prompt, "--output-format", "json"}));
        QCOMPARE(runs.first().value("cwd").toString(), QDir::currentPath());
        QVERIFY(m_bridge->pendingCLITask());
        QCOMPARE(m_bridge->pendingCLITask()->processId, runs.first().value("pid").toInteger());
        QCOMPARE(m_bridge->lastError(), std::nullopt);
    }

    void aNulInTheMailDoesNotCutThePromptShort()
    {
        // A NUL ends an argument of a new program: the tool would get the
        // prompt up to the sender's NUL and never the user's words after it.
        m_home->installClaude(localCandidate);
        bridgeWithRule(QStringLiteral("{{subject}}\nNow draft a reply."));
        Message message = urgentMessage();
        message.subject = QStringLiteral("Hi") + QChar(0) + QStringLiteral("there");
        ORV_AWAIT(m_bridge->evaluateMessage(message));
        QTRY_COMPARE(ended(), 1);

        QCOMPARE(m_home->runs().first().value("argv").toArray().at(1).toString(),
                 QStringLiteral("Hi\uFFFDthere\nNow draft a reply."));
        // The trigger file, JSON, holds the prompt as it was made.
        const QStringList files = QDir(m_home->path(".orvane/triggers")).entryList(QDir::Files);
        QCOMPARE(claudecode::decodeTriggerFile(m_home->read(".orvane/triggers/" + files.first())).context.prompt,
                 QStringLiteral("Hi") + QChar(0) + QStringLiteral("there\nNow draft a reply."));
    }

    void aCandidateThatCannotRunIsPassedOver()
    {
        m_home->installClaude(localCandidate, false);
        m_home->installClaude(claudeCandidate);
        QCOMPARE(ClaudeCodeBridge::findClaudeBinary(), m_home->path(claudeCandidate));
        bridgeWithRule(QStringLiteral("P"));
        ORV_AWAIT(m_bridge->evaluateMessage(urgentMessage()));
        QTRY_COMPARE(ended(), 1);
        QCOMPARE(m_home->runs().first().value("program").toString(), m_home->path(claudeCandidate));
    }

    void withoutTheToolOnlyTheTriggerFileIsLeft()
    {
        QCOMPARE(ClaudeCodeBridge::findClaudeBinary(), std::nullopt);
        bridgeWithRule(QStringLiteral("P"));
        ORV_AWAIT(m_bridge->evaluateMessage(urgentMessage()));
        QCOMPARE(QDir(m_home->path(".orvane/triggers")).entryList(QDir::Files).size(), 1);
        QCOMPARE(m_log->count("Claude CLI not found in PATH — trigger file written for hook-based invocation",
                              QtInfoMsg),
                 1);
        QCOMPARE(m_bridge->pendingCLITask(), nullptr);
        QCOMPARE(m_bridge->lastError(), std::nullopt);
    }

    void eachEndIsLogged_data()
    {
        QTest::addColumn<QJsonObject>("plan");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("level");
        const int info = QtInfoMsg;
        const int error = QtCriticalMsg;
        QTest::newRow("status 3") << bytesPlan("out", "no such project\n", 3)
                                  << "Claude Code exited with status 3: no such project\n" << error;
        QTest::newRow("status 3, nothing on stderr") << bytesPlan("", "", 3) << "Claude Code exited with status 3: "
                                                     << error;
        QTest::newRow("status 3, stderr not UTF-8") << bytesPlan("", "\xff\xfe", 3)
                                                    << "Claude Code exited with status 3: (no stderr)" << error;
        QTest::newRow("killed by SIGTERM") << QJsonObject{{"signal", SIGTERM}} << "Claude Code exited with status 15: "
                                           << error;
        QTest::newRow("2 MiB on each stream")
            << QJsonObject{{"stdoutSize", 2 << 20}, {"stderrSize", 2 << 20}} << "Claude Code responded (2097152 chars)"
            << info;
        QTest::newRow("output not UTF-8") << bytesPlan("ok \xc3", "", 0) << "Claude Code responded (11 chars)" << info;
        QTest::newRow("characters, not code units")
            << bytesPlan(QStringLiteral("e\u0301👍🏽\r\n").toUtf8(), "", 0) << "Claude Code responded (3 chars)" << info;
    }

    void eachEndIsLogged()
    {
        QFETCH(QJsonObject, plan);
        QFETCH(QString, expected);
        QFETCH(int, level);
        m_home->installClaude(localCandidate);
        m_home->setPlan(plan);
        bridgeWithRule(QStringLiteral("P"));
        ORV_AWAIT(m_bridge->evaluateMessage(urgentMessage()));
        QTRY_COMPARE(ended(), 1);
        const QStringList lines = m_log->matching("Claude Code ");
        QCOMPARE(m_log->count(expected, QtMsgType(level)), 1);
        QVERIFY2(lines.contains(expected), qPrintable(lines.join(" | ").left(300)));
        // A failing run changes no state of the bridge.
        QCOMPARE(m_bridge->lastError(), std::nullopt);
    }

    void twoFiringRulesStartTwoRuns()
    {
        m_home->installClaude(localCandidate);
        bridgeWithRule(QStringLiteral("urgent_email"));
        m_bridge->addRule({.event = Event::highPriorityUnread, .prompt = "high_priority_unread"});
        ORV_AWAIT(m_bridge->evaluateMessage(urgentMessage()));
        QTRY_COMPARE(m_log->count("Claude Code responded (0 chars)"), 2);

        const QStringList matched = m_log->matching("Trigger rule matched: ");
        QCOMPARE(matched.size(), 2);
        const QString second = matched.last().section(QLatin1Char(' '), 3, 3);
        const QList<QJsonObject> runs = m_home->runs();
        QCOMPARE(runs.size(), 2);
        qint64 secondPid = 0;
        for (const QJsonObject &run : runs) {
            if (run.value("argv").toArray().at(1).toString() == second)
                secondPid = run.value("pid").toInteger();
        }
        QVERIFY2(secondPid != 0, qPrintable(second));
        QCOMPARE(m_bridge->pendingCLITask()->processId, secondPid);
        QCOMPARE(QDir(m_home->path(".orvane/triggers")).entryList(QDir::Files).size(), 2);
    }

    void aRunGoesOnPastTeardown()
    {
        m_home->installClaude(localCandidate);
        const QString release = m_home->path("release");
        m_home->setPlan({{"holdFile", release}});
        bridgeWithRule(QStringLiteral("P"));
        ORV_AWAIT(m_bridge->evaluateMessage(urgentMessage()));
        const std::shared_ptr<ClaudeCLIRun> run = m_bridge->pendingCLITask();
        QVERIFY(run);
        QTRY_COMPARE(m_home->runs().size(), 1);

        m_bridge->teardown();
        QCOMPARE(m_bridge->pendingCLITask(), nullptr);
        QVERIFY(run->cancellation.isCancelled());
        m_bridge.reset();
        QVERIFY(deliverPostedEvents());
        QCOMPARE(ended(), 0);

        m_home->write("release", "");
        QTRY_COMPARE(m_log->count("Claude Code responded (0 chars)"), 1);
    }

    void aPromptTooLongForOneArgumentFailsToStart()
    {
        m_home->installClaude(localCandidate);
        const QString prompt(200 * 1024, QLatin1Char('a'));
        bridgeWithRule(prompt);
        ORV_AWAIT(m_bridge->evaluateMessage(urgentMessage()));

        QCOMPARE(m_bridge->lastError(), QStringLiteral("execvp: Argument list too long"));
        QCOMPARE(m_log->count("Failed to spawn Claude CLI: execvp: Argument list too long", QtCriticalMsg), 1);
        QCOMPARE(m_bridge->pendingCLITask(), nullptr);
        QCOMPARE(m_home->runs().size(), 0);
        const QStringList files = QDir(m_home->path(".orvane/triggers")).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QCOMPARE(claudecode::decodeTriggerFile(m_home->read(".orvane/triggers/" + files.first())).context.prompt,
                 prompt);
    }
};

ORVANE_TEST_CLASS(ClaudeCodeRunTests)
#include "ClaudeCodeRunTests.moc"
