#pragma once

#include "OrvaneIntegration/Servers/HTTP/HTTPRequestParser.h"
#include "OrvaneIntegration/Servers/HTTP/HTTPServer.h"

#include <QObject>
#include <QTcpSocket>
#include <QTimer>

namespace orvane {

// One client connection of an HTTPServer; deletes itself when it closes.
class HTTPConnection : public QObject {
    Q_OBJECT
public:
    HTTPConnection(QTcpSocket *socket, HTTPService &service, QObject *parent);

private:
    HTTPRequestParser::BodyHandling examineHead(const HTTPRequest &head, bool announcesBody);
    void readAvailable();
    void process();
    void answer(HTTPRequest request, bool keepAlive);
    void finishAnswer(const HTTPResponse &response, bool isHead, bool keepAlive);
    void replyAndClose(const HTTPResponse &response, bool isHead);

    QTcpSocket *m_socket;
    HTTPService &m_service;
    HTTPRequestParser m_parser;
    // The whole-request deadline (HTTPServer::requestDeadlineMs).
    QTimer m_requestTimer;
    QByteArray m_buffer;
    std::optional<HTTPResponse> m_refusal;
    // Bytes of the current request have arrived (some may sit in the
    // parser, not in m_buffer).
    bool m_requestBegun = false;
    bool m_busy = false;
    bool m_closing = false;
};

} // namespace orvane
