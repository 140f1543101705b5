/*
 * Accepts TCP connections and runs each one as a loop of reading, parsing and answering. Received
 * bytes collect in m_buffer; process() feeds them to the parser, which calls examineHead() for the
 * service's verdict and later yields the whole request to answer(). A coroutine awaits the service
 * and finishAnswer() writes the reply, then resumes the parser or closes. m_busy holds back
 * parsing while an answer is outstanding, which keeps replies in order, and m_closing ends parsing
 * for good. The service is held by reference and must outlive the server.
 */
#include "OrvaneIntegration/Servers/HTTP/HTTPServer.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneIntegration/Servers/HTTP/HTTPConnection.h"
#include "OrvaneIntegration/Servers/HTTP/ServerDeadlines.h"

#include <QPointer>

namespace orvane {

HTTPServer::HTTPServer(HTTPService &service, QObject *parent) : QObject(parent), m_service(service)
{
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &HTTPServer::acceptPending);
}

HTTPServer::~HTTPServer()
{
    // ~QObject would delete the child connections only after m_server is gone; here they go while
    // this object is still whole.
    close();
}

bool HTTPServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (m_server.listen(address, port))
        return true;
    if (error)
        *error = m_server.errorString();
    return false;
}

void HTTPServer::close()
{
    m_server.close();
    // The list is a separate copy, so deleting a child, which removes it from this object's
    // children, does not disturb the loop.
    const QList<HTTPConnection *> connections = findChildren<HTTPConnection *>(Qt::FindDirectChildrenOnly);
    for (HTTPConnection *connection : connections)
        delete connection;
}

void HTTPServer::acceptPending()
{
    // The parent owns the connection until close() deletes it or its socket disconnects.
    while (QTcpSocket *socket = m_server.nextPendingConnection())
        new HTTPConnection(socket, m_service, this);
}

HTTPConnection::HTTPConnection(QTcpSocket *socket, HTTPService &service, QObject *parent)
    : QObject(parent), m_socket(socket), m_service(service),
      m_parser([this](const HTTPRequest &head, bool announcesBody) { return examineHead(head, announcesBody); })
{
    // The socket came as a child of the QTcpServer; from here on it is deleted with this
    // connection.
    m_socket->setParent(this);
    m_requestTimer.setSingleShot(true);
    m_requestTimer.setInterval(serverDeadlineMs("ORVANE_TEST_HTTP_REQUEST_DEADLINE_MS", HTTPServer::requestDeadlineMs));
    connect(&m_requestTimer, &QTimer::timeout, this, [this] {
        if (m_busy)
            return;
        // The parser may have taken part of a head and left m_buffer empty, so the buffer alone
        // cannot show that a request has begun.
        if (m_requestBegun || !m_buffer.isEmpty() || m_parser.isHeadComplete())
            replyAndClose(m_service.failureReply(408), false);
        else
            m_socket->abort();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &HTTPConnection::readAvailable);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    m_requestTimer.start();
    readAvailable();
}

HTTPRequestParser::BodyHandling HTTPConnection::examineHead(const HTTPRequest &head, bool announcesBody)
{
    HTTPService::HeadVerdict verdict = m_service.examineHead(head);
    if (verdict.reply) {
        // Kept for process(), which sends it when feed() returns Event::head; writing it here
        // would be in the middle of that call.
        m_refusal = std::move(verdict.reply);
        return {false, false, 0};
    }
    const std::optional<QByteArray> expect = head.header("Expect");
    // The client may be holding its body back until this line arrives. Without an announced body
    // there is nothing to wait for.
    if (expect && expect->compare("100-continue", Qt::CaseInsensitive) == 0 && announcesBody)
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    return {true, verdict.keepBody, verdict.bodyCeiling};
}

void HTTPConnection::readAvailable()
{
    if (m_closing)
        return;
    const QByteArray received = m_socket->readAll();
    // Bytes that come during an answer belong to a later request; finishAnswer() accounts for them
    // from m_buffer.
    if (!received.isEmpty() && !m_busy)
        m_requestBegun = true;
    m_buffer += received;
    process();
}

void HTTPConnection::process()
{
    while (!m_busy && !m_closing) {
        const HTTPRequestParser::Step step = m_parser.feed(m_buffer);
        // Bytes after a whole request stay for the next: if 100 are buffered and the request ends
        // at 60, 40 remain.
        m_buffer.remove(0, step.consumed);
        switch (step.event) {
        case HTTPRequestParser::Event::needMore:
            return;
        case HTTPRequestParser::Event::head: {
            const HTTPResponse refusal = m_refusal.value_or(m_service.failureReply(400));
            replyAndClose(refusal, m_parser.request().method == "HEAD");
            return;
        }
        case HTTPRequestParser::Event::message: {
            const bool keepAlive = m_parser.keepAlive();
            answer(m_parser.takeRequest(), keepAlive);
            // The loop condition decides: while the answer is outstanding m_busy ends the loop,
            // and finishAnswer() sees to what is left.
            continue;
        }
        case HTTPRequestParser::Event::failed:
            replyAndClose(m_service.failureReply(m_parser.errorStatus()), false);
            return;
        }
    }
}

namespace {

// The parameters taken by value live in the coroutine's frame, so the request and the callback
// last across the wait even if the connection does not.
orvane::Task<> answerRequest(QPointer<HTTPConnection> connection, HTTPService &service, HTTPRequest request,
                             std::function<void(const HTTPResponse &)> done)
{
    HTTPResponse response = co_await service.respond(std::move(request));
    // The callback holds a bare pointer to the connection, which may have been deleted during the
    // wait; this check must come before the call.
    if (connection)
        done(response);
}

} // namespace

void HTTPConnection::answer(HTTPRequest request, bool keepAlive)
{
    m_busy = true;
    // The deadline covers the request's arrival, not the time the service takes to answer.
    m_requestTimer.stop();
    // Read before the request is moved away below.
    const bool isHead = request.method == "HEAD";
    QPointer<HTTPConnection> self(this);
    orvane::detach(answerRequest(self, m_service, std::move(request),
                                 [this, isHead, keepAlive](const HTTPResponse &response) {
                                     finishAnswer(response, isHead, keepAlive);
                                 }),
                   QStringLiteral("HTTP request"));
}

void HTTPConnection::finishAnswer(const HTTPResponse &response, bool isHead, bool keepAlive)
{
    m_socket->write(response.serialise(keepAlive, isHead));
    m_busy = false;
    if (!keepAlive) {
        m_closing = true;
        // Qt sends what is still in the write buffer before it closes, so the reply is not cut
        // off; abort() would discard it.
        m_socket->disconnectFromHost();
        return;
    }
    m_parser.resume();
    // The next request's time starts now, with what of it came meanwhile.
    m_requestBegun = !m_buffer.isEmpty();
    m_requestTimer.start();
    // A pipelined request may already wait in the buffer; answer it from the
    // event loop so a long pipeline does not deepen the stack. With nothing
    // waiting, the next readyRead brings the next request.
    if (!m_buffer.isEmpty())
        QMetaObject::invokeMethod(this, &HTTPConnection::process, Qt::QueuedConnection);
}

void HTTPConnection::replyAndClose(const HTTPResponse &response, bool isHead)
{
    // Set first, so that neither readAvailable() nor process() feeds the parser again after it has
    // stopped or failed.
    m_closing = true;
    m_requestTimer.stop();
    m_socket->write(response.serialise(false, isHead));
    // What the client still sends is never read: half-close after the reply.
    m_socket->disconnectFromHost();
}

} // namespace orvane
