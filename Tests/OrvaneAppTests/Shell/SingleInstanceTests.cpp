#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "Orvane/SingleInstance.h"

#include <QFuture>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent>

#include <chrono>
#include <memory>

using namespace orvane;
using namespace std::chrono_literals;
using Request = SingleInstance::Request;
using Role = SingleInstance::Role;

Q_DECLARE_METATYPE(std::optional<orvane::SingleInstance::Request>)

namespace {

// A later start, on its own thread: it blocks while it waits for the answer,
// and the first instance (this thread) must keep running to give it.
QFuture<Role> laterStart(const Request &request, std::chrono::milliseconds timeout = SingleInstance::claimTimeout)
{
    return QtConcurrent::run([request, timeout]() {
        std::unique_ptr<SingleInstance> ignored;
        return SingleInstance::claim(request, &ignored, timeout);
    });
}

} // namespace

// One program per user: the first start's lock and socket, and what a later
// start hands over.
class SingleInstanceTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void requestsAreDecodedOnlyWhenTheyAreOurs_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<std::optional<Request>>("expected");
        const Request full{{QStringLiteral("mailto:a@b.c"), QStringLiteral("--new-message")},
                           QStringLiteral("token"), QStringLiteral("startup"), QStringLiteral("id-1")};
        QTest::newRow("round trip") << full.encoded() << std::optional<Request>(full);
        QTest::newRow("no arguments is a reopen")
            << Request{}.encoded() << std::optional<Request>(Request{});
        QTest::newRow("not JSON") << QByteArray("orvane://message/ABC\n") << std::optional<Request>();
        QTest::newRow("arguments not a list")
            << QByteArray(R"({"arguments":"mailto:a@b.c"})") << std::optional<Request>();
        QTest::newRow("an argument not a text")
            << QByteArray(R"({"arguments":["mailto:a@b.c",7]})") << std::optional<Request>();
        QTest::newRow("a list, not an object") << QByteArray(R"(["mailto:a@b.c"])") << std::optional<Request>();
    }

    void requestsAreDecodedOnlyWhenTheyAreOurs()
    {
        QFETCH(QByteArray, line);
        QFETCH(std::optional<Request>, expected);
        QCOMPARE(Request::decode(line), expected);
    }

    void laterStartsReachTheFirstInOrder()
    {
        std::unique_ptr<SingleInstance> first;
        QCOMPARE(SingleInstance::claim(Request{}, &first), Role::first);
        QVERIFY(first->listen());
        QList<Request> received;
        connect(first.get(), &SingleInstance::requestReceived, this,
                [&received](const Request &request) { received.append(request); });

        const Request message{{QStringLiteral("orvane://message/ABC?subject=Hello")}, QStringLiteral("t1"), {}};
        const Request compose{{QStringLiteral("--new-message")}, {}, QStringLiteral("s2")};
        for (const Request &request : {message, compose}) {
            QFuture<Role> later = laterStart(request);
            QTRY_VERIFY(later.isFinished());
            QCOMPARE(later.result(), Role::forwarded);
        }
        QCOMPARE(received, (QList<Request>{message, compose}));
    }

    // A try answered too late is tried again; the first acts on it once.
    void aRequestThatArrivesTwiceIsActedOnOnce()
    {
        std::unique_ptr<SingleInstance> first;
        QCOMPARE(SingleInstance::claim(Request{}, &first), Role::first);
        QVERIFY(first->listen());
        QSignalSpy received(first.get(), &SingleInstance::requestReceived);
        const Request request{{QStringLiteral("--new-message")}, {}, {}, QStringLiteral("one start")};
        for (int attempt = 0; attempt < 2; ++attempt) {
            QFuture<bool> sent = QtConcurrent::run(
                [request]() { return SingleInstance::forward(SingleInstance::socketPath(), request, 10s); });
            QTRY_VERIFY(sent.isFinished());
            QVERIFY(sent.result());
        }
        QCOMPARE(received.size(), 1);
    }

    void aFirstThatDoesNotListenLeavesLaterStartsWithoutAnswer()
    {
        std::unique_ptr<SingleInstance> first;
        QCOMPARE(SingleInstance::claim(Request{}, &first), Role::first);
        // Still starting: the lock is taken, nobody listens yet.
        QFuture<Role> early = laterStart(Request{}, 600ms);
        QTRY_VERIFY(early.isFinished());
        QCOMPARE(early.result(), Role::noAnswer);

        // Ending: it no longer listens, and a start waits for its lock.
        QVERIFY(first->listen());
        first->stopListening();
        QVERIFY(!first->isListening());
        QFuture<Role> late = laterStart(Request{}, 600ms);
        QTRY_VERIFY(late.isFinished());
        QCOMPARE(late.result(), Role::noAnswer);

        // Gone: the next start is the first.
        first.reset();
        std::unique_ptr<SingleInstance> next;
        QCOMPARE(SingleInstance::claim(Request{}, &next, 600ms), Role::first);
    }

    void whatIsNotARequestIsDropped_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("not one of ours") << QByteArray("GET / HTTP/1.1\r\n\r\n");
        QTest::newRow("endless line") << QByteArray(SingleInstance::maximumRequestSize + 10, 'x');
    }

    void whatIsNotARequestIsDropped()
    {
        QFETCH(QByteArray, sent);
        std::unique_ptr<SingleInstance> first;
        QCOMPARE(SingleInstance::claim(Request{}, &first), Role::first);
        QVERIFY(first->listen());
        QSignalSpy received(first.get(), &SingleInstance::requestReceived);

        QLocalSocket peer;
        peer.connectToServer(SingleInstance::socketPath());
        QVERIFY(peer.waitForConnected(test::kWaitMs));
        peer.write(sent);
        QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(peer.readAll(), QByteArray());
        QCOMPARE(received.size(), 0);
    }
};

ORVANE_TEST_CLASS(SingleInstanceTests)
#include "SingleInstanceTests.moc"
