#pragma once

struct sqlite3;

namespace orvane {

// Adds orvane_fold_address(text) to a connection: the text folded as
// foldedAddress() folds it, NULL for NULL. SQLite's own lower() folds A to Z
// only, so an address with a capital beyond them ("\u00D8ystein@...") would
// compare unequal to the same address folded in C++; every comparison of
// addresses in SQL goes through this function instead. It may not appear in
// the schema (triggers, views, indexes), so a file stays readable by any
// SQLite. Throws SQLiteError.
void installAddressFold(sqlite3 *db);

} // namespace orvane
