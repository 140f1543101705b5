#include "Orvane/DesktopComposition.h"

#include "Orvane/AppDelegate.h"
#include "Orvane/DesktopEntryText.h"
#include "Orvane/IntegrationBootstrap.h"
#include "Orvane/SearchProvider.h"
#include "Orvane/StateViewServices.h"
#include "Orvane/UpdateNotice.h"
#include "Orvane/UserNotificationDispatcher.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneIntegration/Connectors/BigQueryExporter.h"
#include "OrvaneIntegration/Servers/LocalServerStatus.h"
#include "OrvaneIntegration/System/SearchIndex.h"
#include "OrvaneNetwork/HTTP/RestSession.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"
#include "PlatformDesktop/LoginItem/LoginItemService.h"
#include "PlatformDesktop/StatusItem/LauncherEntryBadge.h"
#include "PlatformDesktop/StatusItem/MenuBarAgent.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QRegularExpression>

#include "OrvaneCore/Consent/EULAManager.h"
#include "OrvaneCore/Desktop/InstalledApplications.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneData/Cache/AttachmentCache.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Backup/EncryptedBackupService.h"
#include "OrvaneDomain/Repository/ExternalMessageChanges.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Security/EncryptionManager.h"
#include "OrvaneDomain/Security/RemoteImagePolicy.h"
#include "OrvaneIntegration/System/NotesManager.h"
#include "OrvaneIntegration/System/RemindersManager.h"
#include "OrvaneIntegration/Updates/AppUpdater.h"
#include "OrvaneUI/MessageList/PrioritySenderManager.h"

#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/AI/AIServiceClient.h"
#include "OrvaneDomain/AI/ModelRuleReader.h"
#include "OrvaneDomain/AccountSetup/AccountRegistry.h"
#include "OrvaneDomain/AccountSetup/AccountSetupCoordinator.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/MailProviderFactory.h"
#include "OrvaneDomain/Repository/AttachmentDownloader.h"
#include "OrvaneDomain/Accounts/OAuthAuthenticators.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/DesktopMessageActions.h"
#include "OrvaneDomain/Detection/ReceiptDetector.h"
#include "OrvaneDomain/Detection/SubscriptionTracker.h"
#include "OrvaneDomain/MailMerge/MailMergeEngine.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Security/EncryptionManager.h"
#include "OrvaneDomain/Enrichment/ContactEnrichmentService.h"
#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"
#include "OrvaneDomain/Propagation/ServerPropagation.h"
#include "OrvaneDomain/Security/SecuritySentinel.h"
#include "OrvaneDomain/Scheduling/EmailNotificationDispatcher.h"
#include "OrvaneDomain/Scheduling/SnoozeWaker.h"
#include "OrvaneDomain/Scheduling/WatchForReplyManager.h"
#include "OrvaneDomain/SenderLists/AliasManager.h"
#include "OrvaneDomain/SenderLists/BlockedSenderManager.h"
#include "OrvaneDomain/SenderLists/FollowUpEngine.h"
#include "OrvaneDomain/SenderLists/LargeAttachmentHandler.h"
#include "OrvaneDomain/SenderLists/ThreadMuteManager.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneDomain/Triage/SenderProfileBook.h"
#include "OrvaneDomain/Triage/TriageEngine.h"
#include "OrvaneDomain/Voice/VoiceEngine.h"
#include "OrvaneNetwork/IMAP/IMAPBodyFetchScheduler.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"
#include "OrvaneIntegration/Connectors/OAuthIntegrationManager.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "OrvaneIntegration/System/RecipientSuggestionProvider.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"
#include "OrvaneUI/MessageList/SenderAvatarProvider.h"
#include "OrvaneUI/PersonalData/AccessPromptModel.h"
#include "OrvaneUI/PersonalData/PersonalDataAccessModel.h"
#include "OrvaneUI/Support/SenderIconCache.h"
#include "Platform/Files/LinuxFolderBookmarks.h"
#include "Platform/Reachability/NetworkMonitor.h"
#include "Platform/Secrets/PlatformSecretStore.h"
#include "PlatformDesktop/Links/DesktopLinkOpener.h"
#include "PlatformDesktop/Links/GioInstalledApplications.h"
#include "PlatformDesktop/Links/OAuthSchemeRegistration.h"
#include "PlatformDesktop/PersonalData/EdsContactStore.h"
#include "PlatformDesktop/PersonalData/EdsEventStore.h"
#include "PlatformDesktop/Speech/LinuxSpeechServices.h"

namespace orvane {

namespace {

std::shared_ptr<AccountManager> makeAccountManager(DatabaseManager &database, MessageChanges &changes)
{
    AccountManager::Services services;
    services.recipes = programRecipeOptions();
    // The program's one admission control of body fetches, across its accounts.
    services.bodyFetchScheduler = std::make_shared<imap::IMAPBodyFetchScheduler>();
    // A server that is back ends a failed connect's wait.
    services.serverAnswers = &AccountManager::incomingServerAnswers;
    auto manager =
        std::make_shared<AccountManager>(database, changes,
                                         ConnectionPool::create(ConnectionPoolConfig::defaultConfig()),
                                         std::move(services));
    installSyncEngines(*manager);
    DeltaSyncPass::installBackfillCoordinator(*manager);
    // Start-up rebuilds the accounts the registry names but the store lost,
    // so a removed account must leave the registry too.
    manager->setRemoveFromRegistry([](QString accountID) { AccountRegistry::remove(accountID); });
    return manager;
}

// A sender picture from the address book, which the lookup keeps alive
// until it has answered.
orvane::Task<std::optional<QByteArray>> addressBookPicture(std::shared_ptr<ContactsManager> addressBook,
                                                           QString address)
{
    if (!addressBook)
        co_return std::nullopt;
    co_return co_await addressBook->avatarData(std::move(address));
}

// The integrations' hooks, and the launch's export and badge.
AppState::PlatformHooks desktopHooks(const IntegrationBootstrap &integrations, const LaunchServices &launch)
{
    AppState::PlatformHooks hooks = integrations.platformHooks();
    std::shared_ptr<DailyStatsExport> exporter = launch.dailyExport;
    if (!exporter)
        exporter = std::make_shared<BigQueryDailyStatsExport>();
    hooks.bigQueryExport = [exporter]() { return exporter->exportDailyStats(); };
    hooks.dockBadgeUpdate = [badge = launch.dockBadge](qint64 count) {
        if (badge)
            badge(count);
    };
    return hooks;
}

// The program's one attachment cache, repository and outbox, over the
// process's store: made on first use and kept until exit, since the quit
// drains the outbox after the composition has gone.
struct DesktopProgramStores {
    AttachmentCache attachments;
    MessageRepository repository{DatabaseManager::shared(), attachments, AppLifecycle::shared()};
    // Its rows are told on the repository's feed, which the window hears.
    OutboxManager outbox{DatabaseManager::shared(), &repository.changes()};
};

DesktopProgramStores &desktopProgramStores()
{
    static DesktopProgramStores stores;
    return stores;
}

orvane::Task<double> notificationPriority(std::shared_ptr<TriageEngine> engine, MessageEnvelope message)
{
    co_return engine->score(message).score;
}

} // namespace

BigQueryDailyStatsExport::BigQueryDailyStatsExport() = default;

BigQueryDailyStatsExport::~BigQueryDailyStatsExport() = default;

BigQueryExporter &BigQueryDailyStatsExport::exporter()
{
    if (!m_exporter)
        m_exporter =
            std::make_unique<BigQueryExporter>(DatabaseManager::shared(), net::RestSession::providerConfiguration());
    return *m_exporter;
}

bool BigQueryDailyStatsExport::shouldExport()
{
    return exporter().shouldExport();
}

orvane::Task<BigQueryExportResult> BigQueryDailyStatsExport::exportDailyStats()
{
    return exporter().exportDailyStats();
}

QByteArray DesktopComposition::autostartEntry(const QString &program)
{
    // Within double quotes a backslash escapes " ` $ and itself, and "%" is
    // a field code unless doubled; then the key's value is a string, in
    // which a backslash and the line ends are escaped again.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+@,:=-]+$"));
    QString command = program;
    if (!plain.match(program).hasMatch()) {
        QString quoted;
        for (const QChar c : program) {
            if (c == u'%') {
                quoted += QStringLiteral("%%");
                continue;
            }
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        command.clear();
        for (const QChar c : QString(QChar(u'"') + quoted + QChar(u'"'))) {
            if (c == u'\\')
                command += QStringLiteral("\\\\");
            else if (c == u'\n')
                command += QStringLiteral("\\n");
            else if (c == u'\t')
                command += QStringLiteral("\\t");
            else if (c == u'\r')
                command += QStringLiteral("\\r");
            else
                command += c;
        }
    }
    QByteArrayList lines = QByteArray(desktopEntryText).split('\n');
    for (QByteArray &line : lines) {
        if (line == "Exec=Orvane" || line.startsWith("Exec=Orvane "))
            line = "Exec=" + command.toUtf8() + line.mid(qsizetype(sizeof "Exec=Orvane") - 1);
    }
    return lines.join('\n');
}

LaunchServices DesktopComposition::programLaunchServices(AppDelegate &delegate)
{
    auto badge = std::make_shared<LauncherEntryBadge>();
    QPointer<AppDelegate> owner(&delegate);
    // The process's one store, repository and outbox, kept until exit.
    DatabaseManager &database = DatabaseManager::shared();
    DesktopProgramStores &stores = desktopProgramStores();
    OutboxManager &outbox = stores.outbox;
    return {
        std::make_shared<AutostartLoginItem>(autostartEntry(QCoreApplication::applicationFilePath()),
                                             AppConstants::bundleIdentifier() + QStringLiteral(".desktop")),
        std::make_shared<BigQueryDailyStatsExport>(),
        [badge](qint64 count) { badge->setCount(count); },
        // Linux builds carry no code signature.
        []() -> std::optional<QByteArray> { return std::nullopt; },
        [owner, store = &database]() {
            return owner
                && UserNotificationDispatcher::installIfSessionBus(&owner->notificationCenterDelegate(), *store);
        },
        [](const QString &message, const QString &informative) {
            // open(), not exec(): the launch goes on beneath the alert on
            // the program's one loop instead of a second loop inside it.
            auto *alert = new QMessageBox(QMessageBox::Warning, AppConstants::appName(), message, QMessageBox::Ok);
            alert->setAttribute(Qt::WA_DeleteOnClose);
            alert->setInformativeText(informative);
            alert->open();
        },
        &outbox,
        std::make_shared<OutboxManagerLifecycle>(outbox),
        &database,
        &stores.repository,
        &outbox,
        net::ContinuousClock::system(),
        // An opened desktop-search result continues here as a search activity.
        [owner](const QString &messageID) {
            return owner
                && owner->continueUserActivity({AppDelegate::searchableItemActivityType(),
                                                QVariantMap{{AppDelegate::searchableItemIdentifierKey(), messageID}}});
        },
    };
}

DesktopComposition::DesktopComposition(const LaunchServices &launch, std::function<void()> stateObservesRequests)
    : m_database(launch.database ? *launch.database : DatabaseManager::shared()),
      m_repository(launch.repository ? *launch.repository : desktopProgramStores().repository),
      m_outbox(launch.outboxQueue ? *launch.outboxQueue : desktopProgramStores().outbox),
      m_notifications(std::make_shared<EmailNotificationDispatcher>(m_repository.workflow())),
      m_remoteImages(std::make_unique<RemoteImagePolicy>(m_database, m_repository.changes())),
      m_aiClient(std::make_shared<AIServiceClient>()), m_assistant(std::make_unique<AIAssistant>(m_aiClient)),
      m_accountManager(makeAccountManager(m_database, m_repository.changes())),
      m_automationEngine(std::make_shared<AutomationEngine>(std::make_shared<ModelRuleReader>(m_aiClient))),
      m_triageEngine(std::make_shared<TriageEngine>()),
      m_senderProfiles(std::make_shared<SenderProfileBook>(m_triageEngine, m_database)),
      m_sentinel(std::make_shared<SecuritySentinel>(m_database)),
      m_subscriptionTracker(std::make_shared<SubscriptionTracker>(m_database)),
      m_receiptDetector(std::make_shared<ReceiptDetector>()),
      m_blockedSenders(std::make_shared<BlockedSenderManager>(m_database)),
      m_mutedThreads(std::make_shared<ThreadMuteManager>(m_database)),
      m_aliases(std::make_shared<AliasManager>(m_database)), m_followUps(std::make_shared<FollowUpEngine>(m_database)),
      m_largeAttachments(std::make_shared<LargeAttachmentHandler>()),
      m_calendar(std::make_shared<CalendarManager>()), m_addressBook(std::make_shared<ContactsManager>()),
      m_reminders(std::make_shared<RemindersManager>()), m_notes(std::make_shared<NotesManager>()),
      m_integrations(
          std::make_unique<IntegrationBootstrap>(
              IntegrationBootstrap::defaultServices(m_repository, m_outbox, m_calendar, m_addressBook, *m_assistant,
                                                    m_accountManager.get(),
                                                    [this] { return m_messageActions; }))),
      m_voice(std::make_unique<VoiceEngine>(platform::linuxSpeechServices())),
      m_recipientSuggestions(
          std::make_shared<RecipientSuggestionProvider>(m_repository.contacts(), m_addressBook)),
      m_watchForReply(std::make_shared<WatchForReplyManager>(m_database)),
      m_senderIcons(std::make_shared<SenderIconCache>()),
      m_contactEnrichment(std::make_shared<ContactEnrichmentService>(m_database)),
      m_mailMerge(std::make_unique<MailMergeEngine>(m_outbox, m_repository.composition())),
      m_searchProvider(std::make_unique<SearchProvider>(std::make_shared<StoreSearchIndex>(m_database),
                                                        launch.openSearchResult)),
      m_trayItem(std::make_unique<MenuBarAgent>()),
      m_backups(std::make_unique<EncryptedBackupService>(m_database)), m_eula(std::make_unique<EULAManager>()),
      m_encryption(std::make_unique<EncryptionManager>()),
      m_prioritySenders(std::make_unique<PrioritySenderManager>(m_repository.workflow())),
      m_updater(std::make_shared<std::unique_ptr<AppUpdater>>())
{
    // The row avatars show the address book's pictures while the
    // composition lasts.
    SenderAvatarProvider::setContactLookup([addressBook = std::weak_ptr(m_addressBook)](QString address) {
        return addressBookPicture(addressBook.lock(), std::move(address));
    });

    AppState::Collaborators collaborators;
    // One rules engine: the pipeline evaluates new mail with it, the state
    // (its views, its screener decisions) reads and changes the same one.
    collaborators.automationEngine = m_automationEngine;
    collaborators.screenerDecisions = [engine = m_automationEngine](
                                          QString senderEmail, ScreenerEntry::ScreenerDecision decision) -> orvane::Task<> {
        engine->processScreenerDecision(senderEmail, decision);
        co_return;
    };
    // The Screener tab's lists and its blocks edit the store the pipeline asks.
    collaborators.blockedSenders = m_blockedSenders;
    collaborators.followUpScan = [engine = m_followUps]() { return engine->scanForFollowUps(); };
    // Signing an account in again goes through the account setup, which
    // keeps a new token only for the account's own mailbox.
    collaborators.reauthentication =
        [](AccountManager &manager, std::shared_ptr<ConnectionPool> pool) -> std::unique_ptr<ReauthenticationCoordinator> {
        return std::make_unique<AccountSetupCoordinator>(manager, std::move(pool));
    };
    m_startUpServices = std::make_shared<BootstrapServices>();
    m_recoveryServices = std::make_shared<RecoveryServices>();
    collaborators.bootstrap = m_startUpServices;
    collaborators.recovery = m_recoveryServices;
    // One tracker: start-up loads the stored senders into the same one the
    // pipeline and the body hook count into.
    m_startUpServices->subscriptions = m_subscriptionTracker;
    // Start-up runs its batch only while avatar lookups are allowed.
    m_startUpServices->contactEnrichment = m_contactEnrichment;
    // The reminders the compose window sets are the ones checked.
    m_startUpServices->checkExpiredWatches = [watches = m_watchForReply]() { return watches->checkExpired(); };
    // The sender lists are read before the first pipeline runs.
    m_startUpServices->blockedSenders = m_blockedSenders;
    m_startUpServices->mutedThreads = m_mutedThreads;
    m_startUpServices->aliases = m_aliases;
    // The weekly breach check runs on the pipeline's sentinel.
    m_recoveryServices->breachSentinel = m_sentinel;
    // The outbox the launch reaches: its counts are the state's badge, and
    // start-up and a backup restore start and stop it.
    collaborators.outbox = launch.outboxCounts;
    m_recoveryServices->outbox = launch.outbox;
    // Its health-information policies follow the accounts.
    collaborators.outboxPolicies = launch.outboxQueue;
    // New mail of every account runs through the pipeline; the outbox takes
    // its out-of-office replies. It reports to the state through the host
    // the state makes while it is built, so it follows the state.
    PipelineServices engines;
    engines.outbox = std::make_shared<OutboxMailQueue>(m_outbox);
    engines.automationEngine = m_automationEngine;
    engines.spamScorer = std::make_shared<SpamScorer>();
    engines.folderBookmarks = std::make_shared<platform::LinuxFolderBookmarks>();
    engines.triageEngine = m_triageEngine;
    engines.senderProfiles = m_senderProfiles;
    engines.securitySentinel = m_sentinel;
    engines.subscriptionTracker = m_subscriptionTracker;
    engines.receiptDetector = m_receiptDetector;
    // Mail no stored sender pattern bundles goes by the assistant's keywords.
    engines.bundleCategorizer = std::make_shared<AssistantBundleCategorizer>();
    engines.blockedSenders = m_blockedSenders;
    engines.mutedThreads = m_mutedThreads;
    // Its notifications go to the composition's notifier; the rules that
    // forward or save attachments fetch them through the repository.
    engines.notify = [notifications = m_notifications](QString accountID, std::optional<QString> accountEmail,
                                                       QList<MessageEnvelope> messages) {
        return notifications->handleNewMessages(std::move(accountID), std::move(accountEmail), std::move(messages));
    };
    engines.attachmentDownloads = &m_repository.attachmentDownloads();
    collaborators.clock = launch.stateClock;
    // The selection, the status board, the accounts and the other parts
    // whose fields the state keeps: the views are handed the same ones.
    m_stateParts = std::make_shared<AppStateParts>();
    collaborators.parts = m_stateParts;
    collaborators.newMessagePipeline = [database = &m_database, changes = &m_repository.changes(),
                                        engines = std::move(engines)](NewMessagePipeline::Host host) {
        return std::make_shared<NewMessagePipeline>(*database, *changes, engines, std::move(host));
    };
    AppState::PlatformHooks hooks = desktopHooks(*m_integrations, launch);
    // One set of message actions: the state's, the rules', the local
    // servers' and the snooze waker's. Their notices go to the status board
    // above; local moves, flag changes and labels go to the servers, kept
    // and replayed after a sync while a server cannot be reached.
    m_messageActions = makeDesktopMessageActions({
        m_database,
        m_repository.changes(),
        *m_accountManager,
        m_stateParts->statusBoard,
        hooks,
        [this](ServerPropagation::Host host) {
            return std::make_shared<ServerPropagation>(m_database, m_repository.changes(), std::move(host));
        },
        launch.stateClock,
    });
    collaborators.messageActions = m_messageActions;
    m_stateWork = std::make_shared<BackgroundWork>();
    collaborators.backgroundWork = m_stateWork;
    collaborators.notificationsObserved = std::move(stateObservesRequests);
    m_state = std::make_unique<AppState>(m_accountManager, AppState::Store{m_database, m_repository},
                                         std::move(hooks), std::move(collaborators));

    // The user's addresses follow the accounts: they tell mail addressed to
    // the user alone from mail copied to many, and the user's answers from
    // other mail.
    QObject::connect(m_state.get(), &AppState::accountsChanged, m_state.get(),
                     [profiles = m_senderProfiles, state = m_state.get()]() {
                         QStringList owners;
                         for (const Account &account : state->accounts())
                             owners.append(account.email);
                         profiles->setOwnerEmails(owners);
                     });

    // The notifier's smart mode scores with the pipeline's engine, which
    // knows the user's addresses and the senders by the time it is asked.
    m_notifications->setPriorityScorer(
        [engine = m_triageEngine](MessageEnvelope message) {
            return notificationPriority(engine, std::move(message));
        });
    m_integrationSignIns = std::make_shared<OAuthIntegrationManager>(
        OAuthIntegrationServices{KeychainManager::shared(), WebAuthCallbackRouter::shared()});
    // Snoozed mail comes back on its own at its moment, and once the store is
    // open for what fell due while the program was closed.
    // A wake is an action like the others: back here and unread on the
    // server too, so the next flag sync keeps it unread.
    m_snoozeWaker = std::make_unique<SnoozeWaker>(m_database, m_repository.changes());
    m_snoozeWaker->setWakePass([actions = std::weak_ptr<MessageActions>(m_messageActions)]()
                                   -> orvane::Task<> {
        if (const std::shared_ptr<MessageActions> held = actions.lock())
            co_await held->wakeSnoozed();
    });
    SnoozeWaker::install(m_snoozeWaker.get());
    QObject::connect(m_state.get(), &AppState::isBootstrapCompleteChanged, m_snoozeWaker.get(),
                     [waker = m_snoozeWaker.get(), state = m_state.get()]() {
                         if (state->isBootstrapComplete())
                             waker->start();
                     });
    m_externalChanges = std::make_unique<ExternalMessageChanges>(m_database, m_repository.changes());
    QObject::connect(m_state.get(), &AppState::isBootstrapCompleteChanged, m_externalChanges.get(),
                     [watcher = m_externalChanges.get(), state = m_state.get()]() {
                         if (state->isBootstrapComplete())
                             watcher->start();
                     });
    // Rows changed elsewhere that the log no longer names: every list and
    // count reads its rows again.
    QObject::connect(m_externalChanges.get(), &ExternalMessageChanges::changesLost, m_state.get(),
                     [state = m_state.get()]() { state->signalListRefresh(); });
    // The one-off engines (tools, previews, attachment downloads) sign OAuth
    // accounts in too.
    MailProviderFactory::setRecipeOptions(programRecipeOptions());
    AttachmentDownloader::setFallbackProviderFactory(&MailProviderFactory::makeProvider);
}

void DesktopComposition::installPlatformServices()
{
    // Before anything asks for a secret: the Secret Service, or the plain file
    // store when ORVANE_SECRET_STORE=file.
    platform::installPlatformSecretStore();

    // Links the user opens ("Open Anyway", attachments) go to the desktop's
    // own handler (xdg-open).
    installDesktopLinkOpener();
    // Meeting links go to the service's own application when one is installed.
    installDesktopApplications();
    // The desktop's address book (Evolution Data Server), behind our own
    // access question over the main window; sender pictures come from it.
    installDesktopContactStore();
    ui::AccessPromptModel::install();
    // The desktop's calendars, behind the same question; the calendar's
    // privacy settings are the gate's own dialog.
    installDesktopEventStore();
    CalendarManager::setPrivacySettingsOpener(&ui::PersonalDataAccessModel::open);
    // Browser sign-ins come back through our URL schemes; Google's follows
    // the client id, so it is registered when a Google sign-in starts.
    WebAuthCallbackRouter::shared().setSchemeRegistrar(registerOAuthCallbackScheme);
    // "Check for Updates…" answers in a message box.
    installUpdateNoticePresenter();
}

DesktopComposition::~DesktopComposition()
{
    SnoozeWaker::install(nullptr);
    SenderAvatarProvider::setContactLookup({});
}

void DesktopComposition::stopBackgroundWork()
{
    m_stateWork->stop();
    m_messageActions->undoOffer().stop();
}

ViewServices DesktopComposition::viewServices() const
{
    ViewServices services = stateViewServices(*m_state, *m_stateParts, *m_messageActions);
    services.integrationSignIns = m_integrationSignIns;
    services.recipientSuggestions = m_recipientSuggestions;
    services.watchForReply = m_watchForReply;
    services.senderIcons = m_senderIcons;
    services.contactEnrichment = m_contactEnrichment;
    services.aiClient = m_aiClient;
    // The process's one store, outbox and keyrings: the views reach them
    // only through these, so that a test hands its own.
    services.repository = &m_repository;
    services.messageChanges = &m_repository.changes();
    services.database = &m_database;
    services.attachmentCache = &m_repository.attachmentCache();
    services.outbox = &m_outbox;
    services.mailMerge = m_mailMerge.get();
    services.calendar = m_calendar;
    services.addressBook = m_addressBook;
    services.reminders = m_reminders;
    services.notes = m_notes;
    services.encryption = m_encryption.get();
    services.keychain = &KeychainManager::shared();
    services.prioritySenders = m_prioritySenders.get();
    // The assistant speaks through the client above; dictation is the
    // composition's own engine.
    services.voice = m_voice.get();
    services.assistant = m_assistant.get();
    // The router the sign-in schemes answer to, and the licence the consent
    // view records.
    services.webAuthCallbacks = &WebAuthCallbackRouter::shared();
    services.eula = m_eula.get();
    services.updater = [updater = m_updater]() -> AppUpdater & {
        if (!*updater)
            *updater = std::make_unique<AppUpdater>();
        return **updater;
    };
    services.backups = m_backups.get();
    services.remoteImages = m_remoteImages.get();
    services.installedApplications = InstalledApplications::shared();
    // The process's one monitor, kept until exit: the views may read it
    // while they go.
    services.network = &NetworkMonitor::shared();
    services.localServers = &m_integrations->serverStatus();
    return services;
}

} // namespace orvane
