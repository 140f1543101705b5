// Delta sync by UID cursors, the entry that chooses it, and older-mail
// paging of IMAPProvider.
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneNetwork/IMAP/IMAPProviderInternal.h"
#include "OrvaneNetwork/IMAP/IMAPResponseParser.h"

#include <QMutex>
#include <QThreadPool>

#include <algorithm>
#include <chrono>

namespace orvane::imap {

namespace {

bool isInbox(const QString &name)
{
    return name.toUpper() == QLatin1String("INBOX");
}

// The UIDs that are plain numbers, newest first.
QList<qint64> numericDescending(const QStringList &uids)
{
    QList<qint64> numbers;
    for (const QString &uid : uids) {
        if (IMAPProvider::isValidUID(uid))
            numbers.append(uid.toLongLong());
    }
    std::sort(numbers.begin(), numbers.end(), std::greater<>());
    return numbers;
}

QString joinUIDs(const QList<qint64> &uids)
{
    QStringList parts;
    parts.reserve(uids.size());
    for (const qint64 uid : uids)
        parts.append(QString::number(uid));
    return parts.join(u',');
}

// A command the server answered with NO or BAD. Such an answer never reads as
// an empty folder: the folder keeps what it had and nothing is deleted for it.
bool isRefusal(const MailProviderError &error)
{
    return error.kind() == MailProviderError::Kind::serverError;
}

// The answer of a command, or nothing when the server refused it.
template<typename T>
orvane::Task<std::optional<T>> unlessRefused(orvane::Task<T> command)
{
    std::optional<T> value;
    try {
        value = co_await std::move(command);
    } catch (const MailProviderError &error) {
        if (!isRefusal(error))
            throw;
    }
    co_return value;
}

// Refusal lines are rate-limited: a server that refuses every one of
// thousands of folders would otherwise write one line for each, every pass.
// At most `refusalLinesPerWindow` a minute; the rest are counted and the
// count is logged once the minute is over (or the pass ends).
constexpr int refusalLinesPerWindow = 20;
constexpr std::chrono::seconds refusalWindow{60};

struct RefusalLogBudget {
    QMutex mutex;
    std::chrono::steady_clock::time_point windowStart{};
    int logged = 0;
    qint64 suppressed = 0;
};

RefusalLogBudget &refusalLogBudget()
{
    static RefusalLogBudget budget;
    return budget;
}

void reportSuppressedRefusals(RefusalLogBudget &budget)
{
    if (budget.suppressed > 0) {
        qCWarning(lcIMAPProvider).noquote()
            << QStringLiteral("%1 more refusals of the same kind were not logged").arg(budget.suppressed);
    }
    budget.suppressed = 0;
}

void logRefusal(const char *command, const QString &folder)
{
    RefusalLogBudget &budget = refusalLogBudget();
    QMutexLocker locker(&budget.mutex);
    const auto now = std::chrono::steady_clock::now();
    if (now - budget.windowStart >= refusalWindow) {
        reportSuppressedRefusals(budget);
        budget.windowStart = now;
        budget.logged = 0;
    }
    if (budget.logged >= refusalLinesPerWindow) {
        ++budget.suppressed;
        return;
    }
    ++budget.logged;
    qCWarning(lcIMAPProvider).noquote()
        << QStringLiteral("%1 refused in %2; folder left as it was").arg(QLatin1String(command), privateValue(folder));
}

// At the end of a pass: the count of the lines held back during it.
void flushRefusalLog()
{
    RefusalLogBudget &budget = refusalLogBudget();
    QMutexLocker locker(&budget.mutex);
    reportSuppressedRefusals(budget);
}

// The threads envelopes are parsed on (two, for accounts that sync at the
// same time). They are their own: the shared pool is kept busy by the
// bodies being parsed meanwhile, and a page of envelopes that queued behind
// them would hold up the next page's store and fetch. Made once and kept to
// the process's end.
QThreadPool *envelopeParsing()
{
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(2);
        return made;
    }();
    return pool;
}

// The envelopes of one fetch, in fetch order, without the results that give
// none. Parsed off the event loop: a page of two hundred holds it for tens
// of milliseconds, longer on a busy machine.
orvane::Task<QList<MessageEnvelope>> parseOffTheLoop(std::shared_ptr<const IMAPProvider> provider,
                                                     QList<IMAPFetchResult> results, QString folder,
                                                     qint64 uidValidity)
{
    co_return co_await runOnPool([provider = std::move(provider), results = std::move(results), folder, uidValidity] {
        QList<MessageEnvelope> envelopes;
        envelopes.reserve(results.size());
        for (const IMAPFetchResult &result : results) {
            if (auto envelope = provider->parseIMAPEnvelope(result, folder, uidValidity))
                envelopes.append(std::move(*envelope));
        }
        return envelopes;
    }, envelopeParsing());
}

SyncDelta pageOf(QList<MessageEnvelope> envelopes)
{
    SyncDelta page(std::nullopt);
    page.newMessages = std::move(envelopes);
    return page;
}

SyncDelta olderPageOf(QList<MessageEnvelope> envelopes)
{
    SyncDelta page(std::nullopt);
    page.olderMessages = std::move(envelopes);
    return page;
}

// The envelopes of the messages with these UIDs, parsed, or nothing when the
// server refused the fetch.
orvane::Task<std::optional<QList<MessageEnvelope>>> fetchAndParse(std::shared_ptr<const IMAPProvider> provider,
                                                                  std::shared_ptr<IMAPConnection> connection,
                                                                  QString uids, QString folder, qint64 uidValidity)
{
    std::optional<QList<IMAPFetchResult>> results = co_await unlessRefused(
        connection->fetchEnvelopes(uids, IMAPProvider::envelopeExtras(*connection)));
    if (!results)
        co_return std::nullopt;
    co_return co_await parseOffTheLoop(std::move(provider), std::move(*results), folder, uidValidity);
}

// The read and starred state of each result of a FLAGS fetch in `folder`.
QList<IMAPFlagState> flagStatesOf(const QList<IMAPFetchResult> &results, const QString &folder)
{
    QList<IMAPFlagState> states;
    states.reserve(results.size());
    for (const IMAPFetchResult &result : results) {
        const IMAPValue items = IMAPResponseParser::fetchItems(result.rawData);
        const std::optional<QString> uid = IMAPProvider::fetchedUID(items);
        if (!uid)
            continue;
        const QStringList list = IMAPProvider::fetchedList(items, "FLAGS");
        states.append(IMAPFlagState{*uid, list.contains(QStringLiteral("\\Seen")),
                                    list.contains(QStringLiteral("\\Flagged")), folder});
    }
    return states;
}

// The flags of the messages of the selected folder whose UIDs lie in `uids`
// and whose mod-sequence is above `modSeq` (RFC 7162 CHANGEDSINCE).
orvane::Task<QList<IMAPFetchResult>> fetchChangedFlags(std::shared_ptr<IMAPConnection> connection, QString uids,
                                                       qint64 modSeq)
{
    const IMAPResponse response = co_await connection->sendCommand(
        QStringLiteral("UID FETCH %1 (UID FLAGS) (CHANGEDSINCE %2)").arg(uids).arg(modSeq));
    if (response.status != IMAPResponse::Status::ok)
        throw MailProviderError::serverError(0, QStringLiteral("FETCH failed: ") + response.text);
    co_return IMAPResponseParser::parseFetchResponse(response.data);
}

// The flags of every message of the selected folder up to `highestUID`,
// or nothing when the server refused the fetch.
orvane::Task<std::optional<QList<IMAPFlagState>>> allFlags(std::shared_ptr<IMAPConnection> connection, QString folder,
                                                           qint64 highestUID)
{
    const std::optional<QList<IMAPFetchResult>> fetched =
        co_await unlessRefused(connection->fetchFlags(QStringLiteral("1:") + QString::number(highestUID)));
    if (!fetched)
        co_return std::nullopt;
    const QList<IMAPFlagState> states = flagStatesOf(*fetched, folder);
    qCDebug(lcIMAPProvider) << "Flag sweep: fetched" << states.size() << "flag states for" << privateValue(folder);
    co_return states;
}

// A fresh folder's window in the sets it is fetched in. A window of more
// than one set starts with a small one, so the newest mail is on screen
// before a full set could have been fetched and stored; then come sets of
// `initialSyncChunkSize`. A window of one set is fetched, stored and
// announced as one.
QList<QList<qint64>> freshChunks(const QList<qint64> &window)
{
    if (window.size() <= IMAPProvider::initialSyncChunkSize)
        return {window};
    QList<QList<qint64>> chunks;
    qsizetype start = 0;
    for (qsizetype size = IMAPProvider::initialSyncFirstChunkSize; start < window.size();
         size = IMAPProvider::initialSyncChunkSize) {
        chunks.append(window.mid(start, size));
        start += size;
    }
    return chunks;
}

// What one folder's fresh sync gave.
struct FreshFolder {
    bool refused = false;
    std::optional<BackfillState> backfill;
    QSet<QString> fetchedUIDs;
    QSet<QString> allUIDs;
    qsizetype uidCount = 0;
};

// Whether the fetched mail of a fresh folder is new mail (a first sync, a
// renumbered folder) or mail that was there before (a folder the account
// meets after its first sync).
enum class FreshMail { asNew, asOlder };

} // namespace

FolderListCut IMAPProvider::folderListCut(QSet<QString> known)
{
    return FolderListCut{folderLimit, std::move(known)};
}

QList<IMAPFolderInfo> IMAPProvider::boundedFolders(const FolderListing &listed, std::optional<QString> *notice)
{
    QList<IMAPFolderInfo> selectable;
    qsizetype ahead = 0;
    for (const IMAPFolderInfo &info : listed.folders) {
        if (!info.isSelectable())
            continue;
        selectable.append(info);
        if (isKeptAhead(info))
            ++ahead;
    }
    // The others make room for the special folders, from the end.
    qsizetype others = std::max<qsizetype>(0, folderLimit - std::min(ahead, folderLimit));
    QList<IMAPFolderInfo> inbox;
    QList<IMAPFolderInfo> rest;
    for (IMAPFolderInfo &info : selectable) {
        const bool special = isKeptAhead(info);
        if (!special && others == 0)
            continue;
        if (!special)
            --others;
        if (isInbox(info.name))
            inbox.append(std::move(info));
        else
            rest.append(std::move(info));
    }
    QList<IMAPFolderInfo> bounded = inbox + rest;
    if (bounded.size() > folderLimit)
        bounded.resize(folderLimit);
    const qsizetype total = std::max(listed.selectable, qsizetype(selectable.size()));
    if (total > bounded.size() && !m_folderLimitReported) {
        m_folderLimitReported = true;
        qCWarning(lcIMAPProvider).noquote()
            << QStringLiteral("Server lists %1 folders; only the first %2 are synced").arg(total).arg(bounded.size());
        if (notice) {
            *notice = QStringLiteral("This account has %1 folders; %2 syncs and shows only the first %3.")
                          .arg(total)
                          .arg(AppConstants::appName())
                          .arg(bounded.size());
        }
    }
    return bounded;
}

orvane::Task<std::optional<FolderStatus>> IMAPProvider::selectForPass(std::shared_ptr<IMAPConnection> connection,
                                                                      QString folder)
{
    std::optional<FolderStatus> status;
    try {
        status = co_await connection->selectFolder(folder);
    } catch (const MailProviderError &error) {
        if (error.kind() != MailProviderError::Kind::folderNotFound)
            throw;
    }
    if (status)
        m_passSelections.insert(folder, *status);
    else
        logRefusal("SELECT", folder);
    co_return status;
}

orvane::Task<SyncDelta> IMAPProvider::syncDelta(std::optional<SyncToken> since, PageHandler onPage)
{
    auto self = shared_from_this();
    requireConnection();
    // A token of another kind starts afresh; one of the older "cs:" form
    // reads as the cursors it holds (or none).
    if (since && !since->value.startsWith(QLatin1String("uid:")) && !since->value.startsWith(QLatin1String("cs:")))
        since.reset();
    co_return co_await uidBasedDeltaSync(std::move(since), std::move(onPage));
}

namespace {

// What a fresh folder sync says about the folder's UIDs before any of its
// mail: they all belong to `uidValidity`, and, when `renumbered`, the stored
// ones name other messages now.
struct FreshValidity {
    qint64 uidValidity = 0;
    bool renumbered = false;
};

// Fetches the newest `cap` messages of the selected folder in sets of
// `chunkSize`, newest first, and hands each set to `onPage`. A renumbered
// folder's page of notice goes first, on its own, so that its stored rows
// let go of their UIDs before any message of the new numbering arrives.
orvane::Task<FreshFolder> freshFolderSync(const IMAPProvider &provider, std::shared_ptr<IMAPConnection> connection,
                                          QString folder, qint64 cap, IMAPProvider::PageHandler onPage,
                                          QList<MessageEnvelope> *envelopes, QSet<QString> *streamed,
                                          FreshMail kind, FreshValidity validity)
{
    FreshFolder outcome;
    if (onPage && validity.renumbered && validity.uidValidity != 0) {
        SyncDelta notice(std::nullopt);
        notice.folderValidity.insert(folder, validity.uidValidity);
        notice.renumberedFolders.insert(folder);
        co_await onPage(std::move(notice));
    }
    const std::optional<QStringList> found = co_await unlessRefused(connection->search(QStringLiteral("ALL")));
    if (!found) {
        logRefusal("UID SEARCH", folder);
        outcome.refused = true;
        co_return outcome;
    }
    const QList<qint64> numbers = numericDescending(*found);
    outcome.uidCount = numbers.size();
    outcome.allUIDs = QSet<QString>(found->cbegin(), found->cend());
    const QList<qint64> window = numbers.mid(0, cap);
    if (window.isEmpty())
        co_return outcome;
    const qint64 low = window.last();
    outcome.backfill = BackfillState{low, low <= 1 || window.size() >= numbers.size()};
    const QList<QList<qint64>> chunks = freshChunks(window);
    // Each set's fetch is under way while the set before it is stored; the
    // sets are still handed on one after the other, newest first.
    std::optional<orvane::Task<std::optional<QList<MessageEnvelope>>>> ahead = fetchAndParse(
        provider.shared_from_this(), connection, joinUIDs(chunks.first()), folder, validity.uidValidity);
    std::exception_ptr failure;
    for (qsizetype index = 0; index < chunks.size(); ++index) {
        std::optional<QList<MessageEnvelope>> parsed;
        try {
            parsed = co_await std::move(*ahead);
        } catch (...) {
            failure = std::current_exception();
        }
        ahead.reset();
        if (failure)
            break;
        if (!parsed) {
            logRefusal("UID FETCH", folder);
            outcome.refused = true;
            co_return outcome;
        }
        for (const qint64 uid : chunks.at(index))
            outcome.fetchedUIDs.insert(QString::number(uid));
        if (index + 1 < chunks.size())
            ahead = fetchAndParse(provider.shared_from_this(), connection, joinUIDs(chunks.at(index + 1)), folder,
                                  validity.uidValidity);
        envelopes->append(*parsed);
        if (onPage && !parsed->isEmpty()) {
            for (const MessageEnvelope &envelope : std::as_const(*parsed))
                streamed->insert(envelope.id);
            try {
                co_await onPage(kind == FreshMail::asNew ? pageOf(std::move(*parsed))
                                                         : olderPageOf(std::move(*parsed)));
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure)
                break;
        }
    }
    // The fetch under way ends before the folder is given up: the caller's
    // next command on the connection must not run into its answer.
    if (ahead) {
        try {
            co_await std::move(*ahead);
        } catch (...) {
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return outcome;
}

} // namespace

QStringList IMAPProvider::envelopeExtras(const IMAPConnection &connection)
{
    // Gmail's own id of each message tells two messages that share a
    // Message-ID apart, and copies of one (its labels) together.
    if (connection.serverCapabilities().supportsGmailExtensions())
        return {QStringLiteral("X-GM-MSGID")};
    return {};
}

bool IMAPProvider::rowValidityMatches(const QString &folder, const FolderStatus &status, qint64 readUnder) const
{
    const qint64 expected = readUnder != 0 ? readUnder : m_rowValidity.value(folder, 0);
    return expected == 0 || status.uidValidity == 0 || expected == status.uidValidity;
}

void IMAPProvider::adoptStoredValidity(const QString &token)
{
    const UIDCursorMap stored = synctoken::decode(token).uidValidity.value_or(UIDCursorMap{});
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (!m_rowValidity.contains(it.key()))
            m_rowValidity.insert(it.key(), it.value());
    }
}

void IMAPProvider::requireRowValidity(const QString &folder, const FolderStatus &status) const
{
    if (rowValidityMatches(folder, status))
        return;
    // The folder was renumbered since the stored UIDs were read: a UID of
    // theirs may name another message now. The next pass reads it afresh.
    qCWarning(lcIMAPProvider).noquote()
        << QStringLiteral("UIDVALIDITY of %1 changed since the last sync; nothing is done there until it has run")
               .arg(privateValue(folder));
    throw MailProviderError::messageNotFound(folder);
}

orvane::Task<> IMAPProvider::selectForAction(std::shared_ptr<IMAPConnection> connection, QString folder,
                                             qint64 readUnder)
{
    // Selected again in the action's own critical section: whatever ran
    // since a preparation may have opened another folder.
    if (rowValidityMatches(folder, co_await connection->selectFolder(folder), readUnder))
        co_return;
    // The folder was recreated or renumbered since the UID was read: the UID
    // may name another message there now, which the action must not reach.
    qCWarning(lcIMAPProvider).noquote()
        << QStringLiteral("UIDVALIDITY of %1 is not the one the message was read under; the action is refused")
               .arg(privateValue(folder));
    throw MailProviderError::providerSpecific(
        QStringLiteral("IMAP"), QStringLiteral("uidvalidity_changed"),
        QStringLiteral("The folder '%1' was recreated on the server since this message was read, so its number "
                       "there may belong to another message now; nothing was changed on the server.")
            .arg(folder));
}

orvane::Task<> IMAPProvider::selectWithRowValidity(std::shared_ptr<IMAPConnection> connection, QString folder)
{
    // Selected already on this connection: under the UIDVALIDITY its SELECT
    // was checked against (a server ends the session of a folder that goes).
    if (connection->currentState() == IMAPConnectionState::selected(folder)) {
        co_await connection->noop();
        co_return;
    }
    requireRowValidity(folder, co_await connection->selectFolder(folder));
}

QSet<QString> IMAPProvider::foldersToSweep(const QList<IMAPFolderInfo> &folders, bool condstore)
{
    // The least recently swept first, each counted by the messages the last
    // pass saw there (a folder no pass has opened yet counts as the whole
    // budget), until the budget is spent; at least one a pass, so that every
    // folder comes round. A folder chosen counts as swept whether or not the
    // server then answers, so one that refuses holds up none of the others.
    QList<QString> candidates;
    for (const IMAPFolderInfo &info : folders) {
        const bool keepsModSeq = condstore && m_passSelections.value(info.name).highestModSeq > 0;
        if (!isInbox(info.name) && !keepsModSeq)
            candidates.append(info.name);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [this](const QString &a, const QString &b) {
        return m_lastSwept.value(a, -1) < m_lastSwept.value(b, -1);
    });
    QSet<QString> chosen;
    qint64 spent = 0;
    for (const QString &name : std::as_const(candidates)) {
        const auto seen = m_passSelections.constFind(name);
        const qint64 count = seen == m_passSelections.cend() ? flagSweepBudget : seen->messageCount;
        if (!chosen.isEmpty() && spent + count > flagSweepBudget)
            break;
        chosen.insert(name);
        m_lastSwept.insert(name, m_passCount);
        spent += count;
    }
    return chosen;
}

orvane::Task<SyncDelta> IMAPProvider::uidBasedDeltaSync(std::optional<SyncToken> since, PageHandler onPage)
{
    auto self = shared_from_this();
    const DecodedSyncToken decoded = since ? synctoken::decode(since->value) : DecodedSyncToken{};
    const bool initial = !decoded.uidCursors.has_value();
    // A token that names no cursors (the older "cs:" form without UIDNEXTs,
    // one that cannot be read) still stands for the rows an earlier sync
    // stored: this pass, initial as it is, says which UIDs each folder holds
    // and the flags of all of them, so that what was expunged or flagged
    // since that sync reaches those rows now rather than never.
    const bool rowsStored = initial && since.has_value();
    const UIDCursorMap received = decoded.uidCursors.value_or(UIDCursorMap{});
    // Mail the server received before this is older than the last pass.
    const std::optional<QDateTime> wasThereBefore =
        since && since->timestamp.isValid() ? std::optional(since->timestamp.addDays(-1)) : std::nullopt;
    const UIDCursorMap knownValidity = initial ? UIDCursorMap{} : decoded.uidValidity.value_or(UIDCursorMap{});
    const UIDCursorMap knownModSeq = initial ? UIDCursorMap{} : decoded.modSeq.value_or(UIDCursorMap{});
    UIDCursorMap cursors = received;
    BackfillMap backfill = initial ? BackfillMap{} : decoded.backfill.value_or(BackfillMap{});
    UIDCursorMap validity = knownValidity;
    UIDCursorMap modSeq = knownModSeq;
    QMap<QString, QSet<QString>> serverUIDs;
    QMap<QString, qint64> folderValidity;
    QSet<QString> renumberedFolders;
    QList<MessageEnvelope> envelopes;
    QList<MessageEnvelope> older;
    QList<IMAPFlagState> flags;
    QSet<QString> streamed;
    qsizetype uidTotal = 0;
    // The stored UIDs belong to these UIDVALIDITYs until this pass says
    // otherwise; a message action meanwhile checks them.
    for (auto it = knownValidity.cbegin(); it != knownValidity.cend(); ++it)
        m_rowValidity.insert(it.key(), it.value());

    QList<IMAPFolderInfo> folders;
    QSet<QString> listed;
    std::optional<QString> notice;
    bool condstore = false;
    {
        auto guard = co_await m_mainLock.lock();
        std::shared_ptr<IMAPConnection> connection = requireConnection();
        // A folder past the cut is still there and keeps its rows and
        // cursor: whether each folder the token knows is listed is read from
        // the whole answer, of which nothing else is kept.
        const QList<QString> known = received.keys();
        const FolderListing all = co_await connection->listFolders(
            QString(), QStringLiteral("*"), folderListCut(QSet<QString>(known.cbegin(), known.cend())));
        folders = boundedFolders(all, &notice);
        listed = all.found;
        condstore = connection->serverCapabilities().supportsCondstore();
    }
    // Folders the token knows that the server no longer lists: gone, or
    // renamed (a rename keeps the folder's UIDVALIDITY and UIDs, so only a
    // folder whose UIDVALIDITY is known can be found again under a new name).
    QMap<QString, qint64> vanished;
    QSet<QString> unlisted;
    QMap<QString, QString> renamed;
    if (!initial) {
        for (auto it = received.cbegin(); it != received.cend(); ++it) {
            if (listed.contains(it.key()))
                continue;
            unlisted.insert(it.key());
            if (knownValidity.value(it.key(), 0) != 0)
                vanished.insert(it.key(), knownValidity.value(it.key()));
        }
    }
    // Without mod-sequences INBOX's flags are read every pass, and the other
    // folders' in turn, as many as a pass's budget allows, so that every
    // folder comes up to date within a bounded number of passes.
    const QSet<QString> sweepThisPass = initial ? QSet<QString>() : foldersToSweep(folders, condstore);
    ++m_passCount;
    // Where the server tracks changes by mod-sequence, what a folder knows
    // of its flags goes on from there; elsewhere they are read again.
    const auto keepChangeState = [&](const QString &name, const FolderStatus &status) {
        if (condstore && status.highestModSeq > 0)
            modSeq.insert(name, status.highestModSeq);
        else
            modSeq.remove(name);
    };

    for (const IMAPFolderInfo &info : folders) {
        const QString &name = info.name;
        auto guard = co_await m_mainLock.lock();
        std::shared_ptr<IMAPConnection> connection = requireConnection();
        const std::optional<FolderStatus> selected = co_await selectForPass(connection, name);
        if (!selected)
            continue;
        const FolderStatus &status = *selected;
        const qint64 next = status.uidNext;
        // A folder whose UIDVALIDITY was not known (or not reported) adopts
        // the current one.
        const qint64 knownFolderValidity = knownValidity.value(name, 0);
        const bool renumbered = !initial && knownFolderValidity != 0 && status.uidValidity != 0 &&
                                knownFolderValidity != status.uidValidity;

        // A folder new to the token that carries the UIDVALIDITY of exactly
        // one vanished folder, with no fewer UIDs handed out, is that folder
        // renamed: it goes on from the old folder's cursor, and the consumer
        // moves the old path's messages to it before any of its mail arrives.
        QString cursorKey = name;
        if (!initial && !received.contains(name) && status.uidValidity != 0) {
            const QStringList sameValidity = vanished.keys(status.uidValidity);
            if (sameValidity.size() == 1 && next >= received.value(sameValidity.first())) {
                cursorKey = sameValidity.first();
                vanished.remove(cursorKey);
                unlisted.remove(cursorKey);
                renamed.insert(cursorKey, name);
                cursors.remove(cursorKey);
                validity.remove(cursorKey);
                modSeq.remove(cursorKey);
                m_rowValidity.remove(cursorKey);
                m_rowValidity.insert(name, status.uidValidity);
                if (backfill.contains(cursorKey))
                    backfill.insert(name, backfill.take(cursorKey));
                qCInfo(lcIMAPProvider).noquote() << QStringLiteral("Folder %1 was renamed to %2 on the server")
                                                        .arg(privateValue(cursorKey), privateValue(name));
                if (onPage) {
                    SyncDelta page(std::nullopt);
                    page.renamedFolders.insert(cursorKey, name);
                    co_await onPage(std::move(page));
                }
            }
        }

        const bool fresh = initial || renumbered || !received.contains(cursorKey);
        if (fresh) {
            // A renumbered folder's stored UIDs name other messages now: it is
            // synced afresh, and only the UIDs fetched here stay known to the
            // consumer, so every older stored row of the folder is dropped.
            // A folder the account meets after its first sync (created on
            // the server since, say) has its newest mail read now, as mail
            // that was already there, so that a message moved into it is
            // known as the copy of its stored row before the pass looks for
            // the rows the server no longer holds; older-mail paging brings
            // in the rest.
            const bool asNew = initial || renumbered;
            const qint64 cap = asNew && isInbox(name) ? AppConstants::Limits::initialSyncMessageLimit
                                                      : otherFolderInitialCap;
            const FreshFolder outcome = co_await freshFolderSync(
                *this, connection, name, cap, onPage, asNew ? &envelopes : &older, &streamed,
                asNew ? FreshMail::asNew : FreshMail::asOlder, FreshValidity{status.uidValidity, renumbered});
            if (status.uidValidity != 0) {
                folderValidity.insert(name, status.uidValidity);
                m_rowValidity.insert(name, status.uidValidity);
            }
            if (renumbered)
                renumberedFolders.insert(name);
            if (outcome.refused)
                continue;
            if (asNew)
                uidTotal += outcome.uidCount;
            cursors.insert(name, next);
            validity.insert(name, status.uidValidity);
            keepChangeState(name, status);
            backfill.remove(name);
            if (outcome.backfill)
                backfill.insert(name, *outcome.backfill);
            if (renumbered) {
                qCInfo(lcIMAPProvider).noquote()
                    << QStringLiteral("UIDVALIDITY of %1 changed; synced afresh").arg(privateValue(name));
                serverUIDs.insert(name, outcome.fetchedUIDs);
            } else if (!initial || rowsStored) {
                serverUIDs.insert(name, outcome.allUIDs);
            }
            const QList<qint64> numbers = rowsStored ? numericDescending(QStringList(
                                                           outcome.allUIDs.cbegin(), outcome.allUIDs.cend()))
                                                     : QList<qint64>();
            if (!numbers.isEmpty()) {
                const std::optional<QList<IMAPFlagState>> all =
                    co_await allFlags(connection, name, numbers.first());
                if (all)
                    flags += *all;
            }
            continue;
        }

        const qint64 last = received.value(cursorKey, 0);
        // Where the server keeps mod-sequences and this folder's is known,
        // a pass reads only the flags changed since.
        const bool byModSeq = condstore && status.highestModSeq > 0 && knownModSeq.contains(cursorKey);
        const std::optional<QStringList> found = co_await unlessRefused(connection->search(QStringLiteral("ALL")));
        if (!found) {
            logRefusal("UID SEARCH", name);
            continue;
        }

        QList<IMAPFetchResult> results;
        if (last > 0 && last < next) {
            std::optional<QList<IMAPFetchResult>> fetched = co_await unlessRefused(connection->fetchEnvelopes(
                QStringLiteral("%1:%2").arg(last).arg(next - 1), envelopeExtras(*connection)));
            if (!fetched) {
                logRefusal("UID FETCH", name);
                continue;
            }
            results = std::move(*fetched);
        }

        // A new UID is new mail unless the server received the message well
        // before the last pass looked: another client moved, copied or
        // uploaded mail that was already there (older mail of another
        // folder not yet paged in, say). Such mail is stored as older mail,
        // never announced; a day's margin absorbs the server's clock.
        QList<MessageEnvelope> parsed;
        QList<MessageEnvelope> moved;
        for (const IMAPFetchResult &result : results) {
            if (auto envelope = parseIMAPEnvelope(result, name, status.uidValidity)) {
                const std::optional<QDateTime> arrivedAt = internalDate(result);
                if (wasThereBefore && arrivedAt && *arrivedAt < *wasThereBefore)
                    moved.append(*envelope);
                else
                    parsed.append(*envelope);
            }
        }

        bool changeStateKept = true;
        if (byModSeq) {
            const qint64 since = knownModSeq.value(cursorKey);
            if (status.highestModSeq > since && last > 1) {
                const std::optional<QList<IMAPFetchResult>> changed = co_await unlessRefused(
                    fetchChangedFlags(connection, QStringLiteral("1:%1").arg(last - 1), since));
                if (changed)
                    flags += flagStatesOf(*changed, name);
                else
                    logRefusal("UID FETCH CHANGEDSINCE", name);
                changeStateKept = changed.has_value();
            }
        } else if (isInbox(name) || sweepThisPass.contains(name) || (condstore && status.highestModSeq > 0)) {
            // A folder that starts keeping mod-sequences has all of its flags
            // read once.
            const QList<qint64> numbers = numericDescending(*found);
            if (!numbers.isEmpty()) {
                const std::optional<QList<IMAPFlagState>> swept = co_await allFlags(connection, name, numbers.first());
                if (swept)
                    flags += *swept;
                changeStateKept = swept.has_value();
            }
        }

        cursors.insert(name, next);
        validity.insert(name, status.uidValidity);
        m_rowValidity.insert(name, status.uidValidity);
        if (changeStateKept) {
            keepChangeState(name, status);
        } else if (cursorKey != name) {
            modSeq.insert(name, knownModSeq.value(cursorKey));
        }
        serverUIDs.insert(name, QSet<QString>(found->cbegin(), found->cend()));

        envelopes.append(parsed);
        older.append(moved);
        if (onPage && !moved.isEmpty()) {
            for (const MessageEnvelope &envelope : std::as_const(moved))
                streamed.insert(envelope.id);
            co_await onPage(olderPageOf(moved));
        }
        if (onPage && !parsed.isEmpty()) {
            for (const MessageEnvelope &envelope : std::as_const(parsed))
                streamed.insert(envelope.id);
            co_await onPage(pageOf(parsed));
        }
    }

    if (initial) {
        qCInfo(lcIMAPProvider).noquote()
            << QStringLiteral("Initial IMAP sync (INBOX-first, streamed): fetched %1 of %2 messages across %3 folders")
                   .arg(envelopes.size())
                   .arg(uidTotal)
                   .arg(folders.size());
    }

    // A folder that is gone and was not found again under a new name takes
    // its rows with it (those with a copy elsewhere follow the copy), and
    // the token forgets it.
    QStringList deleted(unlisted.cbegin(), unlisted.cend());
    std::sort(deleted.begin(), deleted.end());
    for (const QString &name : std::as_const(deleted)) {
        qCInfo(lcIMAPProvider).noquote()
            << QStringLiteral("Folder %1 was deleted on the server").arg(privateValue(name));
        cursors.remove(name);
        validity.remove(name);
        modSeq.remove(name);
        backfill.remove(name);
        m_rowValidity.remove(name);
        serverUIDs.insert(name, QSet<QString>());
    }
    // A folder list read before the change names folders that are no more.
    if (!deleted.isEmpty() || !renamed.isEmpty())
        invalidateFolderCache();

    SyncDelta result(SyncToken{synctoken::encode(DecodedSyncToken{cursors, backfill, validity, modSeq}),
                               QDateTime::currentDateTimeUtc()});
    result.newMessages = std::move(envelopes);
    result.olderMessages = std::move(older);
    result.deletedFolderIDs = std::move(deleted);
    result.allFolderServerUIDs = std::move(serverUIDs);
    result.flagUpdates = std::move(flags);
    result.renamedFolders = std::move(renamed);
    result.folderValidity = std::move(folderValidity);
    result.renumberedFolders = std::move(renumberedFolders);
    result.streamedMessageIDs = std::move(streamed);
    result.hasMore = std::any_of(backfill.cbegin(), backfill.cend(), [](const BackfillState &s) { return !s.done; });
    result.notice = std::move(notice);
    flushRefusalLog();
    co_return result;
}

namespace {

// One older-mail batch of `folder` on `connection`, with the main lock held.
orvane::Task<QList<MessageEnvelope>> olderBatchOn(std::shared_ptr<const IMAPProvider> provider,
                                                  std::shared_ptr<IMAPConnection> connection, QString folder,
                                                  qint64 beforeUID, int batchSize)
{
    bool refused = false;
    FolderStatus status;
    try {
        // A SELECT, not a NOOP in the folder selected already: the batch's
        // envelopes need the folder's UIDVALIDITY.
        status = co_await connection->selectFolder(folder);
    } catch (const MailProviderError &error) {
        if (error.kind() != MailProviderError::Kind::folderNotFound)
            throw;
        refused = true;
    }
    if (refused) {
        // A NO to SELECT does not say why. A folder the server still lists
        // is there but refused (rights, a lock): a server error, worth
        // another try later; one it no longer lists is gone.
        const QList<IMAPFolderInfo> listed = co_await connection->listFolders(QString(), folder);
        const bool exists = std::any_of(listed.cbegin(), listed.cend(),
                                        [&](const IMAPFolderInfo &info) { return info.name == folder; });
        if (exists)
            throw MailProviderError::serverError(0, QStringLiteral("SELECT refused"));
        throw MailProviderError::folderNotFound(folder);
    }
    // Renumbered since the backfill's position was read: UIDs below it are
    // not the older mail any more. Passed over until a pass has read the
    // folder afresh.
    if (!provider->rowValidityMatches(folder, status))
        throw MailProviderError::serverError(0, QStringLiteral("the folder was renumbered (UIDVALIDITY changed)"));
    const QStringList found = co_await connection->search(QStringLiteral("UID 1:") + QString::number(beforeUID - 1));
    QList<qint64> kept;
    for (const qint64 uid : numericDescending(found)) {
        if (uid < beforeUID && kept.size() < std::max(batchSize, 0))
            kept.append(uid);
    }
    if (kept.isEmpty())
        co_return QList<MessageEnvelope>{};
    QList<IMAPFetchResult> results =
        co_await connection->fetchEnvelopes(joinUIDs(kept), IMAPProvider::envelopeExtras(*connection));
    co_return co_await parseOffTheLoop(std::move(provider), std::move(results), folder, status.uidValidity);
}

} // namespace

orvane::Task<QList<MessageEnvelope>> IMAPProvider::fetchOlderBatch(QString folder, qint64 beforeUID, int batchSize)
{
    auto self = shared_from_this();
    if (!isConnected())
        throw MailProviderError::notConnected();
    if (beforeUID < 2)
        co_return QList<MessageEnvelope>{};
    // The folder stays selected for the search and the fetch that rely on it.
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    try {
        co_return co_await olderBatchOn(self, connection, folder, beforeUID, batchSize);
    } catch (const MailProviderError &error) {
        if (connection->isReady() || error.kind() == MailProviderError::Kind::folderNotFound
            || error.kind() == MailProviderError::Kind::serverError)
            throw;
    }
    // The server ended the connection during the batch: Dovecot does so
    // when another client deletes the folder this one has selected. One
    // fresh connection tries the batch again, and a folder that is gone
    // then says so; a second loss is the caller's to handle.
    qCInfo(lcIMAPProvider).noquote()
        << QStringLiteral("Connection lost during the older-mail batch of %1; reconnecting").arg(privateValue(folder));
    co_await performConnect();
    co_return co_await olderBatchOn(self, requireConnection(), folder, beforeUID, batchSize);
}

orvane::Task<QList<MessageEnvelope>> IMAPProvider::fetchEnvelopes(QString folder, QStringList uids)
{
    auto self = shared_from_this();
    if (!isConnected())
        throw MailProviderError::notConnected();
    const QList<qint64> numbers = numericDescending(uids);
    if (numbers.isEmpty())
        co_return QList<MessageEnvelope>{};
    QList<IMAPFetchResult> results;
    qint64 uidValidity = 0;
    {
        // The folder stays selected for the fetches that rely on it.
        auto guard = co_await m_mainLock.lock();
        std::shared_ptr<IMAPConnection> connection = requireConnection();
        const FolderStatus status = co_await connection->selectFolder(folder);
        requireRowValidity(folder, status);
        uidValidity = status.uidValidity;
        for (qsizetype start = 0; start < numbers.size(); start += emptyFolderChunkSize)
            results += co_await connection->fetchEnvelopes(joinUIDs(numbers.mid(start, emptyFolderChunkSize)),
                                                           envelopeExtras(*connection));
    }
    co_return co_await parseOffTheLoop(self, std::move(results), folder, uidValidity);
}

} // namespace orvane::imap
