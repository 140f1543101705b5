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

// The two forms of an IMAP account's sync token:
//   "cs:" and a mod-sequence in decimal, or
//   "uid:" and the cursor JSON, then "|bf:" and the backfill JSON when any
//   folder has a backfill state, then "|uv:" and the JSON of each folder's
//   UIDVALIDITY when known.
// The JSON is compact with keys sorted at every level, "/" written as "\/",
// integers exact to 64 bits; a part that cannot be written is "{}".
namespace synctoken {
QString encode(const UIDCursorMap &uidCursors, const BackfillMap &backfill = {},
               const UIDCursorMap &uidValidity = {});
DecodedSyncToken decode(const QString &token);
// The mod-sequence of a "cs:" token; absent when the rest is not a plain
// decimal 64-bit integer (one leading sign allowed, nothing else).
std::optional<qint64> condstoreModSeq(const QString &token);
} // namespace synctoken

} // namespace orvane::imap
