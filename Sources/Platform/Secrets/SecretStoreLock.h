#pragma once

#include <QString>

namespace orvane::platform {

// An exclusive advisory lock (flock) on a file, held while it lives. It makes
// a check-then-write on a shared store atomic across threads and across the
// two programs. A lock file that cannot be opened leaves the section unlocked
// rather than failing it.
class SecretStoreLock {
public:
    explicit SecretStoreLock(const QString &path);
    ~SecretStoreLock();
    SecretStoreLock(const SecretStoreLock &) = delete;
    SecretStoreLock &operator=(const SecretStoreLock &) = delete;

    bool isHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace orvane::platform
