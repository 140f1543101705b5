#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneData/Database/ConnectionConfiguration.h"
#include "OrvaneData/Database/DatabaseConnection.h"

#include "OrvaneCore/Async/Task.h"

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace orvane {

namespace detail {
template<typename Fn>
using DatabaseBlockResult = std::invoke_result_t<Fn &, DatabaseConnection &>;
}

// One database file in WAL mode, opened as one writer connection and a small
// pool of read-only reader connections, each on its own thread. Connections
// are long-lived: every new one pays SQLCipher's key derivation.
//
// A block is a callable taking `DatabaseConnection &` and returning a value
// (or nothing). It runs on a connection's own thread; its result or exception
// comes back to the awaiting coroutine, which resumes on its own thread:
//
//     const qint64 unread = co_await pool->read([](DatabaseConnection &db) {
//         return db.fetchInteger("SELECT COUNT(*) FROM messages WHERE isRead = 0").value_or(0);
//     });
//     co_await pool->write([id](DatabaseConnection &db) {
//         db.execute("UPDATE messages SET isRead = 1 WHERE id = ?", {id});
//     });
//
// - write: one IMMEDIATE transaction on the single writer, committed when the
//   block returns, rolled back when it throws. Writes are serialised. The
//   full-text index of the messages it writes is brought up to date once,
//   just before the commit (DeferredFullText): a search inside the block
//   does not find them yet. The messages it changes are logged with the
//   pool's writeOrigin().
// - read: one deferred read transaction on a reader, so the block sees one
//   consistent snapshot; reader connections are read-only. Reads run in
//   parallel with each other and with the writer.
// - writeWithoutTransaction: the writer in autocommit mode, for pragmas that
//   cannot run inside a transaction (checkpoints, foreign_keys, migrations).
//
// Blocks should hand back values (rows, records), never statements or
// references into the connection. The *Sync forms block the calling thread;
// they must not be called from inside a block of the same pool.
class DatabasePool {
public:
    static constexpr int kDefaultMaximumReaderCount = 5;

    // Opens the writer (creating the file if missing), prepares it and runs a
    // first read ("SELECT count(*) FROM sqlite_master"), so that a wrong key
    // or a damaged file fails here and not at some later access. Readers open
    // on first use. Blocks the calling thread; throws SQLiteError.
    static std::shared_ptr<DatabasePool> open(const QString &path, ConnectionConfiguration configuration,
                                              int maximumReaderCount = kDefaultMaximumReaderCount);
    ~DatabasePool();
    DatabasePool(const DatabasePool &) = delete;
    DatabasePool &operator=(const DatabasePool &) = delete;

    QString path() const { return m_path; }
    // What the writer's transactions mark their changes with in the change
    // log of messages (DeferredFullText): a positive number of this pool's
    // own, so a reader can tell them from every other writer's.
    qint64 writeOrigin() const { return m_writeOrigin; }
    // Whether the writer's transactions go into the change log of messages
    // (true at first). A process that hears its own writes on its own feed
    // and reads the log for the others' leaves its own out, which spares
    // them the log's cost. Takes effect from the next transaction.
    void setLogsOwnChanges(bool logged);
    int maximumReaderCount() const;
    bool isClosed() const;
    // Whether the writer has upkeep still to do (ConnectionConfiguration::
    // writerUpkeep): true from the start of each of the writer's jobs until
    // a step finds nothing left or fails.
    bool hasWriterUpkeepDue() const;

    // Refuses new accesses, lets the queued and running ones finish, then
    // closes every connection on its own thread. Throws the first close error
    // (SQLiteError). Closing again does nothing.
    void close();

    // The store's data version as a read-only connection of the calling
    // thread sees it now ("PRAGMA data_version"): it moves with every commit
    // any other connection makes, this process's writer and the agent's
    // alike. For a caller that keeps answers made from the store and must
    // know at once, without the hop to a reader's thread, whether they still
    // hold. The connection opens on the first thread that asks (blocking it
    // meanwhile) and closes with the pool, before the others; any other
    // thread, or a closed pool, gets none. Throws SQLiteError.
    std::optional<qint64> dataVersionHere();

    template<typename Fn>
    auto write(Fn block) -> orvane::Task<detail::DatabaseBlockResult<Fn>>
    {
        return runAsync<Fn>(Access::WriteTransaction, std::move(block));
    }
    template<typename Fn>
    auto writeWithoutTransaction(Fn block) -> orvane::Task<detail::DatabaseBlockResult<Fn>>
    {
        return runAsync<Fn>(Access::Writer, std::move(block));
    }
    template<typename Fn>
    auto read(Fn block) -> orvane::Task<detail::DatabaseBlockResult<Fn>>
    {
        return runAsync<Fn>(Access::ReadTransaction, std::move(block));
    }

    template<typename Fn>
    auto writeSync(Fn block) -> detail::DatabaseBlockResult<Fn>
    {
        return runSync<Fn>(Access::WriteTransaction, std::move(block));
    }
    template<typename Fn>
    auto writeWithoutTransactionSync(Fn block) -> detail::DatabaseBlockResult<Fn>
    {
        return runSync<Fn>(Access::Writer, std::move(block));
    }
    template<typename Fn>
    auto readSync(Fn block) -> detail::DatabaseBlockResult<Fn>
    {
        return runSync<Fn>(Access::ReadTransaction, std::move(block));
    }

private:
    enum class Access { WriteTransaction, Writer, ReadTransaction };
    // Runs on a connection's thread: the connection, or the error that kept
    // it from opening. It calls `answered` once its block has run, just
    // before it hands the result over: a job the awaiting side asks next
    // then waits for this thread rather than opening another connection.
    using Job = std::function<void(DatabaseConnection *connection, std::exception_ptr openError,
                                   const std::function<void()> &answered)>;
    struct Workers;
    struct Checkpointer;
    struct VersionProbe;

    DatabasePool(QString path, ConnectionConfiguration configuration, int maximumReaderCount);
    void submit(Access access, Job job);
    void checkNotInsideBlock() const;
    // Runs `body` inside the transaction that `access` asks for.
    static void runAccess(DatabaseConnection &connection, Access access, const std::function<void()> &body);

    template<typename Fn, typename Complete>
    static Job makeJob(Access access, std::shared_ptr<Fn> block, Complete complete)
    {
        using R = detail::DatabaseBlockResult<Fn>;
        return [access, block, complete](DatabaseConnection *connection, std::exception_ptr openError,
                                         const std::function<void()> &answered) {
            if (openError) {
                answered();
                complete.fail(openError);
                return;
            }
            try {
                if constexpr (std::is_void_v<R>) {
                    runAccess(*connection, access, [&]() { (*block)(*connection); });
                    answered();
                    complete.succeed();
                } else {
                    std::optional<R> value;
                    runAccess(*connection, access, [&]() { value.emplace((*block)(*connection)); });
                    answered();
                    complete.succeed(std::move(*value));
                }
            } catch (...) {
                answered();
                complete.fail(std::current_exception());
            }
        };
    }

    template<typename R>
    struct AsyncCompletion {
        AsyncResult<R> result;
        template<typename... Args>
        void succeed(Args &&...args) const { result.setValue(std::forward<Args>(args)...); }
        void fail(std::exception_ptr error) const { result.setError(std::move(error)); }
    };

    template<typename R>
    struct SyncCompletion {
        std::shared_ptr<std::promise<R>> promise;
        template<typename... Args>
        void succeed(Args &&...args) const { promise->set_value(std::forward<Args>(args)...); }
        void fail(std::exception_ptr error) const { promise->set_exception(std::move(error)); }
    };

    template<typename Fn>
    orvane::Task<detail::DatabaseBlockResult<Fn>> runAsync(Access access, Fn block)
    {
        using R = detail::DatabaseBlockResult<Fn>;
        AsyncCompletion<R> completion{AsyncResult<R>()};
        submit(access, makeJob(access, std::make_shared<Fn>(std::move(block)), completion));
        if constexpr (std::is_void_v<R>)
            co_await completion.result;
        else
            co_return co_await completion.result;
    }

    template<typename Fn>
    detail::DatabaseBlockResult<Fn> runSync(Access access, Fn block)
    {
        using R = detail::DatabaseBlockResult<Fn>;
        checkNotInsideBlock();
        SyncCompletion<R> completion{std::make_shared<std::promise<R>>()};
        auto future = completion.promise->get_future();
        submit(access, makeJob(access, std::make_shared<Fn>(std::move(block)), completion));
        return future.get();
    }

    QString m_path;
    const qint64 m_writeOrigin;
    // Shared with the writer's connection, which reads it at each transaction.
    const std::shared_ptr<std::atomic<bool>> m_logsOwnChanges;
    // Shared with the writer's connection, whose WAL hook calls it.
    std::shared_ptr<Checkpointer> m_checkpointer;
    // Shared with their threads: a block may hold the last reference to the
    // pool, which then goes away on one of these threads while its loop runs.
    std::shared_ptr<Workers> m_writer;
    std::shared_ptr<Workers> m_readers;
    std::unique_ptr<VersionProbe> m_versionProbe;
};

} // namespace orvane
