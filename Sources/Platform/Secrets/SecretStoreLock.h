#pragma once

#include "OrvaneCore/Foundation/FileLock.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace orvane::platform {

// The lock that makes a check-then-write on a shared secret store atomic
// across threads and across the two programs: a FileLock on the file at
// `path()`. When the lock cannot be had (the folder is refused, the file
// cannot be opened, another program holds it past `timeout`) the reason is
// logged and the answer is none; the caller then answers
// SecretStatus::lockUnavailable and changes nothing.
std::unique_ptr<FileLock> lockSecretStore(const std::function<QString()> &path,
                                          std::chrono::milliseconds timeout = FileLock::defaultTimeout);

} // namespace orvane::platform
