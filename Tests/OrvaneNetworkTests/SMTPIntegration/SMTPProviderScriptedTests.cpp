#include "AwaitTask.h"
#include "ScriptedSMTPServer.h"
#include "TestRegistry.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

#include <QElapsedTimer>
#include <QTest>

using namespace orvane;

namespace {

ComposeDraft draft()
{
    ComposeDraft draft;
    draft.from = {QStringLiteral("alice@example.com"), std::nullopt};
    draft.to = {{QStringLiteral("bob@example.org"), std::nullopt}};
    draft.subject = QStringLiteral("scripted");
    draft.textBody = QStringLiteral("text");
    return draft;
}

// The kind of MailProviderError a task ends with; none when it succeeds.
std::optional<MailProviderError> failureOf(orvane::Task<QString> task)
{
    try {
        test::awaitTask(std::move(task), std::chrono::seconds(20));
    } catch (const MailProviderError &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

// Server behaviour no real server shows on request, against a scripted one.
class SMTPProviderScriptedTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedSMTPServer> m_server;

    std::shared_ptr<SMTPProvider> provider(ScriptedSMTPServer::Behaviour behaviour,
                                           SMTPAuthMethod method = SMTPAuthMethod::plain(QStringLiteral("alice"),
                                                                                         QStringLiteral("secret")),
                                           bool trustServer = true)
    {
        const bool implicitTls = behaviour.implicitTls;
        if (!m_server->start(std::move(behaviour)))
            return nullptr;
        auto smtp =
            SMTPProvider::create(QStringLiteral("127.0.0.1"), m_server->port(), implicitTls, std::move(method));
        if (trustServer)
            smtp->setExtraCaCertificates(m_server->caCertificates());
        SMTPProvider::Timeouts quick;
        quick.retryDelay = std::chrono::milliseconds(20);
        quick.inactivity = std::chrono::seconds(5);
        quick.finalReply = std::chrono::milliseconds(300);
        smtp->setTimeouts(quick);
        return smtp;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<ScriptedSMTPServer>();
        QVERIFY(m_server->prepareTls());
    }
    void init() { m_server->resetRecords(); }
    void cleanupTestCase() { m_server.reset(); }

    void aBadGreetingIsRetriedThreeTimes()
    {
        ScriptedSMTPServer::Behaviour behaviour;
        behaviour.greeting = {"554 5.3.2 Not accepting connections"};
        auto smtp = provider(behaviour);
        const auto failure = failureOf(smtp->send(draft()));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), MailProviderError::Kind::connectionFailed);
        QCOMPARE(failure->underlying(), QStringLiteral("Bad greeting: 554 5.3.2 Not accepting connections"));
        QCOMPARE(m_server->connectionCount(), SMTPProvider::maxConnectRetries);
        // Each failed attempt ends with QUIT before the next one.
        QCOMPARE(m_server->verbs(), (QByteArrayList{"QUIT", "QUIT"}));
    }

    // A server that takes the connection and then never answers (before
    // its greeting, or after it) costs one bounded sequence of attempts,
    // not the attempts' waits added up (each greeting, EHLO and QUIT
    // waiting the whole reply time), and ends in a failure the outbox
    // retries with its own back-off.
    void aSilentServerCostsOneBoundedTry_data()
    {
        QTest::addColumn<bool>("greets");
        QTest::addColumn<QByteArrayList>("verbsSeen");
        QTest::newRow("never greets") << false << QByteArrayList{};
        QTest::newRow("greets, never answers EHLO") << true << QByteArrayList{"EHLO", "EHLO"};
    }

    void aSilentServerCostsOneBoundedTry()
    {
        QFETCH(bool, greets);
        QFETCH(QByteArrayList, verbsSeen);
        ScriptedSMTPServer::Behaviour behaviour;
        const ScriptedSMTPServer::Behaviour answering = behaviour;
        if (greets)
            behaviour.answerEhlo = false;
        else
            behaviour.greeting.clear();
        auto smtp = provider(behaviour);
        SMTPProvider::Timeouts timeouts = smtp->timeouts();
        timeouts.inactivity = std::chrono::seconds(1);
        timeouts.connectSequence = std::chrono::milliseconds(1500);
        smtp->setTimeouts(timeouts);
        QElapsedTimer clock;
        clock.start();
        const auto failure = failureOf(smtp->send(draft()));
        const qint64 spent = clock.elapsed();
        QVERIFY(failure);
        QCOMPARE(failure->kind(), MailProviderError::Kind::timeout);
        QVERIFY(SMTPProvider::isTransientError(std::make_exception_ptr(*failure)));
        // Retried within the bound, and nothing sent that waits for a
        // reply the server will not give (no QUIT).
        QCOMPARE(m_server->connectionCount(), 2);
        QCOMPARE(m_server->verbs(), verbsSeen);
        QVERIFY2(spent >= 1400 && spent < 3000, qPrintable(QString::number(spent)));

        // The bound is the attempts' only: once the server answers, the next
        // send runs with the reply times it always had.
        m_server->setBehaviour(answering);
        QVERIFY(!failureOf(smtp->send(draft())));
    }

    void withoutStartTlsNoCredentialIsSent()
    {
        ScriptedSMTPServer::Behaviour behaviour;
        behaviour.offerStartTls = false;
        auto smtp = provider(behaviour);
        const auto failure = failureOf(smtp->send(draft()));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), MailProviderError::Kind::tlsHandshakeFailed);
        QCOMPARE(m_server->connectionCount(), 1);
        QCOMPARE(m_server->verbs(), (QByteArrayList{"EHLO"}));
    }

    void aMultiLineGreetingIsReadWhole()
    {
        // Refusing STARTTLS shows which reply the client matched to which
        // command: reading only the first greeting line would take the
        // second for the EHLO reply, which lists no STARTTLS.
        ScriptedSMTPServer::Behaviour behaviour;
        behaviour.greeting = {"220-scripted.example ESMTP", "220 welcome"};
        behaviour.startTlsReply = "454 4.7.0 TLS not available";
        auto smtp = provider(behaviour);
        const auto failure = failureOf(smtp->send(draft()));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), MailProviderError::Kind::tlsHandshakeFailed);
        QCOMPARE(m_server->commands(), (QByteArrayList{"EHLO com.orvane.app", "STARTTLS"}));
    }

    // A banner in Latin-1 (a server's own text, not UTF-8): the line still
    // belongs to its reply, so the greeting is read whole and the dialogue
    // stays in step with the server.
    void aGreetingLineOutsideUtf8KeepsTheReplyWhole()
    {
        ScriptedSMTPServer::Behaviour behaviour;
        behaviour.greeting = {"220-scripted.example ESMTP Gr\xfc\xdf Gott", "220 welcome"};
        auto smtp = provider(behaviour);
        const auto failure = failureOf(smtp->send(draft()));
        QVERIFY2(!failure, failure ? qPrintable(failure->description()) : "");
        QCOMPARE(m_server->messageCount(), 1);
        QCOMPARE(m_server->connectionCount(), 1);
    }

    void bytesSentWithTheStartTlsReplyAreDiscarded()
    {
        ScriptedSMTPServer::Behaviour behaviour;
        behaviour.injectedAfterStartTls = "250-INJECTED\r\n250 AUTH NONE\r\n235 fake\r\n";
        auto smtp = provider(behaviour);
        const auto failure = failureOf(smtp->send(draft()));
        QVERIFY2(!failure, failure ? qPrintable(failure->description()) : "");
        QCOMPARE(m_server->messageCount(), 1);
        QCOMPARE(m_server->verbs(),
                 (QByteArrayList{"EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT", "DATA"}));
    }

    void aTokenThatCannotBeHadSendsNoAuth()
    {
        auto smtp = provider({}, SMTPAuthMethod::xoauth2(QStringLiteral("alice"), []() -> orvane::Task<QString> {
                                 throw MailProviderError::tokenRefreshFailed(QStringLiteral("offline"));
                                 co_return QString();
                             }));
        const auto failure = failureOf(smtp->send(draft()));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), MailProviderError::Kind::tokenRefreshFailed);
        QCOMPARE(m_server->verbs(), (QByteArrayList{"EHLO", "STARTTLS", "EHLO"}));
    }

    // Large providers refuse in several lines. The whole reply is read, so
    // the dialogue stays in step: the reset and the next message on the same
    // session get their own replies.
    void aMultiLineRefusalIsReadAndShownWhole()
    {
        ScriptedSMTPServer::Behaviour behaviour;
        behaviour.refusedRecipient = "nobody@example.org";
        behaviour.recipientRefusal = {"550-5.1.1 The email account that you tried to reach does not exist.",
                                      "550-5.1.1 Please try double-checking the recipient's address",
                                      "550 5.1.1 for typos or unnecessary spaces."};
        auto smtp = provider(behaviour);
        ComposeDraft refused = draft();
        refused.to = {{QStringLiteral("nobody@example.org"), std::nullopt}};
        const auto failure = failureOf(smtp->send(refused));
        QVERIFY(failure);
        QCOMPARE(failure->description(),
                 QStringLiteral("Send failed: RCPT TO <nobody@example.org> rejected: "
                                "550-5.1.1 The email account that you tried to reach does not exist.\n"
                                "550-5.1.1 Please try double-checking the recipient's address\n"
                                "550 5.1.1 for typos or unnecessary spaces."));

        const auto next = failureOf(smtp->send(draft()));
        QVERIFY2(!next, next ? qPrintable(next->description()) : "");
        QCOMPARE(m_server->messageCount(), 1);
        QCOMPARE(m_server->connectionCount(), 1);
        QCOMPARE(m_server->verbs(), (QByteArrayList{"EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT", "RSET", "NOOP",
                                                    "MAIL", "RCPT", "DATA"}));
    }

    void aReplyThatNeverEndsIsRefused()
    {
        ScriptedSMTPServer::Behaviour behaviour;
        behaviour.greeting = QByteArrayList(int(SMTPProvider::maxReplyLines), "220-and more");
        behaviour.greeting.append("220 done");
        auto smtp = provider(behaviour);
        const auto failure = failureOf(smtp->send(draft()));
        QVERIFY(failure);
        QCOMPARE(failure->description(), QStringLiteral("Invalid response: Reply longer than 1000 lines"));
        QCOMPARE(m_server->connectionCount(), 1);
    }

    void aRefusedResetEndsTheSession()
    {
        ScriptedSMTPServer::Behaviour behaviour;
        behaviour.refusedRecipient = "nobody@example.org";
        behaviour.rsetReply = "421 4.3.0 Try again later";
        auto smtp = provider(behaviour);
        ComposeDraft refused = draft();
        refused.to = {{QStringLiteral("nobody@example.org"), std::nullopt}};
        QCOMPARE(failureOf(smtp->send(refused))->description(),
                 QStringLiteral("Send failed: RCPT TO <nobody@example.org> rejected: 550 5.1.1 No such user"));
        // The session is in no known state: the next message gets a new one.
        QVERIFY(!failureOf(smtp->send(draft())));
        QCOMPARE(m_server->connectionCount(), 2);
        QCOMPARE(m_server->messageCount(), 1);
        QVERIFY(!m_server->verbs().contains("NOOP"));
    }

    // A handshake that fails (here on a certificate the client does not
    // trust) is a failed connection on either port, reported in one
    // sentence at the first try: it would fail the same way again.
    void aFailedTlsHandshakeIsReportedAtOnceOnBothPorts()
    {
        auto startTls = provider({}, SMTPAuthMethod::plain(QStringLiteral("alice"), QStringLiteral("secret")), false);
        const auto onStartTls = failureOf(startTls->send(draft()));
        QVERIFY(onStartTls);
        QCOMPARE(onStartTls->kind(), MailProviderError::Kind::connectionFailed);
        QVERIFY2(onStartTls->underlying().startsWith(QStringLiteral("TLS handshake failed: ")),
                 qPrintable(onStartTls->description()));
        QCOMPARE(m_server->connectionCount(), 1);
        QVERIFY(!m_server->verbs().contains("AUTH"));

        m_server->resetRecords();
        ScriptedSMTPServer::Behaviour implicit;
        implicit.implicitTls = true;
        auto implicitTls =
            provider(implicit, SMTPAuthMethod::plain(QStringLiteral("alice"), QStringLiteral("secret")), false);
        const auto onImplicitTls = failureOf(implicitTls->send(draft()));
        QVERIFY(onImplicitTls);
        QCOMPARE(m_server->connectionCount(), 1);
        QCOMPARE(onImplicitTls->description(), onStartTls->description());
        QVERIFY(m_server->verbs().isEmpty());
    }

    void aRefusedNoopLeadsToANewConnection()
    {
        ScriptedSMTPServer::Behaviour behaviour;
        behaviour.noopReply = "421 4.4.2 Timeout";
        auto smtp = provider(behaviour);
        QVERIFY(!failureOf(smtp->send(draft())));
        QVERIFY(!failureOf(smtp->send(draft())));
        QCOMPARE(m_server->connectionCount(), 2);
        QCOMPARE(m_server->messageCount(), 2);
        QVERIFY(m_server->verbs().contains("NOOP"));
    }

    void noReplyAfterTheMessageIsNeverReportedAsRetryable()
    {
        ScriptedSMTPServer::Behaviour behaviour;
        behaviour.answerFinalDot = false;
        auto smtp = provider(behaviour);
        const auto failure = failureOf(smtp->send(draft()));
        QVERIFY(failure);
        // sendFailed is final for the outbox: the message may have arrived,
        // so it must not be sent a second time.
        QCOMPARE(failure->kind(), MailProviderError::Kind::sendFailed);
        QVERIFY2(failure->description().contains(QStringLiteral("it may have been delivered")),
                 qPrintable(failure->description()));
        QVERIFY(!SMTPProvider::isTransientError(std::make_exception_ptr(*failure)));
        QCOMPARE(m_server->messageCount(), 1);

        // The connection was given up: the next send starts a fresh one.
        behaviour.answerFinalDot = true;
        m_server->setBehaviour(behaviour);
        QVERIFY(!failureOf(smtp->send(draft())));
        QCOMPARE(m_server->connectionCount(), 2);
    }

    void transientErrors_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<bool>("transient");
        QTest::newRow("connectionFailed") << 0 << true;
        QTest::newRow("timeout") << 1 << true;
        QTest::newRow("networkUnavailable") << 2 << true;
        QTest::newRow("tlsHandshakeFailed") << 3 << false;
        QTest::newRow("authenticationRequired") << 4 << false;
        QTest::newRow("connection refused") << 5 << true;
        QTest::newRow("permission denied") << 6 << false;
    }

    void transientErrors()
    {
        QFETCH(int, which);
        QFETCH(bool, transient);
        const std::exception_ptr errors[] = {
            std::make_exception_ptr(MailProviderError::connectionFailed(QStringLiteral("h"), 1, QStringLiteral("x"))),
            std::make_exception_ptr(MailProviderError::timeout()),
            std::make_exception_ptr(MailProviderError::networkUnavailable()),
            std::make_exception_ptr(MailProviderError::tlsHandshakeFailed(QStringLiteral("h"))),
            std::make_exception_ptr(MailProviderError::authenticationRequired()),
            std::make_exception_ptr(std::system_error(ECONNREFUSED, std::generic_category())),
            std::make_exception_ptr(std::system_error(EACCES, std::generic_category())),
        };
        QCOMPARE(SMTPProvider::isTransientError(errors[which]), transient);
    }
};

ORVANE_TEST_CLASS(SMTPProviderScriptedTests)
#include "SMTPProviderScriptedTests.moc"
