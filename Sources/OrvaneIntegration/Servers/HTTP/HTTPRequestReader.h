#pragma once

#include "OrvaneIntegration/Servers/HTTP/HTTPMessage.h"
#include "OrvaneIntegration/Servers/HTTP/HTTPRequestParser.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace orvane {

// Reads one request head from a socket, bounded (HTTPRequestParser's
// maxHeadBytes) and with a time-out. By peeking it leaves every byte in the
// socket, for a caller that hands the connection on (an upgrade request);
// by consuming it takes the head and keeps what followed in remainder().
// It emits exactly one of its two signals.
class HTTPRequestReader : public QObject {
    Q_OBJECT
public:
    enum class Mode { peek, consume };
    static constexpr int defaultTimeoutMs = 10'000;

    HTTPRequestReader(QTcpSocket *socket, Mode mode, int timeoutMs = defaultTimeoutMs, QObject *parent = nullptr);

    // Starts reading, at once from what the socket already holds.
    void start();

    QByteArray remainder() const { return m_remainder; }

signals:
    void headRead(const orvane::HTTPRequest &head);
    // 400 (malformed), 408 (time-out), 431 (head too large) or 0 when the
    // peer closed first.
    void failed(int status, const QByteArray &text);

private:
    void readAvailable();
    void finish();

    QPointer<QTcpSocket> m_socket;
    Mode m_mode;
    QTimer m_timer;
    std::unique_ptr<HTTPRequestParser> m_parser;
    QByteArray m_remainder;
    bool m_done = false;
};

} // namespace orvane
