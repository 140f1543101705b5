#include "AwaitTask.h"
#include "LogRecorder.h"
#include "ProcessEngines.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneDomain/Security/EncryptionManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

#include <algorithm>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

EncryptionManager &manager()
{
    return test::processEncryption();
}

// Runs a tool of the keyring to its end; its standard output.
QByteArray run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        qFatal("could not start %s", qPrintable(program));
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("%s %s failed: %s", qPrintable(program), qPrintable(arguments.join(u' ')),
               process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

QByteArray gpg(const QStringList &arguments, const QByteArray &input = {})
{
    return run(u"gpg"_s, QStringList{u"--batch"_s, u"--pinentry-mode"_s, u"loopback"_s, u"--passphrase"_s, QString()}
                             + arguments,
               input);
}

void generateKey(const QString &userID)
{
    gpg({u"--quick-gen-key"_s, userID, u"future-default"_s, u"default"_s, u"never"_s});
}

// The primary key's fingerprint (the first "fpr" record of its listing).
QString primaryFingerprint(const QString &address)
{
    for (const QByteArray &line : gpg({u"--with-colons"_s, u"--list-keys"_s, u"<"_s + address + u">"_s}).split('\n')) {
        if (line.startsWith("fpr:"))
            return QString::fromLatin1(line.split(':').value(9));
    }
    return {};
}

// "id|email|fingerprint" of every listed entry of one key.
QStringList entriesOf(const QList<PGPKey> &keys, const QString &fingerprint)
{
    QStringList found;
    for (const PGPKey &key : keys) {
        if (key.fingerprint == fingerprint)
            found.append(key.id + u'|' + key.email);
    }
    return found;
}

QString errorOf(orvane::Task<QString> task, std::optional<EncryptionError::Kind> *kind = nullptr)
{
    try {
        awaitTask(std::move(task));
    } catch (const EncryptionError &error) {
        if (kind)
            *kind = error.kind();
        return error.description();
    }
    return u"(no error)"_s;
}

// Bytes written as a head, `count` copies of one unit and a tail: how a
// stream of repeated data is held without being spelled out.
struct Repeated {
    QByteArray head;
    QByteArray unit;
    qint64 count = 0;
    QByteArray tail;
};

// The raw deflate stream (RFC 1951) of `plain`, its units taken `group` at
// a time. After a full flush the compressor starts afresh, so every group
// of units comes out as the same bytes: it is compressed once.
Repeated deflated(const Repeated &plain, qint64 group)
{
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    const auto compress = [&](const QByteArray &input, int flush) {
        QByteArray output;
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
        stream.avail_in = uInt(input.size());
        char buffer[1 << 16];
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            output.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
        return output;
    };
    Repeated packed;
    packed.head = compress(plain.head, Z_FULL_FLUSH);
    packed.unit = compress(plain.unit.repeated(group), Z_FULL_FLUSH);
    packed.count = plain.count / group;
    packed.tail = compress(plain.tail, Z_FINISH);
    deflateEnd(&stream);
    return packed;
}

// An OpenPGP compressed packet (ZIP, length to the end) around `stream`.
Repeated compressedPacket(Repeated stream)
{
    stream.head.prepend("\xA3\x01", 2);
    return stream;
}

// `gibibytes` GiB of zeros in a literal packet, compressed three times
// over into a few hundred bytes.
QByteArray unpackingToGigabytes(qint64 gibibytes)
{
    const Repeated literal{QByteArray("\xAF" "b\x00\x00\x00\x00\x00", 7), QByteArray(1 << 20, '\0'),
                           gibibytes * 1024, {}};
    const Repeated once = compressedPacket(deflated(literal, 1));
    const Repeated twice = compressedPacket(deflated(once, std::min<qint64>(once.count, 1024)));
    const Repeated thrice = compressedPacket(deflated(twice, twice.count));
    return thrice.head + thrice.unit.repeated(thrice.count) + thrice.tail;
}

QByteArray armoured(const QByteArray &packets)
{
    QByteArray text = "-----BEGIN PGP SIGNATURE-----\n\n";
    const QByteArray base64 = packets.toBase64();
    for (qsizetype at = 0; at < base64.size(); at += 64)
        text += base64.mid(at, 64) + '\n';
    return text + "-----END PGP SIGNATURE-----\n";
}

} // namespace

// One keyring for the class: Alice, the decoy Bob at a longer domain, Carol
// with two user IDs and a second subkey, a key whose user ID has no angle
// brackets, and two S/MIME certificates in gpgsm's keybox.
class EncryptionManagerTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> environment;
    // A short path: gpg-agent's socket lives inside it.
    std::unique_ptr<QTemporaryDir> home;

private Q_SLOTS:
    void initTestCase()
    {
        environment = std::make_unique<TestEnvironment>();
        home = std::make_unique<QTemporaryDir>(u"/tmp/orvgpgXXXXXX"_s);
        QVERIFY(home->isValid());
        QVERIFY(QFile::setPermissions(home->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ExeOwner));
        environment->setEnv("GNUPGHOME", QFile::encodeName(home->path()));
        QFile conf(home->path() + u"/gpg.conf"_s);
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("auto-key-locate local\nno-auto-key-retrieve\n");
        conf.close();
        QFile smimeConf(home->path() + u"/gpgsm.conf"_s);
        QVERIFY(smimeConf.open(QIODevice::WriteOnly));
        smimeConf.write("disable-crl-checks\ndisable-dirmngr\n");
        smimeConf.close();

        generateKey(u"Alice <alice@example.test>"_s);
        generateKey(u"Bob <bob@example.test.evil>"_s);
        generateKey(u"Carol <carol@example.test>"_s);
        const QString carol = primaryFingerprint(u"carol@example.test"_s);
        gpg({u"--quick-add-uid"_s, carol, u"Carol at work <carol@work.example>"_s});
        gpg({u"--quick-add-key"_s, carol, u"cv25519"_s, u"encr"_s, u"never"_s});
        generateKey(u"dave@example.test"_s);
        // Erin's key wants a passphrase, and the agent's passphrase dialog
        // cannot open: signing with it fails.
        run(u"gpg"_s, {u"--batch"_s, u"--pinentry-mode"_s, u"loopback"_s, u"--passphrase"_s, u"erin's secret"_s,
                       u"--quick-gen-key"_s, u"Erin <erin@example.test>"_s, u"future-default"_s, u"default"_s,
                       u"never"_s});
        QFile agentConf(home->path() + u"/gpg-agent.conf"_s);
        QVERIFY(agentConf.open(QIODevice::WriteOnly));
        agentConf.write("pinentry-program /bin/false\n");
        agentConf.close();
        run(u"gpgconf"_s, {u"--reload"_s, u"gpg-agent"_s}); // forgets the passphrase, reads the dialog's name

        const QString certificates = home->path() + u"/certificates"_s;
        QVERIFY(QDir().mkpath(certificates));
        for (const auto &[name, subject, extra] :
             {std::tuple{u"signer"_s, u"/CN=Test Signer/O=Example"_s,
                         QStringList{u"-addext"_s, u"2.16.840.1.113730.1.9=ASN1:IA5STRING:smime@example.test"_s}},
              std::tuple{u"plain"_s, u"/O=Example/emailAddress=plain@example.test"_s, QStringList{}}}) {
            const QString prefix = certificates + u'/' + name;
            run(u"openssl"_s, QStringList{u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                                          u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-days"_s, u"30"_s,
                                          u"-subj"_s, subject, u"-keyout"_s, prefix + u".key"_s, u"-out"_s,
                                          prefix + u".pem"_s}
                                  + extra);
            run(u"gpgsm"_s, {u"--batch"_s, u"--import"_s, prefix + u".pem"_s});
        }
    }

    void cleanupTestCase()
    {
        manager().setGPGPath({});
        QProcess::execute(u"gpgconf"_s, {u"--kill"_s, u"all"_s});
        home.reset();
        environment.reset();
    }

    void encryptsToAnExactAddressAndDecryptsBack()
    {
        QVERIFY(manager().isGPGInstalled());
        const QString text = u"Meet at noon, caf\u00e9 by the river."_s;
        const QString armoured = awaitTask(manager().encryptPGP(text, {u"alice@example.test"_s}));
        QVERIFY2(armoured.startsWith(u"-----BEGIN PGP MESSAGE-----"_s), qPrintable(armoured.left(60)));
        const EncryptionStatus status = EncryptionManager::detectEncryption(armoured);
        QVERIFY(status.isEncrypted && !status.isSigned && status.encryptionType == EncryptionType::pgp);
        QCOMPARE(awaitTask(manager().decryptPGP(armoured)), text);

        // Only Alice's key was used: the decoy's key id is not among the recipients.
        const QByteArray packets = run(u"gpg"_s, {u"--batch"_s, u"--list-packets"_s}, armoured.toUtf8());
        QVERIFY(!packets.isEmpty());
        const QByteArray bobKeys = gpg({u"--with-colons"_s, u"--list-keys"_s, u"<bob@example.test.evil>"_s});
        for (const QByteArray &line : bobKeys.split('\n')) {
            if (line.startsWith("sub:") || line.startsWith("pub:"))
                QVERIFY(!packets.contains(line.split(':').value(4)));
        }
    }

    void refusesWhatNoKeyMatchesExactly()
    {
        std::optional<EncryptionError::Kind> kind;
        QCOMPARE(errorOf(manager().encryptPGP(u"x"_s, {u"bob@example.test"_s}), &kind),
                 u"Encryption failed: No key matches bob@example.test exactly"_s);
        QCOMPARE(kind, EncryptionError::Kind::encryptionFailed);
        QCOMPARE(errorOf(manager().encryptPGP(u"x"_s, {u"alice@example.test"_s, u"bob@example.test"_s})),
                 u"Encryption failed: No key matches bob@example.test exactly"_s);
        QCOMPARE(errorOf(manager().encryptPGP(u"x"_s, {})), u"Encryption failed: No recipients"_s);
        // The same exact match names, before anything is encrypted, whom a
        // message could not go to: the decoy's longer domain and a user ID
        // without angle brackets match nobody.
        QCOMPARE(awaitTask(manager().recipientsWithoutPGPKey(
                     {u"alice@example.test"_s, u"bob@example.test"_s, u"dave@example.test"_s, u"Carol@Example.test"_s})),
                 (QStringList{u"bob@example.test"_s, u"dave@example.test"_s}));
        QCOMPARE(errorOf(manager().signPGP(u"x"_s, u"bob@example.test"_s), &kind),
                 u"Signing failed: No secret key matches bob@example.test exactly"_s);
        QCOMPARE(kind, EncryptionError::Kind::signingFailed);
        QVERIFY(errorOf(manager().decryptPGP(u"-----BEGIN PGP MESSAGE-----\n\nnonsense\n"_s), &kind)
                    .startsWith(u"Decryption failed: "_s));
        QCOMPARE(kind, EncryptionError::Kind::decryptionFailed);
    }

    void clearSignsWithTheSignersKey()
    {
        const QString signedText = awaitTask(manager().signPGP(u"I agree.\n"_s, u"alice@example.test"_s));
        QVERIFY(signedText.startsWith(u"-----BEGIN PGP SIGNED MESSAGE-----"_s));
        QVERIFY(signedText.contains(u"I agree."_s));
        const EncryptionStatus status = EncryptionManager::detectEncryption(signedText);
        QVERIFY(status.isSigned && status.encryptionType == EncryptionType::pgp);
        run(u"gpg"_s, {u"--batch"_s, u"--verify"_s}, signedText.toUtf8()); // fails the run unless good

        std::optional<EncryptionError::Kind> kind;
        const QString failed = errorOf(manager().signPGP(u"I agree.\n"_s, u"erin@example.test"_s), &kind);
        QCOMPARE(kind, EncryptionError::Kind::signingFailed);
        QCOMPARE(failed, u"Signing failed: No pinentry"_s); // GPGME's words for the agent's failure
    }

    // Where a signature belongs, data that unpacks to gigabytes is refused
    // without gpg reading it for minutes; real signatures still verify.
    void aSignatureHoldingDataIsRefusedUnread()
    {
        const QByteArray packets = unpackingToGigabytes(128);
        QVERIFY(packets.size() < 4096);
        const QString cleartext = u"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nPay the invoice.\n"_s
            + QString::fromLatin1(armoured(packets));
        const QString refused = u"Decryption failed: The signature holds data besides signatures"_s;
        QString failure = u"(no error)"_s;
        try {
            awaitTask(manager().verifyPGP(cleartext));
        } catch (const EncryptionError &error) {
            failure = error.description();
        }
        QCOMPARE(failure, refused);
        for (const QByteArray &signature : {armoured(packets), packets}) {
            failure = u"(no error)"_s;
            try {
                awaitTask(manager().verifyDetachedPGP("Pay the invoice.\r\n", signature));
            } catch (const EncryptionError &error) {
                failure = error.description();
            }
            QCOMPARE(failure, refused);
        }

        const QString signedText = awaitTask(manager().signPGP(u"Pay the invoice.\n"_s, u"alice@example.test"_s));
        const PGPReadResult read = awaitTask(manager().verifyPGP(signedText));
        QVERIFY(read.signature && read.signature->kind == PGPSignatureVerdict::Kind::good);
        const QByteArray data = "Pay the invoice.\r\n";
        const QByteArray detached = gpg({u"--armor"_s, u"--detach-sign"_s, u"--local-user"_s, u"alice@example.test"_s}, data);
        QCOMPARE(awaitTask(manager().verifyDetachedPGP(data, detached)).kind, PGPSignatureVerdict::Kind::good);
    }

    // A message encrypted to the user that unpacks to gigabytes is refused
    // once its text passes what any message holds, not held in memory
    // whole. (gpg itself reads on to the end of what it unpacks: kept to a
    // gibibyte here, that is a second or two.)
    void anEncryptedMessageUnpackingToGigabytesIsRefused()
    {
        const QByteArray packets = unpackingToGigabytes(1);
        const QByteArray ciphertext =
            gpg({u"--armor"_s, u"--no-literal"_s, u"--compress-algo"_s, u"none"_s, u"--trust-model"_s, u"always"_s,
                 u"--recipient"_s, u"alice@example.test"_s, u"--encrypt"_s},
                packets);
        const QString refused = u"Decryption failed: The message is larger than 100 MB once decrypted"_s;
        QCOMPARE(errorOf(manager().decryptPGP(QString::fromLatin1(ciphertext))), refused);
        QString failure = u"(no error)"_s;
        try {
            awaitTask(manager().decryptAndVerifyPGP(QString::fromLatin1(ciphertext)));
        } catch (const EncryptionError &error) {
            failure = error.description();
        }
        QCOMPARE(failure, refused);
    }

    void listsOneEntryPerAddressOfEachUserID()
    {
        const QList<PGPKey> keys = awaitTask(manager().listPGPKeys());
        const QString alice = primaryFingerprint(u"alice@example.test"_s);
        const QString carol = primaryFingerprint(u"carol@example.test"_s);
        const QString carolID = carol.right(16);
        QCOMPARE(entriesOf(keys, alice), QStringList{alice.right(16) + u"|alice@example.test"_s});
        QStringList carols = entriesOf(keys, carol);
        carols.sort();
        QCOMPARE(carols, (QStringList{carolID + u"|carol@example.test"_s, carolID + u"|carol@work.example"_s}));
        QStringList emails;
        for (const PGPKey &key : keys) {
            emails.append(key.email);
            QVERIFY(key.isPublic && !key.isPrivate && !key.expirationDate && !key.isExpired());
            QVERIFY(qAbs(key.createdDate.secsTo(QDateTime::currentDateTime())) < 3600);
        }
        emails.sort();
        // The key whose user ID has no angle brackets gives no entry.
        QCOMPARE(emails, (QStringList{u"alice@example.test"_s, u"bob@example.test.evil"_s, u"carol@example.test"_s,
                                      u"carol@work.example"_s, u"erin@example.test"_s}));
        QVERIFY(manager().availableKeys.isEmpty());
    }

    void listsTheSmimeCertificatesByCommonName()
    {
        QList<SMIMECertificate> listed = awaitTask(manager().listSMIMECertificates());
        std::sort(listed.begin(), listed.end(),
                  [](const auto &a, const auto &b) { return a.commonName < b.commonName; });
        QStringList shown;
        for (const SMIMECertificate &certificate : listed)
            shown.append(certificate.commonName + u'|' + certificate.email);
        QCOMPARE(shown, (QStringList{u"Test Signer|smime@example.test"_s, u"plain@example.test|plain@example.test"_s}));
    }

    void anEngineThatIsMissingOrCannotRun()
    {
        manager().setGPGPath(home->path() + u"/nowhere/gpg"_s);
        QVERIFY(!manager().isGPGInstalled());
        QVERIFY(awaitTask(manager().listPGPKeys()).isEmpty());
        QCOMPARE(manager().lastError, std::nullopt);
        const QString notInstalled = u"GPG is not installed. Install via 'sudo apt install gnupg'."_s;
        QCOMPARE(errorOf(manager().encryptPGP(u"x"_s, {u"alice@example.test"_s})), notInstalled);
        QCOMPARE(errorOf(manager().decryptPGP(u"x"_s)), notInstalled);
        QCOMPARE(errorOf(manager().signPGP(u"x"_s, u"alice@example.test"_s)), notInstalled);

        // A program that is there but cannot run.
        const QString broken = home->path() + u"/broken-gpg"_s;
        QFile script(broken);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec gpg \"$@\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        manager().setGPGPath(broken);
        QVERIFY(manager().isGPGInstalled());
        LogRecorder log;
        QVERIFY(awaitTask(manager().listPGPKeys()).isEmpty());
        QCOMPARE(log.count(u"Failed to list GPG keys: "_s, QtCriticalMsg), 1);
        QCOMPARE(manager().lastError, std::optional<QString>(u"Invalid crypto engine"_s));
        QCOMPARE(errorOf(manager().encryptPGP(u"x"_s, {u"alice@example.test"_s})),
                 u"Encryption failed: Invalid crypto engine"_s);
        manager().setGPGPath({});
    }

    void armourLinesAreFoundVerbatim_data()
    {
        QTest::addColumn<std::optional<QString>>("body");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<bool>("isSigned");
        QTest::newRow("absent") << std::optional<QString>() << false << false;
        QTest::newRow("empty") << std::optional<QString>(u""_s) << false << false;
        QTest::newRow("both") << std::optional<QString>(u"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n"
                                                        "> -----BEGIN PGP MESSAGE-----"_s)
                              << true << true;
        QTest::newRow("lower case") << std::optional<QString>(u"-----begin pgp message-----"_s) << false << false;
        QTest::newRow("no hyphens") << std::optional<QString>(u"BEGIN PGP MESSAGE"_s) << false << false;
    }
    void armourLinesAreFoundVerbatim()
    {
        QFETCH(std::optional<QString>, body);
        QFETCH(bool, encrypted);
        QFETCH(bool, isSigned);
        const EncryptionStatus status = EncryptionManager::detectEncryption(body);
        QCOMPARE(status.isEncrypted, encrypted);
        QCOMPARE(status.isSigned, isSigned);
        QCOMPARE(toString(status.encryptionType), encrypted || isSigned ? u"pgp"_s : u"none"_s);
        QVERIFY(!status.signerEmail && !status.isSignatureValid);
    }

    void encryptionTypesKeepTheirTexts()
    {
        QStringList shown;
        for (const EncryptionType type : allCases<EncryptionType>())
            shown.append(toString(type) + u'|' + displayName(type) + u'|' + iconName(type));
        QCOMPARE(shown, (QStringList{u"none|None|lock.open"_s, u"pgp|PGP / GPG|lock.shield.fill"_s,
                                     u"smime|S/MIME|lock.fill"_s}));
        QVERIFY(!fromString<EncryptionType>(u"PGP") && fromString<EncryptionType>(u"smime") == EncryptionType::smime);
    }
};

ORVANE_TEST_CLASS(EncryptionManagerTests)
#include "EncryptionManagerTests.moc"
