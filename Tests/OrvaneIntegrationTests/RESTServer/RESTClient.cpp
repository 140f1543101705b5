/*
 * Sends HTTP requests to a server that may live on the calling thread, through a curl child
 * process or a plain TCP socket. Both functions run a local event loop until the peer is done or a
 * timer fires, so the server's events are still handled while the client waits. runCurl splits
 * curl's output into a CurlReply, while rawExchange hands back the unparsed bytes.
 */
#include "RESTClient.h"

#include "TestWaits.h"

#include <QEventLoop>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

namespace orvane::test {

// The first match wins. An absent header and one with an empty value both give an empty array, so
// hasHeader is needed to tell them apart.
QByteArray CurlReply::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool CurlReply::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

CurlReply runCurl(const QStringList &arguments)
{
    QProcess curl;
    QEventLoop loop;
    QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
    // A curl that cannot be started emits no finished(), so without this the loop would run until
    // the timer.
    QObject::connect(&curl, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("-v"), QStringLiteral("-i"),
                                                   QStringLiteral("--max-time"), QStringLiteral("60")} +
                                           arguments);
    QTimer::singleShot(kWaitMs * 2, &loop, &QEventLoop::quit);
    loop.exec();
    CurlReply reply;
    // Still running means the timer ended the wait: the caller gets the defaults, exitCode -1 and
    // status 0.
    if (curl.state() != QProcess::NotRunning) {
        curl.kill();
        curl.waitForFinished();
        return reply;
    }
    reply.exitCode = curl.exitCode();
    reply.trace = curl.readAllStandardError();
    QByteArray out = curl.readAllStandardOutput();
    reply.sawContinue = reply.trace.contains("HTTP/1.1 100 Continue");
    // Skip interim replies: each starts with a status line of its own.
    while (out.startsWith("HTTP/1.1 100")) {
        const qsizetype end = out.indexOf("\r\n\r\n");
        out = out.mid(end + 4);
    }
    const qsizetype end = out.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = out.left(end).split('\n');
    reply.body = end < 0 ? QByteArray() : out.mid(end + 4);
    if (!lines.isEmpty()) {
        // "HTTP/1.1 200 OK" splits into three words, and index 1 gives 200.
        const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
        reply.status = statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            reply.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return reply;
}

QByteArray rawExchange(quint16 port, const QByteArray &bytes, int expectedReplies)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    QByteArray received;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] { socket.write(bytes); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        received += socket.readAll();
        // A reply with no JSON body does not end in "}", so its exchange ends when the server
        // disconnects.
        if (received.count("HTTP/1.1 ") >= expectedReplies && received.endsWith("}"))
            loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
    received += socket.readAll();
    return received;
}

} // namespace orvane::test
