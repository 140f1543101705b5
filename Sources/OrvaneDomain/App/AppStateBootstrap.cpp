#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/PostSyncHandler.h"
#include "OrvaneDomain/App/StartupRepair.h"
#include "OrvaneDomain/App/AppStateAccountsObserver.h"
#include "OrvaneDomain/App/AppStateLog.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/AccountSetup/AccountRegistry.h"
#include "OrvaneDomain/Detection/SubscriptionTracker.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <cstdio>

namespace orvane {

// The start-up milestones go to the program's default channel, apart from
// the state object's outcome lines, so a start that hangs shows the last
// step it reached whatever the state object's channel is set to.
ORVANE_LOG_CATEGORY(lcDefaultLog, "default")

namespace {

void trace(const char *milestone)
{
    qCInfo(lcDefaultLog, "BOOTSTRAP-TRACE: %s", milestone);
}

const char *yesNo(bool value)
{
    return value ? "true" : "false";
}

// The "Bootstrap" interval on the points-of-interest channel: begin, events
// and end, each stamped with the monotonic clock in milliseconds, so the
// steps' durations can be read off the log.
class Signpost {
public:
    Signpost(std::shared_ptr<net::ContinuousClock> clock) : m_clock(std::move(clock))
    {
        static quint64 lastID = 0;
        m_id = ++lastID;
        line("begin", nullptr);
    }
    void event(const char *name) { line("event", name); }
    void end() { line("end", nullptr); }

private:
    void line(const char *kind, const char *name)
    {
        const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now().time_since_epoch()).count();
        if (name)
            qCInfo(AppState::signpostLog(), "Bootstrap %s \"%s\" id=%llu t=%lld ms", kind, name, m_id, ms);
        else
            qCInfo(AppState::signpostLog(), "Bootstrap %s id=%llu t=%lld ms", kind, m_id, ms);
    }

    std::shared_ptr<net::ContinuousClock> m_clock;
    quint64 m_id = 0;
};

// The spacing of the watch-for-reply checks, from the end of one to the
// start of the next.
constexpr std::chrono::seconds watchForReplyInterval{300};

// The long-running work of the end of start-up, each piece begun once the
// main loop is free: the bundle backfill and the first sync of all accounts,
// followed by the watch-for-reply loop, the breach check and, when avatar
// lookups are allowed now, the contact enrichment.
void launchBackgroundWork(const std::shared_ptr<BackgroundWork> &work, QPointer<AppState> state,
                          const BootstrapServices &services, std::shared_ptr<net::ContinuousClock> clock)
{
    if (work->isStopped())
        return;

    // The reminders wait for the first sync: a reply that came while the
    // program was closed is still on the server until then, and its watch
    // would be told as "No reply". Without a manager of reminders there is
    // nothing to check; the loop runs until the work is stopped.
    const std::weak_ptr<BackgroundWork> weakWork = work;
    work->launch(
        [state, weakWork, check = services.checkExpiredWatches, clock]() -> orvane::Task<> {
            if (!state)
                co_return;
            co_await state->backfillBundleAssignments(5000);
            if (!state)
                co_return;
            co_await state->syncAllAccounts();
            const std::shared_ptr<BackgroundWork> owner = weakWork.lock();
            if (state && owner && check)
                owner->launchRepeating(check, clock, watchForReplyInterval,
                                       QStringLiteral("AppState watch-for-reply loop"));
        },
        QStringLiteral("AppState bundle backfill and first sync"));

    work->launch(
        [state]() -> orvane::Task<> {
            if (state)
                co_await state->scheduleBreachCheck();
        },
        QStringLiteral("AppState breach check"));

    // Decided now: switching avatar lookups on later does not start it.
    const std::shared_ptr<ContactEnrichment> enrichment = services.contactEnrichment;
    if (enrichment && UserDefaults::standard().boolValue(prefkeys::privacyGravatarLookupEnabled).value_or(false)) {
        work->launch([enrichment]() { return enrichment->enrichTopContacts(50); },
                    QStringLiteral("AppState contact enrichment"));
    }
}

} // namespace

orvane::Task<> AppState::bootstrap()
{
    // 1-3: the flags are tested and isBootstrapping set before the first
    // await, so a second call can never slip in between.
    std::fprintf(stdout, "BOOTSTRAP-TRACE: AppState.bootstrap ENTER (isBootstrapComplete=%s isBootstrapping=%s)\n",
                 yesNo(isBootstrapComplete()), yesNo(isBootstrapping()));
    std::fflush(stdout);
    qCInfo(lcDefaultLog, "BOOTSTRAP-TRACE: AppState.bootstrap ENTER (isBootstrapComplete=%s isBootstrapping=%s)",
           yesNo(isBootstrapComplete()), yesNo(isBootstrapping()));
    if (isBootstrapComplete() || isBootstrapping()) {
        qCInfo(lcAppState, "bootstrap() called but already %s — skipping",
               isBootstrapComplete() ? "complete" : "in progress");
        trace("SKIPPED");
        co_return;
    }
    trace("guard passed");
    setIsBootstrapping(true);
    trace("isBootstrapping = true");

    const QPointer<AppState> guard(this);
    trace("about to begin signpost");
    Signpost signpost(m_clock);
    trace("signpost begun");
    qCInfo(lcAppState, "Bootstrapping %s…", qUtf8Printable(AppConstants::appName()));
    trace("first info message written");

    // 5: without a store nothing else can run; the interface shows why.
    trace("about to await DatabaseManager.initialize");
    std::exception_ptr databaseFailure;
    try {
        co_await m_database.initialize();
    } catch (...) {
        databaseFailure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (databaseFailure) {
        trace("DatabaseManager.initialize failed");
        const QString message = QStringLiteral("Database failed to initialize: ") + errorDescription(databaseFailure);
        qCCritical(lcAppState, "%s", qUtf8Printable(message));
        setBootstrapError(message);
        setIsBootstrapComplete(true);
        trace("isBootstrapComplete = true");
        setIsBootstrapping(false);
        trace("isBootstrapping = false");
        signpost.end();
        trace("signpost ended");
        co_return;
    }
    trace("DatabaseManager.initialize returned");
    signpost.event("DB Initialized");

    // 7: the repair runs beside everything that follows and finds its own
    // way off the main loop for the heavy part.
    trace("about to launch stored-message repair");
    detach(repairStoredMessages(m_database, m_repository.changes()), QStringLiteral("AppState stored-message repair"));
    trace("stored-message repair launched");

    // 8: before the account manager starts, so its first pass already
    // reaches the pipeline.
    trace("about to wire sync handlers");
    installPostSyncHandler(*this);
    m_accountsObserver->answers = true;
    trace("sync handlers wired");
    signpost.event("Sync Handlers Wired");

    trace("about to await clearStaleTokensIfNeeded");
    co_await clearStaleTokensIfNeeded(m_database);
    trace("clearStaleTokensIfNeeded returned");
    if (!guard)
        co_return;

    trace("about to launch decodeEncodedSubjects");
    m_backgroundWork->launch(
        [database = &m_database, changes = &m_repository.changes()]() -> orvane::Task<> {
            // The decoded rows are told, and the lists take their new subjects
            // and sender names in place.
            co_await decodeEncodedSubjects(*database, *changes);
        },
        QStringLiteral("AppState subject decoding"));
    trace("decodeEncodedSubjects launched");

    // 11: each load keeps what it read in memory; an engine not installed
    // is skipped. The services are copied: a replacement meanwhile must not
    // free the one being awaited.
    const BootstrapServices services = *m_bootstrapServices;
    if (services.blockedSenders) {
        trace("about to await loadBlockedSenders");
        co_await services.blockedSenders->loadBlockedSenders();
        trace("loadBlockedSenders returned");
    }
    if (services.mutedThreads) {
        trace("about to await loadMutedThreads");
        co_await services.mutedThreads->loadMutedThreads();
        trace("loadMutedThreads returned");
    }
    if (services.aliases) {
        trace("about to await loadAliases");
        co_await services.aliases->loadAliases();
        trace("loadAliases returned");
    }
    if (services.subscriptions) {
        trace("about to await SubscriptionTracker.loadFromDatabase");
        co_await services.subscriptions->loadFromDatabase();
        trace("SubscriptionTracker.loadFromDatabase returned");
    }
    if (!guard)
        co_return;
    signpost.event("Feature Managers Loaded");

    trace("about to await loadAccounts");
    co_await loadAccounts();
    trace("loadAccounts returned");
    if (!guard)
        co_return;
    signpost.event("Accounts Loaded");

    // 13: accounts the registry still names but the store lost (and the
    // recovery could not rebuild) must be added again by the user.
    if (m_parts->roster.accounts().isEmpty()) {
        trace("about to check the account registry");
        const QStringList missing = AccountRegistry::missingAccounts({});
        trace("account registry checked");
        if (!missing.isEmpty()) {
            const QString joined = missing.join(QStringLiteral(", "));
            setBootstrapError(QStringLiteral("Database was reset — please re-add your accounts: ") + joined +
                              QStringLiteral(". Go to Settings → Accounts → +."));
            qCCritical(lcAppState).noquote()
                << QStringLiteral("Account registry has %1 account(s) not in DB — user needs to re-add: %2")
                       .arg(missing.size())
                       .arg(privateValue(joined));
        }
    }

    trace("about to apply the default folder preference");
    applyDefaultFolderPreference();
    trace("default folder preference applied");

    // 15: complete before bootstrapping is cleared, so the guard never
    // sees both false again.
    setIsBootstrapComplete(true);
    trace("isBootstrapComplete = true");
    setIsBootstrapping(false);
    trace("isBootstrapping = false");

    trace("about to install the permanent sync callback");
    installPermanentSyncCallback();
    trace("permanent sync callback installed");

    // The program is ending: its drain has stopped (or is about to stop)
    // the manager, which must not start connections and loops after it.
    if (m_backgroundWork->isStopped()) {
        trace("ending before AccountManager.initialize: the program is terminating");
        co_return;
    }
    trace("about to await AccountManager.initialize");
    co_await m_accountManager->initialize(m_parts->roster.accounts());
    trace("AccountManager.initialize returned");
    if (!guard)
        co_return;

    trace("about to start the outbox");
    if (const std::shared_ptr<OutboxLifecycle> outbox = m_recoveryServices->outbox)
        outbox->start(*m_accountManager);
    // The policy map follows the manager's list from now on, so an account
    // added while the program runs is covered at once.
    if (m_outboxPolicies)
        m_outboxPolicies->followAccounts(*m_accountManager);
    trace("outbox started");

    trace("about to seed the health-information overrides");
    seedPHIPAOverrides();
    trace("health-information overrides seeded");
    trace("about to install the notification observers");
    observeNotifications();
    trace("notification observers installed");

    if (m_hooks.postBootstrap) {
        trace("about to await postBootstrapHandler");
        // The shell's hook starts the local servers; a failure there must
        // not keep the mailbox from starting, so it is only logged.
        try {
            co_await m_hooks.runPostBootstrap();
        } catch (...) {
            qCCritical(lcAppState).noquote() << QStringLiteral("Post-bootstrap handler failed: %1")
                                                    .arg(errorDescription(std::current_exception()));
        }
        trace("postBootstrapHandler returned");
        if (!guard)
            co_return;
    }

    trace("about to end signpost");
    signpost.end();
    trace("signpost ended");
    qCInfo(lcAppState, "Bootstrap complete — %lld account(s) loaded", qint64(m_parts->roster.accounts().size()));

    trace("about to launch the background work");
    launchBackgroundWork(m_backgroundWork, this, *m_bootstrapServices, m_clock);
    trace("background work launched");
}

void AppState::applyDefaultFolderPreference()
{
    // The user's stored choice must survive the start: these writes are the
    // preference's doing, not the user's.
    struct Suppress {
        AppState &state;
        explicit Suppress(AppState &s) : state(s) { state.setSuppressSelectionPersistence(true); }
        ~Suppress() { state.setSuppressSelectionPersistence(false); }
    } suppress(*this);

    const UserDefaults &defaults = UserDefaults::standard();
    const QString behavior = defaults.stringValue(prefkeys::generalDefaultFolderBehavior).value_or(QStringLiteral("all_inboxes"));
    if (behavior == QLatin1String("primary_inbox")) {
        const Account *chosen = nullptr;
        for (const Account &account : std::as_const(m_parts->roster.accounts())) {
            if (account.tier == AccountTier::primary) {
                chosen = &account;
                break;
            }
        }
        if (!chosen && !m_parts->roster.accounts().isEmpty())
            chosen = &m_parts->roster.accounts().first();
        if (chosen) {
            setSelectedAccountID(chosen->id);
            setSelectedFolderPath(QStringLiteral("INBOX"));
        }
    } else if (behavior == QLatin1String("last_selected")) {
        if (const std::optional<QString> folder = defaults.stringValue(MessageSelection::lastSelectedFolderPathKey()))
            setSelectedFolderPath(*folder);
        setSelectedAccountID(defaults.stringValue(MessageSelection::lastSelectedAccountIDKey()));
    } else {
        setSelectedAccountID(std::nullopt);
        setSelectedFolderPath(MessageSelection::allInboxesTag());
    }
}

void AppState::seedPHIPAOverrides()
{
    if (m_outboxPolicies)
        m_outboxPolicies->seedClinicalPolicies(m_parts->roster.accounts());
}

} // namespace orvane
