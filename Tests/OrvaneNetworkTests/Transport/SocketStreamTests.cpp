/*
 * Drives the socket stream over plain loopback TCP and checks how its reads, writes, time limits
 * and closing behave. A test builds a peer, connects a stream to it, lets the peer send bytes by
 * hand or on timers, and runs the stream's task until it ends. Peer and stream share one thread
 * and its event loop, so the peer acts while the test waits for a task. Failures are compared by
 * the kind carried in the stream's exception.
 */
#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneNetwork/Transport/SocketStream.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace orvane;
using namespace orvane::net;
using namespace std::chrono_literals;

namespace {

// A plain loopback server whose one accepted client the test drives by hand.
class LoopbackPeer {
public:
    // Port 0 lets the system pick a free port, which port() then reports. The client is taken in a
    // signal handler, so it exists only after the event loop has run.
    LoopbackPeer()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this]() {
            m_client = m_server.nextPendingConnection();
            // Collects incoming bytes as they come, so received() grows only while events are
            // processed.
            QObject::connect(m_client, &QIODevice::readyRead, [this]() { m_received += m_client->readAll(); });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    // Runs the event loop until the connection is accepted or the time is up; false means there is
    // still no client and send() must not be called.
    bool waitForClient() { return QTest::qWaitFor([this]() { return !m_client.isNull(); }, test::kWaitMs); }
    void send(const QByteArray &bytes)
    {
        // Needs an accepted client. The flush passes on what the kernel takes at once, and the
        // rest leaves from the event loop.
        m_client->write(bytes);
        m_client->flush();
    }
    // Sends each piece in its own event-loop turn, `gap` milliseconds apart,
    // so the client sees them arrive separately.
    void sendInPieces(const QList<QByteArray> &pieces, int gap = 5)
    {
        // The first piece goes out at 0 ms, then one per gap: with the default gap five pieces
        // leave at 0, 5, 10, 15 and 20 ms.
        int delay = 0;
        for (const QByteArray &piece : pieces) {
            // The socket is also the timer's context object, so a piece still waiting when the
            // socket is destroyed is dropped, not written through a dead pointer.
            QTimer::singleShot(delay, m_client, [client = m_client, piece]() {
                client->write(piece);
                client->flush();
            });
            delay += gap;
        }
    }
    void closeClient() { m_client->disconnectFromHost(); }
    // Bytes given to send() that the kernel has not yet taken.
    qint64 unsent() const { return m_client->bytesToWrite(); }
    const QByteArray &received() const { return m_received; }

private:
    QTcpServer m_server;
    // Owned by the server as its child; the QPointer is null before the connection and again after
    // the socket is deleted.
    QPointer<QTcpSocket> m_client;
    QByteArray m_received;
};

// Connects a stream to the peer without TLS and returns it ready for use. TCP can be connected
// before the server object has picked the client up, so it also waits for the peer's side; without
// that an immediate send() would write through a null pointer.
std::shared_ptr<SocketStream> openPlain(LoopbackPeer &peer)
{
    auto stream = SocketStream::create(QStringLiteral("127.0.0.1"), peer.port());
    test::awaitTask(stream->open(SocketStream::Security::Plain, 5s));
    peer.waitForClient();
    return stream;
}

// Runs the task to its end and returns the kind of the StreamError it threw. Exceptions of other
// types pass through to the caller.
template<typename T>
StreamError::Kind failureKind(orvane::Task<T> task)
{
    try {
        test::awaitTask(std::move(task));
    } catch (const StreamError &error) {
        return error.kind();
    }
    // Reached when the task succeeded. The -1 makes the caller's comparison fail, and the warning
    // says why.
    qWarning("the operation did not fail");
    return StreamError::Kind(-1);
}

} // namespace

class SocketStreamTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void linesAndBytesComeOutWholeHoweverTheyArrive()
    {
        LoopbackPeer peer;
        auto stream = openPlain(peer);
        // The cuts fall inside a word, between CR and LF, and inside the five literal bytes, so a
        // line or a literal has to be put together from several arrivals.
        peer.sendInPieces({"* OK he", "llo\r", "\nbare lf\n{5}\r\nab", "\r\nc", "tail\r\n"});
        QCOMPARE(test::awaitTask(stream->readLine(2s, 1000)), QByteArray("* OK hello"));
        QCOMPARE(test::awaitTask(stream->readLine(2s, 1000)), QByteArray("bare lf"));
        QCOMPARE(test::awaitTask(stream->readLine(2s, 1000)), QByteArray("{5}"));
        // Literal bytes keep their CR and LF.
        QCOMPARE(test::awaitTask(stream->readBytes(5, 2s)), QByteArray("ab\r\nc"));
        QCOMPARE(test::awaitTask(stream->readLine(2s, 1000)), QByteArray("tail"));
        // Nothing is left over: the reads took exactly what was sent.
        QCOMPARE(stream->bufferedByteCount(), 0);
    }

    void onlyOneCarriageReturnIsRemoved()
    {
        LoopbackPeer peer;
        auto stream = openPlain(peer);
        // The first line is "a", CR, CR, LF: the LF and one CR go, the other CR stays. The second
        // is a bare CR LF and reads as empty.
        peer.send("a\r\r\n\r\n");
        QCOMPARE(test::awaitTask(stream->readLine(2s, 100)), QByteArray("a\r"));
        QCOMPARE(test::awaitTask(stream->readLine(2s, 100)), QByteArray());
    }

    void readSomeReturnsBufferedBytesFirst()
    {
        LoopbackPeer peer;
        auto stream = openPlain(peer);
        peer.send("line\r\nrest");
        QCOMPARE(test::awaitTask(stream->readLine(2s, 100)), QByteArray("line"));
        QByteArray rest = test::awaitTask(stream->readSome(2s));
        // The four bytes may come in more than one read, so the test gathers until it has them.
        while (rest.size() < 4)
            rest += test::awaitTask(stream->readSome(2s));
        QCOMPARE(rest, QByteArray("rest"));
    }

    // A reply far larger than the socket may hold, sent while nothing reads
    // it: the stream never takes more than its limit from the socket at once,
    // the sender is held back rather than the reply piling up, and every byte
    // still arrives in order.
    void aReplyLargerThanTheReadLimitWaitsInTheNetworkAndArrivesWhole()
    {
        LoopbackPeer peer;
        auto stream = openPlain(peer);
        QByteArray reply;
        // Each record is 16 bytes, a counter padded to 15 digits and a line feed, so a lost,
        // repeated or swapped stretch shows up in the final comparison.
        for (int i = 0; reply.size() < 8 * SocketStream::kReadBufferLimit; ++i)
            reply += QByteArray::number(i).rightJustified(15, '0') + '\n';
        peer.send(reply);
        // Well past the limit has left the sender before anything is read.
        QTRY_VERIFY_WITH_TIMEOUT(peer.unsent() < reply.size() - SocketStream::kReadBufferLimit * 5 / 4, test::kWaitMs);
        QByteArray received;
        while (received.size() < reply.size()) {
            const QByteArray piece = test::awaitTask(stream->readSome(5s));
            // The limit holds for each single read, however much is waiting behind it.
            QVERIFY2(piece.size() <= SocketStream::kReadBufferLimit, QByteArray::number(piece.size()));
            received += piece;
        }
        QCOMPARE(received.size(), reply.size());
        QVERIFY(received == reply);
    }

    void aLineOverTheBudgetFailsWithoutWaitingForItsEnd()
    {
        LoopbackPeer peer;
        auto stream = openPlain(peer);
        // 64 bytes with no line end against a budget of 16. A read that waited for the end would
        // finish as TimedOut, not as LineTooLong.
        peer.send(QByteArray(64, 'x'));
        QCOMPARE(failureKind(stream->readLine(5s, 16)), StreamError::Kind::LineTooLong);

        LoopbackPeer second;
        auto other = openPlain(second);
        // Here the line end is present, but 17 bytes before it are one more than the budget
        // allows.
        second.send(QByteArray(17, 'y') + "\n");
        QCOMPARE(failureKind(other->readLine(5s, 16)), StreamError::Kind::LineTooLong);
    }

    void peerCloseEndsReadsButBufferedDataIsStillDelivered()
    {
        LoopbackPeer peer;
        auto stream = openPlain(peer);
        peer.send("last words\r\npartial");
        peer.closeClient();
        QCOMPARE(test::awaitTask(stream->readLine(2s, 100)), QByteArray("last words"));
        // "partial" has no line end and none can come any more, so the read reports the close
        // instead of handing out half a line.
        QCOMPARE(failureKind(stream->readLine(2s, 100)), StreamError::Kind::ClosedByPeer);
        // At most the 7 bytes of "partial" are there, far short of the 100 asked for.
        QCOMPARE(failureKind(stream->readBytes(100, 2s)), StreamError::Kind::ClosedByPeer);
    }

    void readsTimeOut()
    {
        LoopbackPeer peer;
        auto stream = openPlain(peer);
        peer.send("no line end");
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(failureKind(stream->readLine(100ms, 100)), StreamError::Kind::TimedOut);
        QCOMPARE(failureKind(stream->readBytes(100, 100ms)), StreamError::Kind::TimedOut);
        // The two limits add up to 200 ms; the wide bound leaves room for a slow machine.
        QVERIFY(clock.elapsed() < 2000);
        // A time-out consumes nothing.
        peer.send("\n");
        QCOMPARE(test::awaitTask(stream->readLine(2s, 100)), QByteArray("no line end"));
    }

    // The limit is on silence, not on the whole transfer: bytes that keep
    // coming are read however long they take in all.
    void aReadThatKeepsMovingNeverTimesOut()
    {
        LoopbackPeer peer;
        auto stream = openPlain(peer);
        // Fifteen pieces 100 ms apart: 1.4 s in all, never 1 s without a byte.
        QList<QByteArray> pieces(14, "ab");
        pieces.append("\n");
        // Two rounds of 14 pairs and a line feed, 29 bytes each: the first for readLine(), the
        // second for readBytes(). The last piece leaves after 2.9 s.
        peer.sendInPieces(pieces + pieces, 100);
        QElapsedTimer clock;
        clock.start();
        // Replacing the pairs in 28 letters "a" gives "ab" fourteen times, the line without its
        // end.
        QCOMPARE(test::awaitTask(stream->readLine(1s, 1000)), QByteArray(28, 'a').replace("aa", "ab"));
        // More than the 1 s limit has passed, so the limit cannot have covered the whole read.
        QVERIFY(clock.elapsed() > 1000);
        clock.restart();
        QCOMPARE(test::awaitTask(stream->readBytes(29, 1s)), QByteArray(28, 'a').replace("aa", "ab") + '\n');
        QVERIFY(clock.elapsed() > 1000);
    }

    void closingWakesAWaitingReadAndLaterCallsFail()
    {
        LoopbackPeer peer;
        auto stream = openPlain(peer);
        // The lambda holds its own reference, so the stream is there when the timer fires during
        // the read.
        QTimer::singleShot(20, [stream]() { stream->close(); });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(failureKind(stream->readLine(10s, 100)), StreamError::Kind::NotConnected);
        // Well below the read's own 10 s limit: the close ended it, not the clock.
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(failureKind(stream->write("x", 1s)), StreamError::Kind::NotConnected);
        QVERIFY(!stream->isOpen());
    }

    void droppingTheStreamWhileAReadWaitsIsSafe()
    {
        LoopbackPeer peer;
        auto stream = openPlain(peer);
        // The task is made before the timers run, while the test still holds the stream.
        auto read = stream->readLine(10s, 100);
        QTimer::singleShot(20, [&stream]() { stream.reset(); });
        // The read keeps its stream alive, so the owner dropping it is not
        // enough to end it: the peer has to answer.
        QTimer::singleShot(60, [&peer]() { peer.send("still here\n"); });
        QCOMPARE(test::awaitTask(std::move(read)), QByteArray("still here"));
        QVERIFY(!stream);
    }

    void writesArriveInOrder()
    {
        LoopbackPeer peer;
        auto stream = openPlain(peer);
        test::awaitTask(stream->write("A0001 NOOP\r\n", 2s));
        // One mebibyte, written between two short commands, so that a write overtaking another
        // would show at one of the joins.
        const QByteArray big(1 << 20, 'z');
        test::awaitTask(stream->write(big, 10s));
        test::awaitTask(stream->write("end", 2s));
        // A finished write does not mean the peer has read the bytes, so the total is polled: 12 +
        // 1048576 + 3 = 1048591.
        QTRY_COMPARE(peer.received().size(), qsizetype(12 + big.size() + 3));
        QVERIFY(peer.received().startsWith("A0001 NOOP\r\nzz"));
        QVERIFY(peer.received().endsWith("zend"));
    }

    void connectingToAClosedPortFails()
    {
        quint16 port = 0;
        {
            // Borrows a free port and gives it back at the end of the block, which leaves a port
            // number with no listener.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        auto stream = SocketStream::create(QStringLiteral("127.0.0.1"), port);
        // Kept outside the try block so that the checks below also catch an open() that succeeded,
        // which leaves it empty.
        std::optional<StreamError> failure;
        try {
            test::awaitTask(stream->open(SocketStream::Security::Plain, 5s));
        } catch (const StreamError &error) {
            failure = error;
        }
        QVERIFY(failure);
        QCOMPARE(failure->kind(), StreamError::Kind::ConnectFailed);
        // Nothing took the connection: the server is away.
        QVERIFY(failure->isUnreachable());
        QVERIFY(!stream->isOpen());
    }

    void aTlsHandshakeThatNeverCompletesTimesOut()
    {
        // The peer accepts TCP but never answers the ClientHello.
        LoopbackPeer peer;
        auto stream = SocketStream::create(QStringLiteral("127.0.0.1"), peer.port());
        // The limit given to open() covers the handshake too, and its expiry is reported as
        // ConnectTimedOut although TCP was connected.
        QCOMPARE(failureKind(stream->open(SocketStream::Security::ImplicitTls, 200ms)),
                 StreamError::Kind::ConnectTimedOut);
        QVERIFY(!stream->isOpen());
    }

    void aPlainPeerIsNotAcceptedAsTls()
    {
        LoopbackPeer peer;
        auto stream = SocketStream::create(QStringLiteral("127.0.0.1"), peer.port());
        // The client is accepted only once the event loop runs inside open(), so the timer waits
        // for it before sending. The text arrives where a TLS reply is due.
        QTimer::singleShot(50, [&peer]() {
            if (peer.waitForClient())
                peer.send("* OK IMAP4rev1 ready in plain text\r\n");
        });
        QCOMPARE(failureKind(stream->open(SocketStream::Security::ImplicitTls, 5s)), StreamError::Kind::TlsFailed);
    }
};

ORVANE_TEST_CLASS(SocketStreamTests)
#include "SocketStreamTests.moc"
