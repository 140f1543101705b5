#pragma once

#include <QObject>
#include <QString>

namespace orvane {

// What the desktop program's local servers (the REST API, the WebSocket
// endpoint) do now, for the settings that switch them: each one's switch as
// it was last applied, the port asked for, the port it listens on (0 while
// it does not), and why it does not listen where it was asked (the port
// taken, an impossible port), empty when it does.
//
// Written by the program's integration bootstrap as it starts and stops the
// servers; read by the Integrations tab. Main thread.
class LocalServerStatus final : public QObject {
    Q_OBJECT
public:
    struct Server {
        bool enabled = false;
        int requestedPort = 0;
        quint16 port = 0;
        QString problem;

        bool operator==(const Server &) const = default;
    };

    using QObject::QObject;

    Server rest() const { return m_rest; }
    Server webSocket() const { return m_webSocket; }
    void setREST(Server server);
    void setWebSocket(Server server);

Q_SIGNALS:
    void changed();

private:
    Server m_rest;
    Server m_webSocket;
};

} // namespace orvane
