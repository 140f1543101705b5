#pragma once

#include "OrvaneAgent/AgentToolServer.h"
#include "OrvaneAgent/AppPresenceDetector.h"
#include "OrvaneCore/Async/Task.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AccountManager;
class MessageChanges;
class MessageStore;
class OutboxManager;
class CompositionStore;
class MessageActions;
class MessageStateStore;
class ConnectionPool;
class UserDefaults;

enum class AgentState { running, suspended, shuttingDown };
QString toString(AgentState state);

// Brings the background agent up and takes it down again, and owns its
// long-lived parts: the connection pool, the account manager, the tool
// server and the presence detector.
//
// start() removes the discovery files an earlier run left, prepares the
// secret store and the audit log, opens the database, loads the enabled
// accounts, builds the pool and the account manager (whose one observer
// only hands sender and subject of new mail to AgentNotificationBus), writes
// the agent's sync interval, initialises the manager (which connects and
// starts syncing), starts the tool server and publishes its discovery files
// unless the desktop program's "mcpServerEnabled" holds false (read at each
// start), and starts watching for the desktop program. While the desktop
// program runs, suspend() stops the periodic sync (connections and IDLE push
// stay); resume() restarts it. shutdown() takes everything down in reverse.
//
// Lives on the main thread, like an actor: its operations may interleave
// where they await. A shutdown that has begun makes later suspend() and
// resume() calls do nothing.
class AgentBootstrap : public std::enable_shared_from_this<AgentBootstrap> {
public:
    struct Dependencies {
        // Without one, the MCP tool server (MCPToolServerAdapter).
        std::function<std::unique_ptr<AgentToolServer>()> makeToolServer;
        // The presence detector's look and clock; without them, the desktop
        // program's presence lock and the system clock.
        AppPresenceDetector::Probe isMainAppRunning;
        std::shared_ptr<net::ContinuousClock> clock;
    };

    // The settings domain of the agent's own values (a file of its own).
    static QString agentSettingsDomain() { return QStringLiteral("com.orvane.agent"); }
    static constexpr int agentCheckFrequencyMinutes = 2;
    // How long a shutdown lets the event loop run on for the work it
    // cancelled (the periodic loop, the pool's health check, the presence
    // watch), which ends there, so none is cut off half way by the exit.
    static constexpr std::chrono::milliseconds windDownTime{200};
    // How long a shutdown waits for the detached work it cancelled to end.
    static constexpr std::chrono::seconds detachedTaskLimit{10};

    // The program's main() makes the one instance, with the default
    // dependencies; tests make their own.
    static std::shared_ptr<AgentBootstrap> create(Dependencies dependencies = {});
    ~AgentBootstrap();
    AgentBootstrap(const AgentBootstrap &) = delete;
    AgentBootstrap &operator=(const AgentBootstrap &) = delete;

    // Throws the unchanged error of the database opening or the account
    // read; everything else is logged and the start goes on. The tool
    // server takes a free port when its own is taken, and the agent syncs
    // without one when it cannot listen at all.
    orvane::Task<> start();
    orvane::Task<> suspend();
    // Throws only what start() throws when it has to run one.
    orvane::Task<> resume();
    orvane::Task<> shutdown();
    // After a failed start: marks the process terminating, stops what the
    // start had set going and closes the database.
    orvane::Task<> abandonStart();

    AgentState state() const { return m_state; }
    // For tests and diagnostics.
    AccountManager *accountManager() const { return m_accountManager.get(); }
    MessageActions *actions() const { return m_actions.get(); }
    bool hasPresenceDetector() const { return m_presenceDetector != nullptr; }
    bool hasToolServer() const { return m_mcpServer != nullptr; }

    // The discovery files of the tool server, "mcp-port" (the port in decimal
    // and a line feed) and "mcp-token" (the token and a line feed), in
    // <data home>/Orvane. Each is written whole to a private temporary file
    // and renamed into place (mode 0600); a failure is logged and the caller
    // goes on. `to`/`at` is the file itself; without it, the default file,
    // and nothing happens when there is no data home.
    static void writeMCPPortFile(quint16 port, std::optional<QString> to = std::nullopt);
    static void writeMCPTokenFile(const QString &token, std::optional<QString> to = std::nullopt);
    static void removeMCPTokenFile(std::optional<QString> at = std::nullopt);
    static std::optional<QString> defaultMCPPortFilePath();
    static std::optional<QString> defaultMCPTokenFilePath();

private:
    explicit AgentBootstrap(Dependencies dependencies);
    // The default port file, never another.
    void removeMCPPortFile();
    // The Integrations tab's "Enable MCP Server", true while nothing is stored.
    static bool toolServerEnabled();
    orvane::Task<> startToolServer();
    orvane::Task<> tearDown(bool removeDiscoveryFiles);
    static orvane::Task<> waitForDetachedTasks();

    Dependencies m_dependencies;
    AgentState m_state = AgentState::suspended;
    // Before the engines that tell their rows on it, so it outlives them.
    std::unique_ptr<MessageChanges> m_changes;
    std::shared_ptr<ConnectionPool> m_connectionPool;
    std::shared_ptr<AccountManager> m_accountManager;
    // The tool server's message actions, whose mirror reaches the mail
    // servers over the account manager.
    std::shared_ptr<MessageActions> m_actions;
    // The agent's outbox and the repository's areas over its store that the
    // tools read and write, made with the tool server they serve and
    // outliving it.
    std::unique_ptr<OutboxManager> m_outbox;
    std::unique_ptr<MessageStore> m_messages;
    std::unique_ptr<CompositionStore> m_drafts;
    std::unique_ptr<MessageStateStore> m_marks;
    std::unique_ptr<AgentToolServer> m_mcpServer;
    std::unique_ptr<AppPresenceDetector> m_presenceDetector;
    // Outlives the account manager, which reads its interval from it.
    std::unique_ptr<UserDefaults> m_agentSettings;
};

} // namespace orvane
