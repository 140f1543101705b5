#include "AgentProcess.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/AppPresenceLock.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>
#include <optional>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {
const QByteArray running("OrvaneAgent running");
const QByteArray suspended("AgentBootstrap.suspend() \xe2\x80\x94 periodic sync cancelled");
const QByteArray resumed("AgentBootstrap.resume() \xe2\x80\x94 periodic sync restarted");
} // namespace

class AgentProgramTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aSignalShutsTheAgentDownInOrder_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("repeats");
        QTest::newRow("SIGTERM") << int(SIGTERM) << 1;
        QTest::newRow("SIGINT") << int(SIGINT) << 1;
        QTest::newRow("SIGTERM again during the shutdown") << int(SIGTERM) << 3;
    }

    void aSignalShutsTheAgentDownInOrder()
    {
        QFETCH(int, signalNumber);
        QFETCH(int, repeats);
        TestEnvironment env;
        AgentProcess agent;
        QVERIFY(agent.start());
        QVERIFY2(agent.waitFor(running, 60s), agent.output().constData());
        for (int i = 0; i < repeats; ++i)
            agent.signal(signalNumber);
        QCOMPARE(agent.waitForExit(30s), 0);
        const QStringList mainLines = agent.lines(QStringLiteral("com.orvane.app.AgentMain"));
        QCOMPARE(mainLines, (QStringList{"OrvaneAgent starting", "OrvaneAgent running", "Shutdown signal received",
                                         "OrvaneAgent exited cleanly"}));
        const QStringList bootstrapLines = agent.lines(QStringLiteral("com.orvane.app.AgentBootstrap"));
        QCOMPARE(bootstrapLines.count(QStringLiteral("AgentBootstrap.shutdown() complete")), 1);
        // The bootstrap finished before the entry point said it exited.
        const QByteArray &out = agent.output();
        QVERIFY(out.indexOf("Shutdown signal received") < out.indexOf("AgentBootstrap.shutdown() complete"));
        QVERIFY(out.indexOf("AgentBootstrap.shutdown() complete") < out.indexOf("OrvaneAgent exited cleanly"));
    }

    // A start that fails exits by itself, non-zero, having started nothing
    // that outlives it, and says why in one line.
    void aFailedStartExitsNonZero_data()
    {
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("database file unusable") << "database" << "Is a directory";
        QTest::newRow("no Secret Service on the bus") << "secrets" << "no Secret Service answers on the session bus";
    }

    void aFailedStartExitsNonZero()
    {
        QFETCH(QString, breakage);
        QFETCH(QString, reason);
        TestEnvironment env;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The real database place and the real key path.
        environment.insert(QStringLiteral("ORVANE_TESTING"), QStringLiteral("0"));
        if (breakage == QLatin1String("database")) {
            environment.insert(QStringLiteral("ORVANE_SECRET_STORE"), QStringLiteral("file"));
            // A folder where the database file belongs.
            QVERIFY(QDir().mkpath(env.dataHome() + QStringLiteral("/Orv/orvane.sqlite")));
        } else {
            environment.remove(QStringLiteral("ORVANE_SECRET_STORE"));
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               QStringLiteral("unix:path=") + env.root() + QStringLiteral("/no-bus"));
            environment.remove(QStringLiteral("DISPLAY"));
        }
        AgentProcess agent(environment);
        QVERIFY(agent.start());
        const int status = agent.waitForExit(60s);
        QVERIFY2(status != 0 && status != -1, agent.output().constData());
        const QStringList mainLines = agent.lines(QStringLiteral("com.orvane.app.AgentMain"));
        QCOMPARE(mainLines.size(), 2);
        QVERIFY2(mainLines.last().startsWith(QStringLiteral("OrvaneAgent failed to start: ")), qPrintable(mainLines.last()));
        QVERIFY2(mainLines.last().contains(reason), qPrintable(mainLines.last()));
        QVERIFY(!mainLines.last().contains(QStringLiteral("not available in this build")));
        if (breakage == QLatin1String("secrets")) // touched nothing
            QVERIFY(!QFile::exists(env.dataHome() + QStringLiteral("/Orv/orvane.sqlite")));
    }

    // Asked for its help or version, the agent answers and exits at once,
    // touching nothing (no database, no secret).
    void helpAndVersionAnswerWithoutStarting_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("answer");
        QTest::newRow("--help") << "--help" << "Usage: OrvaneAgent [--help | --version]";
        QTest::newRow("-h") << "-h" << "Usage: OrvaneAgent [--help | --version]";
        QTest::newRow("--version") << "--version" << "OrvaneAgent ";
    }

    void helpAndVersionAnswerWithoutStarting()
    {
        QFETCH(QString, argument);
        QFETCH(QString, answer);
        TestEnvironment env;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVANE_TESTING"), QStringLiteral("0"));
        AgentProcess agent(environment);
        QVERIFY(agent.start({argument}));
        QCOMPARE(agent.waitForExit(30s), 0);
        QVERIFY2(agent.output().startsWith(answer.toUtf8()), agent.output().constData());
        QVERIFY(!QFile::exists(env.dataHome() + QStringLiteral("/Orv/orvane.sqlite")));
    }

    void theDesktopProgramsLockPausesAndResumesThePeriodicSync()
    {
        TestEnvironment env;
        AgentProcess agent;
        QVERIFY(agent.start());
        QVERIFY2(agent.waitFor(running, 60s), agent.output().constData());

        QElapsedTimer clock;
        std::optional<AppPresenceLock> desktop(std::in_place);
        clock.start();
        QVERIFY2(agent.waitFor(suspended, 60s), agent.output().constData());
        // One look every 10 s; a little slack for a loaded machine.
        QVERIFY2(clock.elapsed() <= 12'000, qPrintable(QString::number(clock.elapsed())));

        desktop.reset();
        clock.restart();
        QVERIFY2(agent.waitFor(resumed, 30s), agent.output().constData());
        // The look that sees the quit comes within 10 s, then 5 s of grace.
        QVERIFY2(clock.elapsed() >= 5'000 && clock.elapsed() <= 17'000, qPrintable(QString::number(clock.elapsed())));

        agent.signal(SIGTERM);
        QCOMPARE(agent.waitForExit(30s), 0);
    }
};

ORVANE_TEST_CLASS(AgentProgramTests)
#include "AgentProgramTests.moc"
