#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace orvane {

class DatabaseConnection;

// How every connection to one database file is opened and prepared. The
// preparation runs on each new connection before any other use:
// 1. the busy wait: a connection that meets the file locked waits up to
//    `busyTimeout` before SQLite reports SQLITE_BUSY (this lets the two
//    programs share the file);
// 2. with a passphrase: sqlite3_key with the raw key bytes and their count, so
//    SQLCipher's default key derivation applies; the preparation keys from its
//    own copy of the bytes and overwrites that copy with zeros right after.
//    On an existing encrypted file the same default derivation runs once per
//    passphrase and file salt in the process, and each connection is keyed
//    with its result in SQLCipher's raw form (key and salt), which opens the
//    same pages without deriving again; a file that does not open so is
//    keyed with the passphrase;
// 3. with runtime pragmas: "PRAGMA journal_mode = WAL",
//    "PRAGMA synchronous = NORMAL", "PRAGMA cache_size = -32768" (32 MiB) and
//    "PRAGMA foreign_keys = ON", in that order; the first failure fails the
//    open.
// No SQLCipher cipher settings are changed. The configuration holds the key
// for as long as a pool built on it lives, since the pool keys every
// connection it opens later.
struct ConnectionConfiguration {
    std::optional<QByteArray> passphrase;
    bool applyRuntimePragmas = true;
    std::chrono::milliseconds busyTimeout{30000};
    // A pool's connection that has had no work for this long gives back its
    // page cache (up to 32 MiB each, six connections), and the freed pages go
    // back to the system: an idle program holds no copy of the database it
    // has finished reading. The next access fills the cache again. Zero keeps
    // the caches for the connection's life.
    std::chrono::milliseconds idleCacheRelease{10000};
    // A reader that holds more cached pages than this after a block gives
    // them back at once: each reader keeps its own copy of the pages it read,
    // so one broad read repeated on several readers (a scan during a sync)
    // would hold that many copies, each until its reader idled. A block still
    // has the whole cache while it runs. Zero keeps the caches.
    qint64 readerCacheKept = 8 * 1024 * 1024;
    // Runs on each reader connection of a pool right after it opened, on its
    // thread, before its first block: what the connection's first use of the
    // file would otherwise pay inside the first answer (statements prepared,
    // a virtual table's structure read). A failure in it is let go: the
    // connection is still good, and its first block pays as before.
    std::function<void(DatabaseConnection &)> readerPreparation;
    // Upkeep the writer does when it has nothing else to do: once no job has
    // come for `writerUpkeepDelay` after one ran, it calls this on its own
    // connection and thread, and again at once while it returns true (more
    // left to do) and no job is queued; a queued job always goes first. A
    // step that returns false or throws ends the upkeep until the writer's
    // next job. Each call should hold the writer briefly.
    std::function<bool(DatabaseConnection &)> writerUpkeep;
    std::chrono::milliseconds writerUpkeepDelay{2000};

    // Tests only: called with the keying copy right after it was zeroed.
    std::function<void(const QByteArray &keyCopy)> keyCopyObserver;
};

} // namespace orvane
