#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneIntegration/Servers/WebSocket/WebSocketEventFeed.h"

#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AIAssistant;
class AccountManager;
class CalendarManager;
class LocalServerStatus;
class ContactsManager;
class MeetingLinkDetector;
class MessageActions;
class MessageRepository;
class OutboxManager;
class RESTServer;
class SearchIndexer;
class WebSocketServer;

// The desktop program's glue between the application state and the system
// integrations and local servers, and the owner of those servers and of the
// search indexer:
// - the state object is built with its platform hooks (search index,
//   calendar, meeting links, address book) from platformHooks();
// - the post-bootstrap hook awaits startServers(), which starts the REST
//   server and the WebSocket server as their switches in the settings say
//   ("restAPIEnabled" on "apiPort", "webSocketEnabled" on "webSocketPort",
//   both off until the user turns them on), both on 127.0.0.1 and guarded
//   by one bearer token in the secret store, and from then on starts, stops
//   and moves them whenever those settings change. A port another program
//   holds (or that cannot be bound) gives way to a free one. The port each
//   server listens on is written to a discovery file only the user can read
//   (<data home>/Orvane/api-port, websocket-port; removed when the server
//   stops, and one an earlier run left is removed when the server does not
//   start), so that a client never trusts a number anyone could take; the
//   servers' state, and why one does not listen where it was asked, are in
//   serverStatus() for the settings tab;
// - the WebSocket server is fed the events of the change feed, the outbox
//   and the sync (WebSocketEventFeed) while it runs;
// - at termination removeMCPPortFile() deletes the agent's "mcp-port" file,
//   but only when no agent runs: the file is the agent's, and a running agent
//   still listens on the port it names.
//
// Made once by the desktop composition root; tests make their own with
// their services. Main thread. The hooks it hands out keep its indexer
// alive for as long as they are held; its servers end with it.
class IntegrationBootstrap {
public:
    // What the hooks and startServers() reach. The defaults stand in for the
    // services this build does not have yet and fail as "not available"; the
    // search index keeps its items in the store for the desktop search
    // provider.
    struct Services {
        // A server for that port (0: a free one), not yet started.
        std::function<std::unique_ptr<RESTServer>(quint16 port)> makeRESTServer;
        std::function<std::unique_ptr<WebSocketServer>(quint16 port)> makeWebSocketServer;
        // Called on the first use of either search-index hook.
        std::function<std::shared_ptr<SearchIndexer>()> makeSearchIndexer;
        std::shared_ptr<CalendarManager> calendarManager;
        std::shared_ptr<ContactsManager> contactsManager;
        std::shared_ptr<MeetingLinkDetector> meetingLinkDetector;
        // What the WebSocket server's events come from; without them it
        // pushes none.
        WebSocketEventFeed::Sources events;
    };
    // The program's servers and indexer, with the root's repository (the
    // REST server's search), outbox, calendar, address book and assistant,
    // which outlive the servers, and the program's message actions, asked
    // for when the REST server is made (the state that makes them comes
    // after this).
    static Services defaultServices(MessageRepository &repository, OutboxManager &outbox,
                                    std::shared_ptr<CalendarManager> calendar,
                                    std::shared_ptr<ContactsManager> addressBook, AIAssistant &assistant,
                                    AccountManager *accounts,
                                    std::function<std::shared_ptr<MessageActions>()> actions);

    explicit IntegrationBootstrap(Services services);
    ~IntegrationBootstrap();
    IntegrationBootstrap(const IntegrationBootstrap &) = delete;
    IntegrationBootstrap &operator=(const IntegrationBootstrap &) = delete;

    static const QLoggingCategory &logger();

    // The state object's hooks into the integrations (search index,
    // calendar, meeting links, address book) and, as its post-bootstrap
    // hook, startServers(); the composition root builds the state with
    // them. Each reaches its service through the services above when it runs.
    AppState::PlatformHooks platformHooks() const;

    // Never throws.
    orvane::Task<> startServers();
    // Brings both servers in line with their settings now; startServers()
    // and every change of the settings after it run it. Never throws.
    orvane::Task<> applyServerSettings();
    LocalServerStatus &serverStatus() const;
    // Never throws.
    static void removeMCPPortFile();

    // The account of the bearer token's secret-store item.
    static QString apiTokenKey();
    // The stored token, or a new random UUID (36 characters) saved under
    // apiTokenKey() when no item is there (apitoken::loadOrCreate): a locked
    // or unreadable store keeps its item and this run uses a token of its
    // own. No token is ever logged.
    static orvane::Task<QString> resolveWSToken();
    // Stores true under "mcpServerEnabled" when it holds nothing.
    static void ensureMCPEnabledDefault();
    // <data home>/Orvane/mcp-port; nothing without a data home.
    static std::optional<QString> mcpPortFileURL();
    // The discovery files of the REST API and the WebSocket endpoint:
    // <data home>/Orvane/api-port and websocket-port, the port in decimal
    // and a line feed, mode 0600; nothing without a data home.
    static std::optional<QString> restPortFilePath();
    static std::optional<QString> webSocketPortFilePath();

    // For tests: whether the search indexer exists yet, and the servers kept.
    bool hasSpotlightIndexer() const;
    bool hasRESTServer() const;
    bool hasWebSocketServer() const;

    // The services, the indexer made on first use and the servers started.
    struct Parts;

private:
    std::shared_ptr<Parts> m_parts;
};

} // namespace orvane
