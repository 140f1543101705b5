#include "OrvaneData/Database/DatabasePool.h"

#include "OrvaneData/Database/DeferredFullText.h"
#include "OrvaneData/Database/SQLiteError.h"

#include <sqlite3.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane {

namespace {
// The pool whose block the current thread is running, to refuse a blocking
// call that would wait for this very thread.
thread_local const DatabasePool *t_currentPool = nullptr;

// The writer's page cache, where the runtime pragmas apply, in place of
// their 32 MiB. Its transactions come back to few of the pages they touch:
// the last pages of each table, the index pages new rows land on; the body
// pages it writes once. In a first sync the larger cache filled within
// seconds and stayed full to the end, a fifth of the agent's memory, for
// about one page read from the file in two hundred. Pages a transaction
// changed beyond it go to the WAL before the commit (SQLite's spill),
// uncommitted until the commit frame, so what is stored and what a crash
// leaves stay the same. Readers keep the larger cache: a block reads each
// page it needs while it runs.
constexpr qint64 kWriterCacheBytes = 8 * 1024 * 1024;
} // namespace

// A group of threads sharing one queue of jobs. Each thread owns one
// connection, opened on the thread at its first job and closed there when the
// group stops. A job goes to the thread that went idle last: a trickle of
// small jobs then keeps one thread busy and lets the others idle long enough
// to give their caches back, where waking the thread idle longest rotated
// the jobs over every thread and none ever idled. The writer is a group of one. Each thread holds a reference to
// the group: when a block drops the last reference to the pool, the pool goes
// away on that very thread, and the thread's loop must still find its mutex
// and queue.
struct DatabasePool::Workers : std::enable_shared_from_this<Workers> {
    Workers(const DatabasePool *owner, QString path, ConnectionConfiguration configuration,
            DatabaseConnection::OpenMode mode, int maximumThreads,
            std::function<void(DatabaseConnection &)> prepare = {})
        : owner(owner), path(std::move(path)), configuration(std::move(configuration)), mode(mode),
          maximumThreads(maximumThreads), prepare(std::move(prepare))
    {
    }

    ~Workers()
    {
        try {
            stop();
        } catch (...) {
            // Reported by DatabasePool::close() when it matters.
        }
    }

    void post(Job job)
    {
        std::lock_guard lock(mutex);
        if (stopping)
            throw SQLiteError(SQLITE_MISUSE, QStringLiteral("the database pool is closed"));
        queue.push_back(std::move(job));
        if (!idlers.empty()) {
            Idler *next = idlers.back();
            idlers.pop_back();
            next->woken = true;
            next->wake.notify_one();
        } else if (queue.size() > answering && int(threads.size()) < maximumThreads) {
            // A thread that has answered takes a job queued before it idles:
            // only a job beyond those needs a thread of its own.
            threads.emplace_back([self = shared_from_this()]() { self->run(); });
        }
    }

    void run()
    {
        t_currentPool = owner;
        std::unique_ptr<DatabaseConnection> connection;
        // Whether the connection has run a job since its cache was last given back.
        bool holdsCache = false;
        Idler self;
        const auto hasWork = [&self]() { return self.woken; };
        // Whether the last upkeep step left more to do: the next runs at once
        // unless a job is queued.
        bool upkeepUnderWay = false;
        std::unique_lock lock(mutex);
        for (;;) {
            // A job queued while this one ran, or before any thread waited.
            if (queue.empty() && !stopping) {
                const bool upkeep = upkeepDue.load() && connection;
                if (upkeep && upkeepUnderWay) {
                    lock.unlock();
                    upkeepUnderWay = runUpkeep(*connection);
                    lock.lock();
                    continue;
                }
                self.woken = false;
                // A thread that holds no cache waits below those that do:
                // the next job goes to a thread whose cache is warm.
                if (holdsCache)
                    idlers.push_back(&self);
                else
                    idlers.insert(idlers.begin(), &self);
                const auto release = configuration.idleCacheRelease;
                const auto waitFor = upkeep ? configuration.writerUpkeepDelay : release;
                const bool woken = upkeep || (holdsCache && release.count() > 0)
                                       ? self.wake.wait_for(lock, waitFor, hasWork)
                                       : (self.wake.wait(lock, hasWork), true);
                if (!woken) {
                    std::erase(idlers, &self);
                    lock.unlock();
                    if (upkeep) {
                        upkeepUnderWay = runUpkeep(*connection);
                    } else {
                        releaseCache(*connection);
                        holdsCache = false;
                    }
                    lock.lock();
                    continue;
                }
            }
            if (queue.empty()) {
                if (stopping)
                    break; // every queued job has run
                continue; // the job it was woken for went to a thread that had just finished one
            }
            Job job = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            // Due before the job answers, so one who waits for the upkeep
            // after a write of its own never finds it not yet due.
            if (configuration.writerUpkeep && mode != DatabaseConnection::OpenMode::ReadOnly) {
                upkeepDue.store(true);
                upkeepUnderWay = false;
            }
            std::exception_ptr openError;
            if (!connection) {
                try {
                    connection = DatabaseConnection::open(path, configuration, mode);
                    if (prepare)
                        prepare(*connection);
                } catch (...) {
                    openError = std::current_exception();
                }
            }
            // Marked before the answer goes out: the awaiting side often asks
            // its next read at once, before this thread is back among the
            // idle, and found none idle it opened a new connection for it,
            // its page cache cold and the schema read again. A thread that
            // gives its cache back first is not marked: that can take
            // longer than a new connection.
            const auto cacheOverBudget = [&] {
                return connection && mode == DatabaseConnection::OpenMode::ReadOnly
                       && configuration.readerCacheKept > 0
                       && cacheUsed(*connection) > configuration.readerCacheKept;
            };
            bool marked = false;
            const std::function<void()> answered = [&] {
                if (marked || cacheOverBudget())
                    return;
                marked = true;
                std::lock_guard answeredLock(mutex);
                ++answering;
            };
            job(connection.get(), openError, answered);
            job = nullptr; // the block's captures go away on this thread, unlocked
            holdsCache = connection != nullptr;
            if (cacheOverBudget()) {
                releaseCache(*connection);
                holdsCache = false;
            }
            lock.lock();
            if (marked)
                --answering;
        }
        lock.unlock();
        if (connection) {
            try {
                connection->close();
            } catch (...) {
                std::lock_guard errorLock(mutex);
                closeErrors.push_back(std::current_exception());
            }
        }
        t_currentPool = nullptr;
    }

    // One step of the writer's upkeep, without waiting for the file: when
    // the other program holds it, the upkeep waits for this writer's next
    // job. Whether more is left.
    bool runUpkeep(DatabaseConnection &connection)
    {
        bool more = false;
        sqlite3_busy_timeout(connection.handle(), 0);
        try {
            more = configuration.writerUpkeep(connection);
        } catch (...) {
            more = false;
        }
        sqlite3_busy_timeout(connection.handle(), int(configuration.busyTimeout.count()));
        upkeepDue.store(more);
        return more;
    }

    static qint64 cacheUsed(DatabaseConnection &connection)
    {
        int current = 0;
        int highest = 0;
        if (sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0) != SQLITE_OK)
            return 0;
        return current;
    }

    // The connection's unused cached pages are freed, then every page the
    // allocator holds free goes back to the system (glibc keeps freed memory
    // in each thread's arena otherwise, so the process would not shrink).
    static void releaseCache(DatabaseConnection &connection)
    {
        sqlite3_db_release_memory(connection.handle());
#if defined(__GLIBC__)
        // One trim at a time. In a process whose allocations go elsewhere (a
        // sanitizer's allocator, a preloaded one) glibc's allocator is set up
        // by the first trim, without a lock: a second connection trimming at
        // that moment walked free lists not yet made and crashed.
        static std::mutex trimming;
        std::lock_guard lock(trimming);
        malloc_trim(0);
#endif
    }

    // Stops taking jobs, drains the queue and joins the threads. Throws the
    // first error a connection reported when closing.
    void stop()
    {
        std::vector<std::thread> joining;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            joining.swap(threads);
            for (Idler *idler : idlers) {
                idler->woken = true;
                idler->wake.notify_one();
            }
            idlers.clear();
        }
        for (std::thread &thread : joining) {
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach(); // the last owner let go inside a block: nothing to wait for
            else
                thread.join();
        }
        std::lock_guard lock(mutex);
        if (!closeErrors.empty()) {
            std::exception_ptr first = closeErrors.front();
            closeErrors.clear();
            std::rethrow_exception(first);
        }
    }

    bool isStopping()
    {
        std::lock_guard lock(mutex);
        return stopping;
    }

    const DatabasePool *owner;
    const QString path;
    const ConnectionConfiguration configuration;
    const DatabaseConnection::OpenMode mode;
    const int maximumThreads;
    // Runs on each connection right after it opened.
    const std::function<void(DatabaseConnection &)> prepare;

    // A thread waiting for a job; woken, under the mutex, by the one who
    // hands it one (or stops the group).
    struct Idler {
        std::condition_variable wake;
        bool woken = false;
    };

    std::mutex mutex;
    std::deque<Job> queue;
    std::vector<std::thread> threads;
    // The threads waiting, the one that went idle last at the back.
    std::vector<Idler *> idlers;
    // The threads that have answered their job and are not yet back at the
    // queue; each takes the next job queued without waiting.
    size_t answering = 0;
    // The writer's upkeep has yet to run or to finish (writerUpkeep).
    std::atomic<bool> upkeepDue{false};
    std::vector<std::exception_ptr> closeErrors;
    bool stopping = false;
};

// Copies the writer's committed pages from the WAL into the database file on
// a thread and connection of its own, so that the writer goes on writing
// meanwhile. SQLite's automatic checkpoint runs inside the commit that takes
// the WAL past its size, on the committing connection: in a first sync every
// few pages of envelopes the writer stopped to copy and sync the database
// file. The writer's WAL hook (which replaces the automatic checkpoint) asks
// for a passive checkpoint here once the WAL holds kRequestFrames; the
// checkpoint never blocks the writer or a reader, and the writer starts the
// WAL over at its next transaction once every frame is back in the file.
// Should the WAL still reach kWriterFrames (a checkpoint slower than the
// writes, or held back by a reader), the writer checkpoints itself, as SQLite
// would, so the WAL stays bounded.
struct DatabasePool::Checkpointer {
    static constexpr int kRequestFrames = 1000; // SQLite's own automatic checkpoint size
    static constexpr int kWriterFrames = 8000;

    Checkpointer(QString path, ConnectionConfiguration configuration)
        : path(std::move(path)), configuration(std::move(configuration))
    {
    }

    ~Checkpointer() { stop(); }

    // Installed on the writer's connection once it opened.
    void watch(DatabaseConnection &writer) { sqlite3_wal_hook(writer.handle(), &Checkpointer::walHook, this); }

    static int walHook(void *context, sqlite3 *db, const char *name, int frames)
    {
        auto *self = static_cast<Checkpointer *>(context);
        if (frames >= kWriterFrames)
            sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        else if (frames >= kRequestFrames)
            self->request();
        return SQLITE_OK;
    }

    void request()
    {
        {
            std::lock_guard lock(mutex);
            if (stopping || requested)
                return;
            requested = true;
            if (!thread.joinable())
                thread = std::thread([this]() { run(); });
        }
        wake.notify_one();
    }

    void run()
    {
        std::unique_ptr<DatabaseConnection> connection;
        std::unique_lock lock(mutex);
        while (wake.wait(lock, [this]() { return stopping || requested; }), !stopping) {
            requested = false;
            lock.unlock();
            try {
                if (!connection)
                    connection =
                        DatabaseConnection::open(path, configuration, DatabaseConnection::OpenMode::ReadWrite);
                // A busy answer (another checkpoint under way, the other
                // program's) leaves the frames for the next request.
                sqlite3_wal_checkpoint_v2(connection->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                          nullptr);
            } catch (...) {
                // The writer checkpoints itself when the WAL grows on.
            }
            lock.lock();
        }
        lock.unlock();
        // Closed here, on its own thread; a connection that only checkpoints
        // has nothing to lose by a failed close.
        connection.reset();
    }

    // Lets a running checkpoint finish and closes the connection.
    void stop()
    {
        std::thread joining;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            joining.swap(thread);
        }
        wake.notify_all();
        if (joining.joinable())
            joining.join();
    }

    const QString path;
    const ConnectionConfiguration configuration;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    bool requested = false;
    bool stopping = false;
};

// dataVersionHere()'s connection, held under its own lock so that a close
// from another thread never meets it in use.
struct DatabasePool::VersionProbe {
    std::mutex mutex;
    std::unique_ptr<DatabaseConnection> connection;
    std::thread::id owner;
    bool closed = false;
};

std::optional<qint64> DatabasePool::dataVersionHere()
{
    VersionProbe &probe = *m_versionProbe;
    std::lock_guard lock(probe.mutex);
    if (probe.closed)
        return std::nullopt;
    if (!probe.connection) {
        if (probe.owner != std::thread::id() && probe.owner != std::this_thread::get_id())
            return std::nullopt;
        probe.owner = std::this_thread::get_id();
        probe.connection =
            DatabaseConnection::open(m_path, m_readers->configuration, DatabaseConnection::OpenMode::ReadOnly);
    } else if (probe.owner != std::this_thread::get_id()) {
        return std::nullopt;
    }
    Statement version = probe.connection->cachedStatement(QStringLiteral("PRAGMA data_version"));
    version.reset();
    if (!version.step())
        throw SQLiteError(SQLITE_ERROR, QStringLiteral("no data version"));
    const qint64 value = sqlite3_column_int64(version.handle(), 0);
    version.reset();
    return value;
}

DatabasePool::DatabasePool(QString path, ConnectionConfiguration configuration, int maximumReaderCount)
    : m_path(path), m_writeOrigin(DeferredFullText::newOrigin()),
      m_logsOwnChanges(std::make_shared<std::atomic<bool>>(true)),
      m_checkpointer(std::make_shared<Checkpointer>(path, configuration)),
      m_writer(std::make_shared<Workers>(
          this, path, configuration, DatabaseConnection::OpenMode::ReadWriteCreate, 1,
          [checkpointer = m_checkpointer, ownCache = configuration.applyRuntimePragmas,
           origin = m_writeOrigin, logged = m_logsOwnChanges](DatabaseConnection &db) {
              if (ownCache)
                  db.execute(QStringLiteral("PRAGMA cache_size = -%1").arg(kWriterCacheBytes / 1024));
              checkpointer->watch(db);
              DeferredFullText::configure(db, origin, logged);
          })),
      m_readers(std::make_shared<Workers>(
          this, path, configuration, DatabaseConnection::OpenMode::ReadOnly, std::max(1, maximumReaderCount),
          [preparation = configuration.readerPreparation](DatabaseConnection &db) {
              if (!preparation)
                  return;
              try {
                  preparation(db);
              } catch (...) {
                  // The connection is good; its first block prepares for itself.
              }
          })),
      m_versionProbe(std::make_unique<VersionProbe>())
{
}

std::shared_ptr<DatabasePool> DatabasePool::open(const QString &path, ConnectionConfiguration configuration,
                                                 int maximumReaderCount)
{
    std::shared_ptr<DatabasePool> pool(new DatabasePool(path, std::move(configuration), maximumReaderCount));
    try {
        // SQLCipher accepts any key until a page is read: read one now.
        pool->writeWithoutTransactionSync([](DatabaseConnection &db) {
            db.fetchInteger(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        });
    } catch (...) {
        try {
            pool->close();
        } catch (...) {
            // The open error is the one that matters.
        }
        throw;
    }
    return pool;
}

DatabasePool::~DatabasePool()
{
    try {
        close();
    } catch (...) {
        // Destruction cannot report; close() explicitly to see the error.
    }
}

void DatabasePool::setLogsOwnChanges(bool logged)
{
    m_logsOwnChanges->store(logged);
}

bool DatabasePool::hasWriterUpkeepDue() const
{
    return m_writer->upkeepDue.load();
}

int DatabasePool::maximumReaderCount() const
{
    return m_readers->maximumThreads;
}

bool DatabasePool::isClosed() const
{
    return m_writer->isStopping();
}

void DatabasePool::close()
{
    // Readers and the checkpointer first: the writer's close then
    // checkpoints the WAL as the last connection and removes it, as SQLite
    // does when the final connection goes.
    std::exception_ptr firstError;
    {
        std::lock_guard lock(m_versionProbe->mutex);
        m_versionProbe->closed = true;
        if (m_versionProbe->connection && m_versionProbe->owner == std::this_thread::get_id()) {
            try {
                m_versionProbe->connection->close();
            } catch (...) {
                firstError = std::current_exception();
            }
        }
        // From another thread, or after a failed close: SQLite closes it once
        // its last statement is finalized.
        m_versionProbe->connection.reset();
    }
    for (Workers *workers : {m_readers.get(), m_writer.get()}) {
        if (workers == m_writer.get())
            m_checkpointer->stop();
        try {
            workers->stop();
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

void DatabasePool::submit(Access access, Job job)
{
    if (access == Access::ReadTransaction)
        m_readers->post(std::move(job));
    else
        m_writer->post(std::move(job));
}

void DatabasePool::checkNotInsideBlock() const
{
    if (t_currentPool == this)
        throw std::logic_error("a blocking database call from inside a block of the same pool would wait for itself");
}

void DatabasePool::runAccess(DatabaseConnection &connection, Access access, const std::function<void()> &body)
{
    switch (access) {
    case Access::Writer:
        body();
        return;
    case Access::WriteTransaction: {
        Transaction transaction(connection, Transaction::Kind::Immediate);
        DeferredFullText fullText(connection);
        body();
        fullText.complete();
        transaction.commit();
        return;
    }
    case Access::ReadTransaction: {
        Transaction transaction(connection, Transaction::Kind::Deferred);
        // A deferred transaction takes its snapshot at the first read: take
        // it now, so the whole block sees the database as of its start.
        connection.cachedStatement(QStringLiteral("SELECT rootpage FROM sqlite_master LIMIT 1")).execute();
        body();
        transaction.commit();
        return;
    }
    }
}

} // namespace orvane
