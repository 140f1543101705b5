/*
 * IMAPConnection and IMAPProvider are run against a Dovecot server started once for the class.
 * Before each test and each table row, init() makes two fresh mailboxes and delivers three
 * messages, so the tests can name UIDs 1 to 3 outright. Connections come from connection() or
 * loggedIn(), tasks are waited for with awaitTask(), and expected errors are taken out with
 * mailErrorOf(). doveadm changes and counts messages independently of the connection under test.
 * Some tests put a ThrottlingProxy between the two or freeze the server to reach the time limits.
 */
#include "IMAPTestSupport.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneNetwork/IMAP/IMAPBodyPart.h"
#include "OrvaneNetwork/IMAP/IMAPEnvelopeParser.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QCoro/QCoroTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::imap;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

using Kind = MailProviderError::Kind;

// The IMAP sign-in entries of the process's security audit log, oldest first.
QList<SecurityAuditEntry> imapAuditEntries()
{
    // The log belongs to the whole process, so entries of earlier tests are in it too; callers cut
    // those off with the count kept in m_auditBefore. Prepending turns the order of
    // recentEntries() round.
    QList<SecurityAuditEntry> entries;
    for (const SecurityAuditEntry &entry : SecurityAuditLog::shared().recentEntries(SecurityAuditLog::bufferLimit)) {
        if (entry.detail.startsWith(QLatin1String("IMAP ")))
            entries.prepend(entry);
    }
    return entries;
}

// The subject goes in as it is, so text outside ASCII has to be passed already encoded. The body
// is 14 bytes with its CR LF, a number the envelope test relies on.
QByteArray textMessage(const QByteArray &subject, const QByteArray &messageID)
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: " + subject
        + "\r\nMessage-ID: " + messageID + "\r\nDate: Tue, 14 Nov 2023 09:12:45 +0100\r\n\r\nHello Alice.\r\n";
}

// A plain message of about `size` bytes.
QByteArray largeMessage(qsizetype size)
{
    // Each line starts with the size reached so far, so no two lines are alike and a lost or
    // repeated piece would show in a comparison. The loop stops at the first line that reaches the
    // size, so the result may be a little longer than asked.
    QByteArray message = textMessage("large", "<large@x>");
    const QByteArray line = QByteArray(76, 'x') + "\r\n";
    while (message.size() < size)
        message += QByteArray::number(message.size()) + line;
    return message;
}

// 310 bytes, which are 416 characters in base64 and so fill five lines of 76 and part of a sixth;
// decoding therefore has to cope with line ends inside the data.
const QByteArray kBinary = QByteArray::fromHex("00ff10e9c328fe0d0a1b") + QByteArray(300, '\xfa');

QByteArray multipartMessage()
{
    // The first part is quoted-printable in ISO-8859-1 with a soft line break, the second is
    // kBinary in folded base64. fetchesEnvelopesBodiesAndParts() compares the whole source byte
    // for byte and both parts decoded, so a change here changes what that test expects.
    QByteArray base64 = kBinary.toBase64();
    QByteArray folded;
    for (qsizetype i = 0; i < base64.size(); i += 76)
        folded += base64.mid(i, 76) + "\r\n";
    return "From: bob@example.org\r\nTo: alice@example.org\r\nSubject: parts\r\nMessage-ID: <parts@x>\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
           "Caf=E9 cr=E8me=\r\n br=FBl=E9e\r\n"
           "--b1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + folded + "--b1--\r\n";
}

} // namespace

// The engine against a real Dovecot: implicit TLS and STARTTLS with the
// fixture's authority trusted per connection, and doveadm changing the
// mailbox behind the connection's back.
class IMAPDovecotTests : public QObject {
    Q_OBJECT
    DovecotServer m_server;
    // How many IMAP entries the audit log held when the test began; mid() with this number leaves
    // those of the running test.
    qsizetype m_auditBefore = 0;
    // Each test works in mailboxes of its own, so UIDs start at 1.
    QString m_folder;
    // The target for moving and copying, made empty by init().
    QString m_dest;

    // The returned connection is not connected yet. The flag picks the port as well as the mode,
    // because the server listens separately for TLS from the first byte and for STARTTLS.
    std::shared_ptr<IMAPConnection> connection(bool implicitTls = true)
    {
        auto imap = std::make_shared<IMAPConnection>(m_server.host(),
                                                     implicitTls ? m_server.imapsPort() : m_server.imapPort(),
                                                     implicitTls);
        imap->setExtraCaCertificates(m_server.caCertificates());
        return imap;
    }

    // The capabilities after login differ from those before it, so tests that need MOVE, CONDSTORE
    // or UIDPLUS start from here.
    std::shared_ptr<IMAPConnection> loggedIn()
    {
        auto imap = connection();
        awaitTask(imap->connect());
        awaitTask(imap->login(QStringLiteral("alice"), m_server.password(QStringLiteral("alice"))));
        return imap;
    }

    // Asks the server through doveadm, so the answer does not depend on what the connection under
    // test believes. Of output such as "name messages=3" the part after "=" is read; without a "="
    // the result is 0.
    int mailboxCount(const QString &mailbox)
    {
        QByteArray output;
        m_server.doveadm({QStringLiteral("mailbox"), QStringLiteral("status"), QStringLiteral("-u"),
                          QStringLiteral("alice"), QStringLiteral("messages"), mailbox},
                         {}, &output);
        return output.trimmed().split('=').value(1).toInt();
    }

private Q_SLOTS:
    // Qt runs this once before the other slots and runs none of them if it fails.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
    }

    // Qt runs this before each test function and again for each row of a table.
    void init()
    {
        m_auditBefore = imapAuditEntries().size();
        m_folder = QStringLiteral("t_") + QLatin1String(QTest::currentTestFunction());
        // The rows of a table each get folders of their own.
        if (QTest::currentDataTag())
            m_folder += u'_' + QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("\\W")), QStringLiteral("_"));
        m_dest = m_folder + QStringLiteral("_dest");
        QCOMPARE(m_server.doveadm({QStringLiteral("mailbox"), QStringLiteral("create"), QStringLiteral("-u"),
                                   QStringLiteral("alice"), m_folder, m_dest}),
                 0);
        // The order of the deliveries fixes the UIDs: 1 has the encoded subject, 2 is "second" and
        // 3 is the multipart message.
        QVERIFY(m_server.deliver("alice", m_folder, textMessage("=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=", "<one@x>")));
        QVERIFY(m_server.deliver("alice", m_folder, textMessage("second", "<two@x>")));
        QVERIFY(m_server.deliver("alice", m_folder, multipartMessage()));
    }

    void logsInOverImplicitTlsAndReadsCapabilitiesAgain()
    {
        auto imap = connection();
        awaitTask(imap->connect());
        // Connected but not signed in. isReady() stays false here and turns true only after login.
        QCOMPARE(imap->currentState(), IMAPConnectionState::notAuthenticated());
        QVERIFY(imap->serverCapabilities().raw.contains(QStringLiteral("IMAP4rev1")));
        QVERIFY(!imap->serverCapabilities().supportsMove());
        QVERIFY(!imap->isReady());
        // A second connect on a live connection changes nothing.
        awaitTask(imap->connect());
        QCOMPARE(imap->currentState(), IMAPConnectionState::notAuthenticated());

        awaitTask(imap->login(QStringLiteral("alice"), m_server.password(QStringLiteral("alice"))));
        QCOMPARE(imap->currentState(), IMAPConnectionState::authenticated());
        QVERIFY(imap->isReady());
        // Dovecot lists these only after login.
        QVERIFY(imap->serverCapabilities().supportsMove());
        QVERIFY(imap->serverCapabilities().supportsCondstore());
        QVERIFY(imap->serverCapabilities().supportsUidPlus());
        // One login leaves exactly one entry, counted from the start of this test.
        QList<SecurityAuditEntry> audit = imapAuditEntries().mid(m_auditBefore);
        QCOMPARE(audit.size(), 1);
        QVERIFY(audit[0].event == SecurityAuditLog::EventType::authSuccess);
        QCOMPARE(audit[0].detail, QStringLiteral("IMAP LOGIN succeeded for alice"));
        QCOMPARE(audit[0].accountID, std::optional<QString>());

        // The refusal comes from the state the connection is in and not from the wrong password:
        // the message names the state, and the audit log gets no second entry.
        const auto again = mailErrorOf(imap->login(QStringLiteral("alice"), QStringLiteral("x")));
        QVERIFY(again);
        QCOMPARE(again->description(), QStringLiteral("Invalid response: Cannot login in state authenticated"));
        QCOMPARE(imapAuditEntries().size(), m_auditBefore + 1);
    }

    void startTlsUpgradesAPlainConnection()
    {
        // The connection starts in plain text on the IMAP port, and the upgrade happens inside
        // connect().
        auto imap = connection(false);
        awaitTask(imap->connect());
        // The answer from before the upgrade (STARTTLS, LOGINDISABLED) is
        // replaced by the one from after it.
        QVERIFY(!imap->serverCapabilities().supportsStartTLS());
        QVERIFY(!imap->serverCapabilities().raw.contains(QStringLiteral("LOGINDISABLED")));
        awaitTask(imap->login(QStringLiteral("alice"), m_server.password(QStringLiteral("alice"))));
        QVERIFY(imap->isReady());
    }

    void plaintextStaysOnlyWhenExplicitlyAllowed()
    {
        // With the variable set, connect() stays in plain text, so the capabilities from before an
        // upgrade remain visible: STARTTLS on offer and LOGIN disabled.
        ScopedEnv allow("ORVANE_IMAP_ALLOW_PLAINTEXT", "1");
        auto imap = connection(false);
        awaitTask(imap->connect());
        QVERIFY(imap->serverCapabilities().supportsStartTLS());
        QVERIFY(imap->serverCapabilities().raw.contains(QStringLiteral("LOGINDISABLED")));
    }

    void anUntrustedServerIsRefused()
    {
        // Made without the fixture's certificates, unlike those from connection(), so the server's
        // certificate has no known issuer.
        auto imap = std::make_shared<IMAPConnection>(m_server.host(), m_server.imapsPort());
        const auto error = mailErrorOf(imap->connect());
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::connectionFailed);
        QCOMPARE(imap->currentState(), IMAPConnectionState::disconnected());
        // A failed connect must not leave a socket behind, whichever stage it failed at.
        QVERIFY(!imap->hasOpenStreams());

        // Both name the certificate and its host, not the network.
        const QString untrusted = QStringLiteral("the certificate of ") + m_server.host() + QStringLiteral(" is not trusted");
        QVERIFY2(error->description().contains(untrusted), qPrintable(error->description()));

        // The same refusal by way of STARTTLS, where the certificate is seen only after a plain
        // exchange.
        auto plain = std::make_shared<IMAPConnection>(m_server.host(), m_server.imapPort(), false);
        const auto afterStartTls = mailErrorOf(plain->connect());
        QCOMPARE(afterStartTls->kind(), Kind::connectionFailed);
        QVERIFY2(afterStartTls->description().contains(untrusted), qPrintable(afterStartTls->description()));
        QVERIFY(!plain->hasOpenStreams());
    }

    // The TLS port taken for a plain one (any port but 993 is): Dovecot
    // waits for a handshake and says nothing, and the failure says why.
    void aPlainConnectionToTheTlsPortIsNamed()
    {
        auto imap = std::make_shared<IMAPConnection>(m_server.host(), m_server.imapsPort(), false);
        imap->setExtraCaCertificates(m_server.caCertificates());
        // Neither side speaks first in this pairing, so only the inactivity limit ends the wait;
        // one second keeps the test short.
        imap->setInactivityTimeout(1s);
        const auto error = mailErrorOf(imap->connect());
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::connectionFailed);
        QVERIFY2(error->description().contains(QStringLiteral("the server sent no greeting")), qPrintable(error->description()));
        QVERIFY(!imap->hasOpenStreams());
    }

    // A server that has hung with its sockets open says nothing either, on
    // the port whose STARTTLS worked a moment before: the failure says that
    // it does not answer, without the advice to choose TLS, and is one the
    // account tries again, since the server may come back.
    void aServerThatHasHungDoesNotAnswer()
    {
        // This connect and disconnect come first so that STARTTLS on this port is known to have
        // worked, which separates a hung server from a wrong port.
        auto before = connection(false);
        awaitTask(before->connect());
        awaitTask(before->disconnect());
        QVERIFY(m_server.freeze());
        auto imap = connection(false);
        imap->setInactivityTimeout(1s);
        const auto error = mailErrorOf(imap->connect());
        // Thawed before the error is looked at: a failing QVERIFY returns from the slot at once,
        // and the server shared by the class would stay frozen for the tests that follow.
        QVERIFY(m_server.thaw());
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::connectionFailed);
        QVERIFY2(error->description().contains(QStringLiteral("the server does not answer")),
                 qPrintable(error->description()));
        QVERIFY2(!error->description().contains(QStringLiteral("TLS from the first byte")),
                 qPrintable(error->description()));
        // isTransientError() takes an exception pointer, so the error is wrapped as if it had been
        // thrown.
        QVERIFY(IMAPProvider::isTransientError(std::make_exception_ptr(*error)));
        // Its port took the connection: it is not a server that is away.
        QVERIFY(!error->isUnreachable());
        QVERIFY(!imap->hasOpenStreams());
    }

    // The account's connect retries what may pass (a server not reachable
    // yet) and reports at once what fails the same way every time: a
    // certificate that is not trusted, a plain connection to the TLS port.
    // Only where nothing took the connection does its failure say that the
    // server is away.
    void connectRetriesOnlyWhatMayPass_data()
    {
        // "retried" says whether connect() goes to wait for another attempt, "away" whether the
        // final error counts the server as unreachable.
        QTest::addColumn<bool>("tlsPort");
        QTest::addColumn<bool>("useTLS");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("retried");
        QTest::addColumn<bool>("away");
        QTest::newRow("untrusted certificate") << true << true << false << false << false;
        QTest::newRow("plain connection to the TLS port") << true << false << true << false << false;
        // Nothing answers on the closed port, so no handshake takes place and the TLS and trust
        // columns do not affect the outcome.
        QTest::newRow("nothing listening") << false << true << true << true << true;
    }

    // Runs connect() in the background on a clock that is moved by hand. The first wait ends when
    // connect() has given up or sleeps before a retry, and that difference is what the row checks.
    // Then the clock is pushed from one deadline to the next until connect() fails for good.
    void connectRetriesOnlyWhatMayPass()
    {
        QFETCH(bool, tlsPort);
        QFETCH(bool, useTLS);
        QFETCH(bool, trusted);
        QFETCH(bool, retried);
        QFETCH(bool, away);
        const quint16 port = tlsPort ? m_server.imapsPort() : closedLoopbackPort();
        auto provider = std::make_shared<IMAPProvider>(QStringLiteral("acct"), m_server.host(), port, useTLS,
                                                       QStringLiteral("alice"),
                                                       IMAPProvider::IMAPAuthMethod::withPassword(
                                                           m_server.password(QStringLiteral("alice"))),
                                                       nullptr);
        // Time stands still: a retry waits for it and never comes back.
        auto clock = std::make_shared<net::ManualContinuousClock>();
        provider->setClock(clock);
        int attempts = 0;
        // The provider asks this factory for each connection it tries, so counting the calls
        // counts the attempts.
        provider->setConnectionFactory([&](QString host, quint16 p, ConnectionSecurity tls) {
            ++attempts;
            auto imap = std::make_shared<IMAPConnection>(host, p, tls);
            if (trusted)
                imap->setExtraCaCertificates(m_server.caCertificates());
            imap->setInactivityTimeout(1s);
            return imap;
        });
        // Shared between the test and the coroutine, because a failing check can end this slot
        // while connect() is still running.
        auto failed = std::make_shared<bool>(false);
        auto error = std::make_shared<std::optional<MailProviderError>>();
        // The lambda captures nothing and gets what it needs as parameters: those are kept in the
        // coroutine's frame, while captures would be gone with the temporary lambda at the first
        // suspension.
        detach(
            [](std::shared_ptr<IMAPProvider> provider, std::shared_ptr<bool> failed,
               std::shared_ptr<std::optional<MailProviderError>> error) -> Task<> {
                // The flag is set once connect() has ended, with or without an error. A connect
                // that succeeded would leave the error empty, which has_value() below catches.
                try {
                    co_await provider->connect();
                } catch (const MailProviderError &mail) {
                    *error = mail;
                }
                *failed = true;
            }(provider, failed, error),
            QStringLiteral("test: connect"));
        // A sleeper on the clock means that connect() is waiting to try again.
        QTRY_VERIFY_WITH_TIMEOUT(*failed || clock->sleeperCount() > 0, 30000);
        QCOMPARE(clock->sleeperCount() > 0, retried);
        QCOMPARE(*failed, !retried);
        // Holds for each row: where a retry is due it has not started, since the clock has not
        // moved.
        QCOMPARE(attempts, 1);
        // Lets the retries run out.
        QTRY_VERIFY_WITH_TIMEOUT((clock->advanceToNextDeadline(), *failed), 30000);
        QVERIFY(error->has_value());
        QCOMPARE((*error)->kind(), Kind::connectionFailed);
        QCOMPARE((*error)->isUnreachable(), away);
    }

    void aWrongPasswordLeavesOneFailureEntry()
    {
        auto imap = connection();
        awaitTask(imap->connect());
        // A blank, a quote and a backslash have a meaning in IMAP syntax. The answer has to be a
        // refused password, not a command the server could not read.
        const auto error = mailErrorOf(imap->login(QStringLiteral("alice"), QStringLiteral("wrong \"pass\\word")));
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::authenticationRequired);
        QCOMPARE(imap->currentState(), IMAPConnectionState::notAuthenticated());
        const QList<SecurityAuditEntry> audit = imapAuditEntries().mid(m_auditBefore);
        QCOMPARE(audit.size(), 1);
        QVERIFY(audit[0].event == SecurityAuditLog::EventType::authFailure);
        QCOMPARE(audit[0].detail, QStringLiteral("IMAP LOGIN failed for alice"));
        // The connection survives the refusal, but a command that needs a login is turned down
        // with the same kind of error.
        QCOMPARE(mailErrorOf(imap->listFolders())->kind(), Kind::authenticationRequired);
    }

    void listsCreatesRenamesAndDeletesMailboxes()
    {
        auto imap = loggedIn();
        const QList<IMAPFolderInfo> folders = awaitTask(imap->listFolders());
        QHash<QString, MailFolder::FolderRole> roles;
        for (const IMAPFolderInfo &folder : folders)
            roles.insert(folder.name, folder.folderRole());
        // Compared as int so that QCOMPARE can print the values when they differ.
        QCOMPARE(int(roles.value(QStringLiteral("INBOX"))), int(MailFolder::FolderRole::inbox));
        QCOMPARE(int(roles.value(QStringLiteral("Sent"))), int(MailFolder::FolderRole::sent));
        QCOMPARE(int(roles.value(QStringLiteral("Trash"))), int(MailFolder::FolderRole::trash));
        QCOMPARE(int(roles.value(QStringLiteral("Archive"))), int(MailFolder::FolderRole::archive));
        QCOMPARE(folders.first().delimiter, QStringLiteral("."));

        // A non-ASCII name goes out in modified UTF-7 and comes back decoded.
        const QString drafts = QStringLiteral("Entwürfe \"alt\"");
        awaitTask(imap->createMailbox(drafts));
        QByteArray output;
        // doveadm lists the name as the server stores it, which shows that it is right on the
        // server and not merely the same after a round trip through this client.
        m_server.doveadm({QStringLiteral("mailbox"), QStringLiteral("list"), QStringLiteral("-u"),
                          QStringLiteral("alice")},
                         {}, &output);
        QVERIFY2(QString::fromUtf8(output).contains(drafts), output.constData());
        bool listed = false;
        for (const IMAPFolderInfo &folder : awaitTask(imap->listFolders()))
            listed = listed || folder.name == drafts;
        QVERIFY(listed);
        awaitTask(imap->selectFolder(drafts));

        // The mailbox exists already, so the server answers NO, and the text of that answer is
        // carried in the error.
        const auto exists = mailErrorOf(imap->createMailbox(drafts));
        QVERIFY(exists);
        QCOMPARE(exists->kind(), Kind::serverError);
        QVERIFY2(exists->description().startsWith(QStringLiteral("Server error 0: CREATE failed: NO ")),
                 qPrintable(exists->description()));

        // The camera lies outside the 16-bit range of Unicode and takes two UTF-16 units, which
        // modified UTF-7 has to encode as a pair.
        awaitTask(imap->renameMailbox(drafts, QStringLiteral("Bilder 📷")));
        // The old name must be gone after renaming. The error shows it decoded, not in the form
        // sent to the server.
        const auto gone = mailErrorOf(imap->examineFolder(drafts));
        QCOMPARE(gone->description(), QStringLiteral("Folder 'Entwürfe \"alt\"' not found."));
        awaitTask(imap->examineFolder(QStringLiteral("Bilder 📷")));
        // (Dovecot drops a connection whose selected mailbox is deleted.)
        awaitTask(imap->selectFolder(QStringLiteral("INBOX")));
        awaitTask(imap->deleteMailbox(QStringLiteral("Bilder 📷")));
        // A second delete finds nothing to remove and comes back as the server's refusal.
        QCOMPARE(mailErrorOf(imap->deleteMailbox(QStringLiteral("Bilder 📷")))->kind(), Kind::serverError);
    }

    void selectionIsTrackedHonestly()
    {
        auto imap = loggedIn();
        const FolderStatus status = awaitTask(imap->selectFolder(m_folder));
        // Three messages with the UIDs 1 to 3, so the next one is 4.
        QCOMPARE(status.messageCount, qint64(3));
        QCOMPARE(status.uidNext, qint64(4));
        QVERIFY(status.uidValidity > 0);
        // SELECT carried CONDSTORE because the capabilities were read again
        // after login.
        QVERIFY(status.highestModSeq > 0);
        QCOMPARE(imap->currentState(), IMAPConnectionState::selected(m_folder));

        // A failed SELECT deselects on the server; the state says so.
        QCOMPARE(mailErrorOf(imap->selectFolder(QStringLiteral("Nowhere")))->kind(), Kind::folderNotFound);
        QCOMPARE(imap->currentState(), IMAPConnectionState::authenticated());

        // EXAMINE replaces the read-write selection too.
        awaitTask(imap->selectFolder(m_folder));
        // EXAMINE opens a mailbox read-only, and the state does not count that as selected: it
        // goes back to authenticated, although a mailbox was selected just before.
        QCOMPARE(awaitTask(imap->examineFolder(QStringLiteral("Trash"))).messageCount, qint64(0));
        QCOMPARE(imap->currentState(), IMAPConnectionState::authenticated());
    }

    void fetchesEnvelopesBodiesAndParts()
    {
        auto imap = loggedIn();
        awaitTask(imap->selectFolder(m_folder));
        const QList<IMAPFetchResult> results = awaitTask(imap->fetchEnvelopes(QStringLiteral("1:*")));
        QCOMPARE(results.size(), 3);
        // The parser works on the raw bytes of the fetch result, and the encoded subject comes out
        // as text.
        const auto first = IMAPEnvelopeParser::parseEnvelopeFields(results[0].rawData);
        QCOMPARE(first.subject, std::optional<QString>(QStringLiteral("Grüße")));
        QCOMPARE(first.messageID, std::optional<QString>(QStringLiteral("<one@x>")));
        QCOMPARE(first.addresses.from,
                 (QList<EmailAddress>{{QStringLiteral("anna@example.org"), QStringLiteral("Anna")}}));
        // The 14 is the body's length, "Hello Alice." and CR LF. The raw data keeps the
        // announcement in front of the bytes.
        QVERIFY(results[0].rawData.contains("BODY[TEXT]<0> {14}\r\nHello Alice.\r\n"));

        const QByteArray source = awaitTask(imap->fetchBody(QStringLiteral("3")));
        QCOMPARE(source, multipartMessage());
        // Part 2 comes back with the base64 and its line folds undone, as the 310 bytes it was
        // made of.
        QCOMPARE(awaitTask(imap->fetchBodyPart(QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("base64"))),
                 kBinary);
        // The "=" at the line end joins both lines, and the CR LF before the boundary is not part
        // of the text. The bytes stay in ISO-8859-1. In the expected literal "\xe9" and "e" are
        // written apart, as a hex escape would otherwise take the "e" for another digit.
        QCOMPARE(awaitTask(imap->fetchBodyPart(QStringLiteral("3"), QStringLiteral("1"),
                                               QStringLiteral("quoted-printable"))),
                 QByteArray("Caf\xe9 cr\xe8me br\xfbl\xe9""e"));

        const auto missing = mailErrorOf(imap->fetchBody(QStringLiteral("99")));
        QCOMPARE(missing->description(), QStringLiteral("Message '99' not found."));
        // Text after the UID could add items to the command. It comes back as an encodingError,
        // where a refusal by the server would be a serverError.
        QCOMPARE(mailErrorOf(imap->fetchBody(QStringLiteral("1 BODY[]")))->kind(), Kind::encodingError);

        // A refused FETCH is an error, never an empty result.
        const auto refused = mailErrorOf(imap->fetchEnvelopes(QStringLiteral("1"), {QStringLiteral("NOSUCHITEM")}));
        QVERIFY(refused);
        QVERIFY2(refused->description().startsWith(QStringLiteral("Server error 0: FETCH failed: BAD")),
                 qPrintable(refused->description()));
        // The connection is still in step afterwards.
        QCOMPARE(awaitTask(imap->fetchFlags(QStringLiteral("2"))).size(), 1);
    }

    void changedSinceFetchesOnlyNewerChanges()
    {
        auto imap = loggedIn();
        // The status is taken before the flag changes, so its highestModSeq is the mark that only
        // the change to UID 2 lies above.
        const FolderStatus status = awaitTask(imap->selectFolder(m_folder));
        awaitTask(imap->storeFlags(QStringLiteral("2"), FlagAction::add, {QStringLiteral("\\Flagged")}));
        const auto changed = awaitTask(imap->fetchEnvelopes(
            QStringLiteral("1:*"), {QStringLiteral("CHANGEDSINCE %1").arg(status.highestModSeq)}));
        QCOMPARE(changed.size(), 1);
        // The blank after the 2 keeps longer UIDs such as 20 from matching.
        QVERIFY(changed[0].rawData.contains("UID 2 "));
    }

    void storesFlagsSearchesAndSeesChangesFromOutside()
    {
        auto imap = loggedIn();
        awaitTask(imap->selectFolder(m_folder));
        // After these steps UID 1 has \Seen and $Work, UID 3 has only $Work, and UID 2 gets
        // \Flagged from outside. The searches below follow from that; UNSEEN, for one, gives 2 and
        // 3.
        awaitTask(imap->storeFlags(QStringLiteral("1,3"), FlagAction::add,
                                   {QStringLiteral("\\Seen"), QStringLiteral("$Work")}));
        awaitTask(imap->storeFlags(QStringLiteral("3"), FlagAction::remove, {QStringLiteral("\\Seen")}));
        m_server.doveadm({QStringLiteral("flags"), QStringLiteral("add"), QStringLiteral("-u"), QStringLiteral("alice"),
                          QStringLiteral("\\Flagged"), QStringLiteral("mailbox"), m_folder,
                          QStringLiteral("uid"), QStringLiteral("2")});
        // The change from outside may also arrive as an unsolicited FETCH
        // among the answer's lines.
        const QList<IMAPFetchResult> flags = awaitTask(imap->fetchFlags(QStringLiteral("1:*")));
        // At least three and not exactly three, because an unsolicited FETCH would add to the
        // list.
        QVERIFY(flags.size() >= 3);
        QVERIFY(flags[0].rawData.contains("\\Seen") && flags[0].rawData.contains("$Work"));
        QCOMPARE(awaitTask(imap->search(QStringLiteral("FLAGGED"))), QStringList{"2"});
        QCOMPARE(awaitTask(imap->search(QStringLiteral("KEYWORD $Work"))), (QStringList{"1", "3"}));
        QCOMPARE(awaitTask(imap->search(QStringLiteral("UNSEEN"))), (QStringList{"2", "3"}));
        QCOMPARE(awaitTask(imap->search(QStringLiteral("HEADER Message-ID \"<two@x>\""))), QStringList{"2"});
        // Replacing with an empty list clears the flags of all the messages, so SEEN finds none.
        awaitTask(imap->storeFlags(QStringLiteral("1:*"), FlagAction::replace, {}));
        QCOMPARE(awaitTask(imap->search(QStringLiteral("SEEN"))), QStringList{});
        const auto refused = mailErrorOf(imap->search(QStringLiteral("NOT-A-CRITERION")));
        QVERIFY(refused);
        QVERIFY2(refused->description().startsWith(QStringLiteral("Server error 0: SEARCH failed: BAD")),
                 qPrintable(refused->description()));
        // Command text that could end the line never reaches the server.
        QCOMPARE(mailErrorOf(imap->search(QStringLiteral("ALL\r\nA9999 LOGOUT")))->kind(), Kind::encodingError);
        // Three messages found as before: neither refusal upset the connection.
        QCOMPARE(awaitTask(imap->search(QStringLiteral("ALL"))).size(), 3);
    }

    void movesCopiesAndDeletes()
    {
        auto imap = loggedIn();
        awaitTask(imap->selectFolder(m_folder));
        awaitTask(imap->moveMessages(QStringLiteral("1"), m_dest));
        // The server's COPYUID answer says where each message went.
        const QString moved = imap->lastCopiedUIDs().value(QStringLiteral("1"));
        awaitTask(imap->copyMessages(QStringLiteral("2"), m_dest));
        const QString copied = imap->lastCopiedUIDs().value(QStringLiteral("2"));
        QVERIFY(!moved.isEmpty() && !copied.isEmpty() && moved != copied);
        // The move took one message out of the folder and the copy left its original, so 3 - 1 = 2
        // remain, while the target received one from each.
        QCOMPARE(mailboxCount(m_folder), 2);
        QCOMPARE(mailboxCount(m_dest), 2);
        const auto refused = mailErrorOf(imap->moveMessages(QStringLiteral("2"), QStringLiteral("Nowhere")));
        // A failed move leaves no UIDs behind, so those of the copy before it cannot be taken for
        // its result.
        QVERIFY(imap->lastCopiedUIDs().isEmpty());
        QVERIFY2(refused->description().startsWith(QStringLiteral("Server error 0: MOVE failed: NO")),
                 qPrintable(refused->description()));

        awaitTask(imap->selectFolder(m_dest));
        // The range covers both messages now in the target folder.
        awaitTask(imap->deleteMessages(QStringLiteral("1:*")));
        QCOMPARE(mailboxCount(m_dest), 0);
    }

    // Deleting marks and expunges exactly the messages named: a message that
    // another client marked \Deleted stays until that client expunges it.
    void deleteExpungesOnlyTheNamedMessages()
    {
        auto imap = loggedIn();
        awaitTask(imap->selectFolder(m_folder));
        // Stands for the other client: UID 3 is marked from outside the connection.
        QCOMPARE(m_server.doveadm({QStringLiteral("flags"), QStringLiteral("add"), QStringLiteral("-u"),
                                   QStringLiteral("alice"), QStringLiteral("\\Deleted"), QStringLiteral("mailbox"),
                                   m_folder, QStringLiteral("uid"), QStringLiteral("3")}),
                 0);
        awaitTask(imap->deleteMessages(QStringLiteral("1")));
        // A plain EXPUNGE would have removed UID 3 along with UID 1, since it takes whatever is
        // marked \Deleted.
        QCOMPARE(awaitTask(imap->search(QStringLiteral("ALL"))), (QStringList{"2", "3"}));
        QCOMPARE(mailboxCount(m_folder), 2);
    }

    // The inactivity limit, shortened to 1 s here, only ends a transfer that
    // stops: a literal that takes several times that to arrive, bytes moving
    // all along, is read whole; one that stalls half-way fails soon after.
    void aSlowButSteadyLiteralArrivesAndAStalledOneTimesOut()
    {
        // Delivered after the three from init(), so its UID is 4.
        const QByteArray message = largeMessage(1500 * 1000);
        QVERIFY(m_server.deliver("alice", m_folder, message));
        // Sets the limit of one second before connecting, so it holds from the greeting on.
        auto throughProxy = [this](const ThrottlingProxy &proxy) {
            auto imap = std::make_shared<IMAPConnection>(m_server.host(), proxy.port(), true);
            imap->setExtraCaCertificates(m_server.caCertificates());
            imap->setInactivityTimeout(1s);
            awaitTask(imap->connect());
            awaitTask(imap->login(QStringLiteral("alice"), m_server.password(QStringLiteral("alice"))));
            awaitTask(imap->selectFolder(m_folder));
            return imap;
        };

        ThrottlingProxy slow;
        QString error;
        // At 600,000 bytes a second the 1.5 million bytes take about two and a half seconds, well
        // over the limit of one second.
        QVERIFY2(slow.start(m_server.imapsPort(), {QStringLiteral("--down-rate"), QStringLiteral("600000")}, &error),
                 qPrintable(error));
        auto steady = throughProxy(slow);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(awaitTask(steady->fetchBody(QStringLiteral("4"))), message);
        // Shows that the transfer really outlasted the limit; a proxy that did not slow it down
        // would prove nothing.
        QVERIFY2(clock.elapsed() > 1500, qPrintable(QString::number(clock.elapsed())));

        ThrottlingProxy stalling;
        // Stopping after 400,000 bytes leaves room for greeting, login and SELECT and falls in the
        // middle of the message.
        QVERIFY2(stalling.start(m_server.imapsPort(), {QStringLiteral("--down-stall-after"), QStringLiteral("400000")},
                                &error),
                 qPrintable(error));
        auto stalled = throughProxy(stalling);
        const auto failure = mailErrorOf(stalled->fetchBody(QStringLiteral("4")));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), Kind::timeout);
        // With the rest of the literal still owed, the next bytes could not be matched to a new
        // command, so the connection is given up and not used again.
        QCOMPARE(stalled->currentState(), IMAPConnectionState::disconnected());
    }

    // A server that trickles its answer, a byte a second, resets the
    // inactivity limit with every byte and would hold a command for as long
    // as it likes: the command's allowance ends it, the connection is
    // dropped, and a new one goes on as usual.
    void aTricklingAnswerEndsWithinTheCommandsAllowance()
    {
        // A server of its own, because the shared one announces LOGINDISABLED before TLS and this
        // test signs in over a plain connection.
        DovecotServer server;
        QString error;
        QVERIFY2(server.start(&error, {QStringLiteral("--allow-plaintext-login")}), qPrintable(error));
        QTemporaryDir switches;
        // Only the path is made here. The proxy slows down while a file of this name exists, so
        // the login runs at full speed.
        const QString trickle = switches.filePath(QStringLiteral("trickle"));
        ThrottlingProxy proxy;
        QVERIFY2(proxy.start(server.imapPort(),
                             {QStringLiteral("--down-rate"), QStringLiteral("1"), QStringLiteral("--down-rate-while"), trickle},
                             &error),
                 qPrintable(error));
        const auto signedIn = [&]() {
            auto imap = std::make_shared<IMAPConnection>(server.host(), proxy.port(), ConnectionSecurity::none);
            awaitTask(imap->connect());
            awaitTask(imap->login(QStringLiteral("alice"), server.password(QStringLiteral("alice"))));
            return imap;
        };
        auto imap = signedIn();
        // Two seconds and a second a kilobyte, where a SELECT's answer of a
        // few hundred bytes takes minutes at this pace.
        imap->setCommandAllowance({2s, 1024});
        // Creating the empty file switches the slow rate on.
        QFile on(trickle);
        QVERIFY(on.open(QIODevice::WriteOnly));
        on.close();
        const auto failure = mailErrorOf(imap->selectFolder(QStringLiteral("INBOX")));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), Kind::timeout);
        QVERIFY(!imap->hasOpenStreams());
        QCOMPARE(imap->currentState(), IMAPConnectionState::disconnected());

        // Takes the slow rate away again, so that the new connection gets through.
        QVERIFY(QFile::remove(trickle));
        auto next = signedIn();
        awaitTask(next->selectFolder(QStringLiteral("INBOX")));
        QCOMPARE(next->currentState(), IMAPConnectionState::selected(QStringLiteral("INBOX")));
    }

    void idleEndsWhenMailArrives()
    {
        auto imap = loggedIn();
        awaitTask(imap->selectFolder(m_folder));
        // Set to go off 300 ms later, while the IDLE started below is waiting.
        QTimer::singleShot(300, [this]() { m_server.deliver("alice", m_folder, textMessage("pushed", "<push@x>")); });
        QElapsedTimer clock;
        clock.start();
        const QList<QByteArray> lines = awaitTask(imap->idle(20));
        // Well under the 20 seconds IDLE may last, so it was the new message that ended it and not
        // the time running out.
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY(
            std::any_of(lines.begin(), lines.end(), [](const QByteArray &line) { return line.contains("EXISTS"); }));
        // The IDLE completion was consumed: the next command gets its own
        // answer only.
        QCOMPARE(awaitTask(imap->search(QStringLiteral("ALL"))).size(), 4);

        // The same with a flag changed from outside, which a server reports as a FETCH line and
        // not as EXISTS.
        QTimer::singleShot(300, [this]() {
            m_server.doveadm({QStringLiteral("flags"), QStringLiteral("add"), QStringLiteral("-u"),
                              QStringLiteral("alice"), QStringLiteral("\\Flagged"), QStringLiteral("mailbox"),
                              m_folder, QStringLiteral("uid"), QStringLiteral("1")});
        });
        const QList<QByteArray> flagged = awaitTask(imap->idle(20));
        QVERIFY(
            std::any_of(flagged.begin(), flagged.end(), [](const QByteArray &line) { return line.contains("FETCH"); }));

        clock.restart();
        // With no time or very little, IDLE ends by itself without lines and without an error, and
        // the NOOP below shows that the connection can still be used.
        QVERIFY(awaitTask(imap->idle(0)).isEmpty());
        QVERIFY(awaitTask(imap->idle(0.2)).isEmpty());
        QVERIFY(clock.elapsed() < 5000);
        awaitTask(imap->noop());
    }

    void operationsStartedTogetherNeverCrossReplies()
    {
        auto imap = loggedIn();
        awaitTask(imap->selectFolder(m_folder));
        // Five operations are called before one of them is awaited, so their answers could be
        // mixed up if commands and replies were not kept in order.
        auto body = imap->fetchBody(QStringLiteral("3"));
        auto uids = imap->search(QStringLiteral("ALL"));
        auto flags = imap->fetchFlags(QStringLiteral("1:*"));
        auto move = imap->moveMessages(QStringLiteral("2"), m_dest);
        auto keepAlive = imap->noop();
        // The tasks are moved into awaitTask(), as each can be waited for only once.
        QCOMPARE(awaitTask(std::move(body)), multipartMessage());
        // Still includes UID 2, although moving it was asked for before this result was awaited:
        // the search was called first and is answered first.
        QCOMPARE(awaitTask(std::move(uids)), (QStringList{"1", "2", "3"}));
        QCOMPARE(awaitTask(std::move(flags)).size(), 3);
        awaitTask(std::move(move));
        awaitTask(std::move(keepAlive));
        // Now the move has taken effect and UID 2 is gone.
        QCOMPARE(awaitTask(imap->search(QStringLiteral("ALL"))), (QStringList{"1", "3"}));
    }

    void disconnectEndsTheSessionAndARunningIdle()
    {
        auto imap = loggedIn();
        awaitTask(imap->selectFolder(m_folder));
        auto idling = imap->idle(60);
        // Disconnects while IDLE is running. The lambda holds the connection by value, which keeps
        // it alive until the timer fires.
        QTimer::singleShot(200, [imap]() { orvane::detach(imap->disconnect(), QStringLiteral("test")); });
        QElapsedTimer clock;
        clock.start();
        // The waiting IDLE has to end with an error, and soon, and not sit out its 60 seconds.
        QVERIFY(mailErrorOf(std::move(idling)));
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(imap->currentState(), IMAPConnectionState::disconnected());
        QVERIFY(!imap->hasOpenStreams());
        // A command after the end of the session reports notConnected and does not open a new
        // connection.
        QCOMPARE(mailErrorOf(imap->noop())->kind(), Kind::notConnected);

        auto orderly = loggedIn();
        awaitTask(orderly->disconnect());
        QCOMPARE(orderly->currentState(), IMAPConnectionState::disconnected());
        // A second disconnect on a closed connection has to pass without trouble, so callers need
        // not check the state first.
        awaitTask(orderly->disconnect());
    }
};

ORVANE_TEST_CLASS(IMAPDovecotTests)
#include "IMAPDovecotTests.moc"
