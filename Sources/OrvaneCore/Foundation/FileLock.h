#pragma once

#include <QString>

#include <chrono>

namespace orvane {

// An advisory lock (flock) on a lock file, held while the object lives;
// closing the file releases it. Exclusive unless asked for a shared one, which
// any number of holders may have at once while it keeps an exclusive one out.
// The wait is bounded: a lock that another process (or another local user who
// can open the file) holds for longer than `timeout` gives a FileSystemError
// that says so, never a hang.
class FileLock {
public:
    enum class Mode { exclusive, shared };
    static constexpr std::chrono::milliseconds defaultTimeout{10'000};

    // Opens (creating it 0600) and locks `path`. Throws FileSystemError when
    // the file cannot be opened, the lock fails or the wait runs out.
    explicit FileLock(const QString &path, std::chrono::milliseconds timeout = defaultTimeout,
                      Mode mode = Mode::exclusive);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    int m_fd = -1;
};

} // namespace orvane
