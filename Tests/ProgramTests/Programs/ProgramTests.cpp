#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QProcess>
#include <QTest>

#include <csignal>

namespace {
// Starts `program`, waits for `marker` on its output, sends `signalNumber`
// and answers the exit code (or -1 when it did not start or stop in time).
int startAndStop(const QString &program, const QByteArray &marker, int signalNumber, QByteArray *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(program, {});
    if (!process.waitForStarted(10000))
        return -1;
    QDeadlineTimer deadline(30000);
    while (!output->contains(marker) && !deadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        *output += process.readAll();
    }
    if (!output->contains(marker)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    ::kill(pid_t(process.processId()), signalNumber);
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    *output += process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
} // namespace

class ProgramTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void agentStopsCleanlyOnSignals_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void agentStopsCleanlyOnSignals()
    {
        QFETCH(int, signalNumber);
        orvane::test::TestEnvironment env;
        QByteArray output;
        QCOMPARE(startAndStop(QStringLiteral(ORVANE_AGENT_PATH), "started", signalNumber, &output), 0);
        QVERIFY2(output.contains("com.orvane.app.AgentMain"), output.constData());
    }

#ifdef ORVANE_APP_PATH
    void desktopAppPrintsItsVersion()
    {
        QProcess process;
        process.start(QStringLiteral(ORVANE_APP_PATH), {QStringLiteral("--version")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(process.readAllStandardOutput().startsWith("Orvane "));
    }

    void desktopAppOpensItsWindowAndQuitsCleanly()
    {
        orvane::test::TestEnvironment env;
        QByteArray output;
        QCOMPARE(startAndStop(QStringLiteral(ORVANE_APP_PATH), "started", SIGTERM, &output), 0);
        QVERIFY2(output.contains("terminated"), output.constData());
    }
#endif
};

ORVANE_TEST_CLASS(ProgramTests)
#include "ProgramTests.moc"
