#include "OrvaneDomain/Scheduling/SyncTokenProgress.h"

#include "OrvaneDomain/Accounts/AccountManager.h"

#include "OrvaneCore/Mail/SyncToken.h"
#include "OrvaneNetwork/Gmail/GmailProvider.h"

#include <QPointer>

#include <algorithm>

namespace orvane::SyncTokenProgress {

using imap::BackfillMap;
using imap::BackfillState;
using imap::UIDCursorMap;

namespace {

BackfillState further(const BackfillState &a, const BackfillState &b)
{
    if (a.done != b.done)
        return a.done ? a : b;
    return a.low <= b.low ? a : b;
}

// Two Gmail tokens: the later history position, and `written`'s page
// unless `stored` has finished. Listing pages have no order of their own;
// whoever wrote last moved the page, and both callers pass that one as
// `written` (the backfill its new page, the sync pass the stored copy).
std::optional<QString> mergedGmail(const GmailProvider::BackfillPageState &ours,
                                   const GmailProvider::BackfillPageState &theirs)
{
    GmailProvider::BackfillPageState result = theirs.done ? theirs : ours;
    const std::optional<quint64> ourHistory = GmailProvider::readUInt64(ours.historyID);
    const std::optional<quint64> theirHistory = GmailProvider::readUInt64(theirs.historyID);
    result.historyID = ourHistory && theirHistory && *ourHistory > *theirHistory ? ours.historyID : theirs.historyID;
    return GmailProvider::encodeSyncToken(result);
}

// `token` with only the folders `pass` names: a pass has just listed the
// server's folders, and one it left out is gone there, however far an
// earlier copy had come in it.
QString withFoldersOf(const QString &token, const QString &pass)
{
    const imap::DecodedSyncToken ours = imap::synctoken::decode(pass);
    imap::DecodedSyncToken result = imap::synctoken::decode(token);
    if (!ours.uidCursors || !result.uidCursors)
        return token;
    const auto keepListed = [&](auto &map) {
        for (auto it = map.begin(); it != map.end();) {
            if (ours.uidCursors->contains(it.key()))
                ++it;
            else
                it = map.erase(it);
        }
    };
    UIDCursorMap cursors = *result.uidCursors;
    BackfillMap backfill = result.backfill.value_or(BackfillMap{});
    UIDCursorMap validity = result.uidValidity.value_or(UIDCursorMap{});
    UIDCursorMap modSeq = result.modSeq.value_or(UIDCursorMap{});
    keepListed(cursors);
    keepListed(backfill);
    keepListed(validity);
    keepListed(modSeq);
    return imap::synctoken::encode(imap::DecodedSyncToken{cursors, backfill, validity, modSeq});
}

} // namespace

std::optional<QString> merged(const QString &written, const QString &stored)
{
    const std::optional<GmailProvider::BackfillPageState> ourPage = GmailProvider::decodeSyncToken(written);
    const std::optional<GmailProvider::BackfillPageState> theirPage = GmailProvider::decodeSyncToken(stored);
    if (ourPage && theirPage)
        return mergedGmail(*ourPage, *theirPage);
    if (ourPage || theirPage)
        return std::nullopt;

    const imap::DecodedSyncToken ours = imap::synctoken::decode(written);
    const imap::DecodedSyncToken theirs = imap::synctoken::decode(stored);
    if (!ours.uidCursors || !theirs.uidCursors)
        return std::nullopt;

    UIDCursorMap validity = ours.uidValidity.value_or(UIDCursorMap{});
    const UIDCursorMap storedValidity = theirs.uidValidity.value_or(UIDCursorMap{});
    // Folders whose UIDs were renumbered since `written` was read.
    auto renumbered = [&](const QString &folder) {
        return validity.contains(folder) && storedValidity.contains(folder)
            && validity.value(folder) != storedValidity.value(folder);
    };

    UIDCursorMap cursors = *theirs.uidCursors;
    for (auto it = ours.uidCursors->cbegin(); it != ours.uidCursors->cend(); ++it) {
        if (renumbered(it.key()))
            continue;
        cursors[it.key()] = cursors.contains(it.key()) ? std::max(cursors.value(it.key()), it.value()) : it.value();
    }

    BackfillMap backfill = theirs.backfill.value_or(BackfillMap{});
    const BackfillMap ourBackfill = ours.backfill.value_or(BackfillMap{});
    for (auto it = ourBackfill.cbegin(); it != ourBackfill.cend(); ++it) {
        if (renumbered(it.key()))
            continue;
        backfill[it.key()] = backfill.contains(it.key()) ? further(backfill.value(it.key()), it.value()) : it.value();
    }

    // How far a folder's flags are known is the pass's own (the backfill
    // never changes it): `stored`'s stands, `written`'s only for folders it
    // does not name and that kept their UIDVALIDITY.
    UIDCursorMap modSeq = theirs.modSeq.value_or(UIDCursorMap{});
    const UIDCursorMap earlierModSeq = ours.modSeq.value_or(UIDCursorMap{});
    for (auto it = earlierModSeq.cbegin(); it != earlierModSeq.cend(); ++it) {
        if (!modSeq.contains(it.key()) && !renumbered(it.key()))
            modSeq.insert(it.key(), it.value());
    }

    for (auto it = storedValidity.cbegin(); it != storedValidity.cend(); ++it)
        validity[it.key()] = it.value();
    return imap::synctoken::encode(imap::DecodedSyncToken{cursors, backfill, validity, modSeq});
}

std::optional<QString> toStore(Writer writer, const QString &written, const QStringList &current)
{
    if (current.isEmpty())
        return writer == Writer::syncPass ? std::optional(written) : std::nullopt;
    QString result = written;
    for (const QString &copy : current) {
        if (writer == Writer::backfill) {
            const std::optional<QString> next = merged(result, copy);
            if (!next)
                return std::nullopt; // the account switched to another kind of token: it stands
            result = *next;
        } else if (const std::optional<QString> next = merged(copy, result)) {
            // The pass's token goes second, so its UIDVALIDITY stands.
            result = withFoldersOf(*next, written);
        }
    }
    return result;
}

namespace {

// A held-back pass's token, written once its interval is over: as the pass
// would have written it, with the stored copy merged in then.
orvane::Task<> writeHeldBack(AccountManager &manager, QString accountID, SyncToken token)
{
    co_await store(manager, std::move(accountID), std::move(token), Writer::syncPass);
}

} // namespace

orvane::Task<bool> store(AccountManager &manager, QString accountID, SyncToken token, Writer writer)
{
    QPointer<AccountManager> guard(&manager);
    QStringList inMemory;
    if (manager.syncTokens().contains(accountID))
        inMemory.append(manager.syncTokens().value(accountID).value);
    // Within the interval since the last write, a pass moves the token on
    // in memory only; the write that follows merges the stored copy in then.
    if (writer == Writer::syncPass && !manager.isSyncTokenWriteDue(accountID)) {
        const std::optional<QString> value = toStore(writer, token.value, inMemory);
        if (!value)
            co_return false;
        if (!inMemory.contains(*value)) {
            manager.rememberSyncToken(accountID, SyncToken{*value, token.timestamp});
            manager.holdBackSyncTokenWrite(accountID, writeHeldBack);
        }
        co_return true;
    }
    const quint64 removals = manager.syncTokenRemovals(accountID);
    // Whether the store is written (its copy differs from the merge).
    auto changes = std::make_shared<bool>(false);
    const std::optional<SyncToken> written = co_await manager.updateSyncToken(
        accountID, [writer, token, inMemory, changes](std::optional<SyncToken> stored) -> std::optional<SyncToken> {
            QStringList current = inMemory;
            if (stored)
                current.append(stored->value);
            const std::optional<QString> value = toStore(writer, token.value, current);
            if (!value)
                return std::nullopt;
            *changes = !stored || stored->value != *value;
            return SyncToken{*value, token.timestamp};
        });
    if (!written)
        co_return false;
    if (guard && *changes)
        guard->noteSyncTokenWritten(accountID);
    if (guard && guard->syncTokenRemovals(accountID) == removals)
        guard->rememberSyncToken(accountID, *written);
    co_return true;
}

} // namespace orvane::SyncTokenProgress
