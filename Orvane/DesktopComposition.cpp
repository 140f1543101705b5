#include "Orvane/DesktopComposition.h"

#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/AI/ModelRuleReader.h"
#include "OrvaneDomain/AccountSetup/AccountSetupCoordinator.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/MailProviderFactory.h"
#include "OrvaneDomain/Accounts/OAuthAuthenticators.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Detection/ReceiptDetector.h"
#include "OrvaneDomain/Detection/SubscriptionTracker.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Enrichment/ContactEnrichmentService.h"
#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"
#include "OrvaneDomain/Propagation/ServerPropagation.h"
#include "OrvaneDomain/Security/SecuritySentinel.h"
#include "OrvaneDomain/Scheduling/EmailNotificationDispatcher.h"
#include "OrvaneDomain/Scheduling/SnoozeWaker.h"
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
#include "OrvaneNetwork/Pool/ConnectionPool.h"
#include "Platform/Files/LinuxFolderBookmarks.h"
#include "PlatformDesktop/Speech/LinuxSpeechServices.h"

namespace orvane {

namespace {

std::shared_ptr<AccountManager> makeAccountManager()
{
    AccountManager::Services services;
    services.recipes = programRecipeOptions();
    auto manager =
        std::make_shared<AccountManager>(ConnectionPool::create(ConnectionPoolConfig::defaultConfig()), std::move(services));
    installSyncEngines(*manager);
    DeltaSyncPass::installBackfillCoordinator(*manager);
    return manager;
}

orvane::Task<double> notificationPriority(std::shared_ptr<TriageEngine> engine, MessageEnvelope message)
{
    co_return engine->score(message).score;
}

} // namespace

DesktopComposition::DesktopComposition()
    : m_accountManager(makeAccountManager()), m_state(std::make_unique<AppState>(m_accountManager)),
      m_automationEngine(std::make_shared<AutomationEngine>(std::make_shared<ModelRuleReader>())), m_triageEngine(std::make_shared<TriageEngine>()),
      m_senderProfiles(std::make_shared<SenderProfileBook>(m_triageEngine)),
      m_sentinel(std::make_shared<SecuritySentinel>()),
      m_subscriptionTracker(std::make_shared<SubscriptionTracker>()),
      m_receiptDetector(std::make_shared<ReceiptDetector>()),
      m_blockedSenders(std::make_shared<BlockedSenderManager>()), m_mutedThreads(std::make_shared<ThreadMuteManager>()),
      m_aliases(std::make_shared<AliasManager>()), m_followUps(std::make_shared<FollowUpEngine>()),
      m_largeAttachments(std::make_shared<LargeAttachmentHandler>()),
      m_voice(std::make_unique<VoiceEngine>(platform::linuxSpeechServices()))
{
    // The compose window's dictation reaches it as the shared engine.
    VoiceEngine::installShared(m_voice.get());
    PipelineServices engines;
    engines.outbox = std::make_shared<OutboxMailQueue>();
    // One rules engine: the pipeline evaluates new mail with it, the state
    // (its views, its screener decisions) reads and changes the same one.
    engines.automationEngine = m_automationEngine;
    engines.spamScorer = std::make_shared<SpamScorer>();
    engines.folderBookmarks = std::make_shared<platform::LinuxFolderBookmarks>();
    engines.triageEngine = m_triageEngine;
    engines.senderProfiles = m_senderProfiles;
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
    engines.securitySentinel = m_sentinel;
    m_state->recoveryServices().breachSentinel = m_sentinel;
    // One tracker: start-up loads the stored senders into the same one the
    // pipeline and the body hook count into.
    engines.subscriptionTracker = m_subscriptionTracker;
    engines.receiptDetector = m_receiptDetector;
    m_state->bootstrapServices().subscriptions = m_subscriptionTracker;
    // Mail no stored sender pattern bundles goes by the assistant's keywords.
    engines.bundleCategorizer = std::make_shared<AssistantBundleCategorizer>();
    engines.blockedSenders = m_blockedSenders;
    engines.mutedThreads = m_mutedThreads;
    m_state->setAutomationEngine(m_automationEngine);
    m_state->setScreenerDecisionHandler(
        [engine = m_automationEngine](QString senderEmail, ScreenerEntry::ScreenerDecision decision) -> orvane::Task<> {
            engine->processScreenerDecision(senderEmail, decision);
            co_return;
        });
    m_pipeline = std::make_shared<NewMessagePipeline>(std::move(engines), m_state->pipelineHost());
    m_state->attachNewMessagePipeline(m_pipeline);
    // The notifier's smart mode scores with the pipeline's engine, which
    // knows the user's addresses and the senders by the time it is asked.
    EmailNotificationDispatcher::shared().setPriorityScorer(
        [engine = m_triageEngine](MessageEnvelope message) {
            return notificationPriority(engine, std::move(message));
        });
    // Start-up runs its batch only while avatar lookups are allowed.
    m_state->bootstrapServices().contactEnrichment = ContactEnrichmentService::shared();
    // The sender lists are read before the first pipeline runs.
    m_state->bootstrapServices().blockedSenders = m_blockedSenders;
    // The Screener tab's lists and its blocks edit the store the pipeline asks.
    m_state->setBlockedSenderManager(m_blockedSenders);
    m_state->bootstrapServices().mutedThreads = m_mutedThreads;
    m_state->bootstrapServices().aliases = m_aliases;
    m_state->setFollowUpScanHandler([engine = m_followUps]() { return engine->scanForFollowUps(); });
    // Snoozed mail comes back on its own at its moment, and once the store is
    // open for what fell due while the program was closed.
    m_snoozeWaker = std::make_unique<SnoozeWaker>([state = QPointer<AppState>(m_state.get())]() {
        if (state)
            state->signalListRefresh();
    });
    SnoozeWaker::install(m_snoozeWaker.get());
    QObject::connect(m_state.get(), &AppState::isBootstrapCompleteChanged, m_snoozeWaker.get(),
                     [waker = m_snoozeWaker.get(), state = m_state.get()]() {
                         if (state->isBootstrapComplete())
                             waker->start();
                     });
    m_propagation = std::make_shared<ServerPropagation>(m_state->propagationHost());
    m_state->attachServerPropagation(m_propagation);
    // The one-off engines (tools, previews) sign OAuth accounts in too.
    MailProviderFactory::setRecipeOptions(programRecipeOptions());
    // Signing an account in again goes through the account setup, which
    // keeps a new token only for the account's own mailbox.
    m_state->setReauthenticationCoordinatorFactory(
        [](AccountManager &manager, std::shared_ptr<ConnectionPool> pool) -> std::unique_ptr<ReauthenticationCoordinator> {
            return std::make_unique<AccountSetupCoordinator>(manager, std::move(pool));
        });
}

DesktopComposition::~DesktopComposition()
{
    SnoozeWaker::install(nullptr);
    VoiceEngine::installShared(nullptr);
}

} // namespace orvane
