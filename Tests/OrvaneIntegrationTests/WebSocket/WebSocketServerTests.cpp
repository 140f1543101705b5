/*
 * Tests a local WebSocket server end to end over loopback: who is admitted, how frames and
 * messages are limited, what subscriptions let through, and how heartbeat and stop end
 * connections. One server, client process, log recorder and hand-moved clock are made in
 * initTestCase and shared, while two tests also make servers of their own. A typical test connects
 * clients under fresh names, acts on the server or a client, then polls the received events or the
 * log. Subscription messages get no answer, so log lines tell when one was read. cleanup waits for
 * zero clients, which the exact counts rely on.
 */
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestRegistry.h"
#include "WSClients.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneIntegration/Servers/WebSocket/LocalWebSocketServer.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <random>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

// The letters in it let a lower-cased copy serve as a wrong token in the admission table.
const QString token = QStringLiteral("A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D");

// Matches the raw text, anchored at both ends, so key order, spacing and extra fields count too;
// parsing it into a QJsonObject would hide them. Group 1 is the client id, 36 characters of
// upper-case hex digits and hyphens.
const QRegularExpression greetingPattern(QString::fromUtf8(
    R"re(^\{"data":\{"clientID":"([0-9A-F-]{36})","server":"Orv","version":"0\.1\.0"\},"event":"connected",)re"
    R"("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\}$)"));

WSClients::Headers bearer(const QString &value = token)
{
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + value}};
}

QJsonObject parsed(const QString &text)
{
    // Text that is no JSON object gives an empty one, so a lookup in it yields an undefined value
    // and the comparison fails in the ordinary way.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// A client of bytes written by hand on a loopback socket, for what no
// well-behaved client library sends; what arrives is gathered in `received`.
struct RawClient {
    QTcpSocket socket;
    QByteArray received;

    explicit RawClient(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
        // Connecting is only begun here. The socket buffers what is written before the connection
        // stands, so the tests can write their request at once. Both sending and receiving need a
        // running event loop, which the QTest waits provide.
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

    // The reply's head, once it is whole; empty when none came.
    QByteArray head()
    {
        if (!QTest::qWaitFor([this] { return received.contains("\r\n\r\n"); }, kWaitMs))
            return {};
        // The 4 takes the blank line's own bytes into the head. What follows stays in received,
        // because the greeting frame or a reply's body may have come in the same read.
        const qsizetype end = received.indexOf("\r\n\r\n") + 4;
        const QByteArray text = received.left(end);
        received.remove(0, end);
        return text;
    }

    bool ended()
    {
        // False means that the connection still stood after kWaitMs, so the server had not ended
        // it.
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, kWaitMs);
    }
};

QByteArray upgradeRequest(quint16 port)
{
    // A complete handshake that the server admits. The key can stay fixed, as no test checks the
    // accept value the server derives from it.
    return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer " + token.toUtf8() + "\r\n\r\n";
}

// A text frame as a client sends it, masked, or not when `mask` is empty.
QByteArray textFrame(const QByteArray &text, const QByteArray &mask)
{
    QByteArray frame;
    frame.append(char(0x81));
    // Holds a 7-bit length only, so text must stay under 126 bytes. The 22 bytes of
    // {"action":"subscribe"} give 0x96 with the mask bit and 0x16 without it.
    frame.append(char((mask.isEmpty() ? 0x00 : 0x80) | text.size()));
    frame.append(mask);
    // Masking is XOR with the four key bytes in turn, so the byte at index 5 uses mask.at(1).
    for (qsizetype i = 0; i < text.size(); ++i)
        frame.append(mask.isEmpty() ? text.at(i) : char(text.at(i) ^ mask.at(i % 4)));
    return frame;
}

// A client's masked frame with a first byte of `first` (FIN and opcode) and
// a length of 7 or 16 bits.
QByteArray maskedFrame(quint8 first, const QByteArray &payload, const QByteArray &mask)
{
    QByteArray frame;
    frame.append(char(first));
    // A 7-bit field of 126 announces a 16-bit length, high byte first: 3022 bytes are written as
    // 0xFE, 0x0B, 0xCE. A payload over 65535 bytes would not fit this form.
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else {
        frame.append(char(0x80 | 126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size() & 0xff));
    }
    frame.append(mask);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload.at(i) ^ mask.at(i % 4)));
    return frame;
}

} // namespace

// The WebSocket endpoint on a free loopback port, met by python3-websockets
// (which answers pings and reads close codes) and a raw client that never
// answers a ping; its heartbeat runs on a clock the tests move.
class WebSocketServerTests : public QObject {
    Q_OBJECT

    std::shared_ptr<net::ManualContinuousClock> m_clock;
    std::unique_ptr<LocalWebSocketServer> m_server;
    std::unique_ptr<WSClients> m_clients;
    std::unique_ptr<LogRecorder> m_log;
    // Grows over the whole run, so no name comes back. WSClients keeps the events it has read, and
    // a reused name would start out with the old client's messages.
    int m_serial = 0;
    // Names handed out since the last cleanup, which closes those still open and empties the list.
    QStringList m_opened;

    QString url(const QString &path = QStringLiteral("/ws")) const
    {
        return QStringLiteral("ws://127.0.0.1:%1%2").arg(m_server->port()).arg(path);
    }

    // Connects an admitted client and answers the id its greeting names.
    QString connectClient(const QString &name, bool raw = false)
    {
        // Taken before the client connects, so the helper also works while others are open. The
        // name must be unused, since the first wait is for exactly one message, the greeting. A
        // timeout gives an empty id, and so does a greeting that the pattern does not match;
        // callers check for it.
        const qint64 before = m_server->connectedClientCount();
        m_clients->connect(name, url(), bearer(), raw);
        if (!QTest::qWaitFor([&] { return m_clients->messages(name).size() == 1; }, kWaitMs))
            return {};
        if (!QTest::qWaitFor([&] { return m_server->connectedClientCount() == before + 1; }, kWaitMs))
            return {};
        return greetingPattern.match(m_clients->messages(name).constFirst()).captured(1);
    }

    // A client name of its own; the test's clients are closed after it.
    QString fresh(const QString &stem)
    {
        m_opened.append(stem + QString::number(++m_serial));
        return m_opened.last();
    }

    // Sends a subscription message and waits until the server has read it
    // (it answers none, so the log line of `marker` tells).
    bool subscription(const QString &name, const QString &text, const QString &marker)
    {
        // Read before sending, so an older line with the same marker cannot pass for the new one.
        // The marker must fit a line that this very text causes; false means that none came within
        // kWaitMs.
        const int before = m_log->count(marker);
        m_clients->send(name, text);
        return QTest::qWaitFor([&] { return m_log->count(marker) > before; }, kWaitMs);
    }

    // An unsubscription logs nothing: a subscribe without lists after it
    // logs the set once both were read, in order.
    bool unsubscribe(const QString &name, const QString &id, const QString &text)
    {
        // The marker stops before the list of events, so it fits whatever set is left. The
        // subscribe names no events or accounts and leaves that set as it is; a caller can then
        // look for the full line.
        m_clients->send(name, text);
        return subscription(name, QString::fromUtf8(R"({"action":"subscribe"})"),
                            QStringLiteral("Client %1 subscribed to events: ").arg(id));
    }

    // One heartbeat tick: the loop has pinged and gone back to sleep.
    bool tick()
    {
        // Read before the clock moves, so one sleep more means one finished round. Tests with a
        // server of their own give it a separate clock, as its sleeps would be counted here too.
        const qsizetype sleeps = m_clock->requestedSleeps().size();
        m_clock->advance(LocalWebSocketServer::heartbeatInterval);
        return QTest::qWaitFor([&] { return m_clock->requestedSleeps().size() == sleeps + 1; }, kWaitMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Some expectations count debug lines, such as those for pongs and broadcasts. The
        // recorder is made before the server, so that it also catches the line about the start.
        logging::setDebugLoggingEnabled(true);
        m_log = std::make_unique<LogRecorder>();
        m_clients = std::make_unique<WSClients>();
        QString error;
        QVERIFY2(m_clients->start(&error), qPrintable(error));
        m_clock = std::make_shared<net::ManualContinuousClock>();
        // Port 0 lets the system pick a free port; the real number is known only once start has
        // finished, and url() asks for it each time.
        m_server = std::make_unique<LocalWebSocketServer>(0, m_clock);
        ORV_AWAIT(m_server->start(token));
        QVERIFY(m_server->port() != 0);
        QVERIFY(m_log->contains(QStringLiteral("Orv WebSocket server started on ws://127.0.0.1:")));
        QCOMPARE(m_server->connectedClientCount(), qint64(0));
    }

    void cleanupTestCase()
    {
        // Taken down in the opposite order to the set-up: the server goes first, while the
        // recorder is still there for what it logs on the way.
        ORV_AWAIT(m_server->stop());
        m_server.reset();
        // The cancelled heartbeats end through the event loop.
        QVERIFY(deliverPostedEvents());
        m_clients.reset();
        m_log.reset();
        logging::setDebugLoggingEnabled(false);
    }

    void cleanup()
    {
        // QtTest runs this after each test function and each data row. Clients that the test has
        // already seen closed are skipped. Raw clients are not in this list: their sockets close
        // when the RawClient goes out of scope, and the waits below cover them as well.
        for (const QString &name : std::as_const(m_opened)) {
            if (m_clients->isOpen(name))
                m_clients->close(name);
        }
        m_opened.clear();
        // The server notices a close only later, through the event loop. Without this wait the
        // next test could start with a client too many and miss its exact count.
        QTRY_COMPARE(m_server->connectedClientCount(), qint64(0));
        // No socket of a connection that ended stays behind.
        QTRY_COMPARE(m_server->findChildren<QTcpSocket *>().size(), 0);
    }

    void admissionReadsTheFirstAuthorizationHeaderOnly_data()
    {
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("no header") << QStringList() << QString() << false;
        // The right token in the wrong place: with no header the query is not looked at.
        QTest::newRow("token as query") << QStringList() << (QStringLiteral("?token=") + token) << false;
        // Anything after the token spoils the header, while the extra space between scheme and
        // token in a later row does not.
        QTest::newRow("third piece") << QStringList{QStringLiteral("Bearer ") + token + QStringLiteral(" x")} << QString()
                                     << false;
        QTest::newRow("scheme alone") << QStringList{QStringLiteral("Bearer")} << QString() << false;
        QTest::newRow("Basic") << QStringList{QStringLiteral("Basic ") + token} << QString() << false;
        // The token is compared with its case; the bearer and BEARER rows show that the scheme is
        // not.
        QTest::newRow("token in other case") << QStringList{QStringLiteral("Bearer ") + token.toLower()} << QString()
                                             << false;
        // This row and the last one send the same two headers in opposite orders. The first alone
        // decides: a right token behind a wrong one is refused, and a wrong one behind a right one
        // does no harm.
        QTest::newRow("right token second") << QStringList{QStringLiteral("Bearer wrong"), QStringLiteral("Bearer ") + token}
                                            << QString() << false;
        QTest::newRow("Bearer") << QStringList{QStringLiteral("Bearer ") + token} << QString() << true;
        QTest::newRow("bearer, two spaces") << QStringList{QStringLiteral("bearer  ") + token} << QString() << true;
        QTest::newRow("BEARER") << QStringList{QStringLiteral("BEARER ") + token} << QString() << true;
        QTest::newRow("right token first") << QStringList{QStringLiteral("Bearer ") + token, QStringLiteral("Bearer wrong")}
                                           << QString() << true;
    }

    void admissionReadsTheFirstAuthorizationHeaderOnly()
    {
        QFETCH(QStringList, headers);
        QFETCH(QString, query);
        QFETCH(bool, admitted);
        WSClients::Headers pairs;
        for (const QString &value : headers)
            pairs.append({QStringLiteral("Authorization"), value});
        const QString name = fresh(QStringLiteral("admission"));
        // Earlier rows have logged the same line, so only a change of this count tells whether the
        // present client was taken in.
        const int connectedLines = m_log->count(QStringLiteral("WebSocket client connected"));
        m_clients->connect(name, url(QStringLiteral("/ws") + query), pairs);
        // A refusal comes after the handshake, not instead of it: the client sees one open, no
        // greeting, and then a close with 1008, the code for a policy violation. The server
        // neither logs it as connected nor counts it.
        if (!admitted) {
            QTRY_VERIFY(m_clients->hasClosed(name));
            QCOMPARE(m_clients->count(name, QStringLiteral("open")), 1);
            QCOMPARE(m_clients->closeCode(name), std::optional<int>(1008));
            QVERIFY(m_clients->messages(name).isEmpty());
            QCOMPARE(m_log->count(QStringLiteral("WebSocket client connected")), connectedLines);
            QCOMPARE(m_server->connectedClientCount(), qint64(0));
            return;
        }
        QTRY_COMPARE(m_clients->messages(name).size(), 1);
        const QRegularExpressionMatch greeting = greetingPattern.match(m_clients->messages(name).constFirst());
        QVERIFY2(greeting.hasMatch(), qPrintable(m_clients->messages(name).constFirst()));
        QCOMPARE(m_server->connectedClientCount(), qint64(1));
        // The logged id must be the one told to the client. The number includes the client when it
        // connects and leaves it out when it goes, hence total 1 here and remaining 0 below.
        QVERIFY(m_log->contains(QStringLiteral("WebSocket client connected: %1 (total: 1)").arg(greeting.captured(1))));
        m_clients->close(name);
        QTRY_VERIFY(m_clients->hasClosed(name));
        QTRY_COMPARE(m_server->connectedClientCount(), qint64(0));
        QTRY_VERIFY(m_log->contains(
            QStringLiteral("WebSocket client disconnected: %1 (remaining: 0)").arg(greeting.captured(1))));
    }

    void eachConnectionGetsItsOwnIDAndOtherPathsA404()
    {
        const QString first = connectClient(fresh(QStringLiteral("id")));
        const QString second = connectClient(fresh(QStringLiteral("id")));
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        QVERIFY(first != second);
        QVERIFY(m_log->contains(QStringLiteral("WebSocket client connected: %1 (total: 2)").arg(second)));

        // The token is right, so the path alone is the reason. The refusal is a plain HTTP status,
        // given before a WebSocket exists, and the two open clients stay counted.
        const QString elsewhere = fresh(QStringLiteral("path"));
        m_clients->connect(elsewhere, url(QStringLiteral("/events")), bearer());
        QTRY_COMPARE(m_clients->httpStatus(elsewhere), std::optional<int>(404));
        QCOMPARE(m_server->connectedClientCount(), qint64(2));
    }

    // A client's frames must be masked: one that is not fails the
    // connection with 1002 before the server acts on it, while the masked
    // frames of the same connection were read.
    void anUnmaskedFrameClosesWith1002()
    {
        RawClient client(m_server->port());
        client.socket.write(upgradeRequest(m_server->port()));
        QVERIFY(client.head().startsWith("HTTP/1.1 101"));
        QTRY_VERIFY(client.received.contains("\"event\":\"connected\""));
        // Drops the greeting, so that byte 0 below is the start of the server's next frame.
        client.received.clear();
        const QString subscribed = QStringLiteral("subscribed to events: ");
        const int before = m_log->count(subscribed);
        // The masked frame goes first and its line is awaited. This shows that the text is
        // accepted on this connection, so the missing mask is the only difference in the next
        // frame.
        client.socket.write(textFrame(R"({"action":"subscribe"})", QByteArray("\x11\x22\x33\x44", 4)));
        QTRY_COMPARE(m_log->count(subscribed), before + 1);
        client.socket.write(textFrame(R"({"action":"subscribe"})", QByteArray()));
        // The close frame is 0x88 (FIN and opcode 8), a length byte, then the code with its high
        // byte first: 0x03 and 0xEA give 3 * 256 + 234 = 1002. Waiting for four bytes keeps the
        // at() calls in range.
        QTRY_VERIFY(client.received.size() >= 4);
        QCOMPARE(quint8(client.received.at(0)), quint8(0x88));
        QCOMPARE((quint8(client.received.at(2)) << 8) | quint8(client.received.at(3)), 1002);
        QVERIFY(client.ended());
        // Compared only after the connection has ended: the unchanged count then shows that the
        // second subscribe was never acted on.
        QCOMPARE(m_log->count(subscribed), before + 1);
        QVERIFY(m_log->contains(QStringLiteral("sent a frame that is not masked; closing with 1002")));
    }

    // However a client's frames are cut on the way, every one is read and
    // none is taken for an unmasked one: QWebSocket reads the start of a
    // header that arrived alone and waits for the rest.
    void framesCutAnywhereAreAllRead()
    {
        RawClient client(m_server->port());
        client.socket.write(upgradeRequest(m_server->port()));
        QVERIFY(client.head().startsWith("HTTP/1.1 101"));
        QTRY_VERIFY(client.received.contains("\"event\":\"connected\""));
        const QString subscribed = QStringLiteral("subscribed to events: ");
        const QString unmasked = QStringLiteral("sent a frame that is not masked");
        // The test for unmasked frames makes the server log this line too, so the check at the end
        // is for no increase, not for zero.
        const int unmaskedBefore = m_log->count(unmasked);
        const QByteArray mask("\x11\x22\x33\x44", 4);
        const auto subscribe = [](qsizetype padding) {
            return "{\"action\":\"subscribe\"" + QByteArray(padding, ' ') + "}";
        };
        // Each header cut after each of its bytes, the start sent behind a
        // whole message and read with it before the rest comes.
        int expected = m_log->count(subscribed);
        // The padding picks the form of the length. With 10 the text has 32 bytes and the header 6
        // (two bytes and the mask); with 3000 it has 3022 bytes and the header 8, two more for the
        // 16-bit length.
        for (const qsizetype padding : {qsizetype(10), qsizetype(3000)}) {
            const QByteArray frame = maskedFrame(0x81, subscribe(padding), mask);
            const qsizetype header = padding < 100 ? 6 : 8;
            for (qsizetype cut = 1; cut <= header; ++cut) {
                // The short message in front must be read although a started frame follows it; the
                // second step counts the long frame once its rest is there. At cut 1 only the byte
                // 0x81 is sent ahead, at the last cut the full header without payload. The 6 + 8
                // cuts add 28 lines in all.
                client.socket.write(textFrame(R"({"action":"subscribe"})", mask) + frame.left(cut));
                expected += 1;
                QTRY_COMPARE(m_log->count(subscribed), expected);
                client.socket.write(frame.mid(cut));
                expected += 1;
                QTRY_COMPARE(m_log->count(subscribed), expected);
            }
        }
        // A stream of messages, some in fragments with pings between, cut
        // at random places.
        std::mt19937 random(15);
        // The fixed seed gives the same stream on each run of one build, so a failure can be
        // repeated.
        QByteArray stream;
        int messages = 0;
        for (; messages < 1500; ++messages) {
            // The padding is at most 15999, so the texts have 22 to 16021 bytes. Both forms of the
            // length occur, and the longest still fits in 16 bits.
            const QByteArray text = subscribe(qsizetype(random() % 3 == 0 ? random() % 16000 : random() % 300));
            // Each frame gets a new key. QByteArray copies the four bytes, so nothing refers to
            // the local number afterwards.
            const auto key = [&] {
                const quint32 bits = random();
                return QByteArray(reinterpret_cast<const char *>(&bits), 4);
            };
            const quint32 kind = random() % 4;
            if (kind == 0) {
                // cut lies between 0 and size - 1, so the first fragment may be empty but the last
                // never is. 0x01 is a text frame without FIN and 0x80 a continuation with it. A
                // ping, 0x89, may stand between them, since control frames are allowed inside a
                // fragmented message and do not end it.
                const qsizetype cut = qsizetype(random() % quint32(text.size()));
                stream += maskedFrame(0x01, text.left(cut), key());
                if (random() % 2)
                    stream += maskedFrame(0x89, QByteArray(qsizetype(random() % 126), 'p'), key());
                stream += maskedFrame(0x80, text.mid(cut), key());
            } else {
                stream += maskedFrame(0x81, text, key());
            }
            // A ping behind a whole message. As above, % 126 keeps its payload within 125 bytes,
            // the protocol's limit for control frames.
            if (kind == 1)
                stream += maskedFrame(0x89, QByteArray(qsizetype(random() % 126), 'q'), key());
        }
        for (qsizetype at = 0; at < stream.size();) {
            // About half of the pieces have 1 to 7 bytes, so that cuts fall inside headers; the
            // others have up to 40000 and can span several frames. The 1 + keeps a piece from
            // being empty, which would stall the loop, and mid() stops at the end of the stream.
            const quint32 longest = random() % 2 ? 7 : 40000;
            const qsizetype piece = 1 + qsizetype(random() % longest);
            client.socket.write(stream.mid(at, piece));
            // Hands the piece to the system now; left in the socket's buffer, it could be joined
            // with the next one and the cut would be lost.
            client.socket.flush();
            at += piece;
            // Lets the server read most pieces on their own.
            for (int turn = 0; turn < 3; ++turn)
                QCoreApplication::processEvents();
        }
        // Each of the 1500 messages logs one line, whether sent whole or in fragments, and the
        // pings add none. A message lost or misread would leave the count short or end the
        // connection.
        QTRY_COMPARE(m_log->count(subscribed), expected + messages);
        QCOMPARE(m_log->count(unmasked), unmaskedBefore);
        QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    }

    // A request for the endpoint that asks for no upgrade is answered, with
    // what it lacks.
    void aRequestWithoutUpgradeIsAnswered426_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::newRow("plain GET") << QByteArray();
        QTest::newRow("another protocol") << QByteArray("Upgrade: h2c\r\nConnection: Upgrade\r\n");
        QTest::newRow("no Connection: upgrade") << QByteArray("Upgrade: websocket\r\n");
    }

    void aRequestWithoutUpgradeIsAnswered426()
    {
        QFETCH(QByteArray, headers);
        RawClient client(m_server->port());
        // The token is right in each row, so the answer concerns the upgrade alone. With empty
        // headers the last line break still makes the blank line that ends the request.
        client.socket.write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8() + "\r\n" +
                            headers + "\r\n");
        const QByteArray head = client.head();
        QVERIFY2(head.startsWith("HTTP/1.1 426 Upgrade Required\r\n"), head.constData());
        QVERIFY(head.contains("\r\nUpgrade: websocket\r\n"));
        QVERIFY(head.contains("\r\nSec-WebSocket-Version: 13\r\n"));
        QVERIFY(client.ended());
        // head() has taken the head off, so this text is found in the reply's body and not in its
        // Upgrade header. The wait for the end comes first, so the body is complete by now.
        QVERIFY(client.received.contains("Upgrade: websocket"));
        QCOMPARE(m_server->connectedClientCount(), qint64(0));
    }

    void framesOverTheLimitCloseWith1009()
    {
        const QString name = fresh(QStringLiteral("frames"));
        QVERIFY(!connectClient(name).isEmpty());
        // A frame of exactly the limit is still read: the run of x is no JSON, so the line about
        // an invalid message proves that it got as far as the parser, and the client stays open.
        QVERIFY(subscription(name, QString(LocalWebSocketServer::maxFrameBytes, QLatin1Char('x')),
                             QStringLiteral("Invalid subscription message from client")));
        QVERIFY(m_clients->isOpen(name));
        // One byte more is enough for 1009, the code for a message that is too big.
        m_clients->sendSize(name, int(LocalWebSocketServer::maxFrameBytes) + 1);
        QTRY_VERIFY(m_clients->hasClosed(name));
        QCOMPARE(m_clients->closeCode(name), std::optional<int>(1009));
    }

    // Frames within their limit still add up to one message: past the
    // message limit the client is closed before the rest is held.
    void messagesOverTheLimitCloseWith1009()
    {
        const QString name = fresh(QStringLiteral("message"));
        const QString id = connectClient(name);
        QVERIFY(!id.isEmpty());
        const int frame = int(LocalWebSocketServer::maxFrameBytes);
        // The division gives the number of full frames that fit into one message. With one more
        // the sum is past the message limit, although no single frame is over its own.
        const int frames = int(LocalWebSocketServer::maxMessageBytes / frame);
        const QString marker = QStringLiteral("Invalid subscription message from client %1").arg(id);
        const int before = m_log->count(marker);
        m_clients->sendFragments(name, frame, frames);
        // The fragments hold no valid subscription, so this line shows that the message was put
        // together and read, as one within the limit must be.
        QTRY_VERIFY(m_log->count(marker) > before);
        QVERIFY(m_clients->isOpen(name));
        m_clients->sendFragments(name, frame, frames + 1);
        QTRY_VERIFY(m_clients->hasClosed(name));
        QCOMPARE(m_clients->closeCode(name), std::optional<int>(1009));
    }

    // However many bad messages a client sends, a few lines tell of them
    // and one more says the rest go unlogged.
    void errorLinesAboutOneClientAreCapped()
    {
        const QString name = fresh(QStringLiteral("noisy"));
        const QString id = connectClient(name);
        QVERIFY(!id.isEmpty());
        // Even turns send an object with an unknown action and odd ones an array, 100 of each, so
        // that both kinds of complaint occur.
        for (int i = 0; i < 200; ++i)
            m_clients->send(name, i % 2 ? QStringLiteral("[]") : QStringLiteral(R"({"action":"shout"})"));
        // Read in order: once the subscription's line shows, all are read.
        QVERIFY(subscription(name, R"({"action":"subscribe"})", QStringLiteral("Client %1 subscribed to events: ").arg(id)));
        const int invalid = m_log->count(QStringLiteral("Invalid subscription message from client %1").arg(id));
        const int unknown = m_log->count(QStringLiteral("Unknown subscription action 'shout' from client %1").arg(id));
        // The two kinds share one allowance for the client, so their lines are added up before
        // comparing. The valid subscribe above was still logged after the allowance was used up,
        // and the client is not closed for its bad messages.
        QCOMPARE(invalid + unknown, int(LocalWebSocketServer::maxLoggedMessageFailures));
        QCOMPARE(m_log->count(QStringLiteral("Further invalid messages from client %1 are not logged").arg(id)), 1);
        QVERIFY(m_clients->isOpen(name));
    }

    void subscriptionsChangeWhatArrivesAndAreNeverAnswered()
    {
        const QString name = fresh(QStringLiteral("subscriber"));
        const QString id = connectClient(name);
        QVERIFY(!id.isEmpty());
        // Silent so far: every type of every account.
        m_server->notifyMessageReceived(QStringLiteral("M1"), QStringLiteral("A"), QStringLiteral("x@y.org"),
                                        QStringLiteral("Hi"));
        m_server->notifyMessageRead(QStringLiteral("M1"), QStringLiteral("B"));
        m_server->notifyMessageSent(QStringLiteral("M2"), QStringLiteral("C"), QStringLiteral("z@y.org"));
        m_server->notifySyncComplete(QStringLiteral("A"), 3);
        m_server->notifySyncError(QStringLiteral("B"), QStringLiteral("offline"));
        // Six is the greeting at index 0 and the five pushes behind it; mid(1) below drops the
        // greeting. The list of names also shows that pushes arrive in the order of the calls.
        QTRY_COMPARE(m_clients->messages(name).size(), 6);
        QStringList names;
        for (const QString &text : m_clients->messages(name).mid(1))
            names.append(parsed(text).value(u"event").toString());
        QCOMPARE(names, (QStringList{"message.received", "message.read", "message.sent", "sync.complete", "sync.error"}));

        // The client has named no events so far, so this takes one type out of the full set and
        // leaves the other four.
        QVERIFY(unsubscribe(name, id, R"({"action":"unsubscribe","events":["message.read"]})"));
        QVERIFY(m_log->contains(QString::fromUtf8(
            R"(Client %1 subscribed to events: ["message.received", "message.sent", "sync.complete", "sync.error"])")
                                    .arg(id)));
        // The unknown name x is dropped without spoiling the rest. message.read returns to its
        // place ahead of message.sent, so the logged list keeps a fixed order and not that of the
        // requests.
        QVERIFY(subscription(name, R"({"action":"subscribe","events":["message.read","x"]})",
                             QStringLiteral("Client %1 subscribed to events: ").arg(id)));
        QVERIFY(m_log->contains(QString::fromUtf8(
            R"(Client %1 subscribed to events: ["message.received", "message.read", "message.sent", "sync.complete", "sync.error"])")
                                    .arg(id)));
        // Three messages that are turned down: an action in the wrong case, an array, and an
        // object without an action. The exact message count further down shows that the client was
        // sent no answer to them.
        QVERIFY(subscription(name, R"({"action":"Subscribe","events":["sync.error"]})",
                             QStringLiteral("Unknown subscription action 'Subscribe' from client %1").arg(id)));
        QVERIFY(subscription(name, R"(["subscribe"])", QStringLiteral("Invalid subscription message from client %1").arg(id)));
        QVERIFY(subscription(name, R"({"events":["sync.error"]})",
                             QStringLiteral("Invalid subscription message from client %1").arg(id)));

        // Account A only: account-bound events of A, and those of no account.
        QVERIFY(subscription(name, R"({"action":"subscribe","accounts":["A"]})",
                             QStringLiteral("Client %1 subscribed to events: ").arg(id)));
        // M3 belongs to B and is held back, so M4 lands at index 6. The broadcast names no account
        // and still comes through, at index 7. Since pushes keep their order, a wrongly sent M3
        // would show up at index 6.
        m_server->notifyMessageRead(QStringLiteral("M3"), QStringLiteral("B"));
        m_server->notifyMessageRead(QStringLiteral("M4"), QStringLiteral("A"));
        m_server->broadcast(WSEventType::syncComplete, {{QStringLiteral("messageCount"), QStringLiteral("0")}});
        QTRY_COMPARE(m_clients->messages(name).size(), 8);
        QCOMPARE(parsed(m_clients->messages(name).at(6)).value(u"data").toObject().value(u"messageID").toString(),
                 QStringLiteral("M4"));
        QCOMPARE(parsed(m_clients->messages(name).at(7)).value(u"data").toObject(),
                 (QJsonObject{{"messageCount", "0"}}));
        QVERIFY(m_clients->isOpen(name));
    }

    void permittedAccountsLimitSubscriptionsAndPushes()
    {
        const QString limited = fresh(QStringLiteral("limited"));
        const QString open = fresh(QStringLiteral("open"));
        const QString limitedID = connectClient(limited);
        QVERIFY(!limitedID.isEmpty());
        QVERIFY(!connectClient(open).isEmpty());
        // Two filters work together: the server permits A and B, and the limited client asks for B
        // and C. So M1 of C reaches nobody, M2 of A only the open client, and M3 of B both.
        m_server->setPermittedAccountIDs({QStringLiteral("A"), QStringLiteral("B")});
        QVERIFY(subscription(limited, R"({"action":"subscribe","accounts":["B","C"]})",
                             QStringLiteral("Client %1 subscribed to events: ").arg(limitedID)));
        m_server->notifyMessageRead(QStringLiteral("M1"), QStringLiteral("C"));
        m_server->notifyMessageRead(QStringLiteral("M2"), QStringLiteral("A"));
        m_server->notifyMessageRead(QStringLiteral("M3"), QStringLiteral("B"));
        // Set back before anything has been read, so the limit has to act during the push itself
        // and not at delivery. The server is shared, and later tests must not run under this
        // limit.
        m_server->setPermittedAccountIDs({});
        auto ids = [&](const QString &name) {
            QStringList found;
            for (const QString &text : m_clients->messages(name).mid(1))
                found.append(parsed(text).value(u"data").toObject().value(u"messageID").toString());
            return found;
        };
        // M3 was pushed last, so once it has arrived, the absence of M1 or M2 is settled as well.
        // The lambda collects the ids anew on each try.
        QTRY_COMPARE(ids(open), (QStringList{"M2", "M3"}));
        QTRY_COMPARE(ids(limited), QStringList{"M3"});
    }

    void onePushReachesTheSubscribedClientsWithOneTimestamp()
    {
        const QString all = fresh(QStringLiteral("all"));
        const QString fewer = fresh(QStringLiteral("fewer"));
        QVERIFY(!connectClient(all).isEmpty());
        const QString fewerID = connectClient(fewer);
        QVERIFY(!fewerID.isEmpty());
        QVERIFY(unsubscribe(fewer, fewerID, R"({"action":"unsubscribe","events":["message.read"]})"));

        // Only one of the two clients still wants message.read, hence the 1. The line is compared
        // right after the push without a wait, so it has to be written within the call.
        const int broadcasts = m_log->count(QStringLiteral("Broadcast message.read to 1 client(s)"), QtDebugMsg);
        m_server->notifyMessageRead(QStringLiteral("M/1"), QStringLiteral("A"));
        QCOMPARE(m_log->count(QStringLiteral("Broadcast message.read to 1 client(s)"), QtDebugMsg), broadcasts + 1);
        m_server->notifySyncComplete(QStringLiteral("A"), 42);
        m_server->notifySyncComplete(QStringLiteral("A"), -1);
        // The greeting and three pushes for one client, the greeting and two for the other. The
        // missing message.read shifts the second client's indexes by one, so its message 1 is
        // compared with message 2 of the first.
        QTRY_COMPARE(m_clients->messages(all).size(), 4);
        QTRY_COMPARE(m_clients->messages(fewer).size(), 3);
        // Checked as raw text, since a parser would hide the order of the keys and would accept an
        // escaped slash in M/1, which is expected to arrive as it is.
        QVERIFY(QRegularExpression(QString::fromUtf8(R"(^\{"data":\{"accountID":"A","messageID":"M/1"\},"event":"message.read",)"
                                                  R"("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\}$)"))
                    .match(m_clients->messages(all).at(1))
                    .hasMatch());
        const QJsonObject complete = parsed(m_clients->messages(all).at(2));
        QCOMPARE(complete.keys(), (QStringList{"data", "event", "timestamp"}));
        // The count travels as a string, and a negative one is passed on unchanged.
        QCOMPARE(complete.value(u"data").toObject().value(u"messageCount"), QJsonValue(QStringLiteral("42")));
        QCOMPARE(parsed(m_clients->messages(all).at(3)).value(u"data").toObject().value(u"messageCount"),
                 QJsonValue(QStringLiteral("-1")));
        // The same bytes, timestamp included, for both recipients.
        QCOMPARE(m_clients->messages(fewer).at(1), m_clients->messages(all).at(2));
        QCOMPARE(m_clients->messages(fewer).at(2), m_clients->messages(all).at(3));
    }

    void theHeartbeatDropsASilentClientAndKeepsOneThatAnswers()
    {
        const QString silent = fresh(QStringLiteral("silent"));
        const QString answering = fresh(QStringLiteral("answering"));
        const QString silentID = connectClient(silent, true);
        const QString answeringID = connectClient(answering);
        QVERIFY(!silentID.isEmpty() && !answeringID.isEmpty());
        const QString pong = QStringLiteral("Pong received from client %1").arg(answeringID);
        // The first tick pings both clients. The silent one then misses at ticks 2, 3 and 4, and
        // the third miss drops it, so it must still be open after the first three. Waiting for the
        // n-th pong in each round keeps the answering client from being taken for late.
        for (int n = 1; n <= 4; ++n) {
            QVERIFY(tick());
            QTRY_COMPARE(m_log->count(pong, QtDebugMsg), n);
            if (n < 4)
                QVERIFY(!m_clients->hasClosed(silent));
        }
        QTRY_VERIFY(m_clients->hasClosed(silent));
        // One ping in four rounds: while it is unanswered, no second one is sent. The silent
        // client's events are open, message and ping, so index 2 is the ping, which has an empty
        // payload.
        QCOMPARE(m_clients->count(silent, QStringLiteral("ping")), 1);
        QCOMPARE(m_clients->events(silent).at(2).value(u"payload").toString(), QString());
        QCOMPARE(m_log->count(QStringLiteral("WebSocket client %1 missed 3 consecutive ping(s) — disconnecting").arg(silentID),
                              QtCriticalMsg),
                 1);
        QCOMPARE(m_log->count(QStringLiteral("Removed 1 stale WebSocket client(s) during heartbeat"), QtInfoMsg), 1);
        QVERIFY(m_clients->isOpen(answering));
        QCOMPARE(m_server->connectedClientCount(), qint64(1));
    }

    void stopClosesEveryClientWith1001AndAStartAfterItTakesTheNewToken()
    {
        auto clock = std::make_shared<net::ManualContinuousClock>();
        LocalWebSocketServer server(0, clock);
        const int stopped = m_log->count(QStringLiteral("WebSocket server stopped"));
        // Stopping a server that was never started completes too, and logs its line like any other
        // stop.
        ORV_AWAIT(server.stop());
        QCOMPARE(m_log->count(QStringLiteral("WebSocket server stopped")), stopped + 1);

        ORV_AWAIT(server.start(token));
        // A second start is no failure: it logs that the server runs and changes nothing. The
        // clients below get in with the first token, so "other" has not replaced it.
        ORV_AWAIT(server.start(QStringLiteral("other")));
        QVERIFY(m_log->contains(QStringLiteral("WebSocket server already running")));
        const QString address = QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.port());
        QStringList names;
        for (int i = 0; i < 3; ++i) {
            names.append(fresh(QStringLiteral("stopping")));
            m_clients->connect(names.last(), address, bearer());
        }
        for (const QString &name : std::as_const(names))
            QTRY_COMPARE(m_clients->messages(name).size(), 1);
        QTRY_COMPARE(server.connectedClientCount(), qint64(3));
        ORV_AWAIT(server.stop());
        for (const QString &name : std::as_const(names)) {
            QTRY_VERIFY(m_clients->hasClosed(name));
            // 1001 is the code for an endpoint that is going away. Each client must get it, so the
            // connections are closed properly and not just dropped.
            QCOMPARE(m_clients->closeCode(name), std::optional<int>(1001));
        }
        QCOMPARE(server.connectedClientCount(), qint64(0));
        QCOMPARE(m_log->count(QStringLiteral("WebSocket server stopped")), stopped + 2);
        // The clock belongs to this test alone, so zero sleepers means that stop has ended the
        // server's heartbeat and left no one waiting.
        QCOMPARE(clock->sleeperCount(), 0);

        // Started again with another token: only that one gets in.
        ORV_AWAIT(server.start(QStringLiteral("second-token")));
        // Asked for again, because with port 0 each start may be given another port.
        const QString again = QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.port());
        const QString oldToken = fresh(QStringLiteral("old"));
        const QString newToken = fresh(QStringLiteral("new"));
        m_clients->connect(oldToken, again, bearer());
        m_clients->connect(newToken, again, bearer(QStringLiteral("second-token")));
        QTRY_COMPARE(m_clients->closeCode(oldToken), std::optional<int>(1008));
        QTRY_COMPARE(m_clients->messages(newToken).size(), 1);
        ORV_AWAIT(server.stop());
    }

    void aTakenPortFailsTheStart()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        // Given the holder's port instead of 0, so that the first start must meet a port in use.
        LocalWebSocketServer server(holder.serverPort(), std::make_shared<net::ManualContinuousClock>());
        ORV_AWAIT_THROWS(server.start(token), OrvaneError);
        QVERIFY(!server.isRunning());
        // The same object is started again on the same port, which shows that a failed start
        // leaves it stopped but still usable.
        holder.close();
        ORV_AWAIT(server.start(token));
        QVERIFY(server.isRunning());
        ORV_AWAIT(server.stop());
    }
};

// The Q_OBJECT class is defined in a .cpp, so the output of moc has to be included here, after the
// whole class.
ORVANE_TEST_CLASS(WebSocketServerTests)
#include "WebSocketServerTests.moc"
