#include "OrvaneDomain/Import/MailStoreCount.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <utility>

namespace orvane {

void MboxMessageCounter::feed(QByteArrayView bytes)
{
    static constexpr char separator[] = "From ";
    for (const char c : bytes) {
        if (c == '\n') {
            m_matched = 0;
            continue;
        }
        if (m_matched < 0)
            continue;
        if (c != separator[m_matched]) {
            m_matched = -1;
            continue;
        }
        if (++m_matched == 5) {
            ++m_count;
            m_matched = -1;
        }
    }
}

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

struct Walk {
    std::set<std::pair<dev_t, ino_t>> seen;

    // The messages of one regular file opened read-only: its separators
    // when it begins with "From ", else none.
    static qint64 countMbox(int fd)
    {
        MboxMessageCounter counter;
        char buffer[64 * 1024];
        bool first = true;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (first && (n < 5 || std::memcmp(buffer, "From ", 5) != 0))
                return 0;
            first = false;
            counter.feed(QByteArrayView(buffer, n));
        }
        return counter.count();
    }

    // Counts beneath the open folder `dirFd` (taken over), `depth` folders
    // below the root; `maildir` when it is a Maildir "cur" or "new".
    qint64 folder(int dirFd, int depth, bool maildir)
    {
        struct stat info{};
        if (::fstat(dirFd, &info) != 0 || !seen.insert({info.st_dev, info.st_ino}).second) {
            ::close(dirFd);
            return 0;
        }
        DIR *dir = ::fdopendir(dirFd);
        if (!dir) {
            ::close(dirFd);
            return 0;
        }
        qint64 total = 0;
        while (dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            struct stat child{};
            if (::fstatat(::dirfd(dir), name, &child, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(child.st_mode)) {
                if (depth + 1 > mailStoreMaximumDepth)
                    continue;
                const int childFd =
                    ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (childFd < 0)
                    continue;
                const bool isMaildirPart = std::strcmp(name, "cur") == 0 || std::strcmp(name, "new") == 0;
                total += folder(childFd, depth + 1, isMaildirPart);
            } else if (S_ISREG(child.st_mode)) {
                if (maildir) {
                    ++total;
                    continue;
                }
                FileDescriptor file(::openat(::dirfd(dir), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
                struct stat opened{};
                // Only the file that was examined: a name swapped for a
                // link or a device in between is passed over.
                if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)
                    || opened.st_ino != child.st_ino || opened.st_dev != child.st_dev)
                    continue;
                total += countMbox(file.get());
            }
        }
        ::closedir(dir);
        return total;
    }
};

} // namespace

qint64 countStoredMessages(const QString &root)
{
    const QByteArray path = QFile::encodeName(root);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    Walk walk;
    return walk.folder(fd, 0, false);
}

} // namespace orvane
