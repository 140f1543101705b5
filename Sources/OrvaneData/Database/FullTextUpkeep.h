#pragma once

#include <QString>

namespace orvane {

class DatabaseConnection;

// The size of the leaf pages FTS5 writes for a full-text index on `db`: the
// largest that still fits, with the few bytes FTS5 may write past it, in one
// cell of a page of the database's own data table, so that reading a leaf
// reads (and, encrypted, decrypts) one database page. FTS5's default (4050
// bytes) is made for a plain 4096-byte page: with the bytes SQLCipher keeps
// at the end of each page, nearly every leaf spilled its last few dozen
// bytes onto an overflow page of its own, two pages read for every leaf.
int fullTextLeafSize(DatabaseConnection &db);

// Whether the configuration of the full-text table `table` (a plain
// identifier) holds that leaf size; a read, for a caller that would rather
// not wait for the write lock when nothing needs writing. Throws SQLiteError.
bool fullTextLeafSizeIsSet(DatabaseConnection &db, const QString &table);

// Gives the full-text table `table` that leaf size when its configuration
// says otherwise; answers whether it wrote. Only the segments written from
// then on take it: the next merge rewrites the others. Throws SQLiteError.
bool applyFullTextLeafSize(DatabaseConnection &db, const QString &table);

// One step of bringing the index of `table` towards a single segment: FTS5
// merges its segments, all as if on one level, writing about `pages` leaf
// pages. Answers whether anything was merged; false once the index is one
// segment (or empty), when a step costs one read of its structure. Each
// step is meant for a write block of its own, so that other writes go
// between them. Throws SQLiteError.
bool mergeFullTextIndexStep(DatabaseConnection &db, const QString &table, int pages);

// The number of segments the index of `table` is made of; -1 when its
// structure cannot be read (as for an index never written).
int fullTextSegmentCount(DatabaseConnection &db, const QString &table);

} // namespace orvane
