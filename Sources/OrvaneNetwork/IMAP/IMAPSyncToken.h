#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace orvane::imap {

// Where the paging of older mail stands in one folder: `low` is the UID below
// which older mail remains, `done` says nothing older remains.
struct BackfillState {
    qint64 low = 0;
    bool done = false;
    bool operator==(const BackfillState &) const = default;
};

using UIDCursorMap = QMap<QString, qint64>;
using BackfillMap = QMap<QString, BackfillState>;

// What a token holds; a map that could not be read is absent.
//   uidCursors   each folder's UIDNEXT as the last pass saw it
//   backfill     how far older mail has been paged in
//   uidValidity  the UIDVALIDITY the stored UIDs of each folder belong to
//   modSeq       (CONDSTORE) the HIGHESTMODSEQ up to which the folder's
//                flags are known
struct DecodedSyncToken {
    std::optional<UIDCursorMap> uidCursors;
    std::optional<BackfillMap> backfill;
    std::optional<UIDCursorMap> uidValidity;
    std::optional<UIDCursorMap> modSeq;
};

// An IMAP account's sync token: "uid:" and the cursor JSON, then "|bf:" and
// the backfill JSON when any folder has a backfill state, then "|uv:" and
// "|ms:" and the JSON of each folder's UIDVALIDITY and mod-sequence when any
// is known.
// The JSON is compact with keys sorted at every level, "/" written as "\/",
// integers exact to 64 bits; a part that cannot be written is "{}".
//
// Tokens of an older form, "cs:" and an account-wide mod-sequence, then
// "|ms:" and each folder's mod-sequence and "|un:" and each folder's UIDNEXT,
// still read: their UIDNEXTs become the cursors and their mod-sequences the
// folders' own, with nothing left to page. One without UIDNEXTs has no
// cursors, so the next pass starts afresh (and tells the rows stored before
// which UIDs each folder still holds, and all their flags).
namespace synctoken {
QString encode(const UIDCursorMap &uidCursors, const BackfillMap &backfill = {},
               const UIDCursorMap &uidValidity = {});
// Every section the token holds, absent maps written as empty ones.
QString encode(const DecodedSyncToken &token);
DecodedSyncToken decode(const QString &token);
// The mod-sequence of a "cs:" token; absent when the rest of its first
// section is not a plain decimal 64-bit integer (one leading sign allowed,
// nothing else).
std::optional<qint64> condstoreModSeq(const QString &token);
} // namespace synctoken

} // namespace orvane::imap
