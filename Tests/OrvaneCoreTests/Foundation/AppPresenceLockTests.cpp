#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/AppPresenceLock.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <optional>

using namespace orvane;

class AppPresenceLockTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theLockIsSeenWhileAnyHolderLives()
    {
        test::TestEnvironment env;
        const QString path = AppPresenceLock::lockFilePath();
        QVERIFY(path.startsWith(env.runtimeDir() + QLatin1Char('/')));
        QVERIFY(!AppPresenceLock::isHeld()); // no file yet: nobody runs
        QVERIFY(!QFile::exists(path));       // and the probe made none
        {
            AppPresenceLock first;
            QVERIFY(AppPresenceLock::isHeld());
            {
                AppPresenceLock second; // a second instance does not wait for the first
                QVERIFY(AppPresenceLock::isHeld(path));
            }
            QVERIFY(AppPresenceLock::isHeld()); // the probe let go at once, the first holds on
        }
        QVERIFY(!AppPresenceLock::isHeld());
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    }

    void aHolderInAnotherProcessCounts()
    {
        test::TestEnvironment env;
        const QString path = AppPresenceLock::lockFilePath();
        QProcess holder;
        // flock(1) takes a shared lock and becomes `sleep`, which holds it.
        holder.start(QStringLiteral("flock"), {QStringLiteral("--shared"), QStringLiteral("--no-fork"), path,
                                               QStringLiteral("sleep"), QStringLiteral("30")});
        QVERIFY(holder.waitForStarted());
        QTRY_VERIFY(AppPresenceLock::isHeld());
        holder.kill(); // however it ends, the kernel drops the lock
        holder.waitForFinished();
        QVERIFY(!AppPresenceLock::isHeld());
    }

    void aFolderOthersMayOpenIsRefused()
    {
        test::TestEnvironment env;
        const QString path = AppPresenceLock::lockFilePath();
        AppPresenceLock holder;
        QFile::setPermissions(env.runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                    | QFileDevice::ReadOther | QFileDevice::ExeOther);
        // Anyone who can reach the folder could hold the lock and pause our
        // sync, or hold a link in its place: neither reading nor taking it.
        QVERIFY(!AppPresenceLock::isHeld(path));
        QVERIFY(!AppPresenceLock::isHeld());
        QVERIFY_THROWS_EXCEPTION(FileSystemError, AppPresenceLock::lockFilePath());
    }

    void aLinkInPlaceOfTheFileIsNotFollowed()
    {
        test::TestEnvironment env;
        const QString target = env.root() + QStringLiteral("/elsewhere.lock");
        AppPresenceLock elsewhere(target);
        const QString path = AppPresenceLock::lockFilePath();
        QVERIFY(QFile::link(target, path));
        QVERIFY(!AppPresenceLock::isHeld(path));
    }
};

ORVANE_TEST_CLASS(AppPresenceLockTests)
#include "AppPresenceLockTests.moc"
