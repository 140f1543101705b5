#pragma once

#include "OrvaneNetwork/IMAP/IMAPSyncToken.h"

#include <QString>

#include <optional>

namespace orvane {

// Two writers replace an IMAP account's whole sync token, each with a value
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
// messages. None when either is not a UID-cursor token (a mod-sequence token
// stored meanwhile): then `stored` stands.
std::optional<QString> merged(const QString &written, const QString &stored);

} // namespace SyncTokenProgress

} // namespace orvane
