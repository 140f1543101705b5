#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/AppPresenceLock.h"
#include "OrvaneVersion.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>

namespace {
// Starts `program`, waits for `marker` on its output, runs `whileRunning`, sends `signalNumber`
// and answers the exit code (or -1 when it did not start, ended before the marker or
// did not stop normally). No limits of its own: a sanitizer build on a loaded machine
// starts slowly, and the suite's time-out ends a program that hangs.
int startAndStop(const QString &program, const QByteArray &marker, int signalNumber, QByteArray *output,
                 const std::function<void()> &whileRunning = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(program, {});
    if (!process.waitForStarted(10000))
        return -1;
    while (!output->contains(marker) && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        *output += process.readAll();
    }
    *output += process.readAll();
    if (!output->contains(marker)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (whileRunning)
        whileRunning();
    ::kill(pid_t(process.processId()), signalNumber);
    process.waitForFinished(-1);
    *output += process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The file names of every shared library the dynamic loader maps for
// `program`, dependencies of dependencies included (ldd follows them all).
// `ok` stays false when ldd does not run or a library cannot be found.
QStringList loadedLibraries(const QString &program, bool *ok)
{
    *ok = false;
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {program});
    if (!ldd.waitForFinished(30000) || ldd.exitStatus() != QProcess::NormalExit || ldd.exitCode() != 0)
        return {};
    const QByteArray output = ldd.readAllStandardOutput();
    if (output.contains("not found"))
        return {};
    QStringList names;
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray &line : lines) {
        // "libX.so.6 => /path/libX.so.6 (0x...)" or "/lib64/ld-linux-x86-64.so.2 (0x...)"
        const QByteArray first = line.trimmed().split(' ').value(0);
        if (!first.isEmpty())
            names << QFileInfo(QFile::decodeName(first)).fileName();
    }
    *ok = !names.isEmpty();
    return names;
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
        QVERIFY2(startAndStop(QStringLiteral(ORVANE_AGENT_PATH), "OrvaneAgent running", signalNumber, &output) == 0,
                 output.constData());
        QVERIFY2(output.contains("com.orvane.app.AgentMain: OrvaneAgent exited cleanly"), output.constData());
    }

    // The agent has no windows: it must not load Qt's display libraries, while
    // the desktop program does (which shows the check sees them when present).
    void linkedLibraries_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("library");
        QTest::addColumn<bool>("loaded");
        const QString agent = QStringLiteral(ORVANE_AGENT_PATH);
        QTest::newRow("agent loads Qt Core") << agent << "libQt6Core.so" << true;
        QTest::newRow("agent loads the headless platform") << agent << "libPlatform.so" << true;
        QTest::newRow("agent loads no Qt Gui") << agent << "libQt6Gui.so" << false;
        QTest::newRow("agent loads no Qt Widgets") << agent << "libQt6Widgets.so" << false;
        QTest::newRow("agent loads no desktop platform") << agent << "libPlatformDesktop.so" << false;
#ifdef ORVANE_APP_PATH
        QTest::newRow("desktop app loads Qt Gui") << QStringLiteral(ORVANE_APP_PATH) << "libQt6Gui.so" << true;
#endif
    }

    void linkedLibraries()
    {
        QFETCH(QString, program);
        QFETCH(QString, library);
        QFETCH(bool, loaded);
        bool ok = false;
        const QStringList libraries = loadedLibraries(program, &ok);
        QVERIFY2(ok, qPrintable(QStringLiteral("ldd could not list the libraries of ") + program));
        const bool found = std::any_of(libraries.cbegin(), libraries.cend(),
                                       [&](const QString &name) { return name.startsWith(library); });
        QVERIFY2(found == loaded, qPrintable(libraries.join(QLatin1Char(' '))));
    }

#ifdef ORVANE_APP_PATH
    void desktopAppPrintsItsVersion()
    {
        QProcess process;
        process.start(QStringLiteral(ORVANE_APP_PATH), {QStringLiteral("--version")});
        QVERIFY(process.waitForFinished(-1));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(process.readAllStandardOutput().startsWith("Orvane "));
    }

    void desktopAppOpensItsWindowAndQuitsCleanly()
    {
        orvane::test::TestEnvironment env;
        QByteArray output;
        bool heldWhileRunning = false;
        const int exitCode = startAndStop(QStringLiteral(ORVANE_APP_PATH), "com.orvane.app.OrvaneApp: Orvane " ORVANE_VERSION " started", SIGTERM, &output,
                                          [&]() { heldWhileRunning = orvane::AppPresenceLock::isHeld(); });
        // What the program wrote says why it did not end cleanly.
        QVERIFY2(exitCode == 0, output.constData());
        QVERIFY2(output.contains("terminated"), output.constData());
        // The background agent sees it running, and no longer once it ended.
        QVERIFY(heldWhileRunning);
        QVERIFY(!orvane::AppPresenceLock::isHeld());
        // The store opens while the audit log opens beside it, here first
        // (the key is in memory): its key's events reach the file all the same.
        QVERIFY2(!output.contains("AUDIT LOG WRITE FAILED"), output.constData());
        QFile audit(env.dataHome() + QStringLiteral("/Orv/security-audit.jsonl"));
        QVERIFY(audit.open(QIODevice::ReadOnly));
        const QByteArray recorded = audit.readAll();
        QVERIFY2(recorded.contains("\"detail\":\"Database encryption key retrieved from keychain\",\"event\":\"keychainAccess\""),
                 recorded.constData());
        QVERIFY2(recorded.contains("\"event\":\"databaseDecrypted\""), recorded.constData());
    }
#endif
};

ORVANE_TEST_CLASS(ProgramTests)
#include "ProgramTests.moc"
