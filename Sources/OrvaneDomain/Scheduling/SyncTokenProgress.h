#pragma once

#include "OrvaneNetwork/IMAP/IMAPSyncToken.h"

#include "OrvaneCore/Async/Task.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

class AccountManager;
struct SyncToken;

// Two writers replace an account's whole sync token (IMAP or Gmail), each with a value
// built from what it read before its network step: the sync pass (cursors of
// new mail) and the backfill (how far older mail has been paged in), in this
// program and in the other one through the shared secret store. Written
// blindly, one undoes the other's progress. Each writer therefore re-reads
// the stored token just before writing and keeps the further progress of
// every section.
namespace SyncTokenProgress {

// The token to store: `written` (what this writer built) merged into
// `stored` (the token as it stands now). Per folder, cursors keep the higher
// UID; backfill keeps `done`, else the lower `low`. UIDVALIDITY comes from
// `stored` where it has one; a folder whose UIDVALIDITY differs between the
// two keeps only `stored`'s progress, since `written`'s UIDs name other
// messages. Two Gmail tokens keep the later history id, and the page of
// `written` unless `stored` has finished paging. None when the two are not
// both UID-cursor tokens or both Gmail ones (a mod-sequence token or a bare
// Gmail history id stored meanwhile): then `stored` stands.
std::optional<QString> merged(const QString &written, const QString &stored);

// Who writes. The sync pass has just read the server: its UIDVALIDITY and
// its kind of token stand, and with nothing stored it writes as received.
// The backfill built its token from an earlier read: what is stored stands,
// and with nothing stored (a reset meanwhile) it writes nothing.
enum class Writer { syncPass, backfill };

// The value `writer` stores given what it built and every copy of the token
// as it stands now; none: write nothing.
std::optional<QString> toStore(Writer writer, const QString &written, const QStringList &current);

// Re-reads the account's token in memory and in the secret store (which the
// other program may have advanced) and stores the merge in both; the store's
// read and write are one job of its thread, so no other writer of this
// program comes between them. A removal of the token while the store worked
// leaves memory without it. False when nothing was written. A sync pass's
// token within the manager's write interval goes to memory only, and the
// manager writes it when the interval is over (true then as well).
orvane::Task<bool> store(AccountManager &manager, QString accountID, SyncToken token, Writer writer);

} // namespace SyncTokenProgress

} // namespace orvane
