#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane::test {

// WebSocket clients in one process of Tests/Fixtures/servers/ws_clients.py:
// python3-websockets' client (it answers pings) or a raw one that never
// does. Each client has a name; what happens to it arrives as events.
class WSClients {
public:
    using Headers = QList<QPair<QString, QString>>;

    WSClients() = default;
    ~WSClients();
    WSClients(const WSClients &) = delete;
    WSClients &operator=(const WSClients &) = delete;

    bool start(QString *error);

    void connect(const QString &id, const QString &url, const Headers &headers, bool raw = false);
    void send(const QString &id, const QString &text);
    // One text frame of `size` bytes.
    void sendSize(const QString &id, int size);
    // One text message of `count` frames of `size` bytes each.
    void sendFragments(const QString &id, int size, int count);
    void close(const QString &id, int code = 1000);

    // The client's events so far ("open", "http", "message", "ping",
    // "closed", "error"), oldest first.
    QList<QJsonObject> events(const QString &id);
    QStringList messages(const QString &id);
    int count(const QString &id, const QString &event);
    bool isOpen(const QString &id) { return count(id, QStringLiteral("open")) == 1 && !hasClosed(id); }
    bool hasClosed(const QString &id) { return count(id, QStringLiteral("closed")) > 0; }
    // The close frame's code; none before the close or without a frame.
    std::optional<int> closeCode(const QString &id);
    std::optional<int> httpStatus(const QString &id);

private:
    void command(const QJsonObject &object);
    void readEvents();

    QProcess m_process;
    QByteArray m_pending;
    QList<QJsonObject> m_events;
};

} // namespace orvane::test
