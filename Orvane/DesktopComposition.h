#pragma once

#include "Orvane/LaunchServices.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <memory>

namespace orvane {

class AIAssistant;
class AIServiceClient;
class AccountManager;
class AliasManager;
class AppState;
struct AppStateParts;
class AppUpdater;
class AutomationEngine;
class BackgroundWork;
class BlockedSenderManager;
struct BootstrapServices;
class ContactEnrichmentService;
class DatabaseManager;
class EULAManager;
class EmailNotificationDispatcher;
class EncryptedBackupService;
class EncryptionManager;
class ExternalMessageChanges;
class FollowUpEngine;
class IntegrationBootstrap;
class LargeAttachmentHandler;
class MailMergeEngine;
class MessageActions;
class MessageRepository;
class OAuthIntegrationManager;
class OutboxManager;
class PrioritySenderManager;
class ReceiptDetector;
class RecipientSuggestionProvider;
struct RecoveryServices;
class RemoteImagePolicy;
class AppDelegate;
class MenuBarAgent;
class SearchProvider;
class SecuritySentinel;
class SenderIconCache;
class SenderProfileBook;
class SnoozeWaker;
class SubscriptionTracker;
class ThreadMuteManager;
class TriageEngine;
class VoiceEngine;
class WatchForReplyManager;

// The desktop program's composition root: it builds the state object with
// its platform hooks (the integrations' and the launch's: the daily export,
// the launcher badge) and the engines the state drives, hands each engine
// what it needs when it is made, and owns them all for the program's life.
// Nothing else builds an engine or looks one up. The application delegate
// builds the one composition with its launch services.
class DesktopComposition {
public:
    // `stateObservesRequests` runs once the state has installed its
    // observers of the program's requests (compose, open a message, sync
    // all): the delegate posts those it held back until then.
    explicit DesktopComposition(const LaunchServices &launch = {}, std::function<void()> stateObservesRequests = {});
    ~DesktopComposition();
    DesktopComposition(const DesktopComposition &) = delete;
    DesktopComposition &operator=(const DesktopComposition &) = delete;

    AppState &state() const { return *m_state; }
    // The store every engine here was handed.
    DatabaseManager &database() const { return m_database; }
    // The desktop search's view of the mail; main() puts it on the session
    // bus once the window is loaded.
    SearchProvider &searchProvider() const { return *m_searchProvider; }
    // The tray item with the unread count while no window is open.
    MenuBarAgent &trayItem() const { return *m_trayItem; }
    // What the state's start-up, repairs, backup restore and breach check
    // were handed: made here, shared with the state.
    const BootstrapServices &bootstrapServices() const { return *m_startUpServices; }
    const RecoveryServices &recoveryServices() const { return *m_recoveryServices; }
    // What the views' models are handed in place of the state: the engines,
    // the parts made for the state and the state's actions they use. main()
    // installs it on the window's QML engine.
    ViewServices viewServices() const;

    // The desktop's forms of the process-wide services the libraries reach
    // (secret store, link opener, installed applications, address book and
    // calendars behind the access question, sender pictures, the sign-in
    // scheme registrar, the update notice). main() calls it once, after the
    // application object exists and before the delegate is made.
    static void installPlatformServices();

    // The program's own launch services (the autostart entry, the daily
    // export, the launcher badge, the notification dispatcher, the warning
    // box, the outbox, the system clock, the search result opener), for
    // `delegate`, which builds the composition with them.
    static LaunchServices programLaunchServices(AppDelegate &delegate);
    // The login item: the program's desktop entry with every Exec= naming
    // `program` (the running program's full path) in place of its bare name,
    // since the session's search path often lacks a prefix's bin/; quoted as
    // the Desktop Entry rules ask when it holds anything but plain characters.
    static QByteArray autostartEntry(const QString &program);

    // For the program's end: stops the state's background work (the
    // watch-for-reply loop, the bundle catch-up, the tasks not begun yet)
    // and the undo offer's timer; a start-up still under way starts neither
    // the account manager nor those loops.
    void stopBackgroundWork();

private:
    // The process's store (the launch's, or the shared one when the launch
    // names none), handed to every engine that keeps rows in it.
    DatabaseManager &m_database;
    // The repository over it and the outbox (the launch's, or the program's
    // one when the launch names none), the views' as well as the engines'.
    // The repository's feed is what every writer over the store tells its
    // rows on, and what the views listen to.
    MessageRepository &m_repository;
    OutboxManager &m_outbox;
    // The new-mail notifier the pipeline hands its mail to, over the
    // repository's priority senders; the remote-image policy the views use.
    std::shared_ptr<EmailNotificationDispatcher> m_notifications;
    std::unique_ptr<RemoteImagePolicy> m_remoteImages;
    // The one road to the language models: the rules engine's sentence
    // reader, the assistant and the views ask it. First, so that the
    // engines below can be handed it.
    std::shared_ptr<AIServiceClient> m_aiClient;
    // The one assistant over that client: the views and the local servers'
    // triage route share it, so its count of requests in flight is the
    // program's.
    std::unique_ptr<AIAssistant> m_assistant;
    // The accounts, their engines and sync work; the state drives it.
    std::shared_ptr<AccountManager> m_accountManager;
    // The user's rules, the screener and the bundle patterns.
    std::shared_ptr<AutomationEngine> m_automationEngine;
    // Scores new mail in the pipeline and for the notifier's smart mode.
    std::shared_ptr<TriageEngine> m_triageEngine;
    // The user's addresses and the senders' profiles in that engine.
    std::shared_ptr<SenderProfileBook> m_senderProfiles;
    // Scans new mail in the pipeline and runs the state's weekly breach
    // check: one sentinel, so the breached domains it learns mark new mail.
    std::shared_ptr<SecuritySentinel> m_sentinel;
    // The mailing-list senders: start-up loads them, the pipeline and
    // fetched bodies feed them.
    std::shared_ptr<SubscriptionTracker> m_subscriptionTracker;
    // Receipts in new mail, posted where the user asked.
    std::shared_ptr<ReceiptDetector> m_receiptDetector;
    // The sender lists: start-up loads the first three, the pipeline asks
    // the blocked senders and muted threads about new mail, and the end of
    // every sync of all accounts starts a follow-up scan.
    std::shared_ptr<BlockedSenderManager> m_blockedSenders;
    std::shared_ptr<ThreadMuteManager> m_mutedThreads;
    std::shared_ptr<AliasManager> m_aliases;
    std::shared_ptr<FollowUpEngine> m_followUps;
    std::shared_ptr<LargeAttachmentHandler> m_largeAttachments;
    // The desktop's calendars, address book, task lists and memo lists over
    // the stores the platform installed: the integrations' hooks, the
    // recipient suggestions, the sender pictures and the views use these.
    std::shared_ptr<CalendarManager> m_calendar;
    std::shared_ptr<ContactsManager> m_addressBook;
    std::shared_ptr<RemindersManager> m_reminders;
    std::shared_ptr<NotesManager> m_notes;
    // The local servers and the search indexer the state's hooks reach;
    // the post-bootstrap hook starts the servers.
    std::unique_ptr<IntegrationBootstrap> m_integrations;
    // The parts whose fields the state keeps (the selection, the status
    // board, the accounts, the folder lists, the star toggles, the key
    // presence), made for it here and handed to the views as well.
    std::shared_ptr<AppStateParts> m_stateParts;
    // The program's message actions, over that status board: the state,
    // the rules, the local servers and the snooze waker share them.
    std::shared_ptr<MessageActions> m_messageActions;
    // What the state begins on the main loop beside its own operations,
    // made for it here so that the program's end stops it.
    std::shared_ptr<BackgroundWork> m_stateWork;
    // The sender lists, tracker, enrichment, reminders' check and outbox
    // start-up uses, and the sentinel and outbox of the breach check and the
    // restore: the engines above, bundled for the state.
    std::shared_ptr<BootstrapServices> m_startUpServices;
    std::shared_ptr<RecoveryServices> m_recoveryServices;
    // Built after the engines above, which it is handed with its hooks. The
    // new-message pipeline and the server propagation report to it, so it
    // makes them while it is built, from the root's collaborators, and owns
    // them.
    std::unique_ptr<AppState> m_state;
    // Dictation and reading aloud over the Linux speech services; the views
    // get it through their services.
    std::unique_ptr<VoiceEngine> m_voice;
    std::unique_ptr<SnoozeWaker> m_snoozeWaker;
    // What the agent and other writers change in the store reaches the
    // views on the repository's feed, once the store is open.
    std::unique_ptr<ExternalMessageChanges> m_externalChanges;
    // The integrations' sign-ins: the settings tab starts them, and they
    // run on when it closes.
    std::shared_ptr<OAuthIntegrationManager> m_integrationSignIns;
    // The compose window's address fields suggest from it.
    std::shared_ptr<RecipientSuggestionProvider> m_recipientSuggestions;
    // The reply reminders: the compose window sets them, the state's loop
    // sends those that fall due.
    std::shared_ptr<WatchForReplyManager> m_watchForReply;
    // The senders' logos, looked up once for the list and the reading pane.
    std::shared_ptr<SenderIconCache> m_senderIcons;
    // Start-up enriches the top contacts into it; the sender cards read it.
    std::shared_ptr<ContactEnrichmentService> m_contactEnrichment;
    // The compose window's mail merge, over the process's outbox and store.
    std::unique_ptr<MailMergeEngine> m_mailMerge;
    std::unique_ptr<SearchProvider> m_searchProvider;
    std::unique_ptr<MenuBarAgent> m_trayItem;
    // The data folder's encrypted copies, which the advanced settings make
    // and restore.
    std::unique_ptr<EncryptedBackupService> m_backups;
    // The licence the consent view records and the main window asks.
    std::unique_ptr<EULAManager> m_eula;
    // OpenPGP and S/MIME for the compose window, the reading pane and the
    // settings, with the engine program the settings choose.
    std::unique_ptr<EncryptionManager> m_encryption;
    // The priority senders the list marks and the settings edit: one set,
    // dropped by a change made in either.
    std::unique_ptr<PrioritySenderManager> m_prioritySenders;
    // The update preferences and checks behind Help › Check for Updates…,
    // made when the views first ask for them; the views' services share it.
    std::shared_ptr<std::unique_ptr<AppUpdater>> m_updater;
};

} // namespace orvane
