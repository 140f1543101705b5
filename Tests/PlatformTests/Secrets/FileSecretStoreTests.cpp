#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/FileLock.h"
#include "Platform/Secrets/FileSecretStore.h"
#include "Platform/Secrets/PlatformSecretStore.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace orvane;
using namespace orvane::test;
using platform::FileSecretStore;

class FileSecretStoreTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void itemsLiveInAPrivateFileSharedByInstances()
    {
        TestEnvironment env;
        const QString path = *FileSecretStore::defaultPath();
        QCOMPARE(path, env.dataHome() + QStringLiteral("/Orv/secrets.json"));
        FileSecretStore one(path);
        const SecretItemKey key{QStringLiteral("com.orvane.keychain"), QStringLiteral("k"), std::nullopt};
        QCOMPARE(one.lookup(key).status, SecretStatus::itemNotFound);
        QCOMPARE(one.add(key, QByteArray("\x00\xff", 2)), SecretStatus::success);
        QCOMPARE(one.add(key, "again"), SecretStatus::duplicateItem);

        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(unsigned(info.st_mode & 0777), 0600u);

        FileSecretStore other(path); // the other program
        QCOMPARE(other.lookup(key).data, std::optional<QByteArray>(QByteArray("\x00\xff", 2)));
        QCOMPARE(other.replace(key, "new"), SecretStatus::success);
        QCOMPARE(one.lookup(key).data, std::optional<QByteArray>("new"));
        QCOMPARE(one.searchAll(QStringLiteral("com.orvane.keychain")).items.size(), 1);
        QCOMPARE(one.remove(key), SecretStatus::success);
        QCOMPARE(other.remove(key), SecretStatus::itemNotFound);
    }

    void aDamagedFileIsNeverOverwritten()
    {
        TestEnvironment env;
        const QString path = env.dataHome() + QStringLiteral("/secrets.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"items\": [");
        file.close();
        FileSecretStore store(path);
        const SecretItemKey key{QStringLiteral("s"), QStringLiteral("k"), std::nullopt};
        QCOMPARE(store.lookup(key).status, SecretStatus::ioError);
        QCOMPARE(store.add(key, "v"), SecretStatus::ioError);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("{\"items\": ["));
    }

    // The other program (or another local user) holding the lock gives a
    // clear failure in bounded time and changes nothing.
    void aHeldLockFailsTheChangeInsteadOfWaitingForever()
    {
        TestEnvironment env;
        const QString path = env.dataHome() + QStringLiteral("/secrets.json");
        FileSecretStore store(path, std::chrono::milliseconds(50));
        const SecretItemKey key{QStringLiteral("s"), QStringLiteral("k"), std::nullopt};
        QCOMPARE(store.add(key, "first"), SecretStatus::success);
        {
            FileLock other(path + QStringLiteral(".lock"));
            QTest::ignoreMessage(QtCriticalMsg, "The secret store lock is not available, nothing was changed: Gave up "
                                                "after 0.05 s waiting for the lock <private>: another program has "
                                                "held it all that time");
            QCOMPARE(store.replace(key, "second"), SecretStatus::lockUnavailable);
            QCOMPARE(store.lookup(key).data, std::optional<QByteArray>("first")); // reads need no lock
        }
        QCOMPARE(store.replace(key, "second"), SecretStatus::success);
        QVERIFY(secretStatusMessage(SecretStatus::lockUnavailable)->contains(QStringLiteral("try again")));
    }

    void aFailedWriteIsLoggedWithoutThePath()
    {
        TestEnvironment env;
        const QString path = env.dataHome() + QStringLiteral("/secrets.json");
        FileSecretStore store(path);
        // Files held to one byte (root writes anywhere, so no mode would
        // do): the write fails after the lock and the read succeeded.
        struct rlimit before {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit oneByte = before;
        oneByte.rlim_cur = 1;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &oneByte), 0);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
            "^Could not write the secret file: Could not write <private>: File too large$")));
        const int32_t status = store.add({QStringLiteral("s"), QStringLiteral("k"), std::nullopt}, "v");
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, oldHandler);
        QCOMPARE(status, SecretStatus::ioError);
    }

    void theFileStoreIsChosenOnlyWhenAskedFor_data()
    {
        QTest::addColumn<QByteArray>("choice");
        QTest::addColumn<QString>("name");
        QTest::newRow("unset") << QByteArray() << QStringLiteral("Secret Service");
        QTest::newRow("file") << QByteArray("file") << QStringLiteral("file");
        QTest::newRow("typo") << QByteArray("files") << QStringLiteral("Secret Service");
    }

    void theFileStoreIsChosenOnlyWhenAskedFor()
    {
        QFETCH(QByteArray, choice);
        QFETCH(QString, name);
        TestEnvironment env;
        env.setEnv("ORVANE_SECRET_STORE", choice);
        if (choice == "file")
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("NOT encrypted")));
        if (choice == "files")
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unknown ORVANE_SECRET_STORE value")));
        QCOMPARE(platform::makeSecretStore()->name(), name);
    }
};

ORVANE_TEST_CLASS(FileSecretStoreTests)
#include "FileSecretStoreTests.moc"
