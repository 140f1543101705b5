#include "IMAPTestSupport.h"
#include "ResidentMemory.h"
#include "TestRegistry.h"

#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneNetwork/IMAP/IMAPEnvelopeParser.h"
#include "OrvaneNetwork/IMAP/IMAPResponseParser.h"

#include <QTest>

using namespace orvane;
using namespace orvane::imap;
using namespace orvane::test;
using namespace orvane::test::fake;

namespace {
using Kind = MailProviderError::Kind;
} // namespace

// What no real server in the fixtures will do: Gmail extensions, refusals,
// challenges, injected bytes, hostile sizes and sudden closes, played by
// Tests/Fixtures/servers/imap_fake.py.
class IMAPFakeServerTests : public QObject {
    Q_OBJECT
    FakeIMAPServer m_server;

    void start(const QJsonArray &script)
    {
        QString error;
        QVERIFY2(m_server.start(script, &error), qPrintable(error));
    }

    std::shared_ptr<IMAPConnection> connectPlain()
    {
        auto imap = std::make_shared<IMAPConnection>(m_server.host(), m_server.port(), false);
        imap->setExtraCaCertificates(m_server.caCertificates());
        ScopedEnv allow("ORVANE_IMAP_ALLOW_PLAINTEXT", "1");
        awaitTask(imap->connect());
        return imap;
    }

    std::shared_ptr<IMAPConnection> loggedIn()
    {
        auto imap = connectPlain();
        awaitTask(imap->login(QStringLiteral("alice"), QStringLiteral("secret")));
        return imap;
    }

private Q_SLOTS:
    void cleanup() { m_server.stop(); }

    void tagsCountUpAndOnlyTheWholeTagCompletes()
    {
        start(opening("IMAP4rev1")
              + QJsonArray{expect("A0002 NOOP"),
                           send("A00021 OK not mine\r\n* 1 EXISTS\r\n+\r\nA0001 OK stale\r\n{tag} OK NOOP done\r\n")});
        auto imap = connectPlain();
        const IMAPResponse response = awaitTask(imap->sendCommand(QStringLiteral("NOOP")));
        QCOMPARE(response.tag, std::optional<QString>(QStringLiteral("A0002")));
        QCOMPARE(response.status, IMAPResponse::Status::ok);
        QCOMPARE(response.text, QStringLiteral("OK NOOP done"));
        QCOMPARE(response.data, (QList<QByteArray>{"A00021 OK not mine", "1 EXISTS", "+", "A0001 OK stale"}));
        QCOMPARE(m_server.transcript().first(), QByteArray("A0001 CAPABILITY"));
    }

    void capabilitiesAreAskedAgainAfterLoginWithoutACode()
    {
        start(opening("IMAP4rev1 AUTH=PLAIN")
              + QJsonArray{expect("A\\d+ LOGIN \"alice\" \"secret\""), send("{tag} OK Logged in\r\n"),
                           expect("A\\d+ CAPABILITY"), send("* CAPABILITY IMAP4rev1 MOVE IDLE\r\n{tag} OK\r\n")});
        auto imap = loggedIn();
        QVERIFY(imap->serverCapabilities().supportsMove());
        QVERIFY(imap->serverCapabilities().supportsIdle());
    }

    void gmailLabelsAreFetchedWhenAdvertised()
    {
        start(opening("IMAP4rev1")
              + QJsonArray{expect("A\\d+ LOGIN .*"), send("{tag} OK [CAPABILITY IMAP4rev1 X-GM-EXT-1] Logged in\r\n"),
                           expect("A\\d+ UID FETCH 1:10 \\(UID FLAGS ENVELOPE BODYSTRUCTURE RFC822\\.SIZE INTERNALDATE "
                                  "BODY\\.PEEK\\[TEXT\\]<0\\.512> BODY\\.PEEK\\[HEADER\\.FIELDS \\(REFERENCES\\)\\] X-GM-LABELS X-GM-THRID\\)"),
                           send("* 1 FETCH (UID 7 X-GM-LABELS (\\Inbox \"\\\\Important\" Work \"Client A\") "
                                "ENVELOPE (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n{tag} OK\r\n")});
        auto imap = loggedIn();
        const auto results = awaitTask(imap->fetchEnvelopes(QStringLiteral("1:10")));
        QCOMPARE(results.size(), 1);
        QCOMPARE(IMAPEnvelopeParser::parseGmailLabels(results[0].rawData),
                 (QStringList{"INBOX", "IMPORTANT", "Work", "Client A"}));
    }

    void aMessageAnsweredInSeveralResponsesKeepsAllItsItems()
    {
        // Items in any order and one message's items spread over responses,
        // with an expunge and another message between them.
        start(opening("IMAP4rev1")
              + QJsonArray{expect("A\\d+ LOGIN .*"), send("{tag} OK [CAPABILITY IMAP4rev1] Logged in\r\n"),
                           expect("A\\d+ UID FETCH 7:8 .*"),
                           send("* 1 FETCH (FLAGS (\\Seen \\Flagged) UID 7)\r\n* 3 EXPUNGE\r\n"
                                "* 2 FETCH (UID 8 ENVELOPE (NIL \"other\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n"
                                "* 1 FETCH (UID 7 ENVELOPE (NIL {5}\r\nsplit NIL NIL NIL NIL NIL NIL NIL NIL))\r\n"
                                "* 1 FETCH (RFC822.SIZE 42 UID 7)\r\n{tag} OK\r\n")});
        auto imap = loggedIn();
        const auto results = awaitTask(imap->fetchEnvelopes(QStringLiteral("7:8")));
        QCOMPARE(results.size(), 2);
        const IMAPValue first = IMAPResponseParser::fetchItems(results[0].rawData);
        QCOMPARE(results[0].sequenceNumber, 1);
        QCOMPARE(first.item("UID").bytes(), QByteArray("7"));
        QCOMPARE(first.item("FLAGS").count(), 2);
        QCOMPARE(first.item("RFC822.SIZE").bytes(), QByteArray("42"));
        QCOMPARE(IMAPEnvelopeParser::parseEnvelopeFields(first).subject, std::optional<QString>("split"));
        const IMAPValue second = IMAPResponseParser::fetchItems(results[1].rawData);
        QCOMPARE(IMAPEnvelopeParser::parseEnvelopeFields(second).subject, std::optional<QString>("other"));
        QVERIFY(second.item("FLAGS").isNull());
    }

    void idleRefusedWithBad()
    {
        start(opening("IMAP4rev1 IDLE") +
              QJsonArray{expect("A\\d+ LOGIN .*"), send("{tag} OK [CAPABILITY IDLE] ok\r\n"), expect("A\\d+ IDLE"),
                         send("{tag} BAD Unknown command\r\n"), expect("A\\d+ NOOP"), send("{tag} OK\r\n")});
        auto imap = loggedIn();
        const auto error = mailErrorOf(imap->idle(5));
        QVERIFY(error);
        QCOMPARE(error->description(),
                 QStringLiteral("Invalid response: Expected IDLE continuation, got: A0003 BAD Unknown command"));
        // No DONE was sent: the next line the server read is the NOOP.
        awaitTask(imap->noop());
        QCOMPARE(m_server.transcript().value(3), QByteArray("A0004 NOOP"));

        auto noIdle = std::make_shared<IMAPConnection>(m_server.host(), m_server.port(), false);
        QCOMPARE(mailErrorOf(noIdle->idle())->description(),
                 QStringLiteral("[IMAP] no_idle: Server does not support IDLE"));
    }

    void idleTakesDataSentBeforeItsContinuation_data()
    {
        QTest::addColumn<QString>("beforeContinuation");
        QTest::addColumn<QString>("afterContinuation");
        QTest::addColumn<QList<QByteArray>>("expected");
        // A change that came while no IDLE ran is told at once, even before
        // the "+": the cycle ends without waiting for another.
        QTest::newRow("change") << "* 4 EXISTS\r\n" << ""
                                << QList<QByteArray>{"* 4 EXISTS"};
        QTest::newRow("status, then change") << "* OK [ALERT] Maintenance tonight\r\n" << "* 2 EXPUNGE\r\n"
                                             << QList<QByteArray>{"* OK [ALERT] Maintenance tonight", "* 2 EXPUNGE"};
    }

    void idleTakesDataSentBeforeItsContinuation()
    {
        // Untagged data may come at any time, before IDLE's continuation too;
        // the connection stays in step and the next command is answered.
        QFETCH(QString, beforeContinuation);
        QFETCH(QString, afterContinuation);
        QFETCH(QList<QByteArray>, expected);
        start(fake::loggedIn("IMAP4rev1 IDLE")
              + QJsonArray{expect("A\\d+ CAPABILITY"), send("* CAPABILITY IMAP4rev1 IDLE\r\n{tag} OK\r\n"),
                           expect("A\\d+ IDLE"), send(beforeContinuation + "+ idling\r\n" + afterContinuation),
                           expect("DONE"), send("{tag} OK Idle completed\r\n"), expect("A\\d+ NOOP"),
                           send("{tag} OK\r\n")});
        auto imap = loggedIn();
        QCOMPARE(awaitTask(imap->idle(600)), expected);
        awaitTask(imap->noop());
    }

    void xoauth2ChallengeIsAnsweredAndTheRefusalRead()
    {
        // As RFC 7628 has it: the refusal comes as a challenge, the client
        // answers it with an empty response, and the server then completes
        // the command with NO. The connection stays in step: LOGOUT is read
        // as a command, not as the answer to the challenge.
        start(opening("IMAP4rev1 AUTH=XOAUTH2")
              + QJsonArray{expect("A\\d+ AUTHENTICATE XOAUTH2 [A-Za-z0-9+/=]+"),
                           send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"), expect(""),
                           send("{tag} NO [AUTHENTICATIONFAILED] Invalid credentials\r\n"), expect("A\\d+ LOGOUT"),
                           send("* BYE\r\n{tag} OK\r\n")});
        auto imap = connectPlain();
        const qsizetype before = SecurityAuditLog::shared().entryCount();
        const auto error =
            mailErrorOf(imap->authenticateOAuth2(QStringLiteral("user@gmail.com"), QStringLiteral("tok")));
        QCOMPARE(error->kind(), Kind::authenticationRequired);
        QCOMPARE(SecurityAuditLog::shared().entryCount(), before + 1);
        const auto entry = SecurityAuditLog::shared().recentEntries(1).first();
        QVERIFY(entry.event == SecurityAuditLog::EventType::authFailure);
        QCOMPARE(entry.detail, QStringLiteral("IMAP XOAUTH2 failed for user@gmail.com"));
        QCOMPARE(imap->currentState(), IMAPConnectionState::notAuthenticated());
        QVERIFY(imap->hasOpenStreams());
        awaitTask(imap->disconnect());

        const QList<QByteArray> transcript = m_server.transcript();
        QCOMPARE(transcript.size(), 4);
        const QByteArray initial = QByteArray::fromBase64(transcript[1].split(' ').last());
        QCOMPARE(initial, QByteArray("user=user@gmail.com\x01" "auth=Bearer tok\x01\x01"));
        QCOMPARE(initial.size(), 14 + 3 + 20);
        QCOMPARE(transcript[2], QByteArray());
        QCOMPARE(transcript[3], QByteArray("A0003 LOGOUT"));
    }

    // A server that cannot take a login now says so with a code of RFC
    // 5530; only a refusal of the credentials asks for a new sign-in.
    void aLoginTheServerCannotTakeNowIsNoRefusal_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("refusal");
        QTest::addColumn<QString>("description");
        QTest::newRow("credentials refused") << QByteArray("NO [AUTHENTICATIONFAILED] Invalid credentials") << true
                                             << QString();
        QTest::newRow("no code") << QByteArray("NO Login failed") << true << QString();
        QTest::newRow("backend down") << QByteArray("NO [UNAVAILABLE] Temporary authentication failure") << false
                                      << QStringLiteral("[IMAP] UNAVAILABLE: Temporary authentication failure");
        QTest::newRow("over a limit, lower case") << QByteArray("NO [limit] Too many connections") << false
                                                  << QStringLiteral("[IMAP] LIMIT: Too many connections");
        QTest::newRow("in use") << QByteArray("NO [INUSE] Mailbox locked") << false
                                << QStringLiteral("[IMAP] INUSE: Mailbox locked");
        QTest::newRow("code in the text only") << QByteArray("NO Sorry [UNAVAILABLE]") << true << QString();
    }
    void aLoginTheServerCannotTakeNowIsNoRefusal()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, refusal);
        QFETCH(QString, description);
        start(opening("IMAP4rev1")
              + QJsonArray{expect("A\\d+ LOGIN .*"),
                           send(QStringLiteral("{tag} ") + QString::fromLatin1(answer) + QStringLiteral("\r\n")),
                           expect("A\\d+ LOGOUT"), send("* BYE\r\n{tag} OK\r\n")});
        auto imap = connectPlain();
        const auto error = mailErrorOf(imap->login(QStringLiteral("alice"), QStringLiteral("secret")));
        QVERIFY(error);
        QCOMPARE(error->kind() == Kind::authenticationRequired, refusal);
        if (!refusal)
            QCOMPARE(error->description(), description);
        QCOMPARE(imap->currentState(), IMAPConnectionState::notAuthenticated());
        awaitTask(imap->disconnect());
    }

    void xoauth2AcceptedMovesToAuthenticated()
    {
        start(opening("IMAP4rev1 AUTH=XOAUTH2")
              + QJsonArray{expect("A\\d+ AUTHENTICATE XOAUTH2 [A-Za-z0-9+/=]+"),
                           send("{tag} OK [CAPABILITY IMAP4rev1 IDLE X-GM-EXT-1] Welcome\r\n")});
        auto imap = connectPlain();
        awaitTask(imap->authenticateOAuth2(QStringLiteral("user@gmail.com"), QStringLiteral("tok")));
        QCOMPARE(imap->currentState(), IMAPConnectionState::authenticated());
        QVERIFY(imap->serverCapabilities().supportsGmailExtensions());
        const auto entry = SecurityAuditLog::shared().recentEntries(1).first();
        QVERIFY(entry.event == SecurityAuditLog::EventType::authSuccess);
        QCOMPARE(entry.detail, QStringLiteral("IMAP XOAUTH2 succeeded for user@gmail.com"));
        QCOMPARE(mailErrorOf(imap->authenticateOAuth2(QStringLiteral("user@gmail.com"), QStringLiteral("tok")))
                     ->description(),
                 QStringLiteral("Invalid response: Cannot authenticate in state authenticated"));
    }

    void bytesSentWithTheStartTlsAnswerAreDiscarded()
    {
        start(QJsonArray{send("* OK fake\r\n"), expect("A\\d+ CAPABILITY"),
                         send("* CAPABILITY IMAP4rev1 STARTTLS\r\n{tag} OK\r\n"), expect("A\\d+ STARTTLS"),
                         send("{tag} OK Begin TLS\r\n* CAPABILITY IMAP4rev1 INJECTED\r\nA0003 OK injected\r\n"),
                         QJsonObject{{"starttls", true}}, expect("A\\d+ CAPABILITY"),
                         send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n{tag} OK\r\n")});
        auto imap = std::make_shared<IMAPConnection>(m_server.host(), m_server.port(), false);
        imap->setExtraCaCertificates(m_server.caCertificates());
        awaitTask(imap->connect());
        QVERIFY(!imap->serverCapabilities().raw.contains(QStringLiteral("INJECTED")));
        QVERIFY(imap->serverCapabilities().raw.contains(QStringLiteral("AUTH=PLAIN")));
        QCOMPARE(m_server.transcript().value(2), QByteArray("A0003 CAPABILITY"));
    }

    void refusedOrMissingStartTls_data()
    {
        QTest::addColumn<QJsonArray>("script");
        QTest::newRow("not offered") << opening("IMAP4rev1 AUTH=PLAIN");
        QTest::newRow("answered NO") << (opening("IMAP4rev1 STARTTLS")
                                         + QJsonArray{expect("A\\d+ STARTTLS"), send("{tag} NO not now\r\n")});
    }

    void refusedOrMissingStartTls()
    {
        QFETCH(QJsonArray, script);
        start(script);
        for (const QByteArray &value : {QByteArray("true"), QByteArray("01"), QByteArray(" 1")}) {
            ScopedEnv notQuite("ORVANE_IMAP_ALLOW_PLAINTEXT", value);
            auto imap = std::make_shared<IMAPConnection>(m_server.host(), m_server.port(), false);
            const auto error = mailErrorOf(imap->connect());
            QVERIFY(error);
            QCOMPARE(error->description(), QStringLiteral("TLS handshake with 127.0.0.1 failed."));
            QCOMPARE(imap->currentState(), IMAPConnectionState::disconnected());
            QVERIFY(!imap->hasOpenStreams());
        }
    }

    // An account that chose no security stays plain even where the server
    // offers STARTTLS: nothing but CAPABILITY is sent before the login.
    void noSecurityMeansNoStartTls()
    {
        start(opening("IMAP4rev1 STARTTLS AUTH=PLAIN")
              + QJsonArray{expect("A\\d+ LOGIN \"alice\" \"secret\""), send("{tag} OK Logged in\r\n"),
                           expect("A\\d+ CAPABILITY"), send("* CAPABILITY IMAP4rev1 IDLE\r\n{tag} OK\r\n"),
                           // Held open: a connection the server has closed is not ready.
                           QJsonObject{{"answer", QJsonArray{}}}});
        auto imap = std::make_shared<IMAPConnection>(m_server.host(), m_server.port(), ConnectionSecurity::none);
        awaitTask(imap->connect());
        awaitTask(imap->login(QStringLiteral("alice"), QStringLiteral("secret")));
        QVERIFY(imap->isReady());
        QCOMPARE(m_server.transcript().value(0), QByteArray("A0001 CAPABILITY"));
        QVERIFY(m_server.transcript().value(1).startsWith("A0002 LOGIN "));
        QVERIFY(imap->serverCapabilities().raw.contains(QStringLiteral("IDLE")));
    }

    void hostileSizesCloseTheConnection_data()
    {
        QTest::addColumn<QJsonArray>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("literal announced far over the cap")
            << QJsonArray{send("* 1 FETCH (UID 1 BODY[] {999999999999}\r\n")}
            << "The message is too large to download.";
        QTest::newRow("literal of 2 GB")
            << QJsonArray{send("* 1 FETCH (UID 1 BODY[] {2147483648}\r\n")} << "The message is too large to download.";
        QTest::newRow("literal one byte over 100 MiB")
            << QJsonArray{send("* 1 FETCH (UID 1 BODY[] {104857601}\r\n")} << "The message is too large to download.";
        QTest::newRow("literal count too large for 64 bits")
            << QJsonArray{send("* 1 FETCH (UID 1 BODY[] {99999999999999999999}\r\n")}
            << "Invalid response: Invalid IMAP literal length";
        QTest::newRow("a line that never ends")
            << QJsonArray{send("* 1 FETCH (UID 1 "), QJsonObject{{"repeat", QString(65536, u'x')}, {"count", 260}}}
            << "Invalid response: Response line longer than 16777216 bytes at offset ";
    }

    void hostileSizesCloseTheConnection()
    {
        QFETCH(QJsonArray, answer);
        QFETCH(QString, error);
        start(opening("IMAP4rev1") +
              QJsonArray{expect("A\\d+ LOGIN .*"), send("{tag} OK [CAPABILITY IMAP4rev1] ok\r\n"),
                         expect("A\\d+ UID FETCH 1 \\(BODY\\.PEEK\\[\\]\\)")} +
              answer + QJsonArray{QJsonObject{{"sleep", 5}}});
        auto imap = loggedIn();
        const auto failure = mailErrorOf(imap->fetchBody(QStringLiteral("1")));
        QVERIFY(failure);
        QVERIFY2(failure->description().startsWith(error), qPrintable(failure->description()));
        QCOMPARE(imap->currentState(), IMAPConnectionState::disconnected());
        QVERIFY(!imap->hasOpenStreams());
        QCOMPARE(mailErrorOf(imap->noop())->kind(), Kind::notConnected);
    }

    void eightBitBytesSurviveAndBadTextIsReplaced()
    {
        start(opening("IMAP4rev1")
              + QJsonArray{expect("A\\d+ LOGIN .*"), send("{tag} OK [CAPABILITY IMAP4rev1] ok\r\n"),
                           expect("A\\d+ UID FETCH 1 \\(UID FLAGS\\)"),
                           send("* 1 FETCH (UID 1 FLAGS (caf\u00e9 \u00ff))\r\n{tag} OK\r\n"), expect("A\\d+ NOOP"),
                           send("{tag} NO caf\u00e9 refused\r\n")});
        auto imap = loggedIn();
        const auto flags = awaitTask(imap->fetchFlags(QStringLiteral("1")));
        QCOMPARE(flags.size(), 1);
        QCOMPARE(flags[0].rawData, QByteArray("1 FETCH (UID 1 FLAGS (caf\xe9 \xff))"));
        const auto refused = mailErrorOf(imap->noop());
        QCOMPARE(refused->description(), QStringLiteral("Server error 0: NOOP failed: NO caf\uFFFD refused"));
    }

    void byeThenCloseFailsTheCommand()
    {
        start(opening("IMAP4rev1") + QJsonArray{expect("A\\d+ LOGIN .*"),
                                                send("{tag} OK [CAPABILITY IMAP4rev1] ok\r\n"), expect("A\\d+ NOOP"),
                                                send("* BYE going away\r\n"), close()});
        auto imap = loggedIn();
        const auto error = mailErrorOf(imap->noop());
        QVERIFY(error);
        QCOMPARE(error->description(),
                 QStringLiteral("Connection to 127.0.0.1:%1 failed: Connection closed by server").arg(m_server.port()));
        QCOMPARE(imap->currentState(), IMAPConnectionState::disconnected());
        QCOMPARE(mailErrorOf(imap->search(QStringLiteral("ALL")))->kind(), Kind::notConnected);
    }

    void aConnectionTheServerClosedWhileUnusedIsNotReady()
    {
        // A server logs out a connection left unused (an idle fetch
        // connection, the main one between passes) and closes it.
        start(opening("IMAP4rev1")
              + QJsonArray{expect("A\\d+ LOGIN .*"),
                           send("{tag} OK [CAPABILITY IMAP4rev1] ok\r\n* BYE Disconnected for inactivity.\r\n"),
                           close()});
        auto imap = loggedIn();
        QTRY_VERIFY(!imap->isReady());
    }

    void aContinuationNoCommandAskedForEndsTheConnection()
    {
        // A SEARCH sends no literal, so "+ " answers nothing the client can
        // send: the server's real answer to it follows, and read by the next
        // command it would be that command's.
        start(opening("IMAP4rev1")
              + QJsonArray{expect("A\\d+ LOGIN .*"), send("{tag} OK [CAPABILITY IMAP4rev1] ok\r\n"),
                           expect("A\\d+ UID SEARCH UNSEEN"), send("+ go ahead\r\n* SEARCH 4 5\r\n{tag} OK\r\n"),
                           expect("A\\d+ UID SEARCH ALL"), send("* SEARCH 1 2\r\n{tag} OK\r\n")});
        auto imap = loggedIn();
        QVERIFY(mailErrorOf(imap->search(QStringLiteral("UNSEEN"))));
        QCOMPARE(imap->currentState(), IMAPConnectionState::disconnected());
        QCOMPARE(mailErrorOf(imap->search(QStringLiteral("ALL")))->kind(), Kind::notConnected);
    }

    void refusalsAreErrorsNotEmptyResults()
    {
        start(opening("IMAP4rev1") +
              QJsonArray{expect("A\\d+ LOGIN .*"), send("{tag} OK [CAPABILITY IMAP4rev1] ok\r\n"),
                         expect("A\\d+ LIST \"\" \"\\*\""),
                         send("* LIST () \"/\" INBOX\r\n{tag} NO [UNAVAILABLE] busy\r\n"),
                         expect("A\\d+ UID FETCH 1:\\* \\(UID FLAGS\\)"), send("{tag} NO [SERVERBUG] oops\r\n"),
                         expect("A\\d+ UID SEARCH ALL"), send("{tag} BAD [CLIENTBUG] no mailbox\r\n")});
        auto imap = loggedIn();
        QCOMPARE(mailErrorOf(imap->listFolders())->description(),
                 QStringLiteral("Server error 0: LIST failed: NO [UNAVAILABLE] busy"));
        QCOMPARE(mailErrorOf(imap->fetchFlags(QStringLiteral("1:*")))->description(),
                 QStringLiteral("Server error 0: FETCH failed: NO [SERVERBUG] oops"));
        QCOMPARE(mailErrorOf(imap->search(QStringLiteral("ALL")))->description(),
                 QStringLiteral("Server error 0: SEARCH failed: BAD [CLIENTBUG] no mailbox"));
    }

    void moveWithoutMoveExpungesOnlyTheMovedMessages_data()
    {
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<QString>("expunge");
        QTest::newRow("UIDPLUS") << "IMAP4rev1 UIDPLUS" << "A0005 UID EXPUNGE 4:6,9";
        QTest::newRow("no UIDPLUS") << "IMAP4rev1" << "A0005 EXPUNGE";
    }

    void moveWithoutMoveExpungesOnlyTheMovedMessages()
    {
        QFETCH(QString, capabilities);
        QFETCH(QString, expunge);
        start(opening("IMAP4rev1") +
              QJsonArray{
                  expect("A\\d+ LOGIN .*"), send(QStringLiteral("{tag} OK [CAPABILITY %1] ok\r\n").arg(capabilities)),
                  expect("A\\d+ UID COPY 4:6,9 \"Entw&APw-rfe\""), send("{tag} OK [COPYUID 1 4:6,9 1:4] done\r\n"),
                  expect("A\\d+ UID STORE 4:6,9 \\+FLAGS \\(\\\\Deleted\\)"),
                  send("* 1 FETCH (FLAGS (\\Deleted))\r\n{tag} OK\r\n"), expect(".*"),
                  send("* 4 EXPUNGE\r\n{tag} OK Expunge completed\r\n"),
                  expect("A\\d+ UID COPY 1 \"X\""), send("{tag} NO [TRYCREATE] no\r\n")});
        auto imap = loggedIn();
        awaitTask(imap->moveMessages(QStringLiteral("4:6,9"), QStringLiteral("Entwürfe")));
        QCOMPARE(m_server.transcript().value(4), expunge.toUtf8());
        const auto refused = mailErrorOf(imap->moveMessages(QStringLiteral("1"), QStringLiteral("X")));
        QCOMPARE(refused->description(), QStringLiteral("Server error 0: COPY failed: NO [TRYCREATE] no"));
        QCOMPARE(m_server.transcript().size(), 6);
    }

    // A refused expunge leaves the originals where they were: neither a move
    // nor a delete may then be reported as done.
    void aRefusedExpungeFailsMoveAndDelete_data()
    {
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<QString>("expunge");
        QTest::newRow("UIDPLUS") << "IMAP4rev1 UIDPLUS" << "UID EXPUNGE 3:4";
        QTest::newRow("no UIDPLUS") << "IMAP4rev1" << "EXPUNGE";
    }

    void aRefusedExpungeFailsMoveAndDelete()
    {
        QFETCH(QString, capabilities);
        QFETCH(QString, expunge);
        const QString expungeLine = QStringLiteral("A\\d+ ") + expunge;
        start(opening("IMAP4rev1") +
              QJsonArray{expect("A\\d+ LOGIN .*"),
                         send(QStringLiteral("{tag} OK [CAPABILITY %1] ok\r\n").arg(capabilities)),
                         expect("A\\d+ UID COPY 3:4 \"Trash\""), send("{tag} OK copied\r\n"),
                         expect("A\\d+ UID STORE 3:4 \\+FLAGS \\(\\\\Deleted\\)"), send("{tag} OK\r\n"),
                         expect(expungeLine), send("{tag} NO [INUSE] Mailbox in use\r\n"),
                         expect("A\\d+ UID STORE 3:4 \\+FLAGS \\(\\\\Deleted\\)"), send("{tag} OK\r\n"),
                         expect(expungeLine), send("{tag} BAD Not now\r\n")});
        auto imap = loggedIn();
        const auto move = mailErrorOf(imap->moveMessages(QStringLiteral("3:4"), QStringLiteral("Trash")));
        QVERIFY(move);
        QCOMPARE(move->description(), QStringLiteral("Server error 0: EXPUNGE failed: NO [INUSE] Mailbox in use"));
        const auto deletion = mailErrorOf(imap->deleteMessages(QStringLiteral("3:4")));
        QVERIFY(deletion);
        QCOMPARE(deletion->description(), QStringLiteral("Server error 0: EXPUNGE failed: BAD Not now"));
        QCOMPARE(m_server.transcript().value(4).sliced(6), expunge.toUtf8());
        QCOMPARE(m_server.transcript().value(6).sliced(6), expunge.toUtf8());
    }

    // The body is the value of the BODY[] item of the message asked for,
    // read by name whatever else the answer holds.
    void fetchBodyReadsTheBodyItem_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("literal") << "* 1 FETCH (UID 42 BODY[] {5}\r\nHello)\r\n" << QByteArray("Hello");
        QTest::newRow("NIL") << "* 1 FETCH (UID 42 BODY[] NIL)\r\n" << QByteArray();
        QTest::newRow("quoted string") << "* 1 FETCH (UID 42 BODY[] \"Hi \\\"you\\\"\")\r\n"
                                       << QByteArray("Hi \"you\"");
        QTest::newRow("UID after the body, an update for another message first")
            << "* 3 FETCH (UID 40 FLAGS (\\Seen))\r\n* 1 FETCH (BODY[] {4}\r\nmine FLAGS () UID 42)\r\n"
            << QByteArray("mine");
    }

    void fetchBodyReadsTheBodyItem()
    {
        QFETCH(QString, answer);
        QFETCH(QByteArray, body);
        start(opening("IMAP4rev1") + QJsonArray{expect("A\\d+ LOGIN .*"), send("{tag} OK [CAPABILITY IMAP4rev1] ok\r\n"),
                                                expect("A\\d+ UID FETCH 42 \\(BODY\\.PEEK\\[\\]\\)"),
                                                send(answer + QStringLiteral("{tag} OK Fetch completed\r\n"))});
        auto imap = loggedIn();
        QCOMPARE(awaitTask(imap->fetchBody(QStringLiteral("42"))), body);
    }

    void fetchBodyFailsOnRefusalAndTakesOneUid()
    {
        start(opening("IMAP4rev1")
              + QJsonArray{expect("A\\d+ LOGIN .*"), send("{tag} OK [CAPABILITY IMAP4rev1] ok\r\n"),
                           expect("A\\d+ UID FETCH 42 \\(BODY\\.PEEK\\[\\]\\)"),
                           send("* 1 FETCH (UID 42 BODY[] {4}\r\nhalf)\r\n{tag} NO [SERVERBUG] Fetch failed\r\n"),
                           expect("A\\d+ UID FETCH 42 \\(BODY\\.PEEK\\[2\\]\\)"), send("{tag} BAD Error\r\n"),
                           expect("A\\d+ NOOP"), send("{tag} OK\r\n")});
        auto imap = loggedIn();
        QCOMPARE(mailErrorOf(imap->fetchBody(QStringLiteral("42")))->description(),
                 QStringLiteral("Server error 0: FETCH failed: NO [SERVERBUG] Fetch failed"));
        QCOMPARE(mailErrorOf(imap->fetchBodyPart(QStringLiteral("42"), QStringLiteral("2"), QString()))->description(),
                 QStringLiteral("Server error 0: FETCH failed: BAD Error"));
        // A set would be answered with several bodies: refused before sending.
        for (const QString &uids : {QStringLiteral("2,1"), QStringLiteral("1:2"), QStringLiteral("*")}) {
            QCOMPARE(mailErrorOf(imap->fetchBody(uids))->kind(), Kind::encodingError);
            QCOMPARE(mailErrorOf(imap->fetchBodyPart(uids, QStringLiteral("1"), QString()))->kind(), Kind::encodingError);
        }
        awaitTask(imap->noop());
        QCOMPARE(m_server.transcript().size(), 5);
    }

    // A server that lists a million mailboxes costs the time to read the
    // answer, not its memory: the cut is made while reading. Sent and Trash
    // come far past the cut and INBOX last, and all three are kept. The
    // peak resident size of the whole LIST is read once, at its end.
    void aMillionFoldersAreListedInBoundedMemory()
    {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
        QSKIP("AddressSanitizer keeps freed memory in quarantine (256 MB by default), so the peak tells nothing of "
              "what the listing holds, and its checks make a million lines take minutes");
#endif
#endif
        const int half = 500000;
        const QJsonObject projects{{QStringLiteral("repeat"), QStringLiteral("* LIST (\\HasNoChildren) \".\" \"Projects.p{n}\"\r\n")},
                                   {QStringLiteral("count"), half}};
        const QJsonObject archive{{QStringLiteral("repeat"), QStringLiteral("* LIST (\\HasNoChildren) \".\" \"Archive.a{n}\"\r\n")},
                                  {QStringLiteral("count"), half - 3}};
        start(opening("IMAP4rev1")
              + QJsonArray{expect("A\\d+ LOGIN .*"), send("{tag} OK [CAPABILITY IMAP4rev1] Logged in\r\n"),
                           expect("A\\d+ LIST \"\" \"\\*\""), projects,
                           send("* LIST (\\HasNoChildren \\Sent) \".\" \"Sent\"\r\n"), archive,
                           send("* LIST (\\HasNoChildren) \".\" \"Trash\"\r\n"),
                           send("* LIST (\\HasNoChildren) \".\" \"INBOX\"\r\n{tag} OK LIST done\r\n"),
                           expect("A\\d+ NOOP"), send("{tag} OK NOOP done\r\n")});
        auto imap = loggedIn();
        QVERIFY(resetResidentPeak());
        const qint64 before = residentKilobytes("VmRSS:");
        // A million lines take seconds here and far longer on two processors
        // that other suites and work keep busy: the wait is for the listing,
        // which comes; the suite's own limit still ends a hang.
        const FolderListing listing = awaitTask(
            imap->listFolders(QString(), QStringLiteral("*"),
                              FolderListCut{1000, {QStringLiteral("Archive.a400000"), QStringLiteral("Gone")}}),
            std::chrono::seconds(240));
        const qint64 grown = residentKilobytes("VmHWM:") - before;
        QCOMPARE(listing.listed, 2 * half);
        QCOMPARE(listing.selectable, 2 * half);
        QCOMPARE(listing.folders.size(), 1003);
        QStringList names;
        for (const IMAPFolderInfo &info : listing.folders)
            names.append(info.name);
        QCOMPARE(names.first(), QStringLiteral("Projects.p1"));
        QVERIFY(names.contains(QStringLiteral("Sent")));
        QVERIFY(names.contains(QStringLiteral("Trash")));
        QCOMPARE(names.last(), QStringLiteral("INBOX"));
        QVERIFY(!names.contains(QStringLiteral("Projects.p1001")));
        QCOMPARE(listing.found, QSet<QString>{QStringLiteral("Archive.a400000")});
        // Holding the answer takes well over a gigabyte.
        QVERIFY2(grown < 128 * 1024, qPrintable(QStringLiteral("the LIST grew the peak by %1 kB").arg(grown)));
        // The connection is in step for the next command.
        awaitTask(imap->noop());
    }

    // Server host names are personal data: logged only in the private form.
    void hostNamesAreLoggedPrivately()
    {
        start(opening("IMAP4rev1 STARTTLS")
              + QJsonArray{expect("A\\d+ STARTTLS"), send("{tag} OK Begin TLS\r\n"), QJsonObject{{"starttls", true}},
                           expect("A\\d+ CAPABILITY"), send("* CAPABILITY IMAP4rev1\r\n{tag} OK\r\n"),
                           expect("A\\d+ LOGOUT"), send("* BYE\r\n{tag} OK\r\n")});
        logging::setDebugLoggingEnabled(false);
        LogCapture log("com.orvane.app.IMAPConnection");
        auto imap = std::make_shared<IMAPConnection>(m_server.host(), m_server.port(), false);
        imap->setExtraCaCertificates(m_server.caCertificates());
        awaitTask(imap->connect());
        awaitTask(imap->disconnect());
        QVERIFY(log.lines().size() >= 3);
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(m_server.host()), qPrintable(line));
        QVERIFY(log.lines().first().contains(QStringLiteral("<private>")));
    }
};

ORVANE_TEST_CLASS(IMAPFakeServerTests)
#include "IMAPFakeServerTests.moc"
