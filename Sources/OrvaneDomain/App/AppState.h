#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/ComposeContext.h"
#include "OrvaneCore/Mail/MailFolder.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneCore/Mail/MessageSortOrder.h"
#include "OrvaneCore/Mail/SyncStatus.h"
#include "OrvaneCore/Mail/UndoableAction.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/AccountTaskHandle.h"
#include "OrvaneDomain/Actions/MessageActions.h"
#include "OrvaneDomain/App/BackgroundWork.h"
#include "OrvaneDomain/App/BigQueryExportResult.h"
#include "OrvaneDomain/App/BootstrapServices.h"
#include "OrvaneDomain/App/BundleCatchUp.h"
#include "OrvaneDomain/App/CalendarAddResult.h"
#include "OrvaneDomain/App/CoalescedRuns.h"
#include "OrvaneDomain/App/AppStateParts.h"
#include "OrvaneDomain/App/NewSender.h"
#include "OrvaneDomain/App/ObservedValue.h"
#include "OrvaneDomain/App/OpenableMeetingLink.h"
#include "OrvaneDomain/App/PlatformHooks.h"
#include "OrvaneDomain/App/RecoveryServices.h"
#include "OrvaneDomain/Actions/UndoOffer.h"
#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"
#include "OrvaneDomain/Rules/ScreenerEntry.h"
#include "OrvaneDomain/Security/RemoteImagePolicy.h"
#include "OrvaneDomain/AccountSetup/ReauthenticationCoordinator.h"
#include "OrvaneDomain/Propagation/ServerPropagation.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace orvane {

class BlockedSenderManager;
class DatabaseManager;
class MessageChanges;
class MessageRepository;
class OutboxCounts;
class OutboxManager;

// The desktop application's single observable state: the selection, the
// lists and counters the views show, sync and error status, the panel
// switches, the undo and propagation bookkeeping and the platform hooks.
// One instance lives for the whole run of the desktop program, on the main
// thread; the background agent never makes one.
//
// It keeps several parts it is handed when made (AppStateParts): the
// selection (MessageSelection), the status board (StatusBoard), the accounts
// (AccountRoster), their servers' folder lists (ServerFolderCache), the last
// star toggle (StarUpdates) and the key presence (AIKeyPresence) keep their
// own fields and announce their own changes, which the state passes on under
// the names its QML readers know; its members of those fields only forward.
// The composition root hands the same parts to the views. The message actions, their undo
// offer and their server mirror are the program's MessageActions, which the
// composition root makes and hands to the state and to every other caller
// (the rules, the local servers):
// the state's actions take the selection out of the list and hand its ids
// on.
//
// Observation rules, the same for every observed field:
// - a write of a value equal to the stored one stores it and announces
//   nothing; fields whose type has no equality (accounts, the compose
//   context, the undo offer) announce every write;
// - an in-place change (the modify... members, toggles, counters) always
//   announces, even when it leaves the value as it was;
// - a field's reaction (the selection's persistence, the hand-over of the
//   visible rows) runs on every store, announced or not, after the value is
//   stored and before the change signal;
// - derived values (selectedMessageID, hasMultipleSelection,
//   totalUnreadCount, outboxCount) have their own signals, sent whenever
//   their sources announce a change.
// Sets and maps reach QML as QStringList/QVariantMap; the 64-bit list-refresh
// counter is a signal, not a QML number.
class AppState : public QObject {
    Q_OBJECT

    Q_PROPERTY(QString selectedAccountID READ selectedAccountIDText WRITE setSelectedAccountIDText NOTIFY
                   selectedAccountIDChanged)
    Q_PROPERTY(QStringList selectedMessageIDs READ selectedMessageIDList WRITE setSelectedMessageIDList NOTIFY
                   selectedMessageIDsChanged)
    Q_PROPERTY(QString selectedFolderPath READ selectedFolderPath WRITE setSelectedFolderPath NOTIFY
                   selectedFolderPathChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(bool isSearching READ isSearching WRITE setIsSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(QVariantMap syncStatusPerAccount READ syncStatusPerAccountMap NOTIFY syncStatusPerAccountChanged)
    Q_PROPERTY(QVariantMap globalSyncStatus READ globalSyncStatusMap NOTIFY globalSyncStatusChanged)
    Q_PROPERTY(QVariantMap serverFoldersPerAccount READ serverFoldersPerAccountMap NOTIFY
                   serverFoldersPerAccountChanged)
    Q_PROPERTY(QVariantMap unreadCountPerAccount READ unreadCountPerAccountMap NOTIFY unreadCountPerAccountChanged)
    Q_PROPERTY(bool hasAnyAIKey READ hasAnyAIKey NOTIFY hasAnyAIKeyChanged)
    Q_PROPERTY(bool isComposeWindowOpen READ isComposeWindowOpen WRITE setIsComposeWindowOpen NOTIFY
                   isComposeWindowOpenChanged)
    Q_PROPERTY(QVariant composeContext READ composeContextVariant NOTIFY composeContextChanged)
    Q_PROPERTY(QStringList visibleMessageIDs READ visibleMessageIDs WRITE setVisibleMessageIDs NOTIFY
                   visibleMessageIDsChanged)
    Q_PROPERTY(QStringList pendingRemovalIDs READ pendingRemovalIDList NOTIFY pendingRemovalIDsChanged)
    Q_PROPERTY(QVariant accounts READ accountsVariant NOTIFY accountsChanged)
    Q_PROPERTY(qint64 breachAlertCount READ breachAlertCount NOTIFY breachAlertCountChanged)
    Q_PROPERTY(QVariantMap starUpdateToken READ starUpdateTokenMap NOTIFY starUpdateTokenChanged)
    Q_PROPERTY(QString messageSortOrder READ messageSortOrderName WRITE setMessageSortOrderName NOTIFY
                   messageSortOrderChanged)
    Q_PROPERTY(bool isBootstrapComplete READ isBootstrapComplete NOTIFY isBootstrapCompleteChanged)
    Q_PROPERTY(bool isBootstrapping READ isBootstrapping NOTIFY isBootstrappingChanged)
    Q_PROPERTY(QString bootstrapError READ bootstrapErrorText NOTIFY bootstrapErrorChanged)
    Q_PROPERTY(QString transientError READ transientErrorText NOTIFY transientErrorChanged)
    Q_PROPERTY(QString backupStatusMessage READ backupStatusMessageText NOTIFY backupStatusMessageChanged)
    Q_PROPERTY(QVariant lastUndoableAction READ lastUndoableActionVariant NOTIFY lastUndoableActionChanged)
    Q_PROPERTY(QString selectedMessageID READ selectedMessageIDText NOTIFY selectedMessageIDChanged)
    Q_PROPERTY(bool hasMultipleSelection READ hasMultipleSelection NOTIFY hasMultipleSelectionChanged)
    Q_PROPERTY(qint64 totalUnreadCount READ totalUnreadCount NOTIFY totalUnreadCountChanged)
    Q_PROPERTY(qint64 outboxCount READ outboxCount NOTIFY outboxCountChanged)
    Q_PROPERTY(orvane::AccountManager *accountManager READ accountManagerObject CONSTANT)

public:
    // The platform's services the state and the views call out to, handed in
    // by the desktop program's composition root when it builds the state.
    using PlatformHooks = orvane::PlatformHooks;
    using PostBootstrapHandler = PlatformHooks::PostBootstrapHandler;
    using BigQueryExportHandler = PlatformHooks::BigQueryExportHandler;
    using DockBadgeUpdateHandler = PlatformHooks::DockBadgeUpdateHandler;
    using SpotlightIndexHandler = PlatformHooks::SpotlightIndexHandler;
    using SpotlightRemoveHandler = PlatformHooks::SpotlightRemoveHandler;
    using AddToCalendarHandler = PlatformHooks::AddToCalendarHandler;
    using OpenMeetingLinkHandler = PlatformHooks::OpenMeetingLinkHandler;
    using NewSendersHandler = PlatformHooks::NewSendersHandler;
    using ScreenerDecisionHandler =
        std::function<orvane::Task<>(QString senderEmail, ScreenerEntry::ScreenerDecision decision)>;
    using FollowUpScanHandler = std::function<orvane::Task<>()>;

    // The engines and collaborators the state's operations call, handed in
    // by the composition root with the state. Unset, the step that needs one
    // is skipped (a sign-in fails with a message).
    struct Collaborators {
        // The rules engine (the pipeline's own): the views' rules and the
        // screener decisions.
        std::shared_ptr<AutomationEngine> automationEngine;
        // The blocked and allowed senders the pipeline asks.
        std::shared_ptr<BlockedSenderManager> blockedSenders;
        // Signing an account in again.
        ReauthenticationCoordinatorFactory reauthentication;
        ScreenerDecisionHandler screenerDecisions;
        // Run at the end of every sync of all accounts.
        FollowUpScanHandler followUpScan;
        // What start-up loads and starts, and what the repairs, the
        // backup-restore bracket and the breach check use: made and kept by
        // the composition root, which reads back what it installed. None: an
        // empty set, and each step that needs one is skipped.
        std::shared_ptr<BootstrapServices> bootstrap;
        std::shared_ptr<RecoveryServices> recovery;
        // The outgoing-mail queue outboxCount reads. None: the count stays 0.
        QPointer<OutboxCounts> outbox;
        // The outbox whose health-information policies start-up seeds and
        // then keeps following the accounts. None: they stay as they are.
        QPointer<OutboxManager> outboxPolicies;
        // Makes the engine that mirrors local moves and flag changes to the
        // servers, from what the state hands it while it makes its own
        // message actions (its account manager, the clock of the waits, the
        // notice line); unused when messageActions is given. None: they stay
        // local.
        std::function<std::shared_ptr<ServerPropagation>(ServerPropagation::Host host)> serverPropagation;
        // Makes the pipeline every account's new mail runs through, from
        // what the state hands it while it is being built (see
        // pipelineHost()). None: new mail is stored and goes no further.
        std::function<std::shared_ptr<NewMessagePipeline>(NewMessagePipeline::Host host)> newMessagePipeline;
        // What the undo offer's delay, the server mirror's waits, the bundle
        // catch-up's interval and the watch-for-reply loop run on. None: the
        // boot-time clock, which keeps counting while the computer sleeps.
        std::shared_ptr<net::ContinuousClock> clock;
        // The parts whose fields the state keeps, made by the composition
        // root, which hands them to the views as well. None: the state makes
        // a set only it reaches.
        std::shared_ptr<AppStateParts> parts;
        // The program's message actions, made by the composition root
        // (makeDesktopMessageActions(), over the parts' status board), which
        // hands them to the rules and the local servers too. None: the state
        // makes its own the same way, from serverPropagation and clock.
        std::shared_ptr<MessageActions> messageActions;
        // What start-up and the observers begin on the main loop, and the
        // watch-for-reply loop; the bundle catch-up ends with it. Made by the
        // composition root, which stops it when the program ends. None: the
        // state makes its own, which stops when the state goes.
        std::shared_ptr<BackgroundWork> backgroundWork;
        // Run once, when observeNotifications() has installed the
        // observers: the program's requests (compose, open a message, sync
        // all) are answered from then on, so those held back until then can
        // be posted. None: nobody is told.
        std::function<void()> notificationsObserved;
    };

    // The store every read and write of the state's own goes to, and the
    // repository's areas over it. Both outlive the state: its background
    // work (the start-up repairs) may still reach the store after it is gone.
    struct Store {
        DatabaseManager &database;
        MessageRepository &repository;
    };

    // `accountManager` comes from the program's composition root, built and
    // set up there (its sync pass, backfill and recipes); the state adds its
    // observer to it and drives it, and keeps it alive as long as itself.
    // `store` is the root's too: start-up opens it and a backup restore
    // closes and reopens it. Its hooks and collaborators are fixed from
    // here on.
    AppState(std::shared_ptr<AccountManager> accountManager, Store store, PlatformHooks hooks = {},
             Collaborators collaborators = {}, QObject *parent = nullptr);

    // The channel of every log line of the state object's operations.
    static const QLoggingCategory &logger();
    // The points-of-interest channel on which start-up marks its interval.
    static const QLoggingCategory &signpostLog();

    // The run-time owner of the accounts, their providers and sync work,
    // handed in at construction; it runs nothing until the start-up sequence
    // initialises it.
    AccountManager &accountManager() const { return *m_accountManager; }

    // --- Plain fields: never announced.
    bool suppressSelectionPersistence() const { return m_parts->selection.suppressPersistence(); }
    void setSuppressSelectionPersistence(bool suppress) { m_parts->selection.setSuppressPersistence(suppress); }
    std::optional<qint64> selectionAnchorIndex() const { return m_parts->selection.anchorIndex(); }
    void setSelectionAnchorIndex(std::optional<qint64> index) { m_parts->selection.setAnchorIndex(index); }
    std::optional<qint64> navigationCursorIndex() const { return m_parts->selection.cursorIndex(); }
    void setNavigationCursorIndex(std::optional<qint64> index) { m_parts->selection.setCursorIndex(index); }

    // --- Selection (MessageSelection). Every store of the account or the
    // folder is remembered in the standard user defaults unless
    // suppressSelectionPersistence is on.
    const std::optional<QString> &selectedAccountID() const { return m_parts->selection.accountID(); }
    void setSelectedAccountID(std::optional<QString> accountID) { m_parts->selection.setAccountID(std::move(accountID)); }
    const QSet<QString> &selectedMessageIDs() const { return m_parts->selection.messageIDs(); }
    void setSelectedMessageIDs(QSet<QString> ids) { m_parts->selection.setMessageIDs(std::move(ids)); }
    void modifySelectedMessageIDs(const std::function<void(QSet<QString> &)> &change)
    {
        m_parts->selection.modifyMessageIDs(change);
    }
    const QString &selectedFolderPath() const { return m_parts->selection.folderPath(); }
    void setSelectedFolderPath(QString tag) { m_parts->selection.setFolderPath(std::move(tag)); }
    // The one selected message; none when nothing or several are selected.
    std::optional<QString> selectedMessageID() const { return m_parts->selection.messageID(); }
    bool hasMultipleSelection() const { return m_parts->selection.hasMultiple(); }
    void noteReadStateSetByHand(const QSet<QString> &ids) { m_parts->selection.noteReadStateSetByHand(ids); }

    // --- Search. The overlays are the window's (ViewSession).
    const QString &searchQuery() const { return m_searchQuery; }
    void setSearchQuery(QString query);
    bool isSearching() const { return m_isSearching; }
    void setIsSearching(bool searching);

    // --- Sync status (StatusBoard), folders and unread counts.
    const QHash<QString, SyncStatus> &syncStatusPerAccount() const { return m_parts->statusBoard.syncStatusPerAccount(); }
    void setSyncStatusPerAccount(QHash<QString, SyncStatus> statuses)
    {
        m_parts->statusBoard.setSyncStatusPerAccount(std::move(statuses));
    }
    void modifySyncStatusPerAccount(const std::function<void(QHash<QString, SyncStatus> &)> &change)
    {
        m_parts->statusBoard.modifySyncStatusPerAccount(change);
    }
    const SyncStatus &globalSyncStatus() const { return m_parts->statusBoard.globalSyncStatus(); }
    void setGlobalSyncStatus(SyncStatus status) { m_parts->statusBoard.setGlobalSyncStatus(std::move(status)); }
    const QHash<QString, QList<MailFolder>> &serverFoldersPerAccount() const { return m_parts->serverFolders.folders(); }
    void setServerFoldersPerAccount(QHash<QString, QList<MailFolder>> folders)
    {
        m_parts->serverFolders.setFolders(std::move(folders));
    }
    void modifyServerFoldersPerAccount(const std::function<void(QHash<QString, QList<MailFolder>> &)> &change)
    {
        m_parts->serverFolders.modifyFolders(change);
    }
    const QHash<QString, qint64> &unreadCountPerAccount() const { return m_unreadCountPerAccount; }
    void setUnreadCountPerAccount(QHash<QString, qint64> counts);
    void modifyUnreadCountPerAccount(const std::function<void(QHash<QString, qint64> &)> &change);
    // The sum over all accounts; 0 without any.
    qint64 totalUnreadCount() const;

    // --- The language-model keys and the compose switches. The triage
    // panel and the reply body it leaves for the compose window are the
    // window's (ViewSession).
    // Whether a key for any of the language-model services is stored; kept
    // in memory and read again when one of the keys changes (AIKeyPresence).
    bool hasAnyAIKey() const { return m_parts->aiKeys.present(); }

    bool isComposeWindowOpen() const { return m_isComposeWindowOpen; }
    void setIsComposeWindowOpen(bool open);
    const std::optional<ComposeContext> &composeContext() const { return m_composeContext; }
    void setComposeContext(std::optional<ComposeContext> context);

    // --- Message list.
    // Every store, an equal one included, hands the rows to the account
    // manager, which fetches their bodies first.
    const QStringList &visibleMessageIDs() const { return m_visibleMessageIDs; }
    void setVisibleMessageIDs(QStringList ids);
    void modifyVisibleMessageIDs(const std::function<void(QStringList &)> &change);
    const QSet<QString> &pendingRemovalIDs() const { return m_pendingRemovalIDs; }
    void setPendingRemovalIDs(QSet<QString> ids);
    void modifyPendingRemovalIDs(const std::function<void(QSet<QString> &)> &change);
    MessageSortOrder messageSortOrder() const { return m_messageSortOrder; }
    void setMessageSortOrder(MessageSortOrder order);

    // --- Accounts.
    const QList<Account> &accounts() const { return m_parts->roster.accounts(); }
    void setAccounts(QList<Account> accounts);
    void modifyAccounts(const std::function<void(QList<Account> &)> &change);

    // --- Change signals.
    qint64 breachAlertCount() const { return m_breachAlertCount; }
    void updateBreachAlertCount(qint64 count);
    quint64 messageListRefreshToken() const { return m_messageListRefreshToken; }
    // Tells the message list and the sidebar to reload; every call announces.
    void signalListRefresh();
    const QHash<QString, bool> &starUpdateToken() const { return m_parts->starUpdates.stars(); }
    // Replaces the map of the last star toggle (message id to starred).
    void signalStarUpdate(QHash<QString, bool> ids) { m_parts->starUpdates.publish(std::move(ids)); }
    // Messages waiting in or failed in the outbox handed in at
    // construction; 0 without one.
    qint64 outboxCount() const;

    // --- Start-up and status texts (StatusBoard).
    bool isBootstrapComplete() const { return m_parts->statusBoard.isBootstrapComplete(); }
    // Installs the observers of the program's requests (compose, open a
    // message, sync all; a request posted before is lost) and then runs the
    // collaborators' notificationsObserved; start-up calls it once the
    // account manager is up. Later calls do nothing.
    void observeNotifications();
    void setIsBootstrapComplete(bool complete) { m_parts->statusBoard.setIsBootstrapComplete(complete); }
    bool isBootstrapping() const { return m_parts->statusBoard.isBootstrapping(); }
    void setIsBootstrapping(bool running) { m_parts->statusBoard.setIsBootstrapping(running); }
    const std::optional<QString> &bootstrapError() const { return m_parts->statusBoard.bootstrapError(); }
    void setBootstrapError(std::optional<QString> error) { m_parts->statusBoard.setBootstrapError(std::move(error)); }
    const std::optional<QString> &transientError() const { return m_parts->statusBoard.transientError(); }
    void setTransientError(std::optional<QString> error) { m_parts->statusBoard.setTransientError(std::move(error)); }
    const std::optional<QString> &backupStatusMessage() const { return m_parts->statusBoard.backupStatusMessage(); }
    void setBackupStatusMessage(std::optional<QString> message)
    {
        m_parts->statusBoard.setBackupStatusMessage(std::move(message));
    }

    // --- Undo offer, the message actions' (MessageActions::undoOffer): at
    // most one, withdrawn after its time unless undone or replaced first.
    const std::optional<UndoableAction> &lastUndoableAction() const { return m_actions->lastUndoableAction(); }
    void setLastUndoableAction(std::optional<UndoableAction> action)
    {
        m_actions->undoOffer().setAction(std::move(action));
    }
    const std::optional<AccountTaskHandle> &undoDismissTask() const { return m_actions->undoOffer().dismissTask(); }

    // --- Server propagation tasks of this run, the message actions'.
    const QList<AccountTaskHandle> &propagationTasks() const { return m_actions->serverTasks(); }
    // Asks every recorded task to stop and empties the list; waits for none.
    void cancelPropagationTasks() { m_actions->cancelServerWork(); }

    // Mirrors a local move or flag change to the mail servers, through the
    // message actions' ServerPropagation (none: it stays local).
    // `locations`/`location`: where the caller saw the message on its server
    // before changing the row. Never throws.
    orvane::Task<> propagateToServer(QSet<QString> ids, QString folder, QHash<QString, ServerLocation> locations = {},
                                     CancellationToken token = {});
    orvane::Task<> propagateFlag(QString id, MessageFlag flag, bool value,
                                 std::optional<ServerLocation> location = std::nullopt, CancellationToken token = {});

    // --- Platform hooks, handed in at construction. Unset, each caller goes
    // on without the service.
    const PostBootstrapHandler &postBootstrapHandler() const { return m_hooks.postBootstrap; }
    const BigQueryExportHandler &bigQueryExportHandler() const { return m_hooks.bigQueryExport; }
    const DockBadgeUpdateHandler &dockBadgeUpdateHandler() const { return m_hooks.dockBadgeUpdate; }
    const SpotlightIndexHandler &spotlightIndexHandler() const { return m_hooks.spotlightIndex; }
    const SpotlightRemoveHandler &spotlightRemoveHandler() const { return m_hooks.spotlightRemove; }
    const AddToCalendarHandler &addToCalendarHandler() const { return m_hooks.addToCalendar; }
    const OpenMeetingLinkHandler &openMeetingLinkHandler() const { return m_hooks.openMeetingLink; }
    const NewSendersHandler &newSendersHandler() const { return m_hooks.newSenders; }

    // The call points the state answers for itself; the others are the
    // hooks' own (PlatformHooks).
    orvane::Task<BigQueryExportResult> triggerBigQueryExport() { return m_hooks.exportToBigQuery(); }
    void updateDockBadge(qint64 count) { m_hooks.updateDockBadge(count); }

    // --- New-message pipeline (AppStatePipeline.cpp). Made at construction
    // from the collaborator, with desktopPipelineHost(), and fixed from then on;
    // without one the calls below do nothing. installPostSyncHandler()
    // (PostSyncHandler.h) makes processNewMessages the account manager's
    // post-sync hook.
    // Runs one batch of an account's new mail through the pipeline.
    orvane::Task<> processNewMessages(QString accountID, QList<MessageEnvelope> messages);
    // Gives the newest stored messages without a bundle (trash left out) one.
    orvane::Task<> backfillBundleAssignments(qint64 limit = 5000);
    // The backfill a sync report asks for: each goes on below the mail the
    // one before it read (NewMessagePipeline::catchUpBundleAssignments).
    orvane::Task<> catchUpBundleAssignments(qint64 limit);
    // The user's bundle for the sender, else (when allowed) the categoriser's.
    orvane::Task<std::optional<QString>> bundleID(QString fromAddress, std::optional<QString> subject,
                                                  std::optional<QString> snippet, bool useAI);
    // Carries out the actions the pipeline performs itself (saving attachments).
    orvane::Task<> executeRuleAction(RuleAction action, MessageEnvelope message, QString accountID);
    // The rules engine and the sender lists handed in at construction.
    std::shared_ptr<AutomationEngine> automationEngine() const { return m_automationEngine; }
    std::shared_ptr<BlockedSenderManager> blockedSenderManager() const { return m_blockedSenderManager; }

    // --- Sync orchestration, folders, screener and account loading. Each runs
    // on the main thread and never throws unless it says so.

    // Synchronises every enabled account and follows each report through a
    // progressive callback; the run is failed only when every enabled account
    // failed.
    orvane::Task<> syncAllAccounts();
    // Points the manager's per-account report at the callback used outside runs.
    void installPermanentSyncCallback();
    // Reads the unread inbox counts of every account and updates the badge.
    orvane::Task<> refreshUnreadCounts();
    orvane::Task<> syncAccount(Account account);
    orvane::Task<> reconnectAccount(QString id);
    // Signs an OAuth account in again; password accounts are sent to the
    // settings through transientError.
    orvane::Task<> reauthenticateAccount(Account account);
    // Publishes the stored accounts; with none, rebuilds them from the registry.
    orvane::Task<> loadAccounts();

    // The cached folder list of the account, read from the server when absent.
    orvane::Task<> fetchServerFolders(QString accountID);
    // These throw the provider's error, or notConnected without a provider.
    orvane::Task<MailFolder> createFolder(QString name, std::optional<QString> parentPath, QString accountID);
    orvane::Task<MailFolder> renameFolder(MailFolder folder, QString newName, QString accountID);
    orvane::Task<> deleteFolder(MailFolder folder, QString accountID);
    orvane::Task<> emptyFolder(MailFolder folder, QString accountID);
    // Every enabled account's Trash (Spam), or only the given account's.
    orvane::Task<> emptyAllTrash(std::optional<QString> onlyAccountID = std::nullopt);
    orvane::Task<> emptyAllSpam(std::optional<QString> onlyAccountID = std::nullopt);

    orvane::Task<> approveScreenerSender(QString email);
    orvane::Task<> rejectScreenerSender(QString email);
    // Queue rows still waiting for a decision; 0 on failure.
    orvane::Task<qint64> screenerPendingCount();


    // --- Message actions on the selection, undo and keyboard navigation
    // (AppStateActions.cpp, AppStateNavigation.cpp). Each takes the selected
    // rows out of the list where the action removes them and hands their ids
    // to the message actions; it returns once the rows have changed here (pin
    // once they are hidden and its write is started), never waiting for the
    // server. Failures go to transientError.
    orvane::Task<> archiveSelected();
    orvane::Task<> deleteSelected();
    orvane::Task<> markAsSpamSelected();
    orvane::Task<> moveToInbox(QSet<QString> ids);
    orvane::Task<> undoLastAction();
    orvane::Task<> toggleReadSelected();
    orvane::Task<> toggleStarSelected();
    orvane::Task<> pinSelected();
    orvane::Task<> setAsideSelected();
    orvane::Task<> markDoneSelected();
    orvane::Task<> returnSetAsideSelectedToInbox();
    // The message to show once `removing` has left the list, by the setting
    // "general.afterActionBehavior"; none for "return" or nothing beyond.
    std::optional<QString> nextMessageIDAfterAction(const QSet<QString> &removing) const;
    Q_INVOKABLE void openComposeWindow() { openComposeWindow(ComposeContext{}); }
    void openComposeWindow(ComposeContext context);
    // With exactly one message selected: the compose window for it, with the
    // message's account (else the selected one, else none).
    Q_INVOKABLE void replyToSelected();
    Q_INVOKABLE void replyAllToSelected();
    Q_INVOKABLE void forwardSelected();
    Q_INVOKABLE void navigateToNextMessage();
    Q_INVOKABLE void navigateToPreviousMessage();
    Q_INVOKABLE void extendSelectionToNext();
    Q_INVOKABLE void extendSelectionToPrevious();
    Q_INVOKABLE void selectNextAccount();
    Q_INVOKABLE void selectPreviousAccount();

private:
    orvane::Task<std::optional<QString>> composeAccountID(QString messageID, std::optional<QString> fallback);

public:

    // --- Start-up repairs, the backup-restore bracket and the weekly breach
    // check (AppStateRepair.cpp, AppStateRestore.cpp, AppStateBreach.cpp),
    // over the collaborators' recovery services.
    // Whether a stored preview holds markup, entities, links or encoded data
    // rather than prose. Pure; any thread.
    static bool isGarbledSnippet(const QString &snippet);
    // Drops the settings' sync-token values of accounts with fewer than 10
    // stored messages. Never throws.
    static orvane::Task<> clearStaleTokensIfNeeded(DatabaseManager &database);
    // Decodes encoded words left in stored subjects and sender names, in one
    // transaction, and tells the rows it changed on `changes`. Never throws.
    static orvane::Task<> decodeEncodedSubjects(DatabaseManager &database, MessageChanges &changes);
    // Stops the outbox and the account manager and closes the store; throws
    // what closing throws.
    orvane::Task<> suspendForBackupRestore();
    // Reopens the store and restarts accounts, counts, lists and outbox;
    // throws what opening throws, before anything else changed.
    orvane::Task<> resumeAfterBackupRestore();
    // Looks the enabled accounts' addresses up for breaches at most once a
    // week. Never throws.
    orvane::Task<> scheduleBreachCheck();
    // Counts the breach alerts not dismissed; 0 when the read fails.
    orvane::Task<> refreshBreachAlertCount();

    // --- Start-up (AppStateBootstrap.cpp), the account manager's hooks and
    // the background work (AppStateHooks.cpp), the notification observers
    // (AppStateObservers.cpp), over the collaborators' bootstrap services.
    // The one start-up of the desktop program: opens the store, wires the
    // hooks, loads the lists and the accounts, restores the selection,
    // starts the account manager, the outbox and the observers, runs the
    // shell's hook and launches the background work. Never throws; a call
    // while one runs or after it ended logs that and does nothing.
    orvane::Task<> bootstrap();
    // The initial selection from the setting "general.defaultFolderBehavior"; the selection's
    // persistence is off meanwhile, so the last-selected keys stay as stored.
    void applyDefaultFolderPreference();
    // Gives the block policy to the accounts listed in the clinical-addresses
    // setting; others keep theirs.
    void seedPHIPAOverrides();

Q_SIGNALS:
    void selectedAccountIDChanged();
    void selectedMessageIDsChanged();
    void selectedFolderPathChanged();
    void searchQueryChanged();
    void isSearchingChanged();
    void syncStatusPerAccountChanged();
    void globalSyncStatusChanged();
    void serverFoldersPerAccountChanged();
    void unreadCountPerAccountChanged();
    void hasAnyAIKeyChanged();
    void isComposeWindowOpenChanged();
    void composeContextChanged();
    void visibleMessageIDsChanged();
    void pendingRemovalIDsChanged();
    void accountsChanged();
    void breachAlertCountChanged();
    void messageListRefreshTokenChanged();
    void starUpdateTokenChanged();
    void messageSortOrderChanged();
    void isBootstrapCompleteChanged();
    void isBootstrappingChanged();
    void bootstrapErrorChanged();
    void transientErrorChanged();
    void backupStatusMessageChanged();
    void lastUndoableActionChanged();
    void propagationTasksChanged();
    // Derived values.
    void selectedMessageIDChanged();
    void hasMultipleSelectionChanged();
    void totalUnreadCountChanged();
    void outboxCountChanged();

private:
    AccountManager *accountManagerObject() const { return m_accountManager.get(); }

    // QML forms.
    QString selectedAccountIDText() const { return selectedAccountID().value_or(QString()); }
    void setSelectedAccountIDText(const QString &accountID);
    QStringList selectedMessageIDList() const;
    void setSelectedMessageIDList(const QStringList &ids);
    QVariantMap syncStatusPerAccountMap() const;
    QVariantMap globalSyncStatusMap() const;
    QVariantMap serverFoldersPerAccountMap() const;
    QVariantMap unreadCountPerAccountMap() const;
    QVariant composeContextVariant() const;
    QStringList pendingRemovalIDList() const;
    QVariant accountsVariant() const { return QVariant::fromValue(m_parts->roster.accounts()); }
    QVariantMap starUpdateTokenMap() const { return m_parts->starUpdates.starsMap(); }
    QString messageSortOrderName() const { return toString(m_messageSortOrder); }
    void setMessageSortOrderName(const QString &name);
    QString bootstrapErrorText() const { return bootstrapError().value_or(QString()); }
    QString transientErrorText() const { return transientError().value_or(QString()); }
    QString backupStatusMessageText() const { return backupStatusMessage().value_or(QString()); }
    QVariant lastUndoableActionVariant() const;
    QString selectedMessageIDText() const { return selectedMessageID().value_or(QString()); }

    // Handed in (or made) before the state's own fields; the constructor
    // passes their signals on. Never null.
    const std::shared_ptr<AppStateParts> m_parts;
    // Observed fields, in the order the views meet them.
    QString m_searchQuery;
    bool m_isSearching = false;
    QHash<QString, qint64> m_unreadCountPerAccount;
    bool m_isComposeWindowOpen = false;
    std::optional<ComposeContext> m_composeContext;
    QStringList m_visibleMessageIDs;
    QSet<QString> m_pendingRemovalIDs;
    qint64 m_breachAlertCount = 0;
    quint64 m_messageListRefreshToken = 0;
    MessageSortOrder m_messageSortOrder = MessageSortOrder::dateDescending;
    const PlatformHooks m_hooks;
    // Made at construction; none without the collaborator.
    std::shared_ptr<NewMessagePipeline> m_pipeline;
    std::shared_ptr<AutomationEngine> m_automationEngine;
    std::shared_ptr<BlockedSenderManager> m_blockedSenderManager;

    // One count read at a time: the requests made while one runs share one
    // more read, begun after the last of them.
    CoalescedRuns m_unreadCountReads;
    // The bundles of mail a pass stored without announcing it as new; made
    // in the constructor, stopped with the background work or when it goes.
    std::shared_ptr<BundleCatchUp> m_bundleCatchUp;
    orvane::Task<> recoverAccountsFromRegistry();
    orvane::Task<> deleteLocalMessages(MailFolder folder, QString accountID, QList<MailFolder> serverFolders);
    orvane::Task<> emptyAllFolders(MailFolder::FolderRole role, QSet<QString> fallbackNames, QString logLabel,
                                   std::optional<QString> onlyAccountID);
    ReauthenticationCoordinatorFactory m_reauthenticationCoordinatorFactory;
    ScreenerDecisionHandler m_screenerDecisionHandler;
    FollowUpScanHandler m_followUpScanHandler;

    // Handed in (or made empty); never null.
    std::shared_ptr<RecoveryServices> m_recoveryServices;

    // The state's observer of the account manager, added to it by the
    // constructor; the bootstrap switches on what it passes on. Never null.
    class AccountsObserver;
    std::shared_ptr<AccountsObserver> m_accountsObserver;
    // Switches on the observer's forwarding of new mail.
    friend void installPostSyncHandler(AppState &state);
    std::shared_ptr<BootstrapServices> m_bootstrapServices;
    // What to run once the notification observers are installed (it may be
    // empty); cleared when they are, so it also tells whether they are.
    std::optional<std::function<void()>> m_notificationsObserved;

    // Shared with the composition root that built it; never null.
    std::shared_ptr<AccountManager> m_accountManager;
    // The root's; it outlives the state.
    DatabaseManager &m_database;
    MessageRepository &m_repository;

    QPointer<OutboxCounts> m_outbox;
    QPointer<OutboxManager> m_outboxPolicies;
    std::shared_ptr<net::ContinuousClock> m_clock;
    // Handed in with the collaborators, or made at construction over the
    // store with their server propagation (none: the actions stay local);
    // never null.
    std::shared_ptr<MessageActions> m_actions;
    // The tasks the start-up and the observers begin on the main loop, and
    // the watch-for-reply loop: handed in, or made here. Last, so that a
    // state that owns it stops it before anything else of it goes. Never
    // null.
    const std::shared_ptr<BackgroundWork> m_backgroundWork;
};

} // namespace orvane
