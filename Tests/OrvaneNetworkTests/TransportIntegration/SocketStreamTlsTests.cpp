#include "AwaitTask.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneNetwork/Transport/SocketStream.h"

#include <QTest>

using namespace orvane;
using namespace orvane::net;
using namespace std::chrono_literals;

// TLS of the stream layer against a real server (Dovecot from the fixtures),
// trusting the fixture's own authority for single connections only.
class SocketStreamTlsTests : public QObject {
    Q_OBJECT
    test::DovecotServer m_server;

private Q_SLOTS:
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
        QVERIFY(test::awaitTask(stream->readLine(10s, 4096)).startsWith("* OK"));
    }

    void anUntrustedCertificateIsRefused()
    {
        auto stream = SocketStream::create(m_server.host(), m_server.imapsPort());
        try {
            test::awaitTask(stream->open(SocketStream::Security::ImplicitTls, 10s));
            QFAIL("the fixture's certificate must not be trusted without its authority");
        } catch (const StreamError &error) {
            QCOMPARE(error.kind(), StreamError::Kind::TlsFailed);
            QVERIFY2(error.detail().startsWith(QStringLiteral("TLS handshake failed: the certificate of ") + m_server.host()
                                               + QStringLiteral(" is not trusted (")),
                     qPrintable(error.detail()));
        }
        QVERIFY(!stream->isOpen());
    }

    // After STARTTLS as well: the certificate is named, not the connection.
    void anUntrustedCertificateAfterStartTlsIsNamed()
    {
        auto stream = SocketStream::create(m_server.host(), m_server.imapPort());
        test::awaitTask(stream->open(SocketStream::Security::Plain, 10s));
        QVERIFY(test::awaitTask(stream->readLine(10s, 4096)).startsWith("* OK"));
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
        QVERIFY(!stream->isEncrypted());
        QVERIFY(test::awaitTask(stream->readLine(10s, 4096)).startsWith("* OK"));
        test::awaitTask(stream->write("a STARTTLS\r\n", 10s));
        QVERIFY(test::awaitTask(stream->readLine(10s, 4096)).startsWith("a OK"));
        test::awaitTask(stream->startTls(10s));
        QVERIFY(stream->isEncrypted());
        test::awaitTask(stream->write("b CAPABILITY\r\n", 10s));
        QByteArray line = test::awaitTask(stream->readLine(10s, 4096));
        QVERIFY2(line.startsWith("* CAPABILITY"), line.constData());
        QVERIFY(!line.contains("STARTTLS"));
        QVERIFY(test::awaitTask(stream->readLine(10s, 4096)).startsWith("b OK"));
    }

    // The same fault reads the same whether TLS began with the first byte or
    // after STARTTLS.
    void startTlsWithoutTheAuthorityFailsAsImplicitTlsDoes()
    {
        QString implicitDetail;
        try {
            test::awaitTask(SocketStream::create(m_server.host(), m_server.imapsPort())
                                ->open(SocketStream::Security::ImplicitTls, 10s));
        } catch (const StreamError &error) {
            implicitDetail = error.detail();
        }

        auto stream = SocketStream::create(m_server.host(), m_server.imapPort());
        test::awaitTask(stream->open(SocketStream::Security::Plain, 10s));
        test::awaitTask(stream->readLine(10s, 4096));
        test::awaitTask(stream->write("a STARTTLS\r\n", 10s));
        test::awaitTask(stream->readLine(10s, 4096));
        try {
            test::awaitTask(stream->startTls(10s));
            QFAIL("the upgrade must not succeed with an untrusted certificate");
        } catch (const StreamError &error) {
            QCOMPARE(error.kind(), StreamError::Kind::TlsFailed);
            QCOMPARE(error.detail(), implicitDetail);
        }
        QVERIFY(!stream->isOpen());
    }
};

ORVANE_TEST_CLASS(SocketStreamTlsTests)
#include "SocketStreamTlsTests.moc"
