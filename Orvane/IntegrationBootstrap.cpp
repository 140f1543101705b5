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
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/Servers/RESTServer.h"
#include "OrvaneIntegration/Servers/WebSocket/LocalWebSocketServer.h"
#include "OrvaneIntegration/Servers/WebSocketServer.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "OrvaneIntegration/System/MeetingLinkDetector.h"
#include "OrvaneIntegration/System/SearchIndex.h"
#include "OrvaneIntegration/System/SearchIndexer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace orvane {

ORVANE_LOG_CATEGORY(lcIntegrationBootstrap, "IntegrationBootstrap")

struct IntegrationBootstrap::Parts {
    IntegrationBootstrap::Services services;
    std::shared_ptr<SearchIndexer> searchIndexer;
    std::unique_ptr<RESTServer> restServer;
    std::unique_ptr<WebSocketServer> webSocketServer;
};

namespace {

using IntegrationParts = std::shared_ptr<IntegrationBootstrap::Parts>;

orvane::Task<> startIntegrationServers(IntegrationParts parts);

SearchIndexer &searchIndexer(IntegrationBootstrap::Parts &parts)
{
    if (!parts.searchIndexer)
        parts.searchIndexer = parts.services.makeSearchIndexer();
    return *parts.searchIndexer;
}

void trace(const char *text, bool isError = false)
{
    bootstrapTrace(QString::fromUtf8(text), {}, isError);
}

// What a server's start threw, or nothing when it listens.
orvane::Task<std::exception_ptr> failureOf(orvane::Task<> start)
{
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
    if (calendar->authorizationStatus() != CalendarManager::fullAccess) {
        if (!co_await calendar->requestAccess())
            co_return CalendarAddResult::accessDenied(
                calendar->lastError().value_or(QStringLiteral("Calendar access denied")));
    }
    const QDateTime start = event.startDate.value_or(QDateTime::currentDateTime());
    const QDateTime end = event.isAllDay ? start : event.endDate.value_or(start.addSecs(3600));
    try {
        (void)co_await calendar->createEventInApp(ExternalCalendarApp::appleCalendar, event.title, start, end,
                                                  event.isAllDay, event.location, event.notes, event.url, {},
                                                  std::nullopt);
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        qCCritical(lcIntegrationBootstrap, "Calendar add failed: %s", qUtf8Printable(description));
        co_return CalendarAddResult::failed(description);
    }
    co_return CalendarAddResult::success();
}

void openMeetingLinkHook(const IntegrationBootstrap::Parts &parts, const OpenableMeetingLink &link)
{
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
                                                                     AIAssistant &assistant,
                                                                     std::function<std::shared_ptr<MessageActions>()> actions)
{
    return {[repository = &repository, outbox = &outbox, assistant = &assistant, actions = std::move(actions)] {
                return std::make_unique<LocalRESTServer>(
                    programRESTServices(*repository, *outbox, *assistant, actions()));
            },
            [] { return std::make_unique<LocalWebSocketServer>(); },
            [] {
                DatabaseManager &database = DatabaseManager::shared();
                return std::make_shared<SpotlightIndexer>(std::make_shared<StoreSearchIndex>(database),
                                                          SpotlightMessageSource::database(database));
            },
            std::move(calendar),
            std::move(addressBook),
            std::make_shared<SystemMeetingLinkDetector>()};
}

IntegrationBootstrap::IntegrationBootstrap(Services services) : m_parts(std::make_shared<Parts>())
{
    m_parts->services = std::move(services);
}

IntegrationBootstrap::~IntegrationBootstrap()
{
    // The servers end with the composition, after the event loop: the
    // WebSocket server's heartbeat, cancelled as it goes, resumes through a
    // posted event, which is delivered here rather than never (its
    // coroutine would be left suspended, with its timer, for good).
    m_parts->webSocketServer.reset();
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

namespace {

orvane::Task<> startIntegrationServers(IntegrationParts parts)
{
    trace("IntegrationBootstrap.startServers ENTER");
    IntegrationBootstrap::ensureMCPEnabledDefault();
    UserDefaults &defaults = UserDefaults::standard();
    defaults.remove(prefkeys::mcpServerBoundPort);
    defaults.remove(prefkeys::mcpServerError);

    trace("about to instantiate RESTServer()");
    std::unique_ptr<RESTServer> rest = parts->services.makeRESTServer();
    trace("RESTServer() instantiated — about to await rest.start()");
    const std::exception_ptr restFailure = co_await failureOf(rest->start());
    if (!restFailure) {
        trace("rest.start() returned");
        parts->restServer = std::move(rest);
        qCInfo(lcIntegrationBootstrap, "REST server started on port %hu", AppConstants::defaultAPIPort);
    } else {
        trace("REST start threw", true);
        qCCritical(lcIntegrationBootstrap, "REST server failed: %s", qUtf8Printable(errorDescription(restFailure)));
    }

    trace("about to resolve WS token");
    const QString token = co_await IntegrationBootstrap::resolveWSToken();
    trace("WS token resolved — about to await ws.start()");
    std::unique_ptr<WebSocketServer> ws = parts->services.makeWebSocketServer();
    const std::exception_ptr wsFailure = co_await failureOf(ws->start(token));
    if (!wsFailure) {
        trace("ws.start() returned");
        parts->webSocketServer = std::move(ws);
        qCInfo(lcIntegrationBootstrap, "WebSocket server started on port %hu", AppConstants::defaultWSPort);
    } else {
        trace("WS start threw", true);
        qCCritical(lcIntegrationBootstrap, "WebSocket server failed: %s", qUtf8Printable(errorDescription(wsFailure)));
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
    co_return co_await apitoken::loadOrCreate(&apitoken::randomUUIDText, lcIntegrationBootstrap());
}

void IntegrationBootstrap::ensureMCPEnabledDefault()
{
    UserDefaults &defaults = UserDefaults::standard();
    if (!defaults.object(prefkeys::mcpServerEnabled))
        defaults.set(prefkeys::mcpServerEnabled, true);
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
        qCInfo(lcIntegrationBootstrap, "MCP port file kept: the background agent is running");
        return;
    }
    QFile port(*path);
    if (!port.remove())
        qCCritical(lcIntegrationBootstrap, "Failed to remove MCP port file: %s", qUtf8Printable(port.errorString()));
}

bool IntegrationBootstrap::hasSpotlightIndexer() const
{
    return m_parts->searchIndexer != nullptr;
}

bool IntegrationBootstrap::hasRESTServer() const
{
    return m_parts->restServer != nullptr;
}

bool IntegrationBootstrap::hasWebSocketServer() const
{
    return m_parts->webSocketServer != nullptr;
}

} // namespace orvane
