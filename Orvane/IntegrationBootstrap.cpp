/*
 * Wires system services (search indexing, calendar, contacts, meeting links) into hooks for
 * AppState and runs the local REST and WebSocket servers as the settings ask. State sits in one
 * shared Parts object, which the hooks and running coroutines hold too, so it can outlive the
 * IntegrationBootstrap that made it. The first start builds the event feed, applies the settings
 * to REST and then WebSocket, and after that watches for changed settings. Each application
 * compares a server's switch and port with what is running, stops or starts it, then publishes its
 * status and its discovery file. A server that cannot start on its requested port is tried once
 * more on a free one.
 */
#include "Orvane/IntegrationBootstrap.h"

#include "Orvane/BootstrapTrace.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/AppPresenceLock.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/APIToken.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Detection/ExtractedCalendarEvent.h"
#include "OrvaneIntegration/Servers/LocalServerStatus.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/Servers/RESTServer.h"
#include "OrvaneIntegration/Servers/WebSocket/LocalWebSocketServer.h"
#include "OrvaneIntegration/Servers/WebSocketServer.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "OrvaneIntegration/System/MeetingLinkDetector.h"
#include "OrvaneIntegration/System/SearchIndex.h"
#include "OrvaneIntegration/System/SearchIndexer.h"
#include "OrvaneUI/Support/UserDefaultsWatcher.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace orvane {

ORVANE_LOG_CATEGORY(lcIntegrationBootstrap, "IntegrationBootstrap")

struct IntegrationBootstrap::Parts {
    IntegrationBootstrap::Services services;
    // Null until the first index or remove request; use the searchIndexer() function, which makes
    // it on demand.
    std::shared_ptr<SearchIndexer> searchIndexer;
    // Non-null only once a start has succeeded, so testing this pointer is how the code asks
    // whether the server runs. The same goes for webSocketServer.
    std::unique_ptr<RESTServer> restServer;
    std::unique_ptr<WebSocketServer> webSocketServer;
    // The ports the running servers were asked for.
    int restRequested = 0;
    int webSocketRequested = 0;
    LocalServerStatus status;
    // Declared after the servers, so it is destroyed before them and cannot outlast the server it
    // feeds. Stays null when the services name no source of changes.
    std::unique_ptr<WebSocketEventFeed> events;
    // Made by the first start: the switches and ports are followed from then on.
    std::unique_ptr<UserDefaultsWatcher> settingsWatcher;
    // True while applyServers is looping. A call arriving meanwhile sets applyAgain and leaves, so
    // two applications never interleave at their awaits.
    bool applying = false;
    bool applyAgain = false;
};

namespace {

using IntegrationParts = std::shared_ptr<IntegrationBootstrap::Parts>;

// Declared early because the member functions call them ahead of their definitions. The later
// unnamed namespace block is the same namespace as this one.
orvane::Task<> startIntegrationServers(IntegrationParts parts);
orvane::Task<> applyServers(IntegrationParts parts);

SearchIndexer &searchIndexer(IntegrationBootstrap::Parts &parts)
{
    // Built on first use and then kept, so a run that indexes and removes nothing makes no
    // indexer. The returned reference lasts as long as parts, which is why the hooks hold parts by
    // value across their awaits.
    if (!parts.searchIndexer)
        parts.searchIndexer = parts.services.makeSearchIndexer();
    return *parts.searchIndexer;
}

void trace(const char *text, bool isError = false)
{
    // The texts hold non-ASCII characters such as the em dash, hence fromUtf8 and not a Latin-1
    // conversion.
    bootstrapTrace(QString::fromUtf8(text), {}, isError);
}

void writePortFile(const std::optional<QString> &path, quint16 port)
{
    // No path means there is no data folder; the server then runs without a discovery file.
    if (!path)
        return;
    try {
        // Private and whole: a client reads the old port or the new one.
        AppPaths::writeFileAtomically(*path, QByteArray::number(port) + '\n');
    } catch (const FileSystemError &error) {
        // Logged and dropped: a server that already listens is not taken down because its file
        // could not be written.
        qCCritical(lcIntegrationBootstrap, "Failed to write the port file %s: %s", qUtf8Printable(*path),
                   qUtf8Printable(error.loggableDescription()));
    }
}

void removePortFile(const std::optional<QString> &path)
{
    // isFile() follows links and is false for a link whose target is gone, so links are asked
    // about separately. A directory at this path is left alone, and for a link the link itself is
    // removed, not its target.
    if (path && (QFileInfo(*path).isFile() || QFileInfo(*path).isSymLink()))
        QFile::remove(*path);
}

// What a server's start threw, or nothing when it listens.
orvane::Task<std::exception_ptr> failureOf(orvane::Task<> start)
{
    // The failure is handed back as a value because co_await is not allowed inside a catch
    // handler, and the caller has to await a second start after a failed one.
    try {
        co_await std::move(start);
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

orvane::Task<> indexHook(IntegrationParts parts, QString accountID, QList<MessageEnvelope> envelopes)
{
    QList<SpotlightMessage> messages;
    messages.reserve(envelopes.size());
    for (const MessageEnvelope &envelope : std::as_const(envelopes)) {
        // Missing subject, snippet or sender name become empty strings. The account ID is not read
        // from the envelope: the whole batch gets the one passed in.
        messages.append({envelope.id, envelope.subject.value_or(QString()), envelope.snippet.value_or(QString()),
                         envelope.fromName.value_or(QString()), envelope.fromAddress, envelope.date, accountID});
    }
    co_await searchIndexer(*parts).indexMessages(std::move(messages));
}

orvane::Task<> removeHook(IntegrationParts parts, QStringList ids)
{
    co_await searchIndexer(*parts).removeMessages(std::move(ids));
}

orvane::Task<CalendarAddResult> addToCalendarHook(IntegrationParts parts, ExtractedCalendarEvent event)
{
    const std::shared_ptr<CalendarManager> calendar = parts->services.calendarManager;
    // Access is requested only when full access is not yet held. A refusal comes back as an
    // accessDenied result, with the manager's last error if it has one, and no event is created.
    if (calendar->authorizationStatus() != CalendarManager::fullAccess) {
        if (!co_await calendar->requestAccess())
            co_return CalendarAddResult::accessDenied(
                calendar->lastError().value_or(QStringLiteral("Calendar access denied")));
    }
    // An event without a start begins now. An all-day event ends at its start and its own end date
    // is not used; a timed one without an end gets 3600 seconds, so a 14:00 start ends at 15:00.
    const QDateTime start = event.startDate.value_or(QDateTime::currentDateTime());
    const QDateTime end = event.isAllDay ? start : event.endDate.value_or(start.addSecs(3600));
    try {
        (void)co_await calendar->createEventInApp(ExternalCalendarApp::appleCalendar, event.title, start, end,
                                                  event.isAllDay, event.location, event.notes, event.url, {},
                                                  std::nullopt);
    } catch (...) {
        // Creation errors turn into a failed result carrying the text, so the caller has a reason
        // to show instead of an exception.
        const QString description = errorDescription(std::current_exception());
        qCCritical(lcIntegrationBootstrap, "Calendar add failed: %s", qUtf8Printable(description));
        co_return CalendarAddResult::failed(description);
    }
    co_return CalendarAddResult::success();
}

void openMeetingLinkHook(const IntegrationBootstrap::Parts &parts, const OpenableMeetingLink &link)
{
    // The hook receives the general link type while the detector needs its own. A link of another
    // type is logged and not opened.
    if (const auto *detected = dynamic_cast<const DetectedMeetingLink *>(&link)) {
        parts.services.meetingLinkDetector->openMeeting(*detected);
        return;
    }
    qCCritical(lcIntegrationBootstrap, "openMeetingLinkHandler received unknown link type");
}

orvane::Task<> newSendersHook(IntegrationParts parts, QList<NewSender> senders)
{
    const std::shared_ptr<ContactsManager> contacts = parts->services.contactsManager;
    co_await contacts->syncSendersToContacts(std::move(senders));
}

// The program's engines the REST handlers work through.
RESTServices programRESTServices(MessageRepository &repository, OutboxManager &outbox, AIAssistant &assistant,
                                 std::shared_ptr<MessageActions> actions)
{
    return {DatabaseManager::shared(), repository.search(), outbox, assistant, repository.composition(),
            repository.state(), std::move(actions)};
}

} // namespace

IntegrationBootstrap::Services IntegrationBootstrap::defaultServices(MessageRepository &repository,
                                                                     OutboxManager &outbox,
                                                                     std::shared_ptr<CalendarManager> calendar,
                                                                     std::shared_ptr<ContactsManager> addressBook,
                                                                     AIAssistant &assistant, AccountManager *accounts,
                                                                     std::function<std::shared_ptr<MessageActions>()> actions)
{
    // The repository, outbox and assistant are captured as plain pointers, so they must outlive
    // these services and whatever holds them, hooks included. The actions callback runs each time
    // a REST server is made, which can be twice in one start: for the requested port and again for
    // a free one.
    return {[repository = &repository, outbox = &outbox, assistant = &assistant,
             actions = std::move(actions)](quint16 port) {
                return std::make_unique<LocalRESTServer>(
                    programRESTServices(*repository, *outbox, *assistant, actions()), port);
            },
            [](quint16 port) { return std::make_unique<LocalWebSocketServer>(port); },
            [] {
                DatabaseManager &database = DatabaseManager::shared();
                return std::make_shared<SpotlightIndexer>(std::make_shared<StoreSearchIndex>(database),
                                                          SpotlightMessageSource::database(database));
            },
            std::move(calendar),
            std::move(addressBook),
            std::make_shared<SystemMeetingLinkDetector>(),
            WebSocketEventFeed::Sources{&repository.changes(), accounts, &outbox, &DatabaseManager::shared()}};
}

IntegrationBootstrap::IntegrationBootstrap(Services services) : m_parts(std::make_shared<Parts>())
{
    m_parts->services = std::move(services);
}

IntegrationBootstrap::~IntegrationBootstrap()
{
    // The watcher goes first so that a settings change can no longer begin a new application
    // during teardown. The feed then lets go of its server before that server is destroyed.
    m_parts->settingsWatcher.reset();
    if (m_parts->events)
        m_parts->events->setServer(nullptr);
    // A port file is removed here only when this object has the matching server running.
    if (m_parts->restServer)
        removePortFile(restPortFilePath());
    if (m_parts->webSocketServer)
        removePortFile(webSocketPortFilePath());
    // The servers end with the composition, after the event loop: the
    // WebSocket server's heartbeat, cancelled as it goes, resumes through a
    // posted event, which is delivered here rather than never (its
    // coroutine would be left suspended, with its timer, for good).
    m_parts->webSocketServer.reset();
    // Reset explicitly, since a hook may still hold Parts and would otherwise keep the servers
    // listening after this destructor.
    m_parts->restServer.reset();
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents();
}

const QLoggingCategory &IntegrationBootstrap::logger()
{
    return lcIntegrationBootstrap();
}

AppState::PlatformHooks IntegrationBootstrap::platformHooks() const
{
    // Each hook captures this shared pointer instead of the object itself, so hooks stay usable
    // after the IntegrationBootstrap is gone.
    const IntegrationParts parts = m_parts;
    AppState::PlatformHooks hooks;
    hooks.spotlightIndex = [parts](QString accountID, QList<MessageEnvelope> envelopes) {
        return indexHook(parts, std::move(accountID), std::move(envelopes));
    };
    hooks.spotlightRemove = [parts](QStringList ids) { return removeHook(parts, std::move(ids)); };
    qCInfo(lcIntegrationBootstrap, "Spotlight indexer wired to AppState");
    hooks.addToCalendar = [parts](ExtractedCalendarEvent event) { return addToCalendarHook(parts, std::move(event)); };
    hooks.openMeetingLink = [parts](const OpenableMeetingLink &link) { openMeetingLinkHook(*parts, link); };
    qCInfo(lcIntegrationBootstrap, "Calendar + meeting link handlers wired to AppState");
    hooks.newSenders = [parts](QList<NewSender> senders) { return newSendersHook(parts, std::move(senders)); };
    qCInfo(lcIntegrationBootstrap, "ContactsManager two-way sync wired to AppState");
    // The servers start whether or not their owner is still there: the hook
    // keeps them.
    hooks.postBootstrap = [parts]() { return startIntegrationServers(parts); };
    return hooks;
}

orvane::Task<> IntegrationBootstrap::startServers()
{
    return startIntegrationServers(m_parts);
}

orvane::Task<> IntegrationBootstrap::applyServerSettings()
{
    // When an application is already under way this finishes at once, before the new settings have
    // taken effect; the running one picks them up.
    return applyServers(m_parts);
}

LocalServerStatus &IntegrationBootstrap::serverStatus() const
{
    // The reference points into Parts and is valid only while Parts lives.
    return m_parts->status;
}

namespace {

// What the settings ask of one server: its switch and its port.
struct ServerWish {
    bool enabled = false;
    int port = 0;
};

// Read afresh from the defaults on every call, so a wish reflects the settings of that moment.
// Without stored values the server is off and the port is the app's default.
ServerWish restWish()
{
    const UserDefaults &defaults = UserDefaults::standard();
    return {defaults.boolForKey(QStringLiteral("restAPIEnabled"), false),
            int(defaults.integerForKey(prefkeys::apiPort, AppConstants::defaultAPIPort))};
}

ServerWish webSocketWish()
{
    const UserDefaults &defaults = UserDefaults::standard();
    return {defaults.boolForKey(QStringLiteral("webSocketEnabled"), false),
            int(defaults.integerForKey(prefkeys::webSocketPort, AppConstants::defaultWSPort))};
}

bool isUsablePort(int port)
{
    // Checked before the port is narrowed to 16 bits: 70000 would otherwise wrap silently to 4464.
    // Zero is refused too, because the servers take it as a request for a free port.
    return port >= 1 && port <= 65535;
}

// A start's outcome: the server listening (none when no start worked), and
// the sentence for the settings tab when it does not listen where asked.
template<typename Server>
struct Started {
    // With a problem set, a server here means it listens on another port than asked; no server
    // means both attempts failed.
    std::unique_ptr<Server> server;
    QString problem;
};

// Starts a server from `make` on `port`; when that port cannot be had, on a
// free one.
template<typename Server, typename Make, typename Start>
orvane::Task<Started<Server>> startOnPortOrFree(const char *name, int port, Make make, Start start)
{
    Started<Server> result;
    // The cast loses nothing as long as the caller has checked the range with isUsablePort.
    std::unique_ptr<Server> server = make(quint16(port));
    // Whatever start throws leads to the second attempt, not just a port already in use.
    const std::exception_ptr failure = co_await failureOf(start(*server));
    if (!failure) {
        result.server = std::move(server);
        co_return result;
    }
    const QString reason = errorDescription(failure);
    qCCritical(lcIntegrationBootstrap, "%s server failed: %s", name, qUtf8Printable(reason));
    // The failed server is let go before its replacement is made.
    server.reset();
    // A port another program holds would leave the API off, and a client
    // that trusted the number would talk to whoever holds it: a free port,
    // which clients learn from the discovery file, serves instead.
    std::unique_ptr<Server> fallback = make(0);
    const std::exception_ptr fallbackFailure = co_await failureOf(start(*fallback));
    if (fallbackFailure) {
        qCCritical(lcIntegrationBootstrap, "%s server failed on a free port too: %s", name,
                   qUtf8Printable(errorDescription(fallbackFailure)));
        // The user is told why the chosen port failed; the reason for the second failure goes to
        // the log only.
        result.problem = QStringLiteral("Port %1 could not be used: %2").arg(QString::number(port), reason);
        co_return result;
    }
    // All values go into one arg() call, which fills the markers in a single pass. Chained calls
    // could replace a %2 or %3 that happens to stand in the error text. The fallback's port is
    // read after its start, when the real number is known.
    result.problem = QStringLiteral("Port %1 could not be used (%2); listening on port %3 instead")
                         .arg(QString::number(port), reason, QString::number(fallback->port()));
    result.server = std::move(fallback);
    co_return result;
}

// One local server as the parts keep it: its settings, where it is kept,
// the port it was asked for, its discovery file, its status and its trace
// lines.
template<typename Server>
struct ServerSlot {
    const char *name;
    ServerWish (*wish)();
    // Pointers to members let the one applyServer template work on either server's fields in Parts
    // and either pair of status accessors.
    std::unique_ptr<Server> IntegrationBootstrap::Parts::*server;
    int IntegrationBootstrap::Parts::*requested;
    std::optional<QString> (*portFile)();
    LocalServerStatus::Server (LocalServerStatus::*shown)() const;
    void (LocalServerStatus::*show)(LocalServerStatus::Server);
    // Traced when neither the requested port nor a free one worked; startReturnedTrace also covers
    // a start that ended up on a free port.
    const char *startThrewTrace;
    const char *startReturnedTrace;
};

// Brings one server in line with its settings: stops it when it is switched
// off or asked for another port, starts it (through `start`) when it is
// switched on and not running. `attach` hands the running server, or none,
// to what feeds it.
template<typename Server, typename Start, typename Attach>
orvane::Task<> applyServer(IntegrationParts parts, ServerSlot<Server> slot, Start start, Attach attach)
{
    IntegrationBootstrap::Parts &held = *parts;
    std::unique_ptr<Server> &kept = held.*slot.server;
    // Read once, so the whole pass works from the same switch and port even if they change during
    // an await. A change in between is handled by the next round of applyServers.
    const ServerWish wish = slot.wish();
    // The comparison is with the port asked for, not the one bound. If 8080 was taken and the
    // server listens on 51000, the stored request is still 8080, so an unrelated change does not
    // restart it.
    if (kept && (!wish.enabled || held.*slot.requested != wish.port)) {
        // The feed drops its pointer first, because the server is destroyed at the end of this
        // block. Moving it out leaves kept null, so the code below sees no running server and
        // starts a new one if the switch is on. The file goes before the stop, so clients are not
        // sent to a closing port.
        attach(nullptr);
        std::unique_ptr<Server> running = std::move(kept);
        removePortFile(slot.portFile());
        try {
            co_await running->stop();
        } catch (...) {
            // A failed stop does not hold up the rest: the old server is destroyed anyway and a
            // new one may still start.
            qCWarning(lcIntegrationBootstrap, "%s server did not stop cleanly: %s", slot.name,
                      qUtf8Printable(errorDescription(std::current_exception())));
        }
        qCInfo(lcIntegrationBootstrap, "%s server stopped", slot.name);
    }
    LocalServerStatus &status = held.status;
    LocalServerStatus::Server shown{wish.enabled, wish.port, 0, QString()};
    if (kept) {
        // A server still here is switched on with an unchanged port, so the status from its start
        // is kept, including its real port and any sentence about a fallback. The fresh value
        // above would wipe both.
        shown = (status.*slot.shown)();
        shown.enabled = true;
    } else if (wish.enabled && !isUsablePort(wish.port)) {
        shown.problem = QStringLiteral("Port %1 is not a port: choose one from 1 to 65535").arg(wish.port);
        qCCritical(lcIntegrationBootstrap, "%s server not started: port %d is not a port", slot.name, wish.port);
    } else if (wish.enabled) {
        Started<Server> started = co_await start(wish.port);
        if (!started.server) {
            trace(slot.startThrewTrace, true);
            shown.problem = started.problem;
        } else {
            trace(slot.startReturnedTrace);
            // The server is stored before attach gets its address, and stays at that address until
            // it is stopped.
            kept = std::move(started.server);
            held.*slot.requested = wish.port;
            attach(kept.get());
            // The bound port, not the wished one, goes into the status and the discovery file,
            // since clients must be able to connect to it.
            shown.port = kept->port();
            shown.problem = started.problem;
            writePortFile(slot.portFile(), shown.port);
            qCInfo(lcIntegrationBootstrap, "%s server started on port %hu", slot.name, shown.port);
        }
    }
    // A file an earlier run left (a crash removes nothing) names a port that
    // anyone may hold now: only a running server's port is published.
    if (!kept)
        removePortFile(slot.portFile());
    (status.*slot.show)(shown);
}

orvane::Task<> applyREST(IntegrationParts parts)
{
    const ServerSlot<RESTServer> slot{"REST",
                                      &restWish,
                                      &IntegrationBootstrap::Parts::restServer,
                                      &IntegrationBootstrap::Parts::restRequested,
                                      &IntegrationBootstrap::restPortFilePath,
                                      &LocalServerStatus::rest,
                                      &LocalServerStatus::setREST,
                                      "REST start threw",
                                      "rest.start() returned"};
    const auto start = [parts](int port) -> orvane::Task<Started<RESTServer>> {
        trace("about to instantiate RESTServer()");
        bool first = true;
        co_return co_await startOnPortOrFree<RESTServer>(
            "REST", port, [&parts](quint16 bound) { return parts->services.makeRESTServer(bound); },
            [&first](RESTServer &server) {
                // start may run twice, on the requested port and on a free one; exchange returns
                // true just the first time, so the line is traced once.
                if (std::exchange(first, false))
                    trace("RESTServer() instantiated \u2014 about to await rest.start()");
                return server.start();
            });
    };
    // REST has no event feed, so there is nothing to attach.
    co_await applyServer(parts, slot, start, [](RESTServer *) {});
}

orvane::Task<> applyWebSocket(IntegrationParts parts)
{
    const ServerSlot<WebSocketServer> slot{"WebSocket",
                                           &webSocketWish,
                                           &IntegrationBootstrap::Parts::webSocketServer,
                                           &IntegrationBootstrap::Parts::webSocketRequested,
                                           &IntegrationBootstrap::webSocketPortFilePath,
                                           &LocalServerStatus::webSocket,
                                           &LocalServerStatus::setWebSocket,
                                           "WS start threw",
                                           "ws.start() returned"};
    const auto start = [parts](int port) -> orvane::Task<Started<WebSocketServer>> {
        trace("about to resolve WS token");
        // Resolved once per start and used for both attempts, so clients present the same token
        // whichever port is bound.
        const QString token = co_await IntegrationBootstrap::resolveWSToken();
        trace("WS token resolved \u2014 about to await ws.start()");
        co_return co_await startOnPortOrFree<WebSocketServer>(
            "WebSocket", port, [&parts](quint16 bound) { return parts->services.makeWebSocketServer(bound); },
            [&token](WebSocketServer &server) { return server.start(token); });
    };
    // The events go to the server while it runs.
    const auto attach = [parts](WebSocketServer *server) {
        // Without a source of changes no feed exists, and the server then runs without one.
        if (parts->events)
            parts->events->setServer(server);
    };
    co_await applyServer(parts, slot, start, attach);
}

orvane::Task<> applyServers(IntegrationParts parts)
{
    // One application at a time; a change meanwhile is applied after it.
    if (parts->applying) {
        // The caller returns without waiting for its change to be applied. Several calls during
        // one round lead to a single further round, since each reads the latest settings.
        parts->applyAgain = true;
        co_return;
    }
    parts->applying = true;
    do {
        // Cleared before the awaits, not after: a change arriving while REST or WebSocket is being
        // applied sets it again and earns another round.
        parts->applyAgain = false;
        co_await applyREST(parts);
        co_await applyWebSocket(parts);
    } while (parts->applyAgain);
    parts->applying = false;
}

orvane::Task<> startIntegrationServers(IntegrationParts parts)
{
    trace("IntegrationBootstrap.startServers ENTER");
    IntegrationBootstrap::ensureMCPEnabledDefault();
    UserDefaults &defaults = UserDefaults::standard();
    defaults.remove(prefkeys::mcpServerBoundPort);
    defaults.remove(prefkeys::mcpServerError);
    // Must come before applyServers, because attach hands over the server only if the feed already
    // exists. A repeated start keeps the first feed.
    if (!parts->events && parts->services.events.changes)
        parts->events = std::make_unique<WebSocketEventFeed>(parts->services.events);
    co_await applyServers(parts);
    if (!parts->settingsWatcher) {
        parts->settingsWatcher = std::make_unique<UserDefaultsWatcher>(defaults);
        // Parts owns the watcher and the watcher's connection owns this lambda, so a shared
        // pointer here would be a cycle that keeps Parts alive forever.
        const std::weak_ptr<IntegrationBootstrap::Parts> weak = parts;
        // The watcher is also the context object, so the connection ends with it.
        QObject::connect(parts->settingsWatcher.get(), &UserDefaultsWatcher::changed, parts->settingsWatcher.get(),
                         [weak] {
                             const IntegrationParts held = weak.lock();
                             if (!held)
                                 return;
                             const ServerWish rest = restWish();
                             const ServerWish ws = webSocketWish();
                             // The wishes are compared with the last published status, which holds
                             // the requested port even after a fallback or a failed start. A write
                             // of some unrelated setting therefore does not retry a server that
                             // failed.
                             const LocalServerStatus::Server restShown = held->status.rest();
                             const LocalServerStatus::Server wsShown = held->status.webSocket();
                             // Most writes are of other settings.
                             if (rest.enabled == restShown.enabled && rest.port == restShown.requestedPort
                                 && ws.enabled == wsShown.enabled && ws.port == wsShown.requestedPort)
                                 return;
                             // A signal handler cannot await, so the work runs detached; passing
                             // held keeps Parts alive until it ends.
                             orvane::detach(applyServers(held), QStringLiteral("IntegrationBootstrap settings"));
                         });
    }
    trace("startServers EXIT");
}

} // namespace

QString IntegrationBootstrap::apiTokenKey()
{
    return apitoken::keychainKey();
}

orvane::Task<QString> IntegrationBootstrap::resolveWSToken()
{
    // The generator is passed along for the case where no token has been stored yet.
    co_return co_await apitoken::loadOrCreate(&apitoken::randomUUIDText, lcIntegrationBootstrap());
}

void IntegrationBootstrap::ensureMCPEnabledDefault()
{
    UserDefaults &defaults = UserDefaults::standard();
    // Tests whether a value is stored at all, not whether it is true, so a stored false is left as
    // it is.
    if (!defaults.object(prefkeys::mcpServerEnabled))
        defaults.set(prefkeys::mcpServerEnabled, true);
}

// Needs no instance, which lets ServerSlot keep it as a plain function pointer. Without a support
// folder there is no path, and both the writing and the removing helper then do nothing.
std::optional<QString> IntegrationBootstrap::restPortFilePath()
{
    const std::optional<QString> support = AppPaths::applicationSupportDirectory();
    if (!support)
        return std::nullopt;
    return *support + QLatin1Char('/') + AppConstants::appName() + QStringLiteral("/api-port");
}

std::optional<QString> IntegrationBootstrap::webSocketPortFilePath()
{
    const std::optional<QString> support = AppPaths::applicationSupportDirectory();
    if (!support)
        return std::nullopt;
    return *support + QLatin1Char('/') + AppConstants::appName() + QStringLiteral("/websocket-port");
}

std::optional<QString> IntegrationBootstrap::mcpPortFileURL()
{
    const std::optional<QString> support = AppPaths::applicationSupportDirectory();
    if (!support)
        return std::nullopt;
    return *support + QLatin1Char('/') + AppConstants::appName() + QStringLiteral("/mcp-port");
}

void IntegrationBootstrap::removeMCPPortFile()
{
    const std::optional<QString> path = mcpPortFileURL();
    if (!path) {
        qCCritical(lcIntegrationBootstrap, "Failed to remove MCP port file: %s", "no data folder");
        return;
    }
    const QFileInfo file(*path);
    // exists() is false for a link whose target is gone, so such a link is looked for separately
    // and still removed.
    if (!file.exists() && !file.isSymLink())
        return;
    // The agent writes the file and listens on its port for as long as it
    // runs, whether or not this program does.
    bool agentRuns = false;
    try {
        agentRuns = AppPresenceLock::isHeld(AppPresenceLock::agentLockFilePath());
    } catch (const FileSystemError &) {
        // No private runtime folder: no agent can hold its lock either.
    }
    if (agentRuns) {
        // Removing the file now would hide a port that is still being served, so it stays while
        // the agent's lock is held.
        qCInfo(lcIntegrationBootstrap, "MCP port file kept: the background agent is running");
        return;
    }
    QFile port(*path);
    if (!port.remove())
        qCCritical(lcIntegrationBootstrap, "Failed to remove MCP port file: %s", qUtf8Printable(port.errorString()));
}

bool IntegrationBootstrap::hasSpotlightIndexer() const
{
    // Turns true with the first index or remove request, not when the hooks are wired.
    return m_parts->searchIndexer != nullptr;
}

bool IntegrationBootstrap::hasRESTServer() const
{
    // False while a start or stop is still being awaited; true for a server on a fallback port as
    // well.
    return m_parts->restServer != nullptr;
}

bool IntegrationBootstrap::hasWebSocketServer() const
{
    return m_parts->webSocketServer != nullptr;
}

} // namespace orvane
