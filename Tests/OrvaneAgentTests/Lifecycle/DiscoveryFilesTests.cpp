/*
 * Checks the two files that tell clients the tool server's port and token, and the switch that the
 * notification bus reads. Each test makes its own TestEnvironment first, because the default paths
 * and the settings suites are looked up inside it. Results are read back from the disk as bytes
 * and modes, as another process would find them. A failed write shows as a critical log line and
 * not as an exception, so the recorder is the place to look for it.
 */
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneAgent/AgentBootstrap.h"
#include "OrvaneAgent/AgentNotificationBus.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace orvane;

namespace {
// The marker tells a file that cannot be opened from one that is empty.
QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a regular
// file's 0100600 becomes 0600. A failed stat gives 0, which matches none of the modes expected
// here.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}
} // namespace

class DiscoveryFilesTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void filesHoldTheValueAndOneLineFeedInTheProductFolder()
    {
        test::TestEnvironment env;
        const QString folder = env.dataHome() + QStringLiteral("/Orvane");
        QCOMPARE(AgentBootstrap::defaultMCPPortFilePath(), folder + QStringLiteral("/mcp-port"));
        QCOMPARE(AgentBootstrap::defaultMCPTokenFilePath(), folder + QStringLiteral("/mcp-token"));

        AgentBootstrap::writeMCPPortFile(7892); // the folder is created
        QCOMPARE(fileContents(folder + QStringLiteral("/mcp-port")), QByteArray("7892\n"));
        // A second write replaces the first value instead of adding a line, so a client reads a
        // single port.
        AgentBootstrap::writeMCPPortFile(65535);
        QCOMPARE(fileContents(folder + QStringLiteral("/mcp-port")), QByteArray("65535\n"));

        const QString token = QStringLiteral("6F1C2A9E-0000-4000-8000-00000000000A-B7D3E2F1-1111-4111-8111-11111111111B");
        AgentBootstrap::writeMCPTokenFile(token);
        QCOMPARE(fileContents(folder + QStringLiteral("/mcp-token")), token.toUtf8() + '\n');
        // Whoever holds the bearer token can present it to the server, so the file is for its
        // owner only, and so is the folder.
        QCOMPARE(modeOf(folder + QStringLiteral("/mcp-token")), mode_t(0600));
        QCOMPARE(modeOf(folder), mode_t(0700));
        // Nothing but the two files: no temporary left behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 (QStringList{"mcp-port", "mcp-token"}));
    }

    void aTokenFileOfAWiderModeEndsPrivate()
    {
        test::TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/given/mcp-token");
        QDir().mkpath(env.root() + QStringLiteral("/given"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Longer than the new token on purpose: writing over it without cutting the file would
        // leave a tail behind.
        old.write("an old and much longer token that must vanish entirely\n");
        old.close();
        ::chmod(QFile::encodeName(path).constData(), 0644);

        // The given path takes the place of the default one.
        AgentBootstrap::writeMCPTokenFile(QStringLiteral("new"), path);
        QCOMPARE(fileContents(path), QByteArray("new\n"));
        // Opening an existing file for writing keeps its mode, here 0644, so the private mode has
        // to be brought about explicitly.
        QCOMPARE(modeOf(path), mode_t(0600));
    }

    void aFileInPlaceOfTheFolderIsLoggedAndNothingWritten()
    {
        test::TestEnvironment env;
        // A file with the folder's name keeps the folder from being created, so both writes must
        // fail.
        QFile blocker(env.dataHome() + QStringLiteral("/Orvane"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        test::LogRecorder log;
        AgentBootstrap::writeMCPPortFile(7892);
        AgentBootstrap::writeMCPTokenFile(QStringLiteral("token"));
        QCOMPARE(log.count(QStringLiteral("Failed to write MCP port file: "), QtCriticalMsg), 1);
        QCOMPARE(log.count(QStringLiteral("Failed to write MCP token file: "), QtCriticalMsg), 1);
        // The blocking file is neither replaced by a folder nor written to.
        QVERIFY(QFileInfo(blocker.fileName()).isFile());
        QCOMPARE(blocker.size(), 0);
    }

    void removingIsQuietAndLeavesNothing()
    {
        test::TestEnvironment env;
        AgentBootstrap::writeMCPTokenFile(QStringLiteral("token"));
        test::LogRecorder log;
        AgentBootstrap::removeMCPTokenFile();
        // The path is an optional; it holds a value here because the environment provides a data
        // folder.
        QVERIFY(!QFile::exists(*AgentBootstrap::defaultMCPTokenFilePath()));
        AgentBootstrap::removeMCPTokenFile(); // already gone
        // Not even the folder of this path exists, and that counts as already removed too.
        AgentBootstrap::removeMCPTokenFile(env.root() + QStringLiteral("/never/there"));
        QCOMPARE(log.entries().size(), 0);
    }

    void theNotificationSwitchIsReadFromTheSharedSuite_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("withSuite");
        QTest::addColumn<bool>("enabled");
        // Notifications are off until someone switches them on.
        QTest::newRow("no key") << QVariant() << true << false;
        QTest::newRow("switched on") << QVariant(true) << true << true;
        QTest::newRow("switched off") << QVariant(false) << true << false;
        // The value is stored as on, but a bus without a suite has nowhere to read it from and
        // reports off.
        QTest::newRow("no suite") << QVariant(true) << false << false;
    }

    void theNotificationSwitchIsReadFromTheSharedSuite()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, withSuite);
        QFETCH(bool, enabled);
        test::TestEnvironment env;
        // The test writes through the same suite object that the bus reads, so the value is
        // visible to it without a reload.
        auto suite = std::make_shared<UserDefaults>(AgentNotificationBus::defaultSuiteName());
        if (stored.isValid())
            suite->set(QStringLiteral("agentNotificationsEnabled"), stored);
        AgentNotificationBus bus(withSuite ? suite : nullptr);
        QCOMPARE(bus.notificationsEnabled(), enabled);
        test::LogRecorder log;
        bus.postNewMailNotification(QStringLiteral("Ann"), QStringLiteral("Hello"));
        // Holds in the "switched on" row as well.
        QCOMPARE(log.entries().size(), 0); // posts nothing, logs nothing
        // The suite is a settings file of its own, not the desktop program's.
        QVERIFY(!UserDefaults::standard().object(QStringLiteral("agentNotificationsEnabled")));
    }
};

ORVANE_TEST_CLASS(DiscoveryFilesTests)
#include "DiscoveryFilesTests.moc"
