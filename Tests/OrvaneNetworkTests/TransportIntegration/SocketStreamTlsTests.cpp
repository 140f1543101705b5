/*
 * Runs the stream's TLS handshake against a live IMAP server, once from the first byte and once
 * after a STARTTLS exchange, and checks which certificates are accepted and how a refusal is
 * worded. One server serves the whole class; each test opens its own connections. Trust comes
 * either from certificates given to a single stream or from the process-wide default TLS
 * configuration, which one test changes and puts back. The STARTTLS tests read the greeting and
 * the tagged reply before they upgrade, since the handshake must start right after that reply.
 */
#include "AwaitTask.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneNetwork/Transport/SocketStream.h"
#include "OrvaneNetwork/Transport/TestCertificateAuthority.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace orvane;
using namespace orvane::net;
using namespace std::chrono_literals;

// TLS of the stream layer against a real server (Dovecot from the fixtures),
// trusting the fixture's own authority for single connections only.
class SocketStreamTlsTests : public QObject {
    Q_OBJECT
    test::DovecotServer m_server;

private Q_SLOTS:
    // Starts the shared server. When this fails, Qt Test runs none of the test functions, so they
    // may rely on a running server.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
    }

    void implicitTlsVerifiesTheServerAgainstTheAddedAuthority()
    {
        auto stream = SocketStream::create(m_server.host(), m_server.imapsPort());
        stream->setExtraCaCertificates(m_server.caCertificates());
        test::awaitTask(stream->open(SocketStream::Security::ImplicitTls, 10s));
        QVERIFY(stream->isEncrypted());
        // Reading the greeting shows that application data passes through the encrypted
        // connection, beyond the handshake itself.
        QVERIFY(test::awaitTask(stream->readLine(10s, 4096)).startsWith("* OK"));
    }

    void anUntrustedCertificateIsRefused()
    {
        // No authority is given to this stream, so the default configuration decides.
        auto stream = SocketStream::create(m_server.host(), m_server.imapsPort());
        try {
            test::awaitTask(stream->open(SocketStream::Security::ImplicitTls, 10s));
            // Reached only if open() returned normally.
            QFAIL("the fixture's certificate must not be trusted without its authority");
        } catch (const StreamError &error) {
            QCOMPARE(error.kind(), StreamError::Kind::TlsFailed);
            QVERIFY2(error.detail().startsWith(QStringLiteral("TLS handshake failed: the certificate of ") + m_server.host()
                                               + QStringLiteral(" is not trusted (")),
                     qPrintable(error.detail()));
            // The certificate the server presented, by the digest a user
            // compares with what openssl prints for the server's file.
            const QList<QSslCertificate> presented =
                QSslCertificate::fromPath(m_server.workdir() + QStringLiteral("/server.pem"));
            // With exactly one certificate in the file, first() has to be the server's own.
            QCOMPARE(presented.size(), 1);
            const QString digest =
                QString::fromLatin1(presented.first().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
            // SHA-256 gives 32 bytes: 64 hex digits and 31 colons between the pairs make 95
            // characters.
            QCOMPARE(digest.size(), 95);
            QVERIFY2(error.detail().endsWith(QStringLiteral(". Its SHA-256 fingerprint is ") + digest),
                     qPrintable(error.detail()));
        }
        QVERIFY(!stream->isOpen());
    }

    // The switch both programs call at start: a test run's authority is
    // trusted beside the system's, for every connection, only when the run
    // says it is a test run ("0" included: such runs keep the real places).
    void theTestSwitchTrustsTheRunsAuthorityBesideTheSystems_data()
    {
        // An empty optional stands for an unset variable, which has to stay distinct from the
        // value "0".
        QTest::addColumn<std::optional<QByteArray>>("testing");
        QTest::addColumn<bool>("withCertificate");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("not a test run") << std::optional<QByteArray>() << true << false;
        QTest::newRow("test run") << std::optional<QByteArray>("1") << true << true;
        QTest::newRow("test run with the real places") << std::optional<QByteArray>("0") << true << true;
        // A test run whose file holds no certificate installs nothing and ends up trusting no more
        // than an ordinary run.
        QTest::newRow("file without a certificate") << std::optional<QByteArray>("1") << false << false;
    }

    void theTestSwitchTrustsTheRunsAuthorityBesideTheSystems()
    {
        QFETCH(std::optional<QByteArray>, testing);
        QFETCH(bool, withCertificate);
        QFETCH(bool, trusted);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("ca.pem"));
        {
            // The block closes the file, and so writes its content out, before the switch reads
            // it.
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(withCertificate ? m_server.caCertificates().first().toPem() : QByteArray("no certificate\n"));
        }
        // The environment and the default TLS configuration belong to the whole process, so both
        // are saved and later tests find them as they were.
        const std::optional<QByteArray> savedTesting =
            qEnvironmentVariableIsSet("ORVANE_TESTING") ? std::optional(qgetenv("ORVANE_TESTING")) : std::nullopt;
        const QSslConfiguration savedTls = QSslConfiguration::defaultConfiguration();
        // Runs on each way out, including the early return of a failed check. An unset variable is
        // unset again, not left as an empty value.
        const auto restore = qScopeGuard([&]() {
            QSslConfiguration::setDefaultConfiguration(savedTls);
            qunsetenv("ORVANE_TEST_CA_FILE");
            if (savedTesting)
                qputenv("ORVANE_TESTING", *savedTesting);
            else
                qunsetenv("ORVANE_TESTING");
        });
        if (testing)
            qputenv("ORVANE_TESTING", *testing);
        else
            qunsetenv("ORVANE_TESTING");
        qputenv("ORVANE_TEST_CA_FILE", file.toUtf8());
        // The warning is expected for a test run with an unusable file, and Qt Test fails the test
        // if it does not come. Outside a test run none is announced.
        if (testing && !withCertificate)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^No certificate in the test")));

        QCOMPARE(installTestCertificateAuthority(), trusted);
        const QList<QSslCertificate> authorities = QSslConfiguration::defaultConfiguration().caCertificates();
        // The return value alone would not prove it: the authority must really be in the default
        // configuration, or really be absent.
        QCOMPARE(authorities.contains(m_server.caCertificates().first()), trusted);
        if (trusted) {
            // The authority is added to the system's certificates and must not replace them.
            for (const QSslCertificate &system : QSslConfiguration::systemCaCertificates())
                QVERIFY(authorities.contains(system));
        }

        // No certificates handed to the stream: the default decides.
        auto stream = SocketStream::create(m_server.host(), m_server.imapsPort());
        // Lets one comparison at the end cover both outcomes, a connection that opened and one
        // that was refused.
        bool opened = false;
        try {
            test::awaitTask(stream->open(SocketStream::Security::ImplicitTls, 10s));
            opened = true;
        } catch (const StreamError &error) {
            QCOMPARE(error.kind(), StreamError::Kind::TlsFailed);
        }
        QCOMPARE(opened, trusted);
    }

    // After STARTTLS as well: the certificate is named, not the connection.
    void anUntrustedCertificateAfterStartTlsIsNamed()
    {
        auto stream = SocketStream::create(m_server.host(), m_server.imapPort());
        test::awaitTask(stream->open(SocketStream::Security::Plain, 10s));
        QVERIFY(test::awaitTask(stream->readLine(10s, 4096)).startsWith("* OK"));
        // "a" is the IMAP tag; the server's answer to this command starts with it.
        test::awaitTask(stream->write("a STARTTLS\r\n", 10s));
        QVERIFY(test::awaitTask(stream->readLine(10s, 4096)).startsWith("a OK"));
        try {
            test::awaitTask(stream->startTls(10s));
            QFAIL("the fixture's certificate must not be trusted without its authority");
        } catch (const StreamError &error) {
            QCOMPARE(error.kind(), StreamError::Kind::TlsFailed);
            QVERIFY2(error.detail().contains(QStringLiteral("the certificate of ") + m_server.host()
                                             + QStringLiteral(" is not trusted")),
                     qPrintable(error.detail()));
        }
    }

    void startTlsUpgradesAPlainConnection()
    {
        auto stream = SocketStream::create(m_server.host(), m_server.imapPort());
        stream->setExtraCaCertificates(m_server.caCertificates());
        test::awaitTask(stream->open(SocketStream::Security::Plain, 10s));
        // Connected but still in clear text, so the later check shows a real change.
        QVERIFY(!stream->isEncrypted());
        QVERIFY(test::awaitTask(stream->readLine(10s, 4096)).startsWith("* OK"));
        test::awaitTask(stream->write("a STARTTLS\r\n", 10s));
        QVERIFY(test::awaitTask(stream->readLine(10s, 4096)).startsWith("a OK"));
        test::awaitTask(stream->startTls(10s));
        QVERIFY(stream->isEncrypted());
        // Capabilities are asked for again because those from before the upgrade no longer hold: a
        // server must not offer STARTTLS on a connection that already has TLS.
        test::awaitTask(stream->write("b CAPABILITY\r\n", 10s));
        QByteArray line = test::awaitTask(stream->readLine(10s, 4096));
        QVERIFY2(line.startsWith("* CAPABILITY"), line.constData());
        QVERIFY(!line.contains("STARTTLS"));
        // The tagged line ends the reply, so the exchange is complete over TLS.
        QVERIFY(test::awaitTask(stream->readLine(10s, 4096)).startsWith("b OK"));
    }

    // The same fault reads the same whether TLS began with the first byte or
    // after STARTTLS.
    void startTlsWithoutTheAuthorityFailsAsImplicitTlsDoes()
    {
        QString implicitDetail;
        try {
            // The temporary stream lives until the end of this whole expression, and so through
            // the awaited open().
            test::awaitTask(SocketStream::create(m_server.host(), m_server.imapsPort())
                                ->open(SocketStream::Security::ImplicitTls, 10s));
        } catch (const StreamError &error) {
            implicitDetail = error.detail();
        }

        auto stream = SocketStream::create(m_server.host(), m_server.imapPort());
        test::awaitTask(stream->open(SocketStream::Security::Plain, 10s));
        // The greeting and the reply to STARTTLS are consumed but not compared here; unread, they
        // would still be in the stream when the handshake starts.
        test::awaitTask(stream->readLine(10s, 4096));
        test::awaitTask(stream->write("a STARTTLS\r\n", 10s));
        test::awaitTask(stream->readLine(10s, 4096));
        try {
            test::awaitTask(stream->startTls(10s));
            QFAIL("the upgrade must not succeed with an untrusted certificate");
        } catch (const StreamError &error) {
            QCOMPARE(error.kind(), StreamError::Kind::TlsFailed);
            // Equal in full, with the host name and the fingerprint: both ports present the same
            // certificate.
            QCOMPARE(error.detail(), implicitDetail);
        }
        // A failed upgrade closes the stream; it does not fall back to clear text.
        QVERIFY(!stream->isOpen());
    }
};

ORVANE_TEST_CLASS(SocketStreamTlsTests)
#include "SocketStreamTlsTests.moc"
