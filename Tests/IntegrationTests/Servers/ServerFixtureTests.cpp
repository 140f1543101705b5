// Checks that the integration fixtures give real, reachable servers with the
// features the protocol code relies on.
#include "TestRegistry.h"
#include "TestServers.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>

using namespace orvane::test;

namespace {
// Replaces the default CA list with the fixture's own certificates and insists on peer
// verification, so a handshake succeeds only if the server presents a certificate that the
// fixture's CA vouches for, under the name the test expects.
QSslConfiguration trusting(const FixtureServer &server)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(server.caCertificates());
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

// Reads lines until one starts with `prefix`; answers everything read.
QByteArray readUntil(QSslSocket &socket, const QByteArray &prefix)
{
    QByteArray all;
    // One budget of 10 seconds covers the whole reply, however many lines it has. When it runs
    // out, the partial text is returned, so callers must check the content of the answer.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // Complete lines are drained before waiting, because one network read can bring several.
        // Lines after the matching one stay in the socket's buffer for the next call.
        while (socket.canReadLine()) {
            const QByteArray line = socket.readLine();
            all += line;
            if (line.startsWith(prefix))
                return all;
        }
        socket.waitForReadyRead(200);
    }
    return all;
}

// `until` has to match the last line of the reply. If it matched an earlier one, the rest would be
// read as the start of the next command's answer.
QByteArray command(QSslSocket &socket, const QByteArray &line, const QByteArray &until)
{
    socket.write(line + "\r\n");
    return readUntil(socket, until);
}
} // namespace

// Speaks IMAP and SMTP by hand over QSslSocket, without the product's providers, so a failure here
// points to the servers and not to the mail code. The test functions share both servers.
class ServerFixtureTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A failed check here makes Qt Test skip the test functions, so none of them runs against a
    // server that did not start.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_dovecot.start(&error), qPrintable(error));
        QVERIFY2(m_smtp.start(&error), qPrintable(error));
    }

    void imapLoginOverTlsAdvertisesTheExtensionsWeUse()
    {
        QSslSocket socket;
        socket.setSslConfiguration(trusting(m_dovecot));
        // The third argument is the name checked against the certificate, which may differ from
        // the address being dialled.
        socket.connectToHostEncrypted(m_dovecot.host(), m_dovecot.imapsPort(), QStringLiteral("localhost"));
        QVERIFY2(socket.waitForEncrypted(10000), qPrintable(socket.errorString()));
        QVERIFY(readUntil(socket, "* OK").startsWith("* OK"));
        const QByteArray reply = command(socket, "a1 LOGIN alice " + m_dovecot.password(QStringLiteral("alice")).toUtf8(), "a1 ");
        QVERIFY2(reply.contains("a1 OK"), reply.constData());
        const QByteArray capabilities = command(socket, "a2 CAPABILITY", "a2 ");
        for (const char *extension : {"IDLE", "CONDSTORE", "MOVE", "UIDPLUS", "SPECIAL-USE"})
            QVERIFY2(capabilities.contains(extension), extension);
        const QByteArray list = command(socket, "a3 LIST \"\" \"*\"", "a3 ");
        for (const char *use : {"\\Sent", "\\Drafts", "\\Trash", "\\Junk", "\\Archive"})
            QVERIFY2(list.contains(use), use);
    }

    void imapStartTlsOnThePlainPort()
    {
        QSslSocket socket;
        socket.setSslConfiguration(trusting(m_dovecot));
        socket.connectToHost(m_dovecot.host(), m_dovecot.imapPort());
        QVERIFY(socket.waitForConnected(10000));
        QVERIFY(readUntil(socket, "* OK").contains("LOGINDISABLED"));
        QVERIFY(command(socket, "a1 STARTTLS", "a1 ").contains("a1 OK"));
        socket.startClientEncryption();
        // connectToHost was given no separate name for the certificate, so it is set here, before
        // waitForEncrypted runs the handshake to the point where the certificate is checked.
        socket.setPeerVerifyName(QStringLiteral("localhost"));
        QVERIFY2(socket.waitForEncrypted(10000), qPrintable(socket.errorString()));
        const QByteArray reply = command(socket, "a2 LOGIN alice " + m_dovecot.password(QStringLiteral("alice")).toUtf8(), "a2 ");
        QVERIFY2(reply.contains("a2 OK"), reply.constData());
    }

    void doveadmDeliversMail()
    {
        const QByteArray message = "From: bob@example.com\r\nTo: alice@example.com\r\nSubject: fixture\r\n\r\nhello\r\n";
        QVERIFY(m_dovecot.deliver(QStringLiteral("alice"), QStringLiteral("INBOX"), message));
        QByteArray output;
        QCOMPARE(m_dovecot.doveadm({QStringLiteral("search"), QStringLiteral("-u"), QStringLiteral("alice"),
                                    QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("ALL")},
                                   {}, &output),
                 0);
        // Search prints a line for a match, so it is the output that shows the message arrived in
        // the mailbox.
        QVERIFY(!output.trimmed().isEmpty());
    }

    void smtpStartTlsWithAuthDeliversOneMessage()
    {
        QSslSocket socket;
        socket.setSslConfiguration(trusting(m_smtp));
        socket.connectToHost(m_smtp.host(), m_smtp.port());
        QVERIFY(socket.waitForConnected(10000));
        QVERIFY(readUntil(socket, "220").startsWith("220"));
        // A multi-line SMTP reply uses "250-" on all lines but the last, which has "250 ". Waiting
        // for the space means the whole capability list was read before AUTH is found absent.
        QVERIFY(!command(socket, "EHLO client.test", "250 ").contains("AUTH")); // AUTH only after TLS
        QVERIFY(command(socket, "STARTTLS", "220").contains("220"));
        socket.startClientEncryption();
        socket.setPeerVerifyName(QStringLiteral("localhost"));
        QVERIFY2(socket.waitForEncrypted(10000), qPrintable(socket.errorString()));
        // The capabilities learnt before TLS no longer count, so the client has to greet again.
        QVERIFY(command(socket, "EHLO client.test", "250 ").contains("AUTH"));
        // PLAIN joins an empty authorization identity, the user and the password with NUL bytes.
        // The explicit length is 1 + 5 + 1 = 7; without it the literal would end at its first NUL.
        const QByteArray plain = QByteArray("\0alice\0", 7) + m_smtp.password().toUtf8();
        QVERIFY(command(socket, "AUTH PLAIN " + plain.toBase64(), "235").contains("235"));
        QVERIFY(command(socket, "MAIL FROM:<alice@example.com>", "250").contains("250"));
        QVERIFY(command(socket, "RCPT TO:<bob@example.com>", "250").contains("250"));
        QVERIFY(command(socket, "DATA", "354").contains("354"));
        // The helper appends the last CRLF, so the lone dot becomes the line that ends the
        // message.
        QVERIFY(command(socket, "Subject: smoke\r\n\r\nbody line\r\n.", "250").contains("250"));
        command(socket, "QUIT", "221");
        const QList<QByteArray> received = m_smtp.receivedMessages();
        QCOMPARE(received.size(), 1);
        QVERIFY(received.first().contains("Subject: smoke"));
    }

private:
    DovecotServer m_dovecot;
    SmtpServer m_smtp;
};

ORVANE_TEST_CLASS(ServerFixtureTests)
#include "ServerFixtureTests.moc"
