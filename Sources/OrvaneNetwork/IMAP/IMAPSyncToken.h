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
struct DecodedSyncToken {
    std::optional<UIDCursorMap> uidCursors;
    std::optional<BackfillMap> backfill;
    std::optional<UIDCursorMap> uidValidity;
};

// What a "cs:" token holds: the account-wide mod-sequence of older tokens
// and, per folder, the mod-sequence and UIDNEXT the last pass reached
// (mod-sequences belong to one mailbox each).
struct CondstoreState {
    qint64 modSeq = 0;
    std::optional<UIDCursorMap> folderModSeq;
    UIDCursorMap folderUIDNext;
};

// The two forms of an IMAP account's sync token:
//   "cs:" and a mod-sequence in decimal, then "|ms:" and the JSON of each
//   folder's mod-sequence and "|un:" and the JSON of each folder's UIDNEXT
//   when known, or
//   "uid:" and the cursor JSON, then "|bf:" and the backfill JSON when any
//   folder has a backfill state, then "|uv:" and the JSON of each folder's
//   UIDVALIDITY when known.
// The JSON is compact with keys sorted at every level, "/" written as "\/",
// integers exact to 64 bits; a part that cannot be written is "{}".
namespace synctoken {
QString encode(const UIDCursorMap &uidCursors, const BackfillMap &backfill = {},
               const UIDCursorMap &uidValidity = {});
DecodedSyncToken decode(const QString &token);
// The mod-sequence of a "cs:" token; absent when the rest of its first
// section is not a plain decimal 64-bit integer (one leading sign allowed,
// nothing else).
std::optional<qint64> condstoreModSeq(const QString &token);
std::optional<CondstoreState> decodeCondstore(const QString &token);
QString encodeCondstore(const CondstoreState &state);
} // namespace synctoken

} // namespace orvane::imap
