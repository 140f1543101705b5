#include "OrvaneDomain/Sync/BodyFetching.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/AccountManagerLog.h"
#include "OrvaneDomain/Accounts/ListRefresh.h"
#include "OrvaneDomain/Scheduling/IMAPBodyFetchCoordinator.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"
#include "OrvaneDomain/Sync/FolderResolution.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Text/Snippet.h"
#include "OrvaneNetwork/IMAP/IMAPBodyFetchScheduler.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/Transport/StreamError.h"

#include <QHash>
#include <QPointer>

#include <algorithm>
#include <limits>
#include <vector>

namespace orvane {

using namespace Qt::StringLiterals;
using imap::IMAPBodyFetchScheduler;
using imap::IMAPProvider;

namespace {

BodyStore bodyStore(const AccountManager &manager)
{
    return BodyStore(DeltaSyncPass::database(manager), manager.messageChanges());
}

std::optional<Account> accountToFetch(const AccountManager &manager, const QString &id)
{
    for (const Account &account : manager.accounts()) {
        if (account.id == id && account.isEnabled)
            return account;
    }
    return std::nullopt;
}

// How a batch of body fetches behaves at one priority.
struct BatchKind {
    IMAPBodyFetchScheduler::Priority priority;
    // Whether the messages count as being fetched (the on-demand fetch waits
    // for those); the history fetch does not mark them.
    bool marksInFlight;
    // The check of bodies stored before: its failures count nothing towards
    // setting a message aside, and its list mail was announced when its
    // body was first stored.
    bool storedBefore;
    const char *failureLine;
    // One failure of a whole run (its folder gone, its connection lost)
    // that took several messages with it: one line for all of them.
    const char *runFailureLine;
};

// Every body keeps its attachment rows, whatever fetched it: a message filed
// outside the inbox is opened, forwarded and saved from as any other, and a
// body stored here is never fetched on demand again. Each also keeps the
// List-Unsubscribe header the full message carries: the IMAP envelope has
// none, and the reading pane's mailing-list banner would otherwise not show.
constexpr BodyStore::Extras kBodyExtras = BodyStore::Extras::attachmentsAndUnsubscribe;
const BatchKind kInboxBatch{IMAPBodyFetchScheduler::Priority::inbox, true, false,
                            "Background body fetch failed for %s: %s",
                            "Background body fetch failed for %lld messages in %s: %s"};
const BatchKind kHistoryBatch{IMAPBodyFetchScheduler::Priority::history, false, false,
                              "History body fetch failed for %s: %s",
                              "History body fetch failed for %lld messages in %s: %s"};
const BatchKind kAttachmentCheckBatch{IMAPBodyFetchScheduler::Priority::history, false, true,
                                      "Attachment check of %s failed: %s",
                                      "Attachment check of %lld messages in %s failed: %s"};

// One message of a batch with where it lives.
struct Item {
    QString id;
    BodyFetching::Location location;
};

// Messages of one folder fetched together by UID on one lent connection.
struct Run {
    QString folder;
    QList<Item> items;
};

// Splits the ordered work into runs of one folder and at most a command's
// worth of UIDs, keeping the order, and sets apart what cannot go by UID
// (no UID stored, or one UID twice), which is fetched on its own.
void planRuns(const QList<Item> &work, QList<Run> *runs, QList<Item> *singles)
{
    QSet<QString> seenInRun;
    for (const Item &item : work) {
        const QString folder = item.location.folder.value_or(u"INBOX"_s);
        if (!IMAPProvider::isValidUID(item.location.fetchID)) {
            singles->append(item);
            continue;
        }
        if (runs->isEmpty() || runs->last().folder != folder || runs->last().items.size() >= IMAPProvider::bodyBatchSize) {
            runs->append(Run{folder, {}});
            seenInRun.clear();
        }
        if (seenInRun.contains(item.location.fetchID)) {
            singles->append(item);
            continue;
        }
        seenInRun.insert(item.location.fetchID);
        runs->last().items.append(item);
    }
}

void logFailure(const BatchKind &kind, const QString &id, const std::exception_ptr &error)
{
    qCCritical(lcAccountManager, kind.failureLine, qUtf8Printable(privateValue(id)), qUtf8Printable(privateValue(errorDescription(error))));
}

// The messages of one run whose fetch failed, with why.
using RunFailures = QList<std::pair<QString, std::exception_ptr>>;

// Whether a failed fetch says something about the message itself, rather
// than about the connection, the account or a cancellation.
bool countsAgainstMessage(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return false;
    } catch (const TimeoutError &) {
        return false;
    } catch (const net::StreamError &) {
        return false;
    } catch (const MailProviderError &mail) {
        using Kind = MailProviderError::Kind;
        switch (mail.kind()) {
        case Kind::folderNotFound:
        case Kind::messageNotFound:
        case Kind::serverError:
        case Kind::invalidResponse:
        case Kind::encodingError:
            return true;
        default:
            return false;
        }
    } catch (...) {
        // A body the server sent but that cannot be read.
        return true;
    }
}

// Counts the failed fetches of these messages' bodies in one write; those
// that failed too often are set aside for a while, which the log says, in
// one line for all of them.
orvane::Task<> noteFetchFailures(QPointer<AccountManager> guard, const BatchKind &kind, RunFailures failures,
                                 QString accountID)
{
    if (!guard || kind.storedBefore)
        co_return;
    QStringList counted;
    for (const auto &[id, error] : std::as_const(failures))
        if (countsAgainstMessage(error))
            counted.append(id);
    if (counted.isEmpty())
        co_return;
    const QDateTime now = guard->now();
    const QDateTime until = now.addSecs(std::chrono::seconds(BodyFetching::setAsideInterval).count());
    QStringList setAside;
    try {
        setAside = co_await bodyStore(*guard).recordFetchFailures(counted, accountID, now, BodyFetching::fetchAttemptLimit,
                                                                  BodyFetching::setAsideInterval);
    } catch (...) {
        co_return;
    }
    if (setAside.size() == 1) {
        qCWarning(lcAccountManager, "Body of %s failed %d times; set aside until %s and tried again then",
                  qUtf8Printable(privateValue(setAside.first())), BodyFetching::fetchAttemptLimit,
                  qUtf8Printable(until.toUTC().toString(Qt::ISODate)));
    } else if (!setAside.isEmpty()) {
        qCWarning(lcAccountManager, "Bodies of %lld messages failed %d times; set aside until %s and tried again then",
                  qint64(setAside.size()), BodyFetching::fetchAttemptLimit,
                  qUtf8Printable(until.toUTC().toString(Qt::ISODate)));
    }
}

orvane::Task<> noteFetchFailure(QPointer<AccountManager> guard, const BatchKind &kind, QString id, QString accountID,
                                std::exception_ptr error)
{
    co_await noteFetchFailures(std::move(guard), kind, RunFailures{{std::move(id), std::move(error)}},
                               std::move(accountID));
}

// Logs the failures of one run of `folder`: a message that failed for a
// reason of its own gets its line, and a failure the run met as a whole
// (which every message it had left shares) one line for them all. Then
// counts them.
orvane::Task<> reportRunFailures(QPointer<AccountManager> guard, const BatchKind &kind, RunFailures failures,
                                 QString accountID, QString folder)
{
    std::vector<std::pair<std::exception_ptr, qint64>> shared;
    const auto sharing = [&](const std::exception_ptr &error) {
        return std::find_if(shared.begin(), shared.end(), [&](const auto &seen) { return seen.first == error; });
    };
    for (const auto &failure : std::as_const(failures)) {
        if (const auto same = sharing(failure.second); same != shared.end())
            ++same->second;
        else
            shared.emplace_back(failure.second, 1);
    }
    for (const auto &[id, error] : std::as_const(failures)) {
        const auto same = sharing(error);
        if (same->second == 1) {
            logFailure(kind, id, error);
        } else if (same->second > 1) {
            qCCritical(lcAccountManager, kind.runFailureLine, same->second, qUtf8Printable(privateValue(folder)),
                       qUtf8Printable(privateValue(errorDescription(error))));
            // Told once.
            same->second = 0;
        }
    }
    co_await noteFetchFailures(std::move(guard), kind, std::move(failures), std::move(accountID));
}

// A body the background fetch stored is never fetched on demand again, so
// list mail is handed to the body-fetched hook here as an opened message's
// would be: the subscription tracker learns its List-Unsubscribe header.
// Other bodies add nothing the tracker has not seen in the envelope.
void announceListBody(QPointer<AccountManager> guard, QString id, QString accountID, MessageBody body)
{
    if (!guard || !BodyStore::listUnsubscribe(body))
        return;
    detach([](QPointer<AccountManager> manager, QString messageID, QString account, MessageBody fetched) -> Task<> {
        if (manager)
            co_await manager->announceBodyFetched(std::move(messageID), std::move(account), std::move(fetched));
    }(std::move(guard), std::move(id), std::move(accountID), std::move(body)),
           u"Background list body"_s);
}

// Stores one fetched body; false (logged) when the store failed.
orvane::Task<bool> storeFetched(QPointer<AccountManager> guard, const BatchKind &kind, QString id, QString accountID,
                                MessageBody body)
{
    if (!guard)
        co_return false;
    // Off the event loop, which also reads every fetch connection; the body's
    // texts are shared, not copied.
    const std::optional<QString> snippet = co_await runOnPool([body] { return Snippet::fromBody(body.textBody, body.htmlBody); });
    if (!guard)
        co_return false;
    try {
        co_await bodyStore(*guard).storeBody(id, accountID, body, snippet, kBodyExtras);
    } catch (...) {
        logFailure(kind, id, std::current_exception());
        co_return false;
    }
    if (guard)
        Q_EMIT guard->bodiesStored(accountID, {id});
    announceListBody(guard, id, accountID, std::move(body));
    if (guard && kind.marksInFlight)
        guard->listRefresh().scheduleDebouncedUIRefresh(accountID);
    co_return true;
}

// The bodies of one run on their way into the store: they are written
// together, a group at a time, each group while the connection reads the
// next, so a run costs a few transactions instead of one per message. A
// message stays in flight until its group is written.
class RunWriter {
public:
    RunWriter(QPointer<AccountManager> guard, const BatchKind &kind, QString accountID)
        : m_guard(std::move(guard)), m_kind(kind), m_accountID(std::move(accountID))
    {
    }

    // Queues one body with its preview (made beside the parse, off the event
    // loop); waits only for the group before it when its own is full.
    orvane::Task<> add(QString id, MessageBody body, std::optional<QString> snippet)
    {
        if (!m_guard)
            co_return;
        m_bytes += body.textBody.value_or(QString()).size() + body.htmlBody.value_or(QString()).size();
        m_queued.append(BodyStore::FetchedBody{std::move(id), std::move(body), std::move(snippet)});
        if (m_queued.size() >= kGroupSize || m_bytes >= kGroupChars)
            co_await startGroup();
    }

    // Writes what is queued and waits for every group; answers how many
    // bodies were stored.
    orvane::Task<int> finish()
    {
        co_await startGroup();
        if (m_writing) {
            m_stored += co_await std::move(*m_writing);
            m_writing.reset();
        }
        co_return m_stored;
    }

private:
    // At most this many bodies, or this many characters of body text, to a
    // group; the group before is awaited first, so at most two are held.
    static constexpr qsizetype kGroupSize = 50;
    static constexpr qsizetype kGroupChars = 4 * 1024 * 1024;

    orvane::Task<> startGroup()
    {
        if (m_writing) {
            m_stored += co_await std::move(*m_writing);
            m_writing.reset();
        }
        if (m_queued.isEmpty() || !m_guard)
            co_return;
        m_writing.emplace(write(m_guard, m_kind, m_accountID, std::exchange(m_queued, {})));
        m_bytes = 0;
    }

    static orvane::Task<int> write(QPointer<AccountManager> guard, const BatchKind &kind, QString accountID,
                                   QList<BodyStore::FetchedBody> group)
    {
        if (!guard)
            co_return 0;
        QStringList ids;
        QHash<QString, MessageBody> listBodies;
        for (const BodyStore::FetchedBody &one : group) {
            ids.append(one.messageID);
            if (BodyStore::listUnsubscribe(one.body))
                listBodies.insert(one.messageID, one.body);
        }
        QList<std::exception_ptr> failures;
        try {
            failures = co_await bodyStore(*guard).storeBodies(accountID, std::move(group), kBodyExtras);
        } catch (...) {
            failures = QList<std::exception_ptr>(ids.size(), std::current_exception());
        }
        int stored = 0;
        QStringList storedIDs;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            if (const std::exception_ptr failure = failures.value(i)) {
                logFailure(kind, ids.at(i), failure);
            } else {
                ++stored;
                storedIDs.append(ids.at(i));
            }
        }
        if (guard && !storedIDs.isEmpty())
            Q_EMIT guard->bodiesStored(accountID, storedIDs);
        for (const QString &id : std::as_const(storedIDs))
            if (const auto body = listBodies.constFind(id); body != listBodies.cend() && !kind.storedBefore)
                announceListBody(guard, id, accountID, *body);
        if (guard && kind.marksInFlight) {
            for (const QString &id : ids)
                guard->bodyFetches().clearInFlight(id);
            if (stored > 0)
                guard->listRefresh().scheduleDebouncedUIRefresh(accountID);
        }
        co_return stored;
    }

    QPointer<AccountManager> m_guard;
    const BatchKind &m_kind;
    QString m_accountID;
    QList<BodyStore::FetchedBody> m_queued;
    qsizetype m_bytes = 0;
    std::optional<orvane::Task<int>> m_writing;
    int m_stored = 0;
};

// What one run came to: how many bodies it stored, and whether a failure
// that says nothing about the messages themselves (the connection, the
// account, a cancellation) cut it short.
struct RunResult {
    int stored = 0;
    bool interrupted = false;
};

// One run's bodies, written a group at a time as they arrive.
orvane::Task<RunResult> fetchRunOf(QPointer<AccountManager> guard, std::shared_ptr<IMAPProvider> provider,
                                   const BatchKind &kind, QString accountID, Run run, CancellationToken token)
{
    QHash<QString, QString> rowOfUID;
    QStringList uids;
    for (const Item &item : run.items) {
        rowOfUID.insert(item.location.fetchID, item.id);
        uids.append(item.location.fetchID);
        if (guard && kind.marksInFlight)
            guard->bodyFetches().markInFlight(item.id);
    }
    RunWriter writer(guard, kind, accountID);
    RunFailures failed;
    std::exception_ptr failure;
    try {
        co_await provider->fetchMessageBodies(
            run.folder, uids, kind.priority,
            [&](IMAPProvider::BodyOutcome outcome) -> orvane::Task<> {
                const QString id = rowOfUID.value(outcome.uid);
                if (outcome.body) {
                    co_await writer.add(id, std::move(*outcome.body), std::move(outcome.preview));
                    co_return;
                }
                failed.append({id, outcome.error});
                if (guard && kind.marksInFlight)
                    guard->bodyFetches().clearInFlight(id);
            },
            token);
    } catch (...) {
        failure = std::current_exception();
    }
    // What arrived is written either way.
    RunResult result;
    result.stored = co_await writer.finish();
    result.interrupted = std::any_of(failed.cbegin(), failed.cend(),
                                     [](const auto &one) { return !countsAgainstMessage(one.second); });
    co_await reportRunFailures(guard, kind, std::move(failed), accountID, run.folder);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

// One run's bodies; answers how many were stored.
orvane::Task<int> fetchRun(QPointer<AccountManager> guard, std::shared_ptr<IMAPProvider> provider,
                           const BatchKind &kind, QString accountID, Run run, CancellationToken token)
{
    co_return (co_await fetchRunOf(std::move(guard), std::move(provider), kind, std::move(accountID), std::move(run),
                                   std::move(token)))
        .stored;
}

// One message of a history batch on its own (no UID to batch it by).
orvane::Task<bool> fetchHistorySingle(QPointer<AccountManager> guard, std::shared_ptr<IMAPProvider> provider,
                                      QString accountID, Item item, CancellationToken token)
{
    MessageBody body;
    std::exception_ptr failure;
    try {
        body = co_await provider->fetchMessageBodyHistory(item.location.fetchID, item.location.folder,
                                                          item.location.msgIDHeader, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logFailure(kHistoryBatch, item.id, failure);
        co_await noteFetchFailure(guard, kHistoryBatch, item.id, accountID, failure);
        co_return false;
    }
    co_return co_await storeFetched(guard, kHistoryBatch, item.id, accountID, std::move(body));
}

// How many stored bodies one step of the attachment check fetches again
// before it takes them off the queue.
constexpr int kAttachmentCheckStep = 200;

// Before every body kept its attachment rows, the bodies of mail outside the
// inbox were stored without them: those messages showed no attachment, and
// a rule's "Save Attachments" or "Forward" found none. The store queued
// such bodies when it was brought forward. Once the account's history fetch
// has filled in what was missing, each queued body that still has no
// attachment row is fetched again at the lowest priority and stored with
// its attachments. A step leaves the queue only once it has been fetched,
// so the check goes on where it stopped, and it ends for good with the
// queue empty; a store made afresh has nothing to check.
orvane::Task<> checkStoredAttachments(QPointer<AccountManager> guard, QString accountID, CancellationToken token)
{
    if (!guard)
        co_return;
    const auto imapProvider = std::dynamic_pointer_cast<IMAPProvider>(guard->providers().value(accountID));
    if (!imapProvider)
        co_return;
    qint64 fetched = 0;
    qint64 stored = 0;
    while (true) {
        if (token.isCancelled() || !guard)
            co_return;
        QStringList ids;
        try {
            ids = co_await bodyStore(*guard).bodiesToCheckForAttachments(accountID, kAttachmentCheckStep);
            if (ids.isEmpty() && guard)
                // What is left in the queue has had its rows stored since.
                co_await bodyStore(*guard).endAttachmentCheck(accountID);
        } catch (...) {
            co_return;
        }
        if (!guard)
            co_return;
        if (ids.isEmpty())
            break;
        QHash<QString, BodyFetching::Location> locations;
        try {
            locations = co_await bodyStore(*guard).locations(ids);
        } catch (...) {
            co_return;
        }
        QList<Item> work;
        for (const QString &id : std::as_const(ids))
            work.append(Item{id, locations.value(id, BodyStore::fallbackLocation(id))});
        // What has no UID to fetch by was fetched by its Message-ID and
        // stays as it is.
        QList<Run> runs;
        QList<Item> singles;
        planRuns(work, &runs, &singles);
        for (const Run &run : std::as_const(runs)) {
            if (token.isCancelled() || !guard)
                co_return;
            RunResult result;
            try {
                result = co_await fetchRunOf(guard, imapProvider, kAttachmentCheckBatch, accountID, run, token);
            } catch (...) {
                co_return;
            }
            // A lost connection checked nothing: the step is done again.
            if (result.interrupted || token.isCancelled() || !guard)
                co_return;
            stored += result.stored;
        }
        if (!guard)
            co_return;
        try {
            co_await bodyStore(*guard).attachmentsChecked(accountID, ids);
        } catch (...) {
            co_return;
        }
        fetched += ids.size();
    }
    if (fetched > 0)
        qCInfo(lcAccountManager, "Attachment check for %s: %lld stored bodies fetched again, %lld stored",
               qUtf8Printable(privateValue(accountID)), fetched, stored);
}

orvane::Task<int> sumOf(std::vector<orvane::Task<int>> &counts)
{
    int total = 0;
    for (orvane::Task<int> &count : counts)
        total += co_await std::move(count);
    co_return total;
}

// The bodies of `work` at `kind`'s priority, by UID where it can; answers
// how many were stored.
orvane::Task<int> fetchWork(QPointer<AccountManager> guard, std::shared_ptr<IMAPProvider> provider,
                            const BatchKind &kind, QString accountID, QList<Item> work, CancellationToken token)
{
    QList<Run> runs;
    QList<Item> singles;
    planRuns(work, &runs, &singles);
    std::vector<orvane::Task<int>> counts;
    for (const Run &run : runs) {
        if (token.isCancelled())
            break;
        counts.push_back(fetchRun(guard, provider, kind, accountID, run, token));
    }
    for (const Item &item : singles) {
        if (token.isCancelled())
            break;
        // The history fetch leaves its messages unmarked; the inbox pass's
        // single fetch marks them as being fetched.
        if (!kind.marksInFlight) {
            counts.push_back([](orvane::Task<bool> one) -> orvane::Task<int> { co_return (co_await std::move(one)) ? 1 : 0; }(
                fetchHistorySingle(guard, provider, accountID, item, token)));
            continue;
        }
        counts.push_back([](QPointer<AccountManager> owner, QString id, QString account, std::shared_ptr<MailProvider> engine,
                            BodyFetching::Location location) -> orvane::Task<int> {
            if (!owner)
                co_return 0;
            co_return (co_await BodyFetching::fetchOneBody(*owner, id, account, engine, location)) ? 1 : 0;
        }(guard, item.id, accountID, provider, item.location));
    }
    co_return co_await sumOf(counts);
}

// The messages of `work` still without a body that live elsewhere now than
// where they were looked for, at their new places. A move (another client's,
// or one of ours reaching the server) between the read of the locations and
// the fetch leaves the server nothing at the old UID; without a second look
// such a body waited for the next sync, and a rule's forward with it.
orvane::Task<QList<Item>> movedMeanwhile(QPointer<AccountManager> guard, QList<Item> work)
{
    QList<Item> moved;
    if (!guard || work.isEmpty())
        co_return moved;
    QStringList ids;
    QHash<QString, BodyFetching::Location> before;
    for (const Item &item : std::as_const(work)) {
        ids.append(item.id);
        before.insert(item.id, item.location);
    }
    try {
        const QStringList missing = co_await bodyStore(*guard).bodyless(ids);
        if (missing.isEmpty() || !guard)
            co_return moved;
        const QHash<QString, BodyFetching::Location> now = co_await bodyStore(*guard).locations(missing);
        for (const QString &id : missing) {
            const auto found = now.constFind(id);
            if (found != now.cend() && *found != before.value(id))
                moved.append(Item{id, *found});
        }
    } catch (...) {
        // Nothing to look at again: the next pass reads the store anew.
    }
    co_return moved;
}

// `work` fetched, then once more where a move took some of it meanwhile.
orvane::Task<int> fetchFollowingMoves(QPointer<AccountManager> guard, std::shared_ptr<IMAPProvider> provider,
                                      const BatchKind &kind, QString accountID, QList<Item> work,
                                      CancellationToken token)
{
    int stored = co_await fetchWork(guard, provider, kind, accountID, work, token);
    if (!guard || token.isCancelled())
        co_return stored;
    const QList<Item> moved = co_await movedMeanwhile(guard, work);
    if (moved.isEmpty() || !guard || token.isCancelled())
        co_return stored;
    qCInfo(lcAccountManager, "Body fetch: %lld message(s) of %s moved while being fetched; fetching them where they are now",
           qint64(moved.size()), qUtf8Printable(privateValue(accountID)));
    stored += co_await fetchWork(guard, provider, kind, accountID, moved, token);
    co_return stored;
}

// The coordinated inbox pass of one account: its newest body-less inbox
// mail, read again after each batch, so mail the backfill stores meanwhile
// comes in the same pass. 0 only when the inbox has none left (or it cannot
// be read); a batch that stored nothing ends the pass without that claim.
orvane::Task<qint64> inboxFetchBlock(QPointer<AccountManager> guard, QString accountID, CancellationToken token)
{
    while (guard && !token.isCancelled()) {
        QStringList ids;
        try {
            ids = co_await bodyStore(*guard).newestBodyless(accountID, true, BodyFetching::batchLimit, guard->now());
        } catch (...) {
            co_return 0;
        }
        if (ids.isEmpty() || !guard)
            co_return 0;
        if (co_await BodyFetching::fetchMissingBodies(*guard, accountID, ids, token) == 0)
            co_return qint64(ids.size());
    }
    co_return 1;
}

orvane::Task<> inboxDone(QPointer<AccountManager> guard, QString accountID)
{
    if (!guard)
        co_return;
    guard->bodyFetchScheduler().markInboxComplete(accountID);
    // A history fetch under way reads again until nothing is left, so it
    // finds whatever came since; starting it over would only drop the
    // fetches it has in flight.
    if (!guard->bodyFetchTasks().contains(accountID))
        BodyFetching::scheduleHistoryFetch(*guard, accountID);
    co_return;
}

} // namespace

void BodyFetching::triggerCoordinatedBodyFetch(AccountManager &manager)
{
    if (manager.coordinatorTask().has_value())
        manager.coordinatorTask().value().cancel();
    QPointer<AccountManager> guard(&manager);
    auto self = std::make_shared<AccountTaskHandle>();
    const AccountTaskHandle task = AccountTaskHandle::start(
        [guard, self](CancellationToken token) -> orvane::Task<> {
            if (!guard)
                co_return;
            const QHash<QString, int> unread = co_await guard->askUnreadCounts();
            if (!guard)
                co_return;
            const std::optional<QString> viewed = co_await guard->askCurrentViewedAccount();
            if (!guard)
                co_return;
            QList<AccountPriority> accounts;
            for (const Account &account : guard->accounts()) {
                if (account.isEnabled)
                    accounts.append({account.id, unread.value(account.id, 0),
                                     account.lastSyncedAt.value_or(QDateTime::fromSecsSinceEpoch(
                                         std::numeric_limits<qint32>::min(), Qt::UTC))});
            }
            // The token reaches the passes through the blocks: cancelling this
            // run adds no more fetches to any account's pass.
            IMAPBodyFetchCoordinator coordinator;
            co_await coordinator.run(
                accounts, viewed,
                [guard, token](QString accountID) { return inboxFetchBlock(guard, std::move(accountID), token); },
                [guard](QString accountID) { return inboxDone(guard, std::move(accountID)); });
            if (guard)
                // Only while the slot still holds this run: a successor
                // that has taken it must stay cancellable.
                guard->bodyFetches().clearCoordinatedFetch(*self);
        },
        u"coordinated body fetch"_s);
    *self = task;
    // A run with nothing to do has already ended: the slot then holds none.
    manager.bodyFetches().setCoordinatedFetch(task.isFinished() ? std::nullopt : std::optional(task));
}

void BodyFetching::followNewMail(AccountManager &manager)
{
    if (!manager.coordinatorTask().has_value())
        triggerCoordinatedBodyFetch(manager);
}

void BodyFetching::scheduleHistoryFetch(AccountManager &manager, const QString &accountID)
{
    if (manager.bodyFetchTasks().contains(accountID))
        manager.bodyFetchTasks().value(accountID).cancel();
    QPointer<AccountManager> guard(&manager);
    auto self = std::make_shared<AccountTaskHandle>();
    const AccountTaskHandle task = AccountTaskHandle::start(
        [guard, accountID, self](CancellationToken token) -> orvane::Task<> {
            if (!guard)
                co_return;
            const std::shared_ptr<net::ContinuousClock> clock = guard->clock();
            bool drained = false;
            while (!token.isCancelled() && guard) {
                QStringList ids;
                try {
                    ids = co_await bodyStore(*guard).newestBodyless(accountID, false, batchLimit, guard->now());
                } catch (...) {
                    break;
                }
                drained = ids.isEmpty();
                if (ids.isEmpty() || token.isCancelled() || !guard)
                    break;
                if (co_await fetchMissingBodiesHistory(*guard, accountID, ids, token) == 0)
                    break;
                try {
                    co_await clock->sleep(std::chrono::milliseconds(200), token);
                } catch (...) {
                }
            }
            if (drained && !token.isCancelled())
                co_await checkStoredAttachments(guard, accountID, token);
            if (guard)
                guard->bodyFetches().clearHistoryFetch(accountID, *self);
        },
        u"history body fetch"_s);
    *self = task;
    if (task.isFinished())
        manager.bodyFetches().setHistoryFetch(accountID, std::nullopt);
    else
        manager.bodyFetches().setHistoryFetch(accountID, task);
}

orvane::Task<int> BodyFetching::fetchMissingBodiesHistory(AccountManager &manager, QString accountID,
                                                          QStringList messageIDs, CancellationToken token)
{
    QPointer<AccountManager> guard(&manager);
    const std::shared_ptr<MailProvider> provider = manager.providers().value(accountID);
    const auto imapProvider = std::dynamic_pointer_cast<IMAPProvider>(provider);
    if (!provider || messageIDs.isEmpty() || !imapProvider)
        co_return 0;
    QHash<QString, Location> locations;
    try {
        locations = co_await bodyStore(manager).locations(messageIDs);
    } catch (...) {
        // Each message then goes by its own id, without folder or header.
    }
    if (!guard)
        co_return 0;
    QList<Item> work;
    for (const QString &id : messageIDs)
        work.append(Item{id, locations.value(id, BodyStore::fallbackLocation(id))});
    co_return co_await fetchFollowingMoves(guard, imapProvider, kHistoryBatch, accountID, work, token);
}

orvane::Task<int> BodyFetching::fetchMissingBodies(AccountManager &manager, QString accountID,
                                                   QStringList messageIDs, CancellationToken token)
{
    QPointer<AccountManager> guard(&manager);
    const std::shared_ptr<MailProvider> provider = manager.providers().value(accountID);
    if (!provider)
        co_return 0;
    QStringList missing;
    try {
        missing = co_await bodyStore(manager).bodyless(messageIDs);
    } catch (...) {
        qCCritical(lcAccountManager, "Failed to query messages without bodies: %s",
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        co_return 0;
    }
    if (!guard)
        co_return 0;
    QHash<QString, qint64> position;
    for (const QString &id : messageIDs) {
        if (!position.contains(id))
            position.insert(id, position.size());
    }
    const QSet<QString> onScreen = manager.priorityBodyFetchIDs();
    std::sort(missing.begin(), missing.end(), [&](const QString &a, const QString &b) {
        const bool aFirst = onScreen.contains(a);
        if (aFirst != onScreen.contains(b))
            return aFirst;
        return position.value(a, std::numeric_limits<qint64>::max()) <
               position.value(b, std::numeric_limits<qint64>::max());
    });
    if (missing.isEmpty())
        co_return 0;
    QHash<QString, Location> locations;
    try {
        locations = co_await bodyStore(manager).locations(missing);
    } catch (...) {
        qCCritical(lcAccountManager, "Failed to pre-fetch body metadata for %s: %s", qUtf8Printable(privateValue(accountID)),
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        co_return 0;
    }
    if (!guard)
        co_return 0;
    qCInfo(lcAccountManager, "Background body fetch: %lld messages for %s", qint64(missing.size()),
           qUtf8Printable(privateValue(accountID)));

    std::vector<orvane::Task<int>> counts;
    const auto oneBody = [&](const QString &id, std::optional<Location> meta) {
        counts.push_back([](QPointer<AccountManager> owner, QString msgID, QString account,
                            std::shared_ptr<MailProvider> engine, std::optional<Location> location) -> orvane::Task<int> {
            if (!owner)
                co_return 0;
            co_return (co_await fetchOneBody(*owner, msgID, account, engine, location)) ? 1 : 0;
        }(guard, id, accountID, provider, std::move(meta)));
    };
    if (const auto imapProvider = std::dynamic_pointer_cast<IMAPProvider>(provider)) {
        QList<Item> work;
        for (const QString &id : missing)
            work.append(Item{id, locations.value(id, BodyStore::fallbackLocation(id))});
        counts.push_back(fetchFollowingMoves(guard, imapProvider, kInboxBatch, accountID, work, token));
    } else {
        for (const QString &id : missing) {
            if (token.isCancelled())
                break;
            const auto found = locations.constFind(id);
            oneBody(id, found == locations.cend() ? std::nullopt : std::optional(*found));
        }
    }
    const int fetched = co_await sumOf(counts);
    qCInfo(lcAccountManager, "Background body fetch complete for %s: %d/%lld fetched, %lld failed",
           qUtf8Printable(privateValue(accountID)), fetched, qint64(missing.size()), qint64(missing.size() - fetched));
    co_return fetched;
}

orvane::Task<bool> BodyFetching::fetchOneBody(AccountManager &manager, QString msgID, QString accountID,
                                              std::shared_ptr<MailProvider> provider,
                                              std::optional<Location> prefetchedMeta)
{
    QPointer<AccountManager> guard(&manager);
    manager.bodyFetches().markInFlight(msgID);
    Location location = prefetchedMeta.value_or(BodyStore::fallbackLocation(msgID));
    if (!prefetchedMeta) {
        try {
            location = co_await bodyStore(manager).location(msgID);
        } catch (...) {
        }
    }
    std::exception_ptr failure;
    MessageBody body;
    try {
        body = co_await provider->fetchMessageBody(location.fetchID, location.folder, location.msgIDHeader);
    } catch (...) {
        failure = std::current_exception();
    }
    bool stored = false;
    if (failure) {
        logFailure(kInboxBatch, msgID, failure);
        co_await noteFetchFailure(guard, kInboxBatch, msgID, accountID, failure);
    } else
        stored = co_await storeFetched(guard, kInboxBatch, msgID, accountID, std::move(body));
    if (guard)
        guard->bodyFetches().clearInFlight(msgID);
    co_return stored;
}

orvane::Task<std::optional<QString>> BodyFetching::fetchBodyOnDemand(AccountManager &manager, QString messageID,
                                                                     QString accountID, CancellationToken token)
{
    QPointer<AccountManager> guard(&manager);
    BodyStore store = bodyStore(manager);
    const auto bodyStored = [&]() -> orvane::Task<bool> {
        try {
            co_return co_await store.hasBody(messageID);
        } catch (...) {
            co_return false;
        }
    };
    if (co_await bodyStored() || !guard)
        co_return std::nullopt;

    if (!manager.providers().contains(accountID)) {
        qCInfo(lcAccountManager, "fetchBodyOnDemand: provider not yet ready for %s — lightweight connect",
               qUtf8Printable(privateValue(accountID)));
        if (const std::optional<Account> account = accountToFetch(manager, accountID))
            co_await manager.connectProviderOnly(*account);
        if (!guard)
            co_return std::nullopt;
    }
    const std::shared_ptr<MailProvider> provider = manager.providers().value(accountID);
    if (!provider) {
        const bool needsAuth = manager.accountsNeedingAuth().contains(accountID);
        qCCritical(lcAccountManager, "fetchBodyOnDemand: no provider for account %s after connect attempt (auth needed: %d)",
                   qUtf8Printable(privateValue(accountID)), int(needsAuth));
        co_return needsAuth ? u"Account not connected. Please re-authenticate."_s
                            : u"Could not connect to account. Please check your network and try again."_s;
    }

    manager.bodyFetches().prioritize(messageID);
    bool claimed = false;
    const auto finish = [&] {
        if (!guard)
            return;
        if (claimed)
            guard->bodyFetches().clearInFlight(messageID);
        guard->bodyFetches().clearPriority(messageID);
    };

    if (manager.bodyFetchesInFlight().contains(messageID)) {
        const std::shared_ptr<net::ContinuousClock> clock = manager.clock();
        const int attempts = AccountManager::bodyFetchInFlightPollAttempts;
        const auto interval = AccountManager::bodyFetchInFlightPollInterval;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            try {
                co_await clock->sleep(interval, token);
            } catch (...) {
            }
            if (!guard)
                co_return std::nullopt;
            if (token.isCancelled()) {
                finish();
                co_return std::nullopt;
            }
            if (!guard->bodyFetchesInFlight().contains(messageID))
                break;
        }
        if (co_await bodyStored() || !guard) {
            finish();
            co_return std::nullopt;
        }
        qCInfo(lcAccountManager, "fetchBodyOnDemand: background fetch timeout for %s, fetching directly",
               qUtf8Printable(privateValue(messageID)));
    }
    if (manager.bodyFetchesInFlight().contains(messageID)) {
        qCCritical(lcAccountManager,
                   "fetchBodyOnDemand: background fetch still in-flight after timeout for %s, issuing direct fetch",
                   qUtf8Printable(privateValue(messageID)));
    } else {
        manager.bodyFetches().markInFlight(messageID);
        claimed = true;
    }

    Location location = BodyStore::fallbackLocation(messageID);
    try {
        location = co_await store.location(messageID);
    } catch (...) {
    }
    std::exception_ptr failure;
    MessageBody body;
    try {
        if (const auto imapProvider = std::dynamic_pointer_cast<IMAPProvider>(provider))
            body = co_await imapProvider->fetchMessageBodyOnDemand(location.fetchID, location.folder,
                                                                   location.msgIDHeader);
        else
            body = co_await provider->fetchMessageBody(location.fetchID, location.folder);
        const std::optional<QString> snippet = Snippet::fromBody(body.textBody, body.htmlBody);
        co_await store.storeBody(messageID, accountID, body, snippet, BodyStore::Extras::attachmentsAndUnsubscribe);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString description = errorDescription(failure);
        qCCritical(lcAccountManager, "On-demand body fetch failed for %s: %s", qUtf8Printable(privateValue(messageID)),
                   qUtf8Printable(privateValue(description)));
        finish();
        co_return description;
    }
    if (guard)
        Q_EMIT guard->bodiesStored(accountID, {messageID});
    if (guard)
        co_await guard->announceBodyFetched(messageID, accountID, body);
    if (guard)
        co_await guard->announceAccountSynced(accountID);
    finish();
    co_return std::nullopt;
}

orvane::Task<QString> BodyFetching::resolveFolder(AccountManager &manager, MailFolder::FolderRole role,
                                                  QString accountID)
{
    co_return co_await FolderResolution::resolveFolder(manager.providers().value(accountID), role, accountID);
}

} // namespace orvane
