#include "Platform/Secrets/SecretStoreLock.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"

#include <QFileInfo>

namespace orvane::platform {

ORVANE_LOG_CATEGORY(lcSecretLock, "SecretStore")

std::unique_ptr<FileLock> lockSecretStore(const std::function<QString()> &path, std::chrono::milliseconds timeout)
{
    try {
        const QString file = path();
        AppPaths::ensurePrivateDirectory(QFileInfo(file).absolutePath());
        return std::make_unique<FileLock>(file, timeout);
    } catch (const FileSystemError &error) {
        qCCritical(lcSecretLock, "The secret store lock is not available, nothing was changed: %s",
                   qUtf8Printable(error.loggableDescription()));
        return nullptr;
    }
}

} // namespace orvane::platform
