#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Security/RemoteImagePolicy.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString kBlockKey = u"privacy.blockRemoteImages"_s;
const QString kTrustedKey = u"privacy.trustedImageDomains"_s;

RemoteImagePolicy &policy()
{
    return test::processRemoteImages();
}

UserDefaults &settings()
{
    return UserDefaults::standard();
}

QString backupPath()
{
    return RemoteImagePolicy::backupFilePath().value();
}

std::optional<QByteArray> backupBytes()
{
    QFile file(backupPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void writeBackup(const QByteArray &bytes)
{
    AppPaths::writeFileAtomically(backupPath(), bytes);
}

QSet<QString> domains(std::initializer_list<QString> list)
{
    return QSet<QString>(list);
}

} // namespace

// The policy over the real settings file, data folder and encrypted database
// of a private home.
class RemoteImagePolicyTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        db->addAccount(u"a"_s);
        db->insert(makeMessage(u"m"_s, u"a"_s));
        forgetSettings();
    }

    static void forgetSettings()
    {
        settings().remove(kBlockKey);
        settings().remove(kTrustedKey);
        QFile::remove(backupPath());
    }

private Q_SLOTS:
    void unsafeFoldersBlockWhateverTheSettingsSay_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<bool>("unsafe");
        QTest::newRow("inbox") << u"INBOX"_s << QStringList{u"INBOX"_s} << false;
        QTest::newRow("archive") << u"acc/Archive"_s << QStringList{} << false;
        QTest::newRow("gmail spam") << u"[Gmail]/Spam"_s << QStringList{} << true;
        QTest::newRow("deleted messages") << u"Deleted Messages"_s << QStringList{} << true;
        QTest::newRow("trash in a longer name") << u"acc/Old Trash 2019"_s << QStringList{} << true;
        QTest::newRow("path merely containing spam") << u"acc/NOSPAMHERE"_s << QStringList{} << true;
        QTest::newRow("junk email path") << u"Junk Email"_s << QStringList{} << true;
        QTest::newRow("junk label any case") << u"INBOX"_s << QStringList{u"jUnK"_s} << true;
        QTest::newRow("trash label") << u"acc/Archive"_s << QStringList{u"INBOX"_s, u"Trash"_s} << true;
        QTest::newRow("junk email label") << u"INBOX"_s << QStringList{u"Junk Email"_s} << false;
    }
    void unsafeFoldersBlockWhateverTheSettingsSay()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, labels);
        QFETCH(bool, unsafe);
        QCOMPARE(RemoteImagePolicy::isUnsafeFolder(path, labels), unsafe);
        policy().trustSender(u"ann@trusted.example"_s);
        QCOMPARE(policy().shouldLoadImages(u"m"_s, u"ann@trusted.example"_s, path, labels), !unsafe);
        policy().setBlockByDefault(false);
        QCOMPARE(policy().shouldLoadImages(u"m"_s, u"zed@elsewhere.example"_s, path, labels), !unsafe);
        forgetSettings();
    }

    void nothingStoredBlocksAndTheSwitchOpensEverySafeFolder()
    {
        QVERIFY(policy().blockByDefault());
        QVERIFY(policy().trustedDomains().isEmpty());
        QVERIFY(!policy().shouldLoadImages(u"m"_s, u"ann@news.example"_s, u"INBOX"_s));
        const QString blocked = u"default-src 'none'; img-src data: cid:; style-src 'unsafe-inline';"_s;
        QCOMPARE(policy().cspDirective(u"m"_s, u"ann@news.example"_s, u"INBOX"_s), blocked);

        settings().set(kBlockKey, u"no"_s); // not a Boolean: still blocking
        QVERIFY(policy().blockByDefault());
        policy().setBlockByDefault(false);
        QCOMPARE(settings().boolValue(kBlockKey), std::optional<bool>(false));
        QVERIFY(policy().shouldLoadImages(u"m"_s, u"ann@news.example"_s, u"INBOX"_s));
        QCOMPARE(policy().cspDirective(u"m"_s, u"ann@news.example"_s, u"INBOX"_s),
                 u"default-src 'none'; img-src * data: cid:; style-src 'unsafe-inline';"_s);
        QCOMPARE(policy().cspDirective(u"m"_s, u"ann@news.example"_s, u"acc/Spam"_s), blocked);
        forgetSettings();
    }

    void trustingKeepsTheLowerCaseDomainInTheSettingAndTheBackup()
    {
        policy().trustSender(u"Bob@News.Example.COM"_s);
        QCOMPARE(settings().stringValue(kTrustedKey), std::optional<QString>(u"[\"news.example.com\"]"_s));
        QCOMPARE(backupBytes(), std::optional<QByteArray>("[\"news.example.com\"]"));
        struct stat info{};
        QCOMPARE(::stat(QFile::encodeName(backupPath()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QVERIFY(policy().shouldLoadImages(u"m"_s, u"ann@NEWS.example.com"_s, u"INBOX"_s));
        QVERIFY(!policy().shouldLoadImages(u"m"_s, u"ann@a.news.example.com"_s, u"INBOX"_s));

        policy().trustSender(u"@"_s);
        policy().trustSender(QString());
        QCOMPARE(settings().stringValue(kTrustedKey), std::optional<QString>(u"[\"news.example.com\"]"_s));
        policy().trustSender(u"Example.org"_s); // no "@": the whole text is the domain
        policy().trustSender(u"odd@name@Mail.Example.NET"_s);
        QCOMPARE(policy().trustedDomains(), domains({u"news.example.com"_s, u"example.org"_s, u"mail.example.net"_s}));
        QVERIFY(policy().shouldLoadImages(u"m"_s, u"example.org"_s, u"INBOX"_s));
        forgetSettings();
    }

    void aLostSettingComesBackFromTheBackupButAnEmptyOneNever()
    {
        policy().trustSender(u"ann@one.example"_s);
        policy().trustSender(u"ann@two.example"_s);
        settings().remove(kTrustedKey);
        QCOMPARE(policy().trustedDomains(), domains({u"one.example"_s, u"two.example"_s}));
        QCOMPARE(settings().stringValue(kTrustedKey), std::optional<QString>(u"[\"one.example\",\"two.example\"]"_s));

        policy().untrustSender(u"ONE.example"_s);
        policy().untrustSender(u"two.example"_s);
        QCOMPARE(settings().stringValue(kTrustedKey), std::optional<QString>(u"[]"_s));
        QCOMPARE(backupBytes(), std::optional<QByteArray>("[]"));
        settings().remove(kTrustedKey);
        QVERIFY(policy().trustedDomains().isEmpty());
        QVERIFY(!settings().hasStoredValue(kTrustedKey));

        for (const QByteArray &unusable : {QByteArray("not json"), QByteArray("[1]"), QByteArray("{\"a\":1}")}) {
            writeBackup(unusable);
            QVERIFY(policy().trustedDomains().isEmpty());
            QVERIFY(!settings().hasStoredValue(kTrustedKey));
        }
        // A malformed setting trusts nothing and is not mirrored.
        settings().set(kTrustedKey, u"[\"a.example\""_s);
        QVERIFY(policy().trustedDomains().isEmpty());
        QCOMPARE(backupBytes(), std::optional<QByteArray>("{\"a\":1}"));
        forgetSettings();
    }

    void anEarlierStoredListIsWrittenBackAsText()
    {
        settings().set(kTrustedKey, QStringList{u"old.example"_s, u"b.example"_s, u"old.example"_s});
        QCOMPARE(policy().trustedDomains(), domains({u"old.example"_s, u"b.example"_s}));
        QCOMPARE(settings().stringValue(kTrustedKey), std::optional<QString>(u"[\"b.example\",\"old.example\"]"_s));
        QCOMPARE(backupBytes(), std::optional<QByteArray>("[\"b.example\",\"old.example\"]"));
        forgetSettings();
    }

    void allowingImagesSetsTheMessagesFlagAlone()
    {
        const QDateTime updated = db->stored(u"m"_s).updatedAt;
        awaitTask(policy().allowImagesForMessage(u"m"_s));
        const Message stored = db->stored(u"m"_s);
        QVERIFY(stored.remoteImagesLoaded);
        QCOMPARE(stored.updatedAt, updated);
        awaitTask(policy().allowImagesForMessage(u"unknown"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE remoteImagesLoaded = 1"_s), 1);

        LogRecorder log;
        RemoteImagePolicy failing(settings(), [](QString) -> orvane::Task<> {
            throw GenericError(u"disk full"_s);
            co_return;
        });
        awaitTask(failing.allowImagesForMessage(u"m"_s));
        QCOMPARE(log.count(u"Failed to persist image load preference: disk full"_s, QtCriticalMsg), 1);
    }
};

ORVANE_TEST_CLASS(RemoteImagePolicyTests)
#include "RemoteImagePolicyTests.moc"
