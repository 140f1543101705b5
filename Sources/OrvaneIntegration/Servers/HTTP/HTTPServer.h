#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneIntegration/Servers/HTTP/HTTPMessage.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <optional>

namespace orvane {

// What an HTTP server serves: the layer above decides on each head before
// any body byte is read, answers whole requests, and words the failures of
// the layer itself.
class HTTPService {
public:
    virtual ~HTTPService() = default;

    struct HeadVerdict {
        // Set: answered at once; the body is never read and the connection
        // closes after the reply.
        std::optional<HTTPResponse> reply;
        bool keepBody = false;
        qint64 bodyCeiling = 0;
    };
    virtual HeadVerdict examineHead(const HTTPRequest &head) = 0;
    // Never throws: failures are replies.
    virtual orvane::Task<HTTPResponse> respond(HTTPRequest request) = 0;
    // The reply of the layer's own failures (400 malformed, 408, 413 over
    // the body ceiling, 431).
    virtual HTTPResponse failureReply(int status) = 0;
};

// HTTP/1.1 over TCP on the thread that made it: keep-alive, pipelined
// requests answered in order, HEAD answered without the body, bounded heads,
// a deadline for each whole request. "Expect: 100-continue" is answered only
// once the service has accepted the head.
class HTTPServer : public QObject {
    Q_OBJECT
public:
    // From the moment a connection is ready for a request (accepted, or its
    // previous answer written) until that request has arrived whole, head
    // and body. Bytes arriving do not extend it: a client that trickles a
    // header line now and then is closed all the same. A connection with
    // nothing of a request by then is dropped; one part-way through gets
    // 408. Tests set it through ORVANE_TEST_HTTP_REQUEST_DEADLINE_MS.
    static constexpr int requestDeadlineMs = 30'000;

    explicit HTTPServer(HTTPService &service, QObject *parent = nullptr);
    ~HTTPServer() override;

    // False with the reason when the address cannot be bound.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 serverPort() const { return m_server.serverPort(); }
    bool isListening() const { return m_server.isListening(); }
    // Stops listening and drops every connection.
    void close();

private:
    void acceptPending();

    HTTPService &m_service;
    QTcpServer m_server;
};

} // namespace orvane
