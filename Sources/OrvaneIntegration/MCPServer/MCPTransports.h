#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <optional>

class QTcpSocket;
class QTimer;

namespace orvane {

class MCPServer;

// The lines of one input, cut at line feeds (a carriage return stays part of
// its line), empty lines skipped.
class MCPLineBuffer {
public:
    void append(const QByteArray &bytes) { m_pending.append(bytes); }
    // The next complete line, without its line feed; none when no line feed
    // has arrived yet.
    std::optional<QByteArray> takeLine();
    // The length of the line being received: the next complete one, or the
    // bytes waiting for their line feed.
    qsizetype currentLineLength() const;
    bool isEmpty() const { return m_pending.isEmpty(); }

private:
    // The next line starts at m_start; bytes before m_scanned hold no line
    // feed, so a long line is searched once, not at every chunk.
    QByteArray m_pending;
    qsizetype m_start = 0;
    mutable qsizetype m_scanned = 0;
};

// One accepted client, read on the main loop. Its first line must show the
// token; its lines are answered one after another, in order. Deletes itself
// when the peer has gone or the connection is ended.
class MCPSocketConnection : public QObject {
    Q_OBJECT
public:
    MCPSocketConnection(QTcpSocket *socket, QString token, MCPServer *server);
    ~MCPSocketConnection() override;

private:
    void readIncoming();
    orvane::Task<> drain();
    // The line of the first request, with "_auth" taken out of its params;
    // none when the line does not authenticate.
    std::optional<QByteArray> authenticated(const QByteArray &line) const;
    void reject();
    // Writes the answer and a line feed; false (and the connection ends) when
    // the socket refused it.
    bool send(QByteArray bytes);
    // Sends what is queued, then closes our side and reads on (discarding)
    // until the peer closes, so the peer sees the last answer before the
    // end of the stream rather than a reset.
    void finish();
    void halfClose();

    QTcpSocket *m_socket;
    QString m_token;
    QPointer<MCPServer> m_server;
    MCPLineBuffer m_lines;
    bool m_authenticated = false;
    bool m_busy = false;
    bool m_finishing = false;
    QTimer *m_lingerTimer = nullptr;
    QTimer *m_firstLineTimer = nullptr;
};

// Standard input read on a thread of its own, which hands what it read to
// the main loop; answers go to standard output in request order.
class MCPStdioTransport : public QObject {
    Q_OBJECT
public:
    MCPStdioTransport(int inputFD, int outputFD, MCPServer *server);
    // Stops the reader and waits for it (it looks for a stop every 50 ms).
    ~MCPStdioTransport() override;

private:
    void received(const QByteArray &bytes);
    orvane::Task<> drain();

    class Reader;
    int m_outputFD;
    QPointer<MCPServer> m_server;
    MCPLineBuffer m_lines;
    bool m_busy = false;
    bool m_outputGone = false;
    std::unique_ptr<QThread> m_reader;
    std::atomic<bool> m_stopping{false};
};

} // namespace orvane
