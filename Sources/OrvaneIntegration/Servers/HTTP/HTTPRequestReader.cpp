/*
 * Waits for one request head on a socket and reports it, or why there is none. start() connects
 * the socket and arms the timer; readAvailable() feeds a parser that stops at the head. Each
 * outcome goes through finish() before its signal, and m_done keeps later events from emitting
 * another.
 */
#include "OrvaneIntegration/Servers/HTTP/HTTPRequestReader.h"

namespace orvane {

namespace {

std::unique_ptr<HTTPRequestParser> stoppingParser()
{
    // Declining to proceed makes feed() return Event::head before any body byte is taken.
    return std::make_unique<HTTPRequestParser>([](const HTTPRequest &, bool) {
        return HTTPRequestParser::BodyHandling{false, false, 0};
    });
}

} // namespace

HTTPRequestReader::HTTPRequestReader(QTcpSocket *socket, Mode mode, int timeoutMs, QObject *parent)
    : QObject(parent), m_socket(socket), m_mode(mode), m_parser(stoppingParser())
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(timeoutMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_done)
            return;
        finish();
        emit failed(408, "timed out reading the request head");
    });
}

void HTTPRequestReader::start()
{
    connect(m_socket, &QTcpSocket::readyRead, this, &HTTPRequestReader::readAvailable);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        if (m_done)
            return;
        finish();
        emit failed(0, "the peer closed the connection");
    });
    m_timer.start();
    // Bytes already waiting may raise no further readyRead. A signal can thus be emitted inside
    // start(), so connect to both before calling it.
    readAvailable();
}

void HTTPRequestReader::readAvailable()
{
    if (m_done || !m_socket)
        return;
    HTTPRequestParser::Step step;
    if (m_mode == Mode::peek) {
        // Every attempt parses all that is waiting from the start, and reads
        // nothing out of the socket.
        const QByteArray waiting = m_socket->peek(HTTPRequestParser::maxHeadBytes + 1);
        // A used parser would take the same peeked bytes as a continuation of the earlier ones.
        m_parser = stoppingParser();
        step = m_parser->feed(waiting);
        // The peek asks for one byte past the limit: with 65536 bytes and no whole head the reader
        // still waits, with 65537 it refuses.
        if (step.event == HTTPRequestParser::Event::needMore && waiting.size() > HTTPRequestParser::maxHeadBytes) {
            finish();
            emit failed(431, "request head too large");
            return;
        }
    } else {
        const QByteArray data = m_socket->readAll();
        step = m_parser->feed(data);
        if (step.event == HTTPRequestParser::Event::head)
            m_remainder = data.mid(step.consumed);
    }
    switch (step.event) {
    case HTTPRequestParser::Event::needMore:
        return;
    case HTTPRequestParser::Event::head:
    case HTTPRequestParser::Event::message: {
        finish();
        emit headRead(m_parser->request());
        return;
    }
    case HTTPRequestParser::Event::failed:
        finish();
        emit failed(m_parser->errorStatus(), m_parser->errorText());
        return;
    }
}

// Runs before the signal, so the receiver can take over the socket without this reader reacting to
// it.
void HTTPRequestReader::finish()
{
    m_done = true;
    m_timer.stop();
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
}

} // namespace orvane
