#include "AwaitTask.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Mail/EncodedWordDecoder.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Text/TransferEncoding.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace orvane;
using orvane::test::SmtpServer;

namespace {

struct Failure {
    bool thrown = false;
    MailProviderError::Kind kind{};
    QString description;
};

// Awaits a send that must fail; what it failed with.
Failure sendFailureOf(orvane::Task<QString> task)
{
    Failure failure;
    try {
        test::awaitTask(std::move(task));
    } catch (const MailProviderError &error) {
        failure = {true, error.kind(), error.description()};
    } catch (const std::exception &error) {
        failure = {true, MailProviderError::Kind::providerSpecific, errorDescription(error)};
    }
    return failure;
}

ComposeDraft simpleDraft(const QString &subject)
{
    ComposeDraft draft;
    draft.from = {QStringLiteral("alice@example.com"), QStringLiteral("Alice")};
    draft.to = {{QStringLiteral("bob@example.org"), QStringLiteral("Bob")}};
    draft.subject = subject;
    draft.textBody = QStringLiteral("Hello Bob.");
    return draft;
}

QJsonObject envelopeOf(const SmtpServer &server, int number)
{
    QFile file(server.messagesDir() + QStringLiteral("/%1.json").arg(number));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Connections in the server's log so far: aiosmtpd logs each peer once.
int peersLogged(const SmtpServer &server)
{
    QFile log(server.workdir() + QStringLiteral("/smtp.log"));
    if (!log.open(QIODevice::ReadOnly))
        return -1;
    return int(log.readAll().count("Peer: "));
}

// The JSON that a Python script prints about the message it reads from its
// standard input, or nothing when Python fails.
QJsonArray pythonAnswer(const QByteArray &message, const QString &script)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    python.write(message);
    python.closeWriteChannel();
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

// The From, To and Cc addresses of a message as Python's email package reads
// them (strictly, as RFC 5322 and RFC 2047 say): {display name, address}
// pairs in header order.
QJsonArray addressesAsPythonReadsThem(const QByteArray &message)
{
    return pythonAnswer(message,
                        QStringLiteral("import sys, json, email, email.policy\n"
                                       "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)\n"
                                       "print(json.dumps([[a.display_name, a.addr_spec] for f in ('From', 'To', 'Cc')\n"
                                       "                  for a in m[f].addresses]))\n"));
}

// The same pairs read with RFC 2047's rule for adjacent encoded words (the
// white space between them is no part of the text), which Python's newer
// address parser does not follow in display names.
QJsonArray addressesDecodedByPython(const QByteArray &message)
{
    return pythonAnswer(
        message, QStringLiteral("import sys, json, email, email.utils, email.header\n"
                                "m = email.message_from_bytes(sys.stdin.buffer.read())\n"
                                "print(json.dumps([[str(email.header.make_header(email.header.decode_header(n))), a]\n"
                                "                  for f in ('From', 'To', 'Cc')\n"
                                "                  for n, a in email.utils.getaddresses([m[f]])]))\n"));
}

} // namespace

class SMTPProviderTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SmtpServer> m_server;
    int m_startupPeers = 0;

    bool startServer(const QStringList &arguments = {})
    {
        m_server = std::make_unique<SmtpServer>();
        QString error;
        if (!m_server->start(&error, arguments)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        // The fixture checks its own listeners before it announces itself.
        m_startupPeers = peersLogged(*m_server);
        return true;
    }

    // Connections made since the server started.
    int connectionsSeen() const { return peersLogged(*m_server) - m_startupPeers; }

    std::shared_ptr<SMTPProvider> provider(SMTPAuthMethod method, bool implicitTls = false)
    {
        auto smtp = SMTPProvider::create(m_server->host(), implicitTls ? m_server->tlsPort() : m_server->port(),
                                         implicitTls, std::move(method));
        smtp->setExtraCaCertificates(m_server->caCertificates());
        return smtp;
    }

    SMTPAuthMethod alicePlain() const { return SMTPAuthMethod::plain(m_server->user(), m_server->password()); }

private Q_SLOTS:
    void cleanup() { m_server.reset(); }

    void aMessageSentOverStartTlsParsesBackTheSame()
    {
        QVERIFY(startServer());
        auto smtp = provider(alicePlain());

        ComposeDraft draft = simpleDraft(QStringLiteral("Überweisung für die Größenänderung ") + QString(120, u'é'));
        draft.cc = {{QStringLiteral("carol@example.net"), std::nullopt}};
        draft.bcc = {{QStringLiteral("dave@example.net"), std::nullopt}};
        draft.textBody = QStringLiteral("Line one\n.\n..two dots\nA line = ") + QString(200, u'x')
                         + QStringLiteral("\nünïcödé\n");
        draft.htmlBody = QStringLiteral("<p>Line one</p>\n.\n<p>Größe</p>");
        draft.attachments = {
            {QStringLiteral("report.pdf"), QStringLiteral("application/pdf"), QByteArrayLiteral("%PDF-1.4\n\x00\xff.\r\n."),
             std::nullopt, false},
            {QStringLiteral("Bild ä.png"), QStringLiteral("image/png"), QByteArray(3000, '\x89'), QStringLiteral("img1@x"),
             true},
        };

        const QString messageID = ORV_AWAIT(smtp->send(draft));
        QVERIFY(messageID.startsWith(u'<') && messageID.endsWith(QStringLiteral("@example.com>")));

        const QList<QByteArray> received = m_server->receivedMessages();
        QCOMPARE(received.size(), 1);
        const QJsonObject envelope = envelopeOf(*m_server, 1);
        QCOMPARE(envelope.value(QStringLiteral("sender")).toString(), QStringLiteral("alice@example.com"));
        QCOMPARE(envelope.value(QStringLiteral("recipients")).toArray(),
                 (QJsonArray{"bob@example.org", "carol@example.net", "dave@example.net"}));
        QCOMPARE(envelope.value(QStringLiteral("listener")).toString(), QStringLiteral("starttls"));
        QCOMPARE(envelope.value(QStringLiteral("authMechanism")).toString(), QStringLiteral("PLAIN"));

        const QString raw = QString::fromUtf8(received.first());
        const auto parsed = MIMEParser::parse(raw);
        QCOMPARE(parsed.headers.value(QStringLiteral("message-id")), messageID);
        QVERIFY(!parsed.headers.contains(QStringLiteral("bcc")));
        QVERIFY(!raw.contains(QStringLiteral("dave@")));
        QCOMPARE(RFC2047::decode(parsed.headers.value(QStringLiteral("subject"))), draft.subject);
        // Quoted-printable bodies always decode with a final line end.
        QCOMPARE(parsed.textBody, std::optional<QString>(draft.textBody + u'\n'));
        QCOMPARE(parsed.htmlBody, std::optional<QString>(*draft.htmlBody + u'\n'));

        // The inline image travels beside the HTML (multipart/related, part
        // 1.2), the file after them (part 2).
        QCOMPARE(parsed.attachments.size(), 2);
        const auto root = MIMEParser::parsePart(received.first());
        for (const DraftAttachment &sent : draft.attachments) {
            const auto descriptor = std::find_if(parsed.attachments.begin(), parsed.attachments.end(), [&](const auto &d) {
                return RFC2047::decode(d.filename) == sent.filename;
            });
            QVERIFY2(descriptor != parsed.attachments.end(), qPrintable(sent.filename));
            QCOMPARE(descriptor->mimeType, sent.mimeType);
            QCOMPARE(descriptor->contentID, sent.contentID);
            QCOMPARE(descriptor->isInline, sent.isInline);
            const auto &part = sent.isInline ? root.subParts[0].subParts[1] : root.subParts[1];
            QCOMPARE(TransferEncoding::decodeBase64(part.body()), sent.data);
        }
    }

    // Display names with quotes, commas and letters outside ASCII reach a
    // strict reader as they were written, and the header block stays 7-bit:
    // the server offered no SMTPUTF8 for this message to use.
    void displayNamesReadBackAsWritten()
    {
        QVERIFY(startServer());
        auto smtp = provider(alicePlain());
        ComposeDraft draft = simpleDraft(QStringLiteral("names"));
        draft.from = {QStringLiteral("alice@example.com"), QStringLiteral("Jürgen \"JJ\" Müller, PhD")};
        draft.to = {{QStringLiteral("bob@example.org"), QStringLiteral("Smith, Bob")},
                    {QStringLiteral("carol@example.org"), QStringLiteral("日本語の名前")}};
        draft.cc = {{QStringLiteral("dave@example.net"), QStringLiteral("O'Brien (Dave)")}};
        ORV_AWAIT(smtp->send(draft));
        const QByteArray received = m_server->receivedMessages().value(0);
        const QByteArray headers = received.left(received.indexOf("\r\n\r\n"));
        QVERIFY(!headers.isEmpty());
        for (const char byte : headers)
            QVERIFY2(static_cast<unsigned char>(byte) < 0x80, headers.constData());
        QJsonArray expected;
        for (const EmailAddress &address : QList<EmailAddress>{draft.from} + draft.to + draft.cc)
            expected.append(QJsonArray{*address.displayName, address.address});
        QCOMPARE(addressesAsPythonReadsThem(received), expected);
    }

    // Text a hostile sender controls comes back in a reply: its subject, its
    // name, its Message-ID, an attachment's name. However it is shaped, the
    // reply must reach the server in lines the server takes (RFC 5322 2.1.1)
    // and in 7 bits (no 8BITMIME is asked for), and read back as written.
    void hostileTextStillMakesAMessageTheServerTakes_data()
    {
        QTest::addColumn<int>("shape");
        QTest::newRow("subject padded with spaces") << 0;
        QTest::newRow("display name without a space") << 1;
        QTest::newRow("display name of quotation marks") << 2;
        QTest::newRow("display name padded with spaces") << 3;
        QTest::newRow("very long Message-ID answered") << 4;
        QTest::newRow("attachment name of quotation marks") << 5;
        QTest::newRow("armour-like body with a long line") << 6;
        QTest::newRow("armour-like body outside ASCII") << 7;
        QTest::newRow("20 KB subject without a space") << 8;
        QTest::newRow("very long Content-ID") << 9;
        QTest::newRow("very long media type") << 10;
        QTest::newRow("Message-ID outside ASCII answered") << 11;
    }

    void hostileTextStillMakesAMessageTheServerTakes()
    {
        QFETCH(int, shape);
        QVERIFY(startServer());
        auto smtp = provider(alicePlain());
        ComposeDraft draft = simpleDraft(QStringLiteral("Re: hello"));
        draft.cc = {{QStringLiteral("carol@example.net"), QStringLiteral("Carol")}};
        const QString longID = u'<' + QString(1500, u'x') + QStringLiteral("@example.com>");
        switch (shape) {
        case 0: draft.subject = QStringLiteral("Re: offer") + QString(3000, u' ') + QStringLiteral("end"); break;
        case 1: draft.to[0].displayName = QString(1200, u'A'); break;
        case 2: draft.to[0].displayName = QString(600, u'"'); break;
        case 3: draft.to[0].displayName = QStringLiteral("Eve") + QString(1500, u' ') + u'x'; break;
        case 4: draft.inReplyTo = longID; draft.references = {QStringLiteral("<a@example.com>"), longID}; break;
        case 5:
            draft.attachments = {{QString(600, u'"') + QStringLiteral(".txt"), QStringLiteral("text/plain"),
                                  QByteArray("x"), std::nullopt, false}};
            break;
        case 6:
            draft.textBody = QStringLiteral("-----BEGIN PGP MESSAGE-----\n\n") + QString(1200, u'A')
                             + QStringLiteral("\n-----END PGP MESSAGE-----");
            break;
        case 7:
            draft.textBody = QStringLiteral("-----BEGIN PGP MESSAGE-----\nGrüße\n-----END PGP MESSAGE-----");
            break;
        case 8: draft.subject = QString(20000, u'z'); break;
        case 9:
            draft.htmlBody = QStringLiteral("<img src=\"cid:x\">");
            draft.attachments = {{QStringLiteral("a.png"), QStringLiteral("image/png"), QByteArray("x"),
                                  QString(1500, u'c') + QStringLiteral("@example.com"), true}};
            break;
        case 10:
            draft.attachments = {{QStringLiteral("a.bin"), QStringLiteral("application/") + QString(1500, u'x'),
                                  QByteArray("x"), std::nullopt, false}};
            break;
        case 11: draft.inReplyTo = QStringLiteral("<grüße@example.com>"); draft.references = {*draft.inReplyTo}; break;
        }
        const Failure failure = sendFailureOf(smtp->send(draft));
        QVERIFY2(!failure.thrown, qPrintable(failure.description));
        const QByteArray received = m_server->receivedMessages().value(0);
        for (const QByteArray &line : received.split('\n'))
            QVERIFY2(line.size() <= 999, line.left(80).constData());
        for (const char byte : received)
            QVERIFY2(static_cast<unsigned char>(byte) < 0x80, received.left(400).constData());
        const auto parsed = MIMEParser::parse(QString::fromUtf8(received));
        QCOMPARE(RFC2047::decode(parsed.headers.value(QStringLiteral("subject"))), draft.subject);
        QJsonArray expected;
        for (const EmailAddress &address : QList<EmailAddress>{draft.from} + draft.to + draft.cc)
            expected.append(QJsonArray{*address.displayName, address.address});
        QCOMPARE(addressesDecodedByPython(received), expected);
        QCOMPARE(parsed.attachments.size(), draft.attachments.size());
        for (qsizetype i = 0; i < draft.attachments.size(); ++i)
            QCOMPARE(RFC2047::decode(parsed.attachments[i].filename), draft.attachments[i].filename);
    }

    // An address outside ASCII needs SMTPUTF8 declared on MAIL FROM (RFC
    // 6531 3.4); a server that offers the extension refuses it otherwise.
    void anInternationalAddressIsDeclaredToTheServer()
    {
        QVERIFY(startServer());
        auto smtp = provider(alicePlain());
        ComposeDraft draft = simpleDraft(QStringLiteral("eai"));
        draft.to = {{QStringLiteral("jürgen@müller.example"), std::nullopt}};
        ORV_AWAIT(smtp->send(draft));
        const QJsonObject envelope = envelopeOf(*m_server, 1);
        QCOMPARE(envelope.value(QStringLiteral("recipients")).toArray(), (QJsonArray{"jürgen@müller.example"}));
        QCOMPARE(envelope.value(QStringLiteral("mailOptions")).toArray(), (QJsonArray{"SMTPUTF8"}));
        // A message to ASCII addresses declares nothing.
        ORV_AWAIT(smtp->send(simpleDraft(QStringLiteral("ascii"))));
        QCOMPARE(envelopeOf(*m_server, 2).value(QStringLiteral("mailOptions")).toArray(), QJsonArray());
    }

    void everyMechanismOnBothListeners_data()
    {
        QTest::addColumn<QString>("mechanism");
        QTest::addColumn<bool>("implicitTls");
        for (const char *mechanism : {"PLAIN", "LOGIN", "XOAUTH2"}) {
            QTest::addRow("%s over STARTTLS", mechanism) << QString::fromLatin1(mechanism) << false;
            QTest::addRow("%s over implicit TLS", mechanism) << QString::fromLatin1(mechanism) << true;
        }
    }

    void everyMechanismOnBothListeners()
    {
        QFETCH(QString, mechanism);
        QFETCH(bool, implicitTls);
        QVERIFY(startServer());
        int tokenCalls = 0;
        const QString token = m_server->oauthToken();
        const SMTPAuthMethod method =
            mechanism == u"PLAIN"   ? alicePlain()
            : mechanism == u"LOGIN" ? SMTPAuthMethod::login(m_server->user(), m_server->password())
                                    : SMTPAuthMethod::xoauth2(m_server->user(), [&tokenCalls, token]() -> orvane::Task<QString> {
                                          ++tokenCalls;
                                          co_return token;
                                      });
        auto smtp = provider(method, implicitTls);
        ORV_AWAIT(smtp->send(simpleDraft(mechanism)));
        const QJsonObject envelope = envelopeOf(*m_server, 1);
        QCOMPARE(envelope.value(QStringLiteral("authMechanism")).toString(), mechanism);
        QCOMPARE(envelope.value(QStringLiteral("listener")).toString(),
                 implicitTls ? QStringLiteral("implicit-tls") : QStringLiteral("starttls"));

        // A new connection authenticates again, asking for a fresh token.
        ORV_AWAIT(smtp->disconnect());
        ORV_AWAIT(smtp->send(simpleDraft(mechanism)));
        QCOMPARE(m_server->receivedMessages().size(), 2);
        if (mechanism == u"XOAUTH2")
            QCOMPARE(tokenCalls, 2);
    }

    void rejectedCredentialsAreNotRetried_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("wrong password") << 0;
        QTest::newRow("LOGIN with a wrong password") << 1;
        QTest::newRow("refused token") << 2;
    }

    void rejectedCredentialsAreNotRetried()
    {
        QFETCH(int, which);
        QVERIFY(startServer());
        const QString user = m_server->user();
        const SMTPAuthMethod method =
            which == 0   ? SMTPAuthMethod::plain(user, QStringLiteral("wrong"))
            : which == 1 ? SMTPAuthMethod::login(user, QStringLiteral("wrong"))
                         : SMTPAuthMethod::xoauth2(user, []() -> orvane::Task<QString> { co_return QStringLiteral("stale"); });
        auto smtp = provider(method);
        const Failure failure = sendFailureOf(smtp->send(simpleDraft(QStringLiteral("x"))));
        QVERIFY(failure.thrown);
        QCOMPARE(failure.kind, MailProviderError::Kind::authenticationRequired);
        QCOMPARE(failure.description, QStringLiteral("Authentication is required."));
        QCOMPARE(connectionsSeen(), 1);
        QVERIFY(m_server->receivedMessages().isEmpty());
    }

    // A server that cannot check credentials for now answers AUTH with a
    // 4yz (RFC 4954 6: 454 "Temporary authentication failure", which must
    // not send the user off to type a password again). That is a server
    // error the caller tries again later, with the server's own words, and
    // the same provider signs in once the server can check again.
    void aTemporaryAuthRefusalIsNoCredentialFault_data()
    {
        QTest::addColumn<QString>("mechanism");
        for (const char *mechanism : {"PLAIN", "LOGIN", "XOAUTH2"})
            QTest::newRow(mechanism) << QString::fromLatin1(mechanism);
    }

    void aTemporaryAuthRefusalIsNoCredentialFault()
    {
        QFETCH(QString, mechanism);
        QVERIFY(startServer());
        const QString token = m_server->oauthToken();
        const SMTPAuthMethod method =
            mechanism == u"PLAIN"   ? alicePlain()
            : mechanism == u"LOGIN" ? SMTPAuthMethod::login(m_server->user(), m_server->password())
                                    : SMTPAuthMethod::xoauth2(m_server->user(), [token]() -> orvane::Task<QString> {
                                          co_return token;
                                      });
        auto smtp = provider(method);
        m_server->writeWorkFile(QStringLiteral("auth-unavailable"), {});
        const Failure failure = sendFailureOf(smtp->send(simpleDraft(QStringLiteral("x"))));
        QVERIFY(failure.thrown);
        QCOMPARE(failure.kind, MailProviderError::Kind::serverError);
        QVERIFY2(failure.description.contains(QStringLiteral("454 4.7.0 Temporary authentication failure")),
                 qPrintable(failure.description));
        QVERIFY(m_server->receivedMessages().isEmpty());

        QVERIFY(QFile::remove(m_server->workdir() + QStringLiteral("/auth-unavailable")));
        ORV_AWAIT(smtp->send(simpleDraft(QStringLiteral("y"))));
        QCOMPARE(m_server->receivedMessages().size(), 1);
    }

    void aRefusedRecipientResetsTheTransactionForTheNextMessage()
    {
        QVERIFY(startServer({QStringLiteral("--refuse-recipient"), QStringLiteral("nobody@example.org")}));
        auto smtp = provider(alicePlain());

        ComposeDraft draft = simpleDraft(QStringLiteral("first"));
        draft.to = {{QStringLiteral("bob@example.org"), std::nullopt},
                    {QStringLiteral("nobody@example.org"), std::nullopt},
                    {QStringLiteral("carol@example.org"), std::nullopt}};
        const Failure failure = sendFailureOf(smtp->send(draft));
        QCOMPARE(failure.kind, MailProviderError::Kind::sendFailed);
        // Every line of the server's three-line refusal reaches the user.
        QCOMPARE(failure.description,
                 QStringLiteral("Send failed: RCPT TO <nobody@example.org> rejected: "
                                "550-5.1.1 <nobody@example.org>: Recipient address rejected.\n"
                                "550-5.1.1 Please check the address for typos or\n"
                                "550 5.1.1 unnecessary spaces."));

        // The same session carries the next message: the whole refusal was
        // read, so the reset and the next commands get their own replies;
        // without the reset the server would answer its MAIL FROM with "503
        // nested MAIL command".
        ORV_AWAIT(smtp->send(simpleDraft(QStringLiteral("second"))));
        QCOMPARE(m_server->receivedMessages().size(), 1);
        QCOMPARE(envelopeOf(*m_server, 1).value(QStringLiteral("recipients")).toArray(), (QJsonArray{"bob@example.org"}));
        QCOMPARE(connectionsSeen(), 1);
    }

    // A server that takes two recipients a transaction (452 for more, RFC
    // 5321 4.5.3.1.8): the message goes to all five in three transactions,
    // the same bytes each time. When a later recipient is refused outright,
    // the failure says who already has the message and is final, so no
    // retry sends it to them twice.
    void aRecipientLimitSplitsTheMessageIntoTransactions()
    {
        QVERIFY(startServer({QStringLiteral("--max-recipients"), QStringLiteral("2"), QStringLiteral("--refuse-recipient"),
                             QStringLiteral("nobody@example.org")}));
        auto smtp = provider(alicePlain());
        ComposeDraft draft = simpleDraft(QStringLiteral("many"));
        const auto addresses = [](const QStringList &names) {
            QList<EmailAddress> list;
            for (const QString &name : names)
                list.append({name + QStringLiteral("@example.org"), std::nullopt});
            return list;
        };
        draft.to = addresses({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        draft.cc = addresses({QStringLiteral("d")});
        draft.bcc = addresses({QStringLiteral("e")});
        ORV_AWAIT(smtp->send(draft));
        const QList<QByteArray> received = m_server->receivedMessages();
        QCOMPARE(received.size(), 3);
        QCOMPARE(envelopeOf(*m_server, 1).value(QStringLiteral("recipients")).toArray(),
                 (QJsonArray{"a@example.org", "b@example.org"}));
        QCOMPARE(envelopeOf(*m_server, 2).value(QStringLiteral("recipients")).toArray(),
                 (QJsonArray{"c@example.org", "d@example.org"}));
        QCOMPARE(envelopeOf(*m_server, 3).value(QStringLiteral("recipients")).toArray(), (QJsonArray{"e@example.org"}));
        QCOMPARE(received[1], received[0]);
        QCOMPARE(received[2], received[0]);

        draft.bcc = addresses({QStringLiteral("nobody")});
        const Failure failure = sendFailureOf(smtp->send(draft));
        QCOMPARE(failure.kind, MailProviderError::Kind::sendFailed);
        QVERIFY2(failure.description.startsWith(
                     QStringLiteral("Send failed: Delivered to the first 4 of 5 recipients; the others were not sent "
                                    "to: RCPT TO <nobody@example.org> rejected: 550")),
                 qPrintable(failure.description));
        QCOMPARE(m_server->receivedMessages().size(), 5);
    }

    // The caller's hand-over comes once, when the server has taken the
    // sender and the recipients and holds nothing of the message yet;
    // called off, nothing is sent and the session carries the next message.
    void theHandOverComesOnceJustBeforeTheMessage()
    {
        QVERIFY(startServer({QStringLiteral("--max-recipients"), QStringLiteral("2")}));
        auto smtp = provider(alicePlain());
        ComposeDraft draft = simpleDraft(QStringLiteral("handed"));
        // Two transactions: the server takes two recipients at a time.
        for (const char *name : {"a", "b", "c"})
            draft.to.append({QString::fromLatin1(name) + QStringLiteral("@example.org"), std::nullopt});
        QList<std::pair<int, qsizetype>> seen;
        bool goOn = false;
        const MailProvider::HandOver handOver = [&]() -> orvane::Task<bool> {
            seen.append({m_server->transactionsUnderWay(), m_server->receivedMessages().size()});
            co_return goOn;
        };
        const Failure failure = sendFailureOf(smtp->send(draft, handOver));
        QCOMPARE(failure.description, MailProvider::submissionCalledOff().description());
        QCOMPARE(seen, (QList<std::pair<int, qsizetype>>{{1, 0}}));
        QCOMPARE(m_server->receivedMessages().size(), 0);

        goOn = true;
        ORV_AWAIT(smtp->send(draft, handOver));
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.last(), (std::pair<int, qsizetype>{1, 0}));
        QCOMPARE(m_server->receivedMessages().size(), 2);
        QCOMPARE(connectionsSeen(), 1);
    }

    void idleSessionsAreReusedForFiveMinutes()
    {
        QVERIFY(startServer());
        auto smtp = provider(alicePlain());
        auto now = std::chrono::steady_clock::now();
        smtp->setClock([&now] { return now; });

        ComposeDraft draft = simpleDraft(QStringLiteral("kept id"));
        draft.headers.insert(QStringLiteral("Message-ID"), QStringLiteral("  <kept@example.com>\t"));
        QCOMPARE(ORV_AWAIT(smtp->send(draft)), QStringLiteral("<kept@example.com>"));
        now += std::chrono::seconds(299);
        ORV_AWAIT(smtp->send(simpleDraft(QStringLiteral("reused"))));
        QCOMPARE(connectionsSeen(), 1);
        now += std::chrono::seconds(300);
        ORV_AWAIT(smtp->send(simpleDraft(QStringLiteral("fresh"))));
        QCOMPARE(connectionsSeen(), 2);

        const auto first = MIMEParser::parse(m_server->receivedMessages().first());
        QCOMPARE(first.headers.value(QStringLiteral("message-id")), QStringLiteral("<kept@example.com>"));
    }

    void concurrentSendsTakeTurns()
    {
        QVERIFY(startServer());
        auto smtp = provider(alicePlain());
        // All three are started before the first is awaited.
        std::vector<orvane::Task<QString>> sends;
        for (const char *subject : {"one", "two", "three"})
            sends.push_back(smtp->send(simpleDraft(QString::fromLatin1(subject))));
        QStringList ids;
        for (auto &send : sends)
            ids << ORV_AWAIT(std::move(send));
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 3);
        QCOMPARE(m_server->receivedMessages().size(), 3);
        QCOMPARE(connectionsSeen(), 1);
    }

    void unusableEnvelopeAddressesNeverReachTheServer_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("command smuggled into a recipient")
            << "alice@example.com" << "bob@example.org>\r\nRCPT TO:<eve@example.net";
        QTest::newRow("angle bracket in the sender") << "alice@example.com> SIZE=1" << "bob@example.org";
        QTest::newRow("space") << "alice@example.com" << "bob @example.org";
        QTest::newRow("NUL") << "alice@example.com" << QStringLiteral("bob@example.org\0x");
    }

    void unusableEnvelopeAddressesNeverReachTheServer()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QVERIFY(startServer());
        auto smtp = provider(alicePlain());
        ComposeDraft draft = simpleDraft(QStringLiteral("x"));
        draft.from.address = from;
        draft.bcc = {{to, std::nullopt}};
        const Failure failure = sendFailureOf(smtp->send(draft));
        QCOMPARE(failure.kind, MailProviderError::Kind::sendFailed);
        QVERIFY(failure.description.startsWith(QStringLiteral("Send failed: Invalid envelope address <")));
        QVERIFY(!failure.description.contains(u'\r') && !failure.description.contains(u'\n'));
        QCOMPARE(connectionsSeen(), 0);
    }

    // The inactivity limit, shortened to 1 s here, only ends a transfer that
    // stops. The message is larger than the socket buffers on the way, so
    // its writing takes as long as the link does.
    void aSlowButSteadyMessageIsSentAndAStalledOneTimesOut()
    {
        QVERIFY(startServer());
        ComposeDraft draft = simpleDraft(QStringLiteral("large"));
        QByteArray payload(7 * 1024 * 1024, '\0');
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char(i * 7919 % 251);
        draft.attachments = {{QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"), payload,
                              std::nullopt, false}};
        auto throughProxy = [this](const test::ThrottlingProxy &proxy) {
            auto smtp = SMTPProvider::create(m_server->host(), proxy.port(), true, alicePlain());
            smtp->setExtraCaCertificates(m_server->caCertificates());
            SMTPProvider::Timeouts timeouts;
            timeouts.inactivity = std::chrono::seconds(1);
            timeouts.retryDelay = std::chrono::milliseconds(20);
            smtp->setTimeouts(timeouts);
            return smtp;
        };

        test::ThrottlingProxy slow;
        QString error;
        QVERIFY2(slow.start(m_server->tlsPort(), {QStringLiteral("--up-rate"), QStringLiteral("4000000")}, &error),
                 qPrintable(error));
        QElapsedTimer clock;
        clock.start();
        ORV_AWAIT(throughProxy(slow)->send(draft));
        QVERIFY2(clock.elapsed() > 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(m_server->receivedMessages().size(), 1);

        test::ThrottlingProxy stalling;
        QVERIFY2(stalling.start(m_server->tlsPort(), {QStringLiteral("--up-stall-after"), QStringLiteral("1000000")},
                                &error),
                 qPrintable(error));
        const Failure failure = sendFailureOf(throughProxy(stalling)->send(draft));
        QVERIFY(failure.thrown);
        QCOMPARE(failure.kind, MailProviderError::Kind::timeout);
        QCOMPARE(m_server->receivedMessages().size(), 1);
    }

    void disconnectSaysGoodbyeOnce()
    {
        QVERIFY(startServer());
        auto smtp = provider(alicePlain());
        ORV_AWAIT(smtp->disconnect()); // never connected: nothing to say
        ORV_AWAIT(smtp->send(simpleDraft(QStringLiteral("x"))));
        ORV_AWAIT(smtp->disconnect());
        ORV_AWAIT(smtp->disconnect());
        ORV_AWAIT(smtp->send(simpleDraft(QStringLiteral("y"))));
        QCOMPARE(connectionsSeen(), 2);
        QCOMPARE(m_server->receivedMessages().size(), 2);
    }
};

ORVANE_TEST_CLASS(SMTPProviderTests)
#include "SMTPProviderTests.moc"
