#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace orvane {

// One desktop program per user. The first start holds an exclusive flock on
// the presence lock file (the one the background agent probes) for its whole
// life and listens on a local socket beside it. A later start that cannot take
// the lock hands its arguments and activation token to the first over that
// socket and ends; the first treats them as if it had been started with them.
// One process also means one outbox, so no mail goes out twice.
//
// The socket lives in the private runtime folder (0700, owner checked), is
// made user-only, and the first instance also checks each peer's uid: only
// the same user's processes may speak to it.
//
// Main thread.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // What a later start hands over.
    struct Request {
        QStringList arguments;
        // XDG_ACTIVATION_TOKEN (Wayland) and DESKTOP_STARTUP_ID (X11) of the
        // later start, so the first may raise its window for the user.
        QString activationToken;
        QString startupID;
        // The same for each try of one start: a request that arrives twice
        // (the first try answered too late) is acted on once.
        QString id;

        QByteArray encoded() const;
        static std::optional<Request> decode(const QByteArray &line);
        // This process's arguments (after the program name) and tokens.
        static Request fromEnvironment(const QStringList &arguments);
        bool operator==(const Request &) const = default;
    };

    enum class Role {
        first,       // the lock is ours: run, and listen()
        forwarded,   // the first instance took the request: exit 0
        noAnswer,    // the lock stayed taken and no one answered in time
        unavailable, // no private runtime folder or lock file: run alone
    };

    // How long a later start waits for the first instance's answer before it
    // tries the lock again (an agent's brief probe, a first instance that has
    // the lock but does not listen yet), and how long it keeps trying.
    static constexpr std::chrono::milliseconds answerTimeout{2000};
    static constexpr std::chrono::milliseconds claimTimeout{15000};
    // A request is a few URLs; anything longer is not one of ours.
    static constexpr qsizetype maximumRequestSize = 256 * 1024;

    // Takes the lock at `lockPath`, or forwards `request` to the instance
    // listening at `socketPath`. On Role::first, `*instance` holds the lock.
    static Role claim(const Request &request, std::unique_ptr<SingleInstance> *instance,
                      std::chrono::milliseconds timeout = claimTimeout);
    static Role claim(const QString &lockPath, const QString &socketPath, const Request &request,
                      std::unique_ptr<SingleInstance> *instance, std::chrono::milliseconds timeout = claimTimeout);

    // <private runtime folder>/com.orvane.app.lock and com.orvane.app.socket;
    // throw FileSystemError without a private runtime folder.
    static QString lockFilePath();
    static QString socketPath();

    // Sends one request and waits at most `timeout` for the answer; true only
    // when the instance at `socketPath` (same uid) took it.
    static bool forward(const QString &socketPath, const Request &request, std::chrono::milliseconds timeout);

    ~SingleInstance() override;

    // Starts taking requests; false (logged) when the socket cannot be made.
    bool listen();
    // Refuses later starts from now on, so a start during shutdown waits for
    // the lock instead of handing its URLs to a program that is ending.
    void stopListening();
    bool isListening() const;

Q_SIGNALS:
    // Emitted on the main thread, in the order the requests arrived; the
    // sender gets its answer once the slots have run.
    void requestReceived(const orvane::SingleInstance::Request &request);

private:
    SingleInstance(int lockFd, QString socketPath);
    void accept();
    void readRequest(QLocalSocket *socket);

    int m_lockFd = -1;
    QString m_socketPath;
    QLocalServer *m_server = nullptr;
    QStringList m_recentIDs;
};

} // namespace orvane
