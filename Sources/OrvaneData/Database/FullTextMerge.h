#pragma once

namespace orvane {

class DatabaseConnection;

// FTS5 writes each transaction's entries of the full-text index as a new
// segment, and a search looks each word up in every segment: a store synced
// in hundreds of transactions held dozens, and a first search for a rare
// word spent most of its time decrypting their pages. The merge inside each
// commit only starts at 16 segments of one level (v83). The writer merges
// further while it is idle: each step is one short transaction that merges
// at most kFullTextMergePages pages of two or more segments of one level
// (`usermerge` 2, v88) into one of the next, so the index settles at about
// one segment a level, and a new message afterwards costs a merge of small
// segments; the large one is rewritten only once small ones have climbed to
// its level, which takes twice as many new messages each time.
inline constexpr int kFullTextMergePages = 64;

// One step: true when it merged something (there may be more), false when
// nothing was left to merge. Throws SQLiteError (a busy file, a store
// without the index).
bool mergeFullTextStep(DatabaseConnection &db);

} // namespace orvane
