#include "OrvaneCore/Settings/UserDefaultsBackup.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/PropertyList.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <memory>

namespace orvane::UserDefaultsBackup {

ORVANE_LOG_CATEGORY(lcBackup, "UserDefaultsBackup")

namespace {

// The temporary file of an atomic write is named after the process, so two
// threads writing at once would share it.
QMutex g_writeMutex;

// The desktop program's domain, whichever domain is standard in this process.
template<typename Use>
void withAppDomain(Use use)
{
    UserDefaults &standard = UserDefaults::standard();
    if (standard.domain() == AppConstants::bundleIdentifier()) {
        use(standard);
        return;
    }
    UserDefaults appDomain(AppConstants::bundleIdentifier());
    use(appDomain);
}

QString describe(const std::exception &error)
{
    if (const auto *fileError = dynamic_cast<const FileSystemError *>(&error))
        return fileError->loggableDescription();
    return errorDescription(error);
}

} // namespace

QString updaterMarkerKey()
{
    return prefkeys::updaterDefaultsRegistered;
}

std::optional<QString> defaultBackupPath()
{
    const std::optional<QString> support = AppPaths::applicationSupportDirectory();
    if (!support)
        return std::nullopt;
    return *support + QLatin1Char('/') + AppConstants::appShortName()
        + QStringLiteral("/Preferences/user-defaults-backup.plist");
}

bool isUserCustomizationKey(const QString &key)
{
    return !key.startsWith(QLatin1String("NS")) && key != QLatin1String("ApplePersistenceIgnoreState")
        && key != QLatin1String("lastKnownSigningCDHash") && key != updaterMarkerKey();
}

bool shouldRestore(const QVariantMap &current, const QVariantMap &backup)
{
    if (current.isEmpty())
        return true;
    const auto customised = [](const QVariantMap &domain) {
        for (auto it = domain.keyBegin(); it != domain.keyEnd(); ++it) {
            if (isUserCustomizationKey(*it))
                return true;
        }
        return false;
    };
    return !customised(current) && customised(backup);
}

void backupNow()
{
    withAppDomain([](UserDefaults &defaults) { backupNow(defaults, defaultBackupPath()); });
}

void backupNow(const UserDefaults &defaults, const std::optional<QString> &backupPath)
{
    if (!backupPath)
        return;
    const QVariantMap domain = defaults.persistentDomain();
    if (domain.isEmpty())
        return;
    try {
        const QByteArray data = PropertyList::binary(domain);
        QMutexLocker lock(&g_writeMutex);
        AppPaths::writeFileAtomically(*backupPath, data);
    } catch (const std::exception &error) {
        qCCritical(lcBackup, "Failed to back up UserDefaults customizations: %s", qUtf8Printable(describe(error)));
    }
}

std::optional<QVariantMap> loadBackup(const QString &path)
{
    QVariant root;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw FileSystemError(path, QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
        root = PropertyList::parse(file.readAll());
    } catch (const std::exception &error) {
        qCCritical(lcBackup, "Unhandled error in UserDefaultsBackup: %s", qUtf8Printable(describe(error)));
        return std::nullopt;
    }
    if (root.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return root.toMap();
}

void restoreIfNeeded()
{
    withAppDomain([](UserDefaults &defaults) { restoreIfNeeded(defaults, defaultBackupPath()); });
}

void restoreIfNeeded(UserDefaults &defaults, const std::optional<QString> &backupPath)
{
    if (!backupPath)
        return;
    const std::optional<QVariantMap> backup = loadBackup(*backupPath);
    if (!backup || backup->isEmpty())
        return;
    if (!shouldRestore(defaults.persistentDomain(), *backup))
        return;
    defaults.setPersistentDomain(*backup);
    qCInfo(lcBackup, "Restored %ld UserDefaults customization keys from backup", long(backup->size()));
}

bool replaceWithBackup()
{
    bool replaced = false;
    withAppDomain([&replaced](UserDefaults &defaults) { replaced = replaceWithBackup(defaults, defaultBackupPath()); });
    return replaced;
}

bool replaceWithBackup(UserDefaults &defaults, const std::optional<QString> &backupPath)
{
    if (!backupPath)
        return false;
    const std::optional<QVariantMap> backup = loadBackup(*backupPath);
    if (!backup)
        return false;
    defaults.setPersistentDomain(*backup);
    qCInfo(lcBackup, "Replaced the settings by %ld keys of the restored copy", long(backup->size()));
    return true;
}

void deleteBackup()
{
    deleteBackup(defaultBackupPath());
}

void deleteBackup(const std::optional<QString> &backupPath)
{
    if (!backupPath)
        return;
    const QByteArray native = QFile::encodeName(*backupPath);
    if (::unlink(native.constData()) != 0) {
        const FileSystemError error(*backupPath, QStringLiteral("Could not remove %1: %2")
                                                     .arg(*backupPath, QString::fromLocal8Bit(std::strerror(errno))));
        qCCritical(lcBackup, "Failed to delete UserDefaults backup: %s", qUtf8Printable(error.loggableDescription()));
    }
}

} // namespace orvane::UserDefaultsBackup
