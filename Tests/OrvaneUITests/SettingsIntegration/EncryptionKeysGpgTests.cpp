#include "AwaitTask.h"
#include "LogRecorder.h"
#include "ProcessEngines.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "../Settings/SettingsEngines.h"

#include "OrvaneDomain/Security/EncryptionManager.h"
#include "OrvaneUI/Settings/EncryptionKeysModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Runs gpg of the suite's keyring to its end; its standard output.
QByteArray gpg(const QStringList &arguments)
{
    QProcess process;
    process.start(u"gpg"_s, QStringList{u"--batch"_s, u"--quiet"_s, u"--pinentry-mode"_s, u"loopback"_s,
                                        u"--passphrase"_s, QString()}
                                + arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("gpg %s failed: %s", qPrintable(arguments.join(u' ')), process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

QString fingerprintOf(const QList<PGPKey> &keys, const QString &email)
{
    for (const PGPKey &key : keys) {
        if (key.email == email)
            return key.fingerprint;
    }
    return {};
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The Encryption section over GnuPG in a throw-away keyring: listing through
// the encryption manager, import and export as child processes of the same
// gpg.
class EncryptionKeysGpgTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> environment;
    // A short path: gpg-agent's socket lives inside it.
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QTemporaryDir> files;

    // The public keyring only: the agent keeps the secret keys' folder open.
    void emptyKeyring()
    {
        for (const QString &name : QDir(home->path()).entryList({u"pubring.*"_s, u"trustdb.gpg"_s}, QDir::Files))
            QFile::remove(home->path() + u'/' + name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        environment = std::make_unique<TestEnvironment>();
        home = std::make_unique<QTemporaryDir>(u"/tmp/orvkeysXXXXXX"_s);
        files = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid() && files->isValid());
        QVERIFY(QFile::setPermissions(home->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ExeOwner));
        environment->setEnv("GNUPGHOME", QFile::encodeName(home->path()));
    }
    void cleanupTestCase()
    {
        test::processEncryption().setGPGPath({});
        QProcess::execute(u"gpgconf"_s, {u"--kill"_s, u"all"_s});
        files.reset();
        home.reset();
        environment.reset();
    }
    void init()
    {
        test::processEncryption().setGPGPath({});
        emptyKeyring();
    }

    void emptyKeyringAndAMissingGpg()
    {
        EncryptionKeysModel section;
        section.useServices(test::withSettingsEngines({}));
        QVERIFY(section.gpgInstalled());
        awaitTask(section.loadEncryptionKeys());
        QVERIFY(section.pgpKeys().isEmpty());
        QVERIFY(!section.isLoadingKeys());

        test::processEncryption().setGPGPath(home->path() + u"/nowhere/gpg"_s);
        QVERIFY(!section.gpgInstalled());
        // Its import cannot start, and says so at once rather than after a
        // launch time-out.
        QElapsedTimer clock;
        clock.start();
        awaitTask(section.importKey(files->filePath(u"any.asc"_s)));
        QVERIFY(section.importErrorText().startsWith(u"Import failed: "_s));
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    }

    void aRejectedFileThenAGoodOne()
    {
        gpg({u"--quick-gen-key"_s, u"Alice <alice@example.com>"_s, u"future-default"_s, u"default"_s, u"never"_s});
        const QByteArray armoured = gpg({u"--armor"_s, u"--export"_s, u"alice@example.com"_s});
        emptyKeyring();
        QFile good(files->filePath(u"alice.asc"_s));
        QVERIFY(good.open(QIODevice::WriteOnly));
        good.write(armoured);
        good.close();
        QFile garbage(files->filePath(u"garbage.asc"_s));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("this is not a key\n");
        garbage.close();

        EncryptionKeysModel section;
        section.useServices(test::withSettingsEngines({}));
        awaitTask(section.loadEncryptionKeys());
        QVERIFY(section.pgpKeys().isEmpty());
        awaitTask(section.importKey(garbage.fileName()));
        QCOMPARE(section.importErrorText(), u"GPG import failed (exit code 2)"_s);
        QVERIFY(section.pgpKeys().isEmpty());

        awaitTask(section.importKey(good.fileName()));
        QCOMPARE(section.importError(), std::nullopt);
        QCOMPARE(section.pgpKeys().size(), 1);
        const QVariantMap row = section.keyRows().value(0).toMap();
        QCOMPARE(row.value(u"email"_s).toString(), u"alice@example.com"_s);
        QCOMPARE(row.value(u"shortFingerprint"_s).toString(), section.pgpKeys().front().fingerprint.right(16));
        QCOMPARE(row.value(u"fileName"_s).toString(), u"alice_at_example.com.asc"_s);
        QCOMPARE(row.value(u"expired"_s).toBool(), false);
    }

    void anExpiredKeyShowsExpired()
    {
        gpg({u"--faked-system-time"_s, u"20200101T000000"_s, u"--quick-gen-key"_s, u"Old <old@example.com>"_s,
             u"future-default"_s, u"default"_s, u"1d"_s});
        EncryptionKeysModel section;
        section.useServices(test::withSettingsEngines({}));
        awaitTask(section.loadEncryptionKeys());
        QCOMPARE(section.keyRows().size(), 1);
        QCOMPARE(section.keyRows().value(0).toMap().value(u"expired"_s).toBool(), true);
    }

    // By fingerprint: the key of a user ID that holds the address as a
    // substring stays out, and an existing file is replaced.
    void exportNamesOneKeyByItsFingerprint()
    {
        gpg({u"--quick-gen-key"_s, u"Alice <alice@example.com>"_s, u"future-default"_s, u"default"_s, u"never"_s});
        gpg({u"--quick-gen-key"_s, u"Mallory <malice@example.com>"_s, u"future-default"_s, u"default"_s, u"never"_s});
        EncryptionKeysModel section;
        section.useServices(test::withSettingsEngines({}));
        awaitTask(section.loadEncryptionKeys());
        const QString alice = fingerprintOf(section.pgpKeys(), u"alice@example.com"_s);
        QVERIFY(!alice.isEmpty());
        const QString target = files->filePath(u"alice_at_example.com.asc"_s);
        QFile existing(target);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("an older export\n");
        existing.close();

        awaitTask(section.exportPublicKey(alice, target));
        QCOMPARE(section.importError(), std::nullopt);
        QVERIFY(contents(target).startsWith("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
        const QList<QByteArray> listed = gpg({u"--show-keys"_s, u"--with-colons"_s, target}).split('\n');
        QCOMPARE(std::count_if(listed.cbegin(), listed.cend(), [](const QByteArray &l) { return l.startsWith("pub:"); }),
                 1);
        QVERIFY(!contents(target).isEmpty() && gpg({u"--show-keys"_s, target}).contains("alice@example.com"));

        // A target gpg cannot write: the section's error line.
        awaitTask(section.exportPublicKey(alice, files->filePath(u"missing-folder/alice.asc"_s)));
        QVERIFY2(section.importErrorText().startsWith(u"GPG export failed (exit code "_s),
                 qPrintable(section.importErrorText()));
        // Text that is no fingerprint never reaches gpg as an argument.
        awaitTask(section.exportPublicKey(u"--version"_s, target));
        QCOMPARE(section.importErrorText(), u"Export failed: the key has no valid fingerprint"_s);
    }
};

ORVANE_TEST_CLASS(EncryptionKeysGpgTests)
#include "EncryptionKeysGpgTests.moc"
