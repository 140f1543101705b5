#pragma once

#include "OrvaneCore/Foundation/FileLock.h"

#include <QString>

namespace orvane {

// How the background agent knows the desktop program is running: the desktop
// program holds a shared flock on a lock file in the user's private runtime
// folder for as long as it runs, and the agent tries an exclusive lock on the
// same file without waiting and lets go at once. The kernel drops the lock
// when the holder ends, however it ends, so a crashed desktop program never
// looks alive; and unlike a look at process names no other program can pass
// for it without being able to open a file in a folder only we may open.
//
// Shared, so that any number of desktop instances count as running and a
// second one never waits for the first.
class AppPresenceLock {
public:
    // <private runtime folder>/com.orvane.app.lock. Throws FileSystemError
    // when the folder cannot be made or is not private to this user.
    static QString lockFilePath();
    // <private runtime folder>/com.orvane.agent.lock: the background agent's
    // single-instance lock, held exclusively while an agent runs. Throws
    // FileSystemError like lockFilePath().
    static QString agentLockFilePath();

    // Takes the shared lock, waiting out an agent's probe. Throws
    // FileSystemError.
    explicit AppPresenceLock(const QString &path = lockFilePath());
    AppPresenceLock(const AppPresenceLock &) = delete;
    AppPresenceLock &operator=(const AppPresenceLock &) = delete;

    // Whether some process holds a lock on the file at `path`: an exclusive
    // lock is tried without waiting and released at once. A missing or
    // unopenable file, a link, or a folder that is not private to this user
    // reads as not held.
    static bool isHeld(const QString &path);
    // The same for the default file; false when there is no private runtime
    // folder. Never throws.
    static bool isHeld();

private:
    FileLock m_lock;
};

} // namespace orvane
