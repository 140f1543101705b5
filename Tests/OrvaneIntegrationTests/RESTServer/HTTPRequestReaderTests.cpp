/*
 * Feeds bytes through a real loopback socket pair to an HTTPRequestReader and watches its signals.
 * The listener stays open for the whole class, while init() connects a new client for each test
 * and cleanup() drops both ends. Tests write on m_client, and the reader works on m_accepted.
 * Signals arrive through the event loop, so the tests wait with the QTRY macros before they look
 * at a result.
 */
#include "TestRegistry.h"
#include "TestWaits.h"

#include "OrvaneIntegration/Servers/HTTP/HTTPRequestReader.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace orvane;

// Reading one request head off a live loopback connection, by peeking (the
// bytes stay for whoever takes the connection next) or by consuming.
class HTTPRequestReaderTests : public QObject {
    Q_OBJECT

    QTcpServer m_listener;
    std::unique_ptr<QTcpSocket> m_client;
    // The listener's end of the connection, deleted by hand in cleanup(); otherwise the sockets
    // would pile up as children of the listener until it goes.
    QTcpSocket *m_accepted = nullptr;

    // Returns false when either end is not connected in time, which makes init() fail and keeps
    // the test from running on a null socket.
    bool connectPair()
    {
        m_client = std::make_unique<QTcpSocket>();
        m_client->connectToHost(QStringLiteral("127.0.0.1"), m_listener.serverPort());
        if (!m_listener.waitForNewConnection(test::kWaitMs))
            return false;
        m_accepted = m_listener.nextPendingConnection();
        return m_accepted && m_client->waitForConnected(test::kWaitMs);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_listener.listen(QHostAddress::LocalHost, 0)); }

    void init() { QVERIFY(connectPair()); }

    // Each reader is a local of its test and is already gone when the socket it was given is
    // deleted here.
    void cleanup()
    {
        m_client.reset();
        delete m_accepted;
        m_accepted = nullptr;
    }

    void peekingLeavesEveryByteInTheSocket()
    {
        const QByteArray head = "GET /events?x=1 HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Authorization: Bearer T\r\n\r\n";
        HTTPRequestReader reader(m_accepted, HTTPRequestReader::Mode::peek);
        QSignalSpy read(&reader, &HTTPRequestReader::headRead);
        reader.start();
        // Sent in two pieces: the first is not a whole head yet.
        m_client->write(head.left(20));
        m_client->flush();
        // Waiting for the first 20 bytes gives the check after it its meaning: without the wait,
        // no signal might only mean that nothing had arrived yet.
        QTRY_VERIFY_WITH_TIMEOUT(m_accepted->bytesAvailable() >= 20, test::kWaitMs);
        QCOMPARE(read.count(), 0);
        m_client->write(head.mid(20));
        QTRY_COMPARE_WITH_TIMEOUT(read.count(), 1, test::kWaitMs);
        const HTTPRequest request = read.at(0).at(0).value<HTTPRequest>();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QByteArray("/events"));
        QCOMPARE(request.query, QByteArray("x=1"));
        QCOMPARE(request.header("authorization"), std::optional<QByteArray>("Bearer T"));
        // Asking for one byte more than was sent shows that nothing was taken out and nothing was
        // added.
        QCOMPARE(m_accepted->peek(head.size() + 1), head);
    }

    void consumingKeepsWhatFollowsTheHead()
    {
        HTTPRequestReader reader(m_accepted, HTTPRequestReader::Mode::consume);
        QSignalSpy read(&reader, &HTTPRequestReader::headRead);
        reader.start();
        // The body arrives together with the head. A consuming reader has taken it off the socket
        // as well, so it must hand it over through remainder().
        m_client->write("POST /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody");
        QTRY_COMPARE_WITH_TIMEOUT(read.count(), 1, test::kWaitMs);
        QCOMPARE(reader.remainder(), QByteArray("body"));
    }

    void aSilentOrOversizedHeadFails_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        // The request line is whole but no blank line follows, so the head does not end and the
        // reader gives up with 408.
        QTest::newRow("silent") << QByteArray("GET / HTTP/1.1\r\n") << 408;
        // The filler alone is as long as the limit, and the text before it takes the head past it,
        // still without an end.
        QTest::newRow("too large") << "GET / HTTP/1.1\r\nX: " + QByteArray(HTTPRequestParser::maxHeadBytes, 'a') << 431;
        QTest::newRow("malformed") << QByteArray("NOT HTTP AT ALL\r\n\r\n") << 400;
    }

    void aSilentOrOversizedHeadFails()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        // The limit of 300 lets the silent case run out within the test's own wait. The other two
        // must fail because of their bytes, which their different status codes show.
        HTTPRequestReader reader(m_accepted, HTTPRequestReader::Mode::peek, 300);
        QSignalSpy failed(&reader, &HTTPRequestReader::failed);
        reader.start();
        m_client->write(bytes);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, test::kWaitMs);
        QCOMPARE(failed.at(0).at(0).toInt(), status);
    }
};

ORVANE_TEST_CLASS(HTTPRequestReaderTests)
#include "HTTPRequestReaderTests.moc"
