#include "OrvaneAgent/AgentBootstrap.h"
#include "OrvaneDomain/Repository/MessageChanges.h"

#include "OrvaneAgent/AgentNotificationBus.h"
#include "OrvaneAgent/MCPToolServerAdapter.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/AccountSetup/AccountRegistry.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/MailProviderFactory.h"
#include "OrvaneDomain/Repository/AttachmentDownloader.h"
#include "OrvaneDomain/Accounts/OAuthAuthenticators.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Pipeline/WaitingMailMarker.h"
#include "OrvaneDomain/Actions/MessageActions.h"
#include "OrvaneDomain/Propagation/ServerPropagation.h"
#include "OrvaneDomain/Repository/CompositionStore.h"
#include "OrvaneDomain/Repository/MessageStateStore.h"
#include "OrvaneDomain/Repository/MessageStore.h"
#include "OrvaneIntegration/MCPServer/MCPServer.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneNetwork/IMAP/IMAPBodyFetchScheduler.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"

namespace orvane {

ORVANE_LOG_CATEGORY(lcAgentBootstrap, "AgentBootstrap")

namespace {

// Hands new mail to the notification bus, which it owns.
class NewMailNotifier : public AccountManagerObserver {
public:
    explicit NewMailNotifier(std::unique_ptr<AgentNotificationBus> bus) : m_bus(std::move(bus)) {}

    orvane::Task<> newMessagesSynced(QString, QList<MessageEnvelope> envelopes) override
    {
        if (!m_bus->notificationsEnabled())
            co_return;
        for (const MessageEnvelope &envelope : envelopes)
            m_bus->postNewMailNotification(envelope.fromName.value_or(envelope.fromAddress),
                                           envelope.subject.value_or(QString()));
    }

private:
    std::unique_ptr<AgentNotificationBus> m_bus;
};

} // namespace

QString toString(AgentState state)
{
    switch (state) {
    case AgentState::running:
        return QStringLiteral("running");
    case AgentState::suspended:
        return QStringLiteral("suspended");
    case AgentState::shuttingDown:
        return QStringLiteral("shuttingDown");
    }
    return {};
}

std::shared_ptr<AgentBootstrap> AgentBootstrap::create(Dependencies dependencies)
{
    return std::shared_ptr<AgentBootstrap>(new AgentBootstrap(std::move(dependencies)));
}

AgentBootstrap::AgentBootstrap(Dependencies dependencies) : m_dependencies(std::move(dependencies)) {}

AgentBootstrap::~AgentBootstrap() = default;

orvane::Task<> AgentBootstrap::start()
{
    if (m_state == AgentState::running) {
        qCInfo(lcAgentBootstrap, "AgentBootstrap.start() ignored \u2014 already running");
        co_return;
    }
    const std::shared_ptr<AgentBootstrap> self = shared_from_this();

    // What an earlier run left names a port that no process of ours may hold
    // now (a killed agent removes nothing), and anyone may have bound it
    // since: gone before anything else, and written anew once the tool
    // server listens.
    removeMCPPortFile();
    removeMCPTokenFile();

    // The secret store first: the database key is one of its items.
    co_await KeychainManager::shared().migrateAdHocKeychainItems();
    co_await KeychainManager::shared().migrateKeychainACLs();
    // The record of security events (the database key's reads among them).
    // Without it the agent still syncs; the events stay in memory and the log.
    try {
        SecurityAuditLog::shared().initialize();
    } catch (const FileSystemError &error) {
        qCWarning(lcAgentBootstrap, "Security audit log not opened: %s", qUtf8Printable(error.loggableDescription()));
    }

    // The process's one store, handed to every engine below that keeps rows.
    DatabaseManager &database = DatabaseManager::shared();
    // The sync's and the marker's writes tell their rows on one feed, the
    // agent's own: no view listens here, but every writer over the store
    // tells the same one.
    if (!m_changes)
        m_changes = std::make_unique<MessageChanges>();
    MessageChanges &changes = *m_changes;
    co_await database.initialize();
    const std::vector<Account> accounts =
        co_await database.read([](DatabaseConnection &db) {
            std::vector<Account> enabled;
            for (Account &account : records::fetchAll<Account>(db)) {
                if (account.isEnabled)
                    enabled.push_back(std::move(account));
            }
            return enabled;
        });
    qCInfo(lcAgentBootstrap, "Loaded %ld enabled account(s)", long(accounts.size()));

    std::shared_ptr<ConnectionPool> pool = ConnectionPool::create(ConnectionPoolConfig::defaultConfig());
    pool->start();
    m_connectionPool = pool;

    // The agent's own value, in the agent's own settings file: the periodic
    // loop reads it as its interval in minutes; the user's choice in the
    // desktop program's file stays as it is.
    if (!m_agentSettings)
        m_agentSettings = std::make_unique<UserDefaults>(agentSettingsDomain());
    AccountManager::Services services;
    services.settings = m_agentSettings.get();
    // Gmail and Microsoft accounts sign in with OAuth, here and in the
    // one-off engines of the agent's tools.
    services.recipes = programRecipeOptions();
    MailProviderFactory::setRecipeOptions(services.recipes);
    AttachmentDownloader::setFallbackProviderFactory(&MailProviderFactory::makeProvider);
    // The desktop program rebuilds the accounts its registry names but the
    // store lost: a removal that left the entry would bring it back.
    services.removeFromRegistry = [](QString accountID) { AccountRegistry::remove(accountID); };
    // The agent's one admission control of body fetches, across its accounts.
    services.bodyFetchScheduler = std::make_shared<imap::IMAPBodyFetchScheduler>();
    // A server that is back ends a failed connect's wait.
    services.serverAnswers = &AccountManager::incomingServerAnswers;
    m_accountManager = std::make_shared<AccountManager>(database, changes, pool, std::move(services));
    installSyncEngines(*m_accountManager);
    DeltaSyncPass::installBackfillCoordinator(*m_accountManager);

    // In place before the first connection syncs: new mail goes no further
    // than the notification bus, which shows nothing, and is left marked for
    // the desktop program's new-message pipeline.
    m_accountManager->addObserver(std::make_shared<WaitingMailMarker>(database, changes, m_accountManager));
    m_accountManager->addObserver(std::make_shared<NewMailNotifier>(std::make_unique<AgentNotificationBus>(
        std::make_shared<UserDefaults>(AgentNotificationBus::defaultSuiteName()))));
    m_agentSettings->set(AccountManager::checkFrequencyKey(), agentCheckFrequencyMinutes);

    // The tools' moves and flag changes reach the mail servers as the
    // window's do; a change the server did not take is tried again after the
    // account's next pass of the agent's own (not while the desktop program,
    // which replays the same stored changes, runs). The look is made at each
    // pass: a desktop program already running when the agent started leaves
    // the agent running, and its changes under way, read from the store
    // here too, were sent twice (the second copy refused, its row put back
    // where the server no longer kept the message).
    m_actions = std::make_shared<MessageActions>(
        database, changes,
        std::make_shared<ServerPropagation>(database, changes,
                                            ServerPropagation::Host{m_accountManager.get(),
                                                                    []() { return net::ContinuousClock::system(); },
                                                                    {}, {}}),
        MessageActions::Host{m_accountManager.get(), {}, {}});
    QObject::connect(m_accountManager.get(), &AccountManager::syncPassSucceeded, m_accountManager.get(),
                     [weak = std::weak_ptr<AgentBootstrap>(self)](const QString &accountID) {
                         const std::shared_ptr<AgentBootstrap> bootstrap = weak.lock();
                         if (!bootstrap || bootstrap->m_state != AgentState::running || !bootstrap->m_actions)
                             return;
                         if (bootstrap->m_presenceDetector && bootstrap->m_presenceDetector->isMainAppRunning())
                             return;
                         bootstrap->m_actions->replay(accountID);
                     });

    co_await m_accountManager->initialize(QList<Account>(accounts.begin(), accounts.end()));

    if (toolServerEnabled())
        co_await startToolServer();
    else
        qCInfo(lcAgentBootstrap, "The tool server is switched off in Settings; no tool server, no discovery files");

    const std::weak_ptr<AgentBootstrap> weak = self;
    auto detector = std::make_unique<AppPresenceDetector>(
        [weak]() -> orvane::Task<> {
            if (const std::shared_ptr<AgentBootstrap> bootstrap = weak.lock())
                co_await bootstrap->suspend();
        },
        [weak]() -> orvane::Task<> {
            if (const std::shared_ptr<AgentBootstrap> bootstrap = weak.lock()) {
                try {
                    co_await bootstrap->resume();
                } catch (...) {
                }
            }
        },
        m_dependencies.isMainAppRunning, m_dependencies.clock);
    detector->start();
    m_presenceDetector = std::move(detector);

    m_state = AgentState::running;
    qCInfo(lcAgentBootstrap, "AgentBootstrap.start() complete \u2014 agent is running");
}

bool AgentBootstrap::toolServerEnabled()
{
    // The desktop program stores true at its first start; before that the
    // server runs, as it does once that value is there.
    return UserDefaults::standard().boolValue(prefkeys::mcpServerEnabled).value_or(true);
}

orvane::Task<> AgentBootstrap::startToolServer()
{
    std::unique_ptr<AgentToolServer> server;
    if (m_dependencies.makeToolServer) {
        server = m_dependencies.makeToolServer();
    } else {
        // The tools work on the agent's store and queue, and move mail on the
        // servers through the propagation made above.
        DatabaseManager &database = DatabaseManager::shared();
        if (!m_outbox)
            m_outbox = std::make_unique<OutboxManager>(database, m_changes.get());
        if (!m_messages)
            m_messages = std::make_unique<MessageStore>(database);
        if (!m_drafts)
            m_drafts = std::make_unique<CompositionStore>(database, *m_changes);
        if (!m_marks)
            m_marks = std::make_unique<MessageStateStore>(database, *m_changes);
        server = std::make_unique<MCPToolServerAdapter>(MCPServices{
            database, *m_outbox, *m_messages, *m_drafts, *m_marks, m_actions});
    }
    // The sync never depends on the tool server: a port another program
    // holds gives way to a free one, which clients learn from the port file,
    // and a server that cannot listen at all leaves the agent syncing
    // without one.
    std::exception_ptr failure;
    try {
        co_await server->startSocket(AppConstants::defaultMCPPort);
    } catch (const ToolServerUnavailableError &error) {
        // A build without a tool server still syncs; no client is told of a
        // server that is not there.
        qCInfo(lcAgentBootstrap, "%s; no discovery files written", qUtf8Printable(error.description()));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qCCritical(lcAgentBootstrap, "%s; the tool server takes a free port instead",
                   qUtf8Printable(errorDescription(failure)));
        try {
            co_await server->startSocket(0);
        } catch (...) {
            qCCritical(lcAgentBootstrap, "The tool server is unavailable: %s; no discovery files written",
                       qUtf8Printable(errorDescription(std::current_exception())));
            co_return;
        }
    }
    AgentToolServer &bound = *server;
    m_mcpServer = std::move(server);
    writeMCPPortFile(bound.port());
    if (const std::optional<QString> token = co_await bound.socketBearerToken())
        writeMCPTokenFile(*token);
    else
        qCCritical(lcAgentBootstrap, "MCP server bound but bearer token not yet set; token file not written");
}

orvane::Task<> AgentBootstrap::suspend()
{
    if (m_state == AgentState::shuttingDown)
        co_return;
    m_state = AgentState::suspended;
    // Connections and IDLE push stay up.
    if (m_accountManager)
        m_accountManager->cancelPeriodicSync();
    qCInfo(lcAgentBootstrap, "AgentBootstrap.suspend() \u2014 periodic sync cancelled");
}

orvane::Task<> AgentBootstrap::resume()
{
    if (m_state == AgentState::shuttingDown)
        co_return;
    if (m_state == AgentState::suspended && m_accountManager) {
        m_accountManager->startPeriodicSync();
        m_state = AgentState::running;
        qCInfo(lcAgentBootstrap, "AgentBootstrap.resume() \u2014 periodic sync restarted");
        co_return;
    }
    co_await start();
}

orvane::Task<> AgentBootstrap::shutdown()
{
    m_state = AgentState::shuttingDown;
    qCInfo(lcAgentBootstrap, "AgentBootstrap.shutdown() begin");
    co_await tearDown(true);
    qCInfo(lcAgentBootstrap, "AgentBootstrap.shutdown() complete");
}

orvane::Task<> AgentBootstrap::abandonStart()
{
    m_state = AgentState::shuttingDown;
    co_await tearDown(false);
}

orvane::Task<> AgentBootstrap::waitForDetachedTasks()
{
    const std::shared_ptr<net::ContinuousClock> clock = net::ContinuousClock::system();
    const auto deadline = std::chrono::steady_clock::now() + detachedTaskLimit;
    while (runningDetachedTasks() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            qCWarning(lcAgentBootstrap, "AgentBootstrap.shutdown() \u2014 %d background task(s) still running",
                      runningDetachedTasks());
            co_return;
        }
        try {
            co_await clock->sleep(std::chrono::milliseconds(10));
        } catch (...) {
        }
    }
}

orvane::Task<> AgentBootstrap::tearDown(bool removeDiscoveryFiles)
{
    const std::shared_ptr<AgentBootstrap> self = shared_from_this();
    // Work still under way fails at its next database access instead of
    // starting more.
    AppLifecycle::shared().markTerminating();
    if (m_presenceDetector) {
        m_presenceDetector->stop();
        m_presenceDetector.reset();
    }
    // The manager disconnects every account (3 s each at most) and stops the
    // pool; a pool without a manager is stopped here.
    if (m_accountManager)
        co_await m_accountManager->shutdown();
    else if (m_connectionPool)
        co_await m_connectionPool->stop();
    m_connectionPool.reset();
    if (m_mcpServer) {
        std::unique_ptr<AgentToolServer> server = std::move(m_mcpServer);
        co_await server->stop();
    }
    if (removeDiscoveryFiles) {
        removeMCPPortFile();
        removeMCPTokenFile();
    }
    // Work cancelled above (IDLE waits, sync passes, delayed refreshes) may
    // still be on its way out and touch the manager or the store as it goes;
    // both stay until it has ended, or until the limit says it never will.
    co_await waitForDetachedTasks();
    try {
        DatabaseManager::shared().close();
    } catch (...) {
    }
    SecurityAuditLog::shared().close();
    if (m_actions)
        m_actions->cancelServerWork();
    m_actions.reset();
    m_accountManager.reset();
    try {
        co_await net::ContinuousClock::system()->sleep(windDownTime);
    } catch (...) {
    }
}

} // namespace orvane
