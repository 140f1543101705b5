#include "TestRegistry.h"

#include "OrvaneCore/Security/InMemorySecretStore.h"
#include "OrvaneNetwork/SMIME/SMIMEManager.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;

namespace {

// Runs openssl with an argument list; answers its standard output, or fails
// the calling test through the empty optional.
std::optional<QByteArray> openssl(const QStringList &arguments, QString *errorText = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (errorText)
            *errorText = QString::fromUtf8(process.readAllStandardError());
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

class SMIMEManagerTests : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QSslCertificate m_ca, m_alice, m_mallory;
    QSslKey m_aliceKey, m_malloryKey;
    std::shared_ptr<InMemorySecretStore> m_secrets;
    std::shared_ptr<SMIMEIdentityStore> m_identities;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Issues a key and certificate for e-mail protection; `issuer` empty
    // makes it self-signed.
    bool makeCertificate(const QString &name, const QString &issuer)
    {
        QStringList args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                            "-keyout", path(name + ".key"), "-out", path(name + ".pem"),
                            "-subj", "/CN=" + name + "/emailAddress=" + name + "@example.com"};
        if (issuer.isEmpty()) {
            args << "-addext" << "basicConstraints=critical,CA:TRUE"
                 << "-addext" << "keyUsage=critical,keyCertSign,cRLSign";
        } else {
            args << "-CA" << path(issuer + ".pem") << "-CAkey" << path(issuer + ".key")
                 << "-addext" << "basicConstraints=CA:FALSE"
                 << "-addext" << "keyUsage=critical,digitalSignature,keyEncipherment"
                 << "-addext" << "extendedKeyUsage=emailProtection"
                 << "-addext" << "subjectAltName=email:" + name + "@example.com";
        }
        QString error;
        const bool ok = openssl(args, &error).has_value();
        if (!ok)
            qWarning("openssl req failed: %s", qPrintable(error));
        return ok;
    }

    QSslCertificate certificate(const QString &name) const
    {
        return QSslCertificate(readFile(path(name + ".pem")), QSsl::Pem);
    }
    QSslKey key(const QString &name) const
    {
        return QSslKey(readFile(path(name + ".key")), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    }

    SMIMEManager manager() const { return SMIMEManager(m_identities, {m_ca}, false); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(makeCertificate("ca", {}));
        QVERIFY(makeCertificate("alice", "ca"));
        QVERIFY(makeCertificate("mallory", {})); // self-signed: trusted by nobody
        m_ca = certificate("ca");
        m_alice = certificate("alice");
        m_mallory = certificate("mallory");
        m_aliceKey = key("alice");
        m_malloryKey = key("mallory");
        QVERIFY(!m_alice.isNull() && !m_aliceKey.isNull() && !m_malloryKey.isNull());
    }

    void init()
    {
        m_secrets = std::make_shared<InMemorySecretStore>();
        m_identities = std::make_shared<SMIMEIdentityStore>(m_secrets);
        QCOMPARE(m_identities->addIdentity(m_alice, m_aliceKey), SecretStatus::success);
    }

    void identityKeysLiveInTheSecretStore()
    {
        const auto keys = m_secrets->keys();
        QCOMPARE(keys.size(), 1);
        QCOMPARE(keys[0].service, QStringLiteral("com.orvane.keychain"));
        QCOMPARE(keys[0].account, SMIMEIdentityStore::accountName(m_alice));
        const auto lookup = m_identities->privateKey(m_alice);
        QCOMPARE(lookup.status, SecretStatus::success);
        QVERIFY(lookup.privateKeyPEM.startsWith("-----BEGIN PRIVATE KEY-----"));
        // A key that belongs to another certificate is refused.
        QCOMPARE(m_identities->addIdentity(m_alice, m_malloryKey), SecretStatus::param);
        QCOMPARE(m_identities->privateKey(m_mallory).status, SecretStatus::itemNotFound);
    }

    void signedMessagesVerifyWithOpenSSL()
    {
        const QByteArray content("Content-Type: text/plain\r\n\r\nsigned text\r\n\x00\xff", 40);
        QTest::ignoreMessage(QtInfoMsg, "S/MIME sign requested");
        const QByteArray der = manager().sign(content, m_alice);
        QVERIFY(writeFile(path("signed.der"), der));

        const auto verified = openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", path("signed.der"),
                                       "-CAfile", path("ca.pem"), "-purpose", "smimesign"});
        QVERIFY(verified);
        QCOMPARE(*verified, content);

        const auto printed = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", path("signed.der")});
        QVERIFY(printed);
        QVERIFY(printed->contains("sha256"));
        QVERIFY(printed->contains("signingTime"));
        QVERIFY(printed->contains("CN=alice"));
    }

    void openSSLSignaturesAreVerifiedOrFlagged()
    {
        QVERIFY(writeFile(path("plain.txt"), "hello from openssl"));
        for (const QString &signer : {QStringLiteral("alice"), QStringLiteral("mallory")}) {
            QVERIFY(openssl({"cms", "-sign", "-binary", "-nodetach", "-md", "sha256", "-in", path("plain.txt"),
                             "-signer", path(signer + ".pem"), "-inkey", path(signer + ".key"), "-outform", "DER",
                             "-out", path(signer + "-signed.der")}));
        }
        const QByteArray good = readFile(path("alice-signed.der"));
        const auto opened = manager().decrypt(good, QSslKey());
        QCOMPARE(opened.status, SMIMEManager::ContentStatus::verified);
        QCOMPARE(opened.content, QByteArray("hello from openssl"));

        // A signer nobody trusts: the content comes back, marked failed.
        const auto untrusted = manager().decrypt(readFile(path("mallory-signed.der")), QSslKey());
        QCOMPARE(untrusted.status, SMIMEManager::ContentStatus::failed);
        QCOMPARE(untrusted.content, QByteArray("hello from openssl"));

        // The same good message without its authority in the trust store.
        QCOMPARE(SMIMEManager(m_identities, {}, false).decrypt(good, QSslKey()).status,
                 SMIMEManager::ContentStatus::failed);

        // Content changed after signing.
        QByteArray tampered = good;
        const qsizetype at = tampered.indexOf("hello");
        QVERIFY(at > 0);
        tampered[at] = 'j';
        const auto changed = manager().decrypt(tampered, QSslKey());
        QCOMPARE(changed.status, SMIMEManager::ContentStatus::failed);
        QCOMPARE(changed.content, QByteArray("jello from openssl"));
    }

    void encryptedMessagesDecryptWithOpenSSL()
    {
        const QByteArray content(70000, '\x5a');
        QVERIFY(writeFile(path("enveloped.der"), manager().encrypt(content, m_alice)));
        const auto decrypted = openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", path("enveloped.der"),
                                        "-recip", path("alice.pem"), "-inkey", path("alice.key")});
        QVERIFY(decrypted);
        QCOMPARE(*decrypted, content);
        const auto printed = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", path("enveloped.der")});
        QVERIFY(printed && printed->contains("aes-256-cbc"));
    }

    void openSSLEncryptionDecryptsWithTheGivenKeyOnly()
    {
        QVERIFY(writeFile(path("secret.txt"), "for alice only"));
        QVERIFY(openssl({"cms", "-encrypt", "-binary", "-aes256", "-in", path("secret.txt"), "-outform", "DER",
                         "-out", path("to-alice.der"), path("alice.pem")}));
        const QByteArray der = readFile(path("to-alice.der"));
        const auto opened = manager().decrypt(der, m_aliceKey);
        QCOMPARE(opened.status, SMIMEManager::ContentStatus::enveloped);
        QCOMPARE(opened.content, QByteArray("for alice only"));

        bool refused = false;
        try {
            manager().decrypt(der, m_malloryKey);
        } catch (const SMIMEError &error) {
            refused = error.status() != 0;
        }
        QVERIFY2(refused, "a key that is not the recipient's must not open the message");
    }

    void ourOwnMessagesOpenAgain()
    {
        const SMIMEManager smime = manager();
        for (const QByteArray &content : {QByteArray(), QByteArray("x"), QByteArray(5000, '\n')}) {
            const auto signedOpened = smime.decrypt(smime.sign(content, m_alice), QSslKey());
            QCOMPARE(signedOpened.status, SMIMEManager::ContentStatus::verified);
            QCOMPARE(signedOpened.content, content);
            const auto envelopedOpened = smime.decrypt(smime.encrypt(content, m_alice), m_aliceKey);
            QCOMPARE(envelopedOpened.status, SMIMEManager::ContentStatus::enveloped);
            QCOMPARE(envelopedOpened.content, content);
        }
    }

    void failuresCarryAStatus()
    {
        const auto statusOf = [](auto &&operation) -> int32_t {
            try {
                operation();
            } catch (const SMIMEError &error) {
                return error.status();
            }
            return 0;
        };
        // No stored key for the signer.
        QCOMPARE(statusOf([&] { manager().sign("data", m_mallory); }), SMIMEError::noIdentity);
        // Bytes that are no CMS message: the parser's own error code.
        QVERIFY(statusOf([&] { manager().decrypt("not a CMS message", m_aliceKey); }) > 0);
        QVERIFY(statusOf([&] { manager().decrypt(QByteArray(), m_aliceKey); }) != 0);
        // Enveloped data with no key to open it.
        const QByteArray enveloped = manager().encrypt("x", m_alice);
        QCOMPARE(statusOf([&] { manager().decrypt(enveloped, QSslKey()); }), SMIMEError::noIdentity);
    }
};

ORVANE_TEST_CLASS(SMIMEManagerTests)
#include "SMIMEManagerTests.moc"
