#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/ComposeContext.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneDomain/Rules/ScreenerEntry.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QObject;
class QQmlEngine;

namespace orvane {

class AIKeyPresence;
class AIServiceClient;
class AccountManager;
class AccountRoster;
class AppState;
class AutomationEngine;
class BlockedSenderManager;
class ContactEnrichmentService;
class OAuthIntegrationManager;
class RecipientSuggestionProvider;
class SenderIconCache;
class StatusBoard;
class WatchForReplyManager;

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
    // decision, the rejected sender's held mail moved to the trash, the
    // list refreshed.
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

    // The passing error on the status board, when there is one.
    void showTransientError(const QString &text) const;

    // The services a program with that state offers its views: its engines,
    // its status board and its actions. The state outlives the views.
    static ViewServices fromState(AppState &state);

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
