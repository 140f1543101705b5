// Delta sync by UID cursors, the entry that chooses it, and older-mail
// paging of IMAPProvider.
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneNetwork/IMAP/IMAPProviderInternal.h"

#include <algorithm>

namespace orvane::imap {

namespace {

bool isInbox(const QString &name)
{
    return name.toUpper() == QLatin1String("INBOX");
}

// Selectable folders, INBOX first, the rest in the server's order.
QList<IMAPFolderInfo> syncOrder(const QList<IMAPFolderInfo> &listed)
{
    QList<IMAPFolderInfo> inbox;
    QList<IMAPFolderInfo> others;
    for (const IMAPFolderInfo &info : listed) {
        if (info.isSelectable())
            (isInbox(info.name) ? inbox : others).append(info);
    }
    return inbox + others;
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

SyncDelta pageOf(QList<MessageEnvelope> envelopes)
{
    SyncDelta page(std::nullopt);
    page.newMessages = std::move(envelopes);
    return page;
}

// What one folder's fresh sync gave.
struct FreshFolder {
    bool refused = false;
    std::optional<BackfillState> backfill;
    QSet<QString> fetchedUIDs;
    qsizetype uidCount = 0;
};

} // namespace

orvane::Task<SyncDelta> IMAPProvider::syncDelta(std::optional<SyncToken> since, PageHandler onPage)
{
    auto self = shared_from_this();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    if (since && connection->serverCapabilities().supportsCondstore() && synctoken::condstoreModSeq(since->value))
        throw MailProviderError::providerSpecific(QStringLiteral("IMAP"), QStringLiteral("sync_unavailable"),
                                                  QStringLiteral("Delta sync by mod-sequence is not available yet."));
    if (since && !since->value.startsWith(QLatin1String("uid:")))
        since.reset();
    co_return co_await uidBasedDeltaSync(std::move(since), std::move(onPage));
}

namespace {

// Fetches the newest `cap` messages of the selected folder in sets of
// `chunkSize`, newest first, and hands each set to `onPage`.
orvane::Task<FreshFolder> freshFolderSync(const IMAPProvider &provider, std::shared_ptr<IMAPConnection> connection,
                                          QString folder, qsizetype cap, IMAPProvider::PageHandler onPage,
                                          QList<MessageEnvelope> *envelopes, QSet<QString> *streamed)
{
    FreshFolder outcome;
    QStringList found;
    try {
        found = co_await connection->search(QStringLiteral("ALL"));
    } catch (const MailProviderError &error) {
        if (!isRefusal(error))
            throw;
        outcome.refused = true;
    }
    if (outcome.refused)
        co_return outcome;
    const QList<qint64> numbers = numericDescending(found);
    outcome.uidCount = numbers.size();
    const QList<qint64> window = numbers.mid(0, cap);
    if (window.isEmpty())
        co_return outcome;
    const qint64 low = window.last();
    outcome.backfill = BackfillState{low, low <= 1 || window.size() >= numbers.size()};
    for (qsizetype start = 0; start < window.size(); start += IMAPProvider::initialSyncChunkSize) {
        const QList<qint64> chunk = window.mid(start, IMAPProvider::initialSyncChunkSize);
        QList<IMAPFetchResult> results;
        try {
            results = co_await connection->fetchEnvelopes(joinUIDs(chunk));
        } catch (const MailProviderError &error) {
            if (!isRefusal(error))
                throw;
            outcome.refused = true;
        }
        if (outcome.refused)
            co_return outcome;
        for (const qint64 uid : chunk)
            outcome.fetchedUIDs.insert(QString::number(uid));
        QList<MessageEnvelope> parsed;
        for (const IMAPFetchResult &result : results) {
            if (auto envelope = provider.parseIMAPEnvelope(result, folder))
                parsed.append(*envelope);
        }
        envelopes->append(parsed);
        if (onPage && !parsed.isEmpty()) {
            for (const MessageEnvelope &envelope : parsed)
                streamed->insert(envelope.id);
            co_await onPage(pageOf(parsed));
        }
    }
    co_return outcome;
}

} // namespace

orvane::Task<SyncDelta> IMAPProvider::uidBasedDeltaSync(std::optional<SyncToken> since, PageHandler onPage)
{
    auto self = shared_from_this();
    const DecodedSyncToken decoded = since ? synctoken::decode(since->value) : DecodedSyncToken{};
    const bool initial = !decoded.uidCursors.has_value();
    const UIDCursorMap received = decoded.uidCursors.value_or(UIDCursorMap{});
    const UIDCursorMap knownValidity = initial ? UIDCursorMap{} : decoded.uidValidity.value_or(UIDCursorMap{});
    UIDCursorMap cursors = received;
    BackfillMap backfill = initial ? BackfillMap{} : decoded.backfill.value_or(BackfillMap{});
    UIDCursorMap validity = knownValidity;
    QMap<QString, QSet<QString>> serverUIDs;
    QList<MessageEnvelope> envelopes;
    QSet<QString> streamed;
    qsizetype uidTotal = 0;

    QList<IMAPFolderInfo> folders;
    {
        auto guard = co_await m_mainLock.lock();
        folders = syncOrder(co_await requireConnection()->listFolders(QString(), QStringLiteral("*")));
    }

    for (const IMAPFolderInfo &info : folders) {
        const QString &name = info.name;
        auto guard = co_await m_mainLock.lock();
        std::shared_ptr<IMAPConnection> connection = requireConnection();
        const FolderStatus status = co_await connection->selectFolder(name);
        const qint64 next = status.uidNext;
        const bool renumbered = !initial && knownValidity.contains(name) && status.uidValidity != 0 &&
                                knownValidity.value(name) != status.uidValidity;

        if (initial || renumbered) {
            // A renumbered folder's stored UIDs name other messages now: it is
            // synced afresh, and only the UIDs fetched here stay known to the
            // consumer, so every older stored row of the folder is dropped.
            const qsizetype cap = isInbox(name) ? AppConstants::Limits::initialSyncMessageLimit : otherFolderInitialCap;
            const FreshFolder fresh =
                co_await freshFolderSync(*this, connection, name, cap, onPage, &envelopes, &streamed);
            if (fresh.refused)
                continue;
            uidTotal += fresh.uidCount;
            cursors.insert(name, next);
            validity.insert(name, status.uidValidity);
            backfill.remove(name);
            if (fresh.backfill)
                backfill.insert(name, *fresh.backfill);
            if (renumbered) {
                qCInfo(lcIMAPProvider).noquote()
                    << QStringLiteral("UIDVALIDITY of %1 changed; synced afresh").arg(privateValue(name));
                serverUIDs.insert(name, fresh.fetchedUIDs);
            }
            continue;
        }

        QStringList found;
        bool refused = false;
        try {
            found = co_await connection->search(QStringLiteral("ALL"));
        } catch (const MailProviderError &error) {
            if (!isRefusal(error))
                throw;
            refused = true;
        }
        if (refused) {
            qCWarning(lcIMAPProvider).noquote()
                << QStringLiteral("UID SEARCH refused in %1; folder left as it was").arg(privateValue(name));
            continue;
        }

        const qint64 last = received.value(name, 0);
        QList<IMAPFetchResult> results;
        if (last > 0 && last < next) {
            try {
                results = co_await connection->fetchEnvelopes(QStringLiteral("%1:%2").arg(last).arg(next - 1));
            } catch (const MailProviderError &error) {
                if (!isRefusal(error))
                    throw;
                refused = true;
            }
            if (refused) {
                qCWarning(lcIMAPProvider).noquote()
                    << QStringLiteral("UID FETCH refused in %1; folder left as it was").arg(privateValue(name));
                continue;
            }
        }

        // A folder new to the cursors brings its existing mail in through
        // older-mail paging, from its current UIDNEXT down.
        if (!received.contains(name) && !backfill.contains(name))
            backfill.insert(name, BackfillState{next, next <= 1});
        cursors.insert(name, next);
        validity.insert(name, status.uidValidity);
        serverUIDs.insert(name, QSet<QString>(found.cbegin(), found.cend()));

        QList<MessageEnvelope> parsed;
        for (const IMAPFetchResult &result : results) {
            if (auto envelope = parseIMAPEnvelope(result, name))
                parsed.append(*envelope);
        }
        envelopes.append(parsed);
        if (onPage && !parsed.isEmpty()) {
            for (const MessageEnvelope &envelope : parsed)
                streamed.insert(envelope.id);
            co_await onPage(pageOf(parsed));
        }
    }

    QList<IMAPFlagState> flags;
    if (!initial) {
        for (auto it = serverUIDs.cbegin(); it != serverUIDs.cend(); ++it) {
            if (!isInbox(it.key()))
                continue;
            const QList<qint64> numbers = numericDescending(QStringList(it.value().cbegin(), it.value().cend()));
            if (numbers.isEmpty())
                break;
            // The flags of every INBOX message; a failure here costs only the sweep.
            try {
                auto guard = co_await m_mainLock.lock();
                std::shared_ptr<IMAPConnection> connection = requireConnection();
                co_await connection->selectFolder(it.key());
                const QList<IMAPFetchResult> results =
                    co_await connection->fetchFlags(QStringLiteral("1:") + QString::number(numbers.first()));
                for (const IMAPFetchResult &result : results) {
                    const std::optional<QString> uid = extractValue(QStringLiteral("UID"), result.rawData);
                    if (!uid)
                        continue;
                    const QStringList list = extractParenthesizedList(QStringLiteral("FLAGS"), result.rawData);
                    flags.append(IMAPFlagState{*uid, list.contains(QStringLiteral("\\Seen")),
                                               list.contains(QStringLiteral("\\Flagged"))});
                }
                qCDebug(lcIMAPProvider) << "Flag sweep: fetched" << flags.size() << "flag states for INBOX";
            } catch (...) {
                flags.clear();
            }
            break;
        }
    }

    if (initial) {
        qCInfo(lcIMAPProvider).noquote()
            << QStringLiteral("Initial IMAP sync (INBOX-first, streamed): fetched %1 of %2 messages across %3 folders")
                   .arg(envelopes.size())
                   .arg(uidTotal)
                   .arg(folders.size());
    }

    SyncDelta result(SyncToken{encodeToken(cursors, backfill, validity), QDateTime::currentDateTimeUtc()});
    result.newMessages = std::move(envelopes);
    result.allFolderServerUIDs = std::move(serverUIDs);
    result.flagUpdates = std::move(flags);
    result.streamedMessageIDs = std::move(streamed);
    result.hasMore = std::any_of(backfill.cbegin(), backfill.cend(), [](const BackfillState &s) { return !s.done; });
    co_return result;
}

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
    co_await connection->selectFolder(folder);
    const QStringList found = co_await connection->search(QStringLiteral("UID 1:") + QString::number(beforeUID - 1));
    QList<qint64> kept;
    for (const qint64 uid : numericDescending(found)) {
        if (uid < beforeUID && kept.size() < std::max(batchSize, 0))
            kept.append(uid);
    }
    if (kept.isEmpty())
        co_return QList<MessageEnvelope>{};
    const QList<IMAPFetchResult> results = co_await connection->fetchEnvelopes(joinUIDs(kept));
    QList<MessageEnvelope> envelopes;
    for (const IMAPFetchResult &result : results) {
        if (auto envelope = parseIMAPEnvelope(result, folder))
            envelopes.append(*envelope);
    }
    co_return envelopes;
}

} // namespace orvane::imap
