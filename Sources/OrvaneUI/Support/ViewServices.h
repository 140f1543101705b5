#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/ComposeContext.h"
#include "OrvaneCore/Mail/MailFolder.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneDomain/App/BigQueryExportResult.h"
#include "OrvaneDomain/App/CalendarAddResult.h"
#include "OrvaneDomain/App/OpenableMeetingLink.h"
#include "OrvaneDomain/Propagation/PendingServerChange.h"
#include "OrvaneDomain/Repository/MessageRepositoryInterfaces.h"
#include "OrvaneDomain/Rules/ScreenerEntry.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class QQmlEngine;

namespace orvane {

class AIAssistant;
class AIKeyPresence;
class AIServiceClient;
class AccountManager;
class AccountRoster;
class AppUpdater;
class AttachmentCache;
class AutomationEngine;
class BlockedSenderManager;
class CalendarManager;
class ContactEnrichmentService;
class ComposeRequest;
class ContactsManager;
class DatabaseManager;
class EULAManager;
class EncryptedBackupService;
class EncryptionManager;
class InstalledApplications;
class KeychainManager;
class LocalServerStatus;
class MailCounts;
class MailMergeEngine;
class MessageListState;
class MessageChanges;
class MessageRepository;
class NetworkMonitor;
class OutboxManager;
class VoiceEngine;
class WebAuthCallbackRouter;
class MessageSelection;
class NotesManager;
class PrioritySenderManager;
class RemindersManager;
class RemoteImagePolicy;
class OAuthIntegrationManager;
class RecipientSuggestionProvider;
class SenderIconCache;
class ServerFolderCache;
class StarUpdates;
class StatusBoard;
class UndoOffer;
class VoiceEngine;
class WatchForReplyManager;
struct ExtractedCalendarEvent;

// What the user asks of the selected messages, or of the selection itself,
// from a button, a menu, a key or the palette.
enum class MailCommand {
    archive,
    trash,
    markAsSpam,
    toggleRead,
    toggleStar,
    pin,
    setAside,
    markDone,
    returnSetAsideToInbox,
    reply,
    replyAll,
    forward,
    undo,
    previousMessage,
    nextMessage,
    previousAccount,
    nextAccount,
    extendSelectionToPrevious,
    extendSelectionToNext,
};

// The services the views' models are handed, in place of the whole state.
// The program's composition root fills one and installs it on its QML
// engine; a model that QML makes takes the few it uses when QML begins it
// (of(this) in classBegin), and a model made in C++ is handed them by its
// maker. A service left empty is one the program or test lacks: the model
// then skips what needs it, as it did without a state.
struct ViewServices {
    // Where a passing error for the window's banner goes.
    QPointer<StatusBoard> statusBoard;
    // Opens the compose window with that context.
    std::function<void(ComposeContext context)> openCompose;
    // The accounts as last read from the store.
    QPointer<AccountRoster> accounts;
    // The accounts' engines: their removal, reconnection and sync tokens.
    QPointer<AccountManager> accountManager;
    // Reads the accounts from the store again, into the roster.
    std::function<orvane::Task<>()> reloadAccounts;
    // Signs an account in again with its provider, then reconnects it.
    std::function<orvane::Task<>(Account account)> signInAgain;
    // The user's rules and the screener's bookkeeping of decisions.
    std::shared_ptr<AutomationEngine> automationEngine;
    // The blocked and allowed senders and domains.
    std::shared_ptr<BlockedSenderManager> blockedSenders;
    // Files the screener's approval or rejection of a sender: the stored
    // decision, the rejected sender's held mail moved to the trash, each
    // told to the lists through its rows.
    std::function<orvane::Task<>(QString email, ScreenerEntry::ScreenerDecision decision)> fileScreenerDecision;
    // Whether any language-model service has a key, cached.
    QPointer<AIKeyPresence> aiKeys;
    // The sign-ins of the integrations (Todoist), kept for the program's life.
    std::shared_ptr<OAuthIntegrationManager> integrationSignIns;
    // The address fields' suggestions: recent correspondents and the address
    // book.
    std::shared_ptr<RecipientSuggestionProvider> recipientSuggestions;
    // The reply reminders a sent message may set.
    std::shared_ptr<WatchForReplyManager> watchForReply;
    // The senders' domain logos: the list's rows and the reading pane's
    // header.
    std::shared_ptr<SenderIconCache> senderIcons;
    // What is known of an address beyond its mail: the sender card's
    // details; start-up enriches the top contacts through the same one.
    std::shared_ptr<ContactEnrichmentService> contactEnrichment;
    // The language-model vendors: the compose window's help and panel, the
    // reading pane's translation and meeting notes, the writing style.
    std::shared_ptr<AIServiceClient> aiClient;
    // What the user has selected: the account, the folder or view, the
    // messages.
    QPointer<MessageSelection> selection;
    // The one offer to undo the last change to mail.
    QPointer<UndoOffer> undoOffer;
    // Each account's folder list as its server last gave it.
    QPointer<ServerFolderCache> serverFolders;
    // Starts the command and returns; failures go to the status board.
    std::function<void(MailCommand command)> runMailCommand;
    // The same for a caller that waits for the local change, never for the
    // server; a command that starts no work of its own is done at once.
    std::function<orvane::Task<>(MailCommand command)> awaitMailCommand;
    // Moves these messages back to their inbox, here and on their servers,
    // with an undo offer.
    std::function<orvane::Task<>(QSet<QString> ids)> moveToInbox;
    // Hides these rows from the message list at once while their change is
    // under way, or (`hidden` false) shows them again after it failed.
    std::function<void(QSet<QString> ids, bool hidden)> hideFromList;
    // A local move of messages mirrored to their servers, in two steps: the
    // hook the caller passes to its own row write, which stores the server
    // moves of the written rows to `folder` (from where each was before the
    // write) in that write's transaction and answers them into `stored`,
    // and, once the write is done, the task sending them that the program
    // keeps and stops at its end; `context` names the task in the log. A
    // program that ends between the two still sends them at its next start.
    std::function<MessageWriting::AlsoWrite(QString folder, std::shared_ptr<QList<PendingServerChange>> stored)>
        storeMoves;
    std::function<void(QList<PendingServerChange> stored, QString context)> sendMoves;
    // Mirrors a local flag change of that message to its server, in a task
    // the program keeps and stops at its end; `context` names the task.
    std::function<void(QString id, MessageFlag flag, bool value, QString context)> mirrorFlag;
    // The last star toggle, for the views that show those messages.
    QPointer<StarUpdates> starUpdates;
    // The program's hooks: a meeting link opened, an event added to the
    // user's calendar. Empty where the program has none.
    std::function<void(const OpenableMeetingLink &link)> openMeetingLink;
    std::function<orvane::Task<CalendarAddResult>(ExtractedCalendarEvent event)> addToCalendar;
    // Synchronises every enabled account.
    std::function<orvane::Task<>()> syncAllAccounts;
    // Shows the message list's search for that query.
    std::function<void(QString query)> searchMail;
    // The rows the message list shows, in its order.
    std::function<QStringList()> visibleMessageIDs;
    // Runs the analytics export now, through the program's export hook.
    std::function<orvane::Task<BigQueryExportResult>()> exportAnalytics;
    // The bracket of a backup restore: the accounts, the outbox and the
    // store stopped before it, reopened and restarted after it. Each throws
    // what closing or opening the store throws.
    std::function<orvane::Task<>()> suspendForRestore;
    std::function<orvane::Task<>()> resumeAfterRestore;

    // --- The program's own engines: the reading pane, the settings, the side
    // panels, the compose window, the mail merge, the account set-up and the
    // outbox list reach them here. The program makes each once and they
    // outlive its views; left empty, a model skips what needs it.
    // The mail store's query and change areas: messages, attachments,
    // drafts, templates, identities, contacts and accounts.
    MessageRepository *repository = nullptr;
    // The rows (and columns) the store changed, after each commit.
    MessageChanges *messageChanges = nullptr;
    // The store itself: its file and the screener's queue.
    DatabaseManager *database = nullptr;
    // The downloaded attachments' bytes on disk.
    AttachmentCache *attachmentCache = nullptr;
    // The queue of outgoing mail and its policy check.
    OutboxManager *outbox = nullptr;
    // Sends a mail merge or keeps it as drafts.
    MailMergeEngine *mailMerge = nullptr;
    // The browser sign-in that waits for its provider's answer.
    WebAuthCallbackRouter *webAuthCallbacks = nullptr;
    // The desktop's calendars, address book, task lists and memo lists.
    std::shared_ptr<CalendarManager> calendar;
    std::shared_ptr<ContactsManager> addressBook;
    std::shared_ptr<RemindersManager> reminders;
    std::shared_ptr<NotesManager> notes;
    // OpenPGP through gpg: the banners' verification, the keys' settings and
    // the keyring a sent message is encrypted with.
    EncryptionManager *encryption = nullptr;
    // The secret store's items: the accounts' passwords, service keys and tokens.
    KeychainManager *keychain = nullptr;
    // The senders whose mail goes to the priority view.
    PrioritySenderManager *prioritySenders = nullptr;
    // Reading aloud and dictation.
    QPointer<VoiceEngine> voice;
    // The language-model features of the triage panel.
    AIAssistant *assistant = nullptr;
    // The licence agreement's acceptance.
    EULAManager *eula = nullptr;
    // The update channel's feed checks, made when the menu first asks.
    std::function<AppUpdater &()> updater;
    // The encrypted backup archive's export and import.
    EncryptedBackupService *backups = nullptr;
    // Whether remote images load by default.
    RemoteImagePolicy *remoteImages = nullptr;
    // The desktop's applications by their ids.
    std::shared_ptr<InstalledApplications> installedApplications;
    // Synchronises that one account (a new one, once it is stored).
    std::function<orvane::Task<>(Account account)> syncAccount;
    // Whether the machine has a network path: the message list's offline
    // bar. None: the list takes the network as there.
    QPointer<NetworkMonitor> network;

    // --- What the sidebar, the message list and the main window follow and
    // ask for beyond the parts above: the counts beside the rows, the list's
    // shared state, the server folders' commands and the accounts' repairs.
    // Left empty, the model shows no count and skips the command.
    QPointer<MailCounts> counts;
    QPointer<MessageListState> listState;
    // The program's requests for the compose window.
    QPointer<ComposeRequest> composeRequest;
    // Reads the account's folder list from its server into serverFolders,
    // when it holds none yet.
    std::function<orvane::Task<>(QString accountID)> fetchServerFolders;
    // These throw the server's error.
    std::function<orvane::Task<MailFolder>(MailFolder folder, QString newName, QString accountID)> renameServerFolder;
    std::function<orvane::Task<>(MailFolder folder, QString accountID)> deleteServerFolder;
    std::function<orvane::Task<>(MailFolder folder, QString accountID)> emptyServerFolder;
    // Every enabled account's Trash (Spam), or only that account's.
    std::function<orvane::Task<>(std::optional<QString> onlyAccountID)> emptyAllTrash;
    std::function<orvane::Task<>(std::optional<QString> onlyAccountID)> emptyAllSpam;
    // Connects that account again.
    std::function<orvane::Task<>(QString accountID)> reconnectAccount;
    // Copies the message to that folder of its account's server, as a label
    // the undo offer can take back; answers whether the copy was made (a
    // failure is shown to the user).
    std::function<orvane::Task<bool>(QString id, QString folder)> copyToAccountFolder;
    // What the program's local servers (REST API, WebSocket) do now.
    QPointer<LocalServerStatus> localServers;

    // The passing error on the status board, when there is one.
    void showTransientError(const QString &text) const;
    // The command through runMailCommand, when there is one.
    void run(MailCommand command) const;
    // The command through awaitMailCommand; done at once without one.
    orvane::Task<> await(MailCommand command) const;

    // Installed on an engine before its first component is made; a later
    // call replaces the set for models made after it.
    static void install(QQmlEngine &engine, ViewServices services);
    // The set installed on the engine that made `made`; an empty set for an
    // object no engine made or one without a set.
    static const ViewServices &of(const QObject *made);
    // The set installed on `engine`; an empty set when it has none.
    static const ViewServices &installedOn(const QQmlEngine &engine);

    // For a model that lists the accounts: lets go of the roster it
    // `followed`, follows the roster of these services instead (none when
    // they have none) and calls `changed` now and after every change of the
    // accounts, on `receiver`'s thread while it lives.
    void followAccounts(QObject *receiver, QPointer<AccountRoster> &followed, const std::function<void()> &changed) const;
};

} // namespace orvane
