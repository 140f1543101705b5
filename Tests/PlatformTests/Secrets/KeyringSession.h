#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace orvane::test {

// A private session bus: dbus-daemon without service activation, so a bus
// without gnome-keyring really has no Secret Service. GLib keeps one session
// connection per process, so a test process uses one such bus for its whole
// life and starts and stops keyrings on it.
//
// `activatable` names service files of /usr/share/dbus-1/services (see
// evolutionDataServerServices()): the bus gets a service folder of its own
// holding only those, so it starts them on demand and nothing else. They
// run in the environment this process has when the bus starts.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const QStringList &activatable = {});
    // Evolution Data Server's sources registry, address books and calendars.
    static QStringList evolutionDataServerServices();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_bus;
    QString m_address;
    QString m_error;
};

// A private session bus made this process's session bus (and so that of
// every program it starts) while it lives; the previous address comes back
// afterwards. GLib keeps its first session connection: make one per process.
class ProcessSessionBus {
public:
    explicit ProcessSessionBus(const QStringList &activatable = {});
    ~ProcessSessionBus();
    ProcessSessionBus(const ProcessSessionBus &) = delete;
    ProcessSessionBus &operator=(const ProcessSessionBus &) = delete;

    const PrivateSessionBus &bus() const { return m_bus; }

private:
    std::optional<QByteArray> m_saved;
    PrivateSessionBus m_bus;
};

// gnome-keyring's Secret Service on a private bus, with a fresh "login"
// collection unlocked by a test password.
class KeyringDaemon {
public:
    explicit KeyringDaemon(const QString &busAddress);
    // Stops the daemon and drops the store's connection to it.
    ~KeyringDaemon();
    KeyringDaemon(const KeyringDaemon &) = delete;
    KeyringDaemon &operator=(const KeyringDaemon &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // Runs secret-tool against this keyring; answers its exit code.
    int secretTool(const QStringList &arguments, const QByteArray &input = {}, QByteArray *output = nullptr) const;
    // Locks the login collection, without any prompt.
    bool lockCollection() const;

private:
    QProcessEnvironment childEnvironment() const;

    QString m_address;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_daemon;
    QString m_error;
};

} // namespace orvane::test
