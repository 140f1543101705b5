#include "OrvaneDomain/Backup/EncryptedBackupService.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/AppPresenceLock.h"
#include "OrvaneCore/Settings/PropertyList.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserDefaultsBackup.h"
#include "OrvaneDomain/Backup/BackupStream.h"
#include "OrvaneData/Database/DatabaseFiles.h"
#include "OrvaneData/Store/DatabaseManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <QBuffer>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

const QString settingsCopyPath = u"Preferences/user-defaults-backup.plist"_s;

void report(const EncryptedBackupService::Progress &progress, double fraction, const QString &message)
{
    if (progress)
        progress(BackupProgressUpdate{fraction, message});
}

BackupEntry makeEntry(const QString &path, const QString &root)
{
    QString prefix = root;
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    return BackupEntry{path.mid(prefix.size()), {}, path};
}

// A hidden folder of our own inside the data folder: on the same file system
// as the files it stands in for, so moving out of it is a rename.
QString makeStagingFolder(const QString &dataFolder, const QString &purpose)
{
    const QString path = dataFolder + u"/."_s + purpose + u'-'
                         + QUuid::createUuid().toString(QUuid::WithoutBraces);
    AppPaths::ensurePrivateDirectory(path);
    return path;
}

void removeFolder(const QString &path)
{
    if (!path.isEmpty())
        QDir(path).removeRecursively();
}

const QStringList stagingPurposes{u"backup"_s, u"archive"_s, u"restore"_s};

// A staging folder outlives its operation only when the program was ended
// during it, and then it may hold a whole copy of the store that nothing
// would ever remove. Operations run one at a time: any found when one begins
// is such a leftover.
void removeLeftoverStagingFolders(const QString &dataFolder)
{
    const QStringList hidden =
        QDir(dataFolder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : hidden) {
        for (const QString &purpose : stagingPurposes) {
            const QString prefix = u"."_s + purpose + u'-';
            if (name.startsWith(prefix) && !QUuid::fromString(QStringView(name).mid(prefix.size())).isNull())
                removeFolder(dataFolder + u'/' + name);
        }
    }
}

struct StagingFolder {
    QString path;
    ~StagingFolder() { removeFolder(path); }
};

// Writes a file through `write` into a dot-prefixed file (0600) beside
// `destination`, flushed to disk and renamed into place once it is whole; a
// failure leaves no part of it behind. The working file's name tells whose it
// is while that fits the folder's limit of 255 bytes a name.
void writeFileInPlace(const QString &destination, const std::function<void(QIODevice &, const QString &)> &write)
{
    const QFileInfo target(destination);
    const QString suffix = u".tmp-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString workingName = u"."_s + target.fileName() + suffix;
    if (QFile::encodeName(workingName).size() > 255)
        workingName = u".orvane"_s + suffix;
    const QString temporary = target.absolutePath() + u'/' + workingName;
    const QByteArray native = QFile::encodeName(temporary);
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileSystemError(destination, QString::fromLocal8Bit(std::strerror(errno)));
    try {
        QFile file;
        if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            throw FileSystemError(destination, file.errorString());
        write(file, destination);
        file.close();
        if (::fsync(fd) != 0)
            throw FileSystemError(destination, QString::fromLocal8Bit(std::strerror(errno)));
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0)
            throw FileSystemError(destination, QString::fromLocal8Bit(std::strerror(errno)));
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(native.constData());
        throw;
    }
    if (std::rename(native.constData(), QFile::encodeName(destination).constData()) != 0) {
        const int error = errno;
        ::unlink(native.constData());
        throw FileSystemError(destination, QString::fromLocal8Bit(std::strerror(error)));
    }
}

// Gives each unpacked entry its place in the staged tree, in manifest order
// (a later entry of the same name wins, as it would written one by one).
void placeStagedEntries(const QString &tree, QList<BackupEntry> &entries)
{
    for (BackupEntry &entry : entries) {
        const QString target = tree + u'/' + entry.relativePath;
        AppPaths::ensurePrivateDirectory(QFileInfo(target).absolutePath());
        if (std::rename(QFile::encodeName(entry.filePath).constData(), QFile::encodeName(target).constData()) != 0)
            throw FileSystemError(target, QString::fromLocal8Bit(std::strerror(errno)));
        entry.filePath = target;
    }
}

// Puts a staged file in the place of its namesake. A folder of the data
// folder may be a link to another disk, where a rename cannot reach: the
// file is then copied beside its namesake and renamed over it there.
void moveStagedFile(const QString &from, const QString &target)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(target).constData()) == 0)
        return;
    if (errno != EXDEV)
        throw FileSystemError(target, QString::fromLocal8Bit(std::strerror(errno)));
    writeFileInPlace(target, [&from](QIODevice &out, const QString &path) {
        QFile staged(from);
        if (!staged.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw FileSystemError(from, staged.errorString());
        BackupStream::DeviceSink sink(out, path);
        std::vector<char> buffer(size_t(1) << 20);
        for (;;) {
            const qint64 read = staged.read(buffer.data(), qint64(buffer.size()));
            if (read < 0)
                throw FileSystemError(from, staged.errorString());
            if (read == 0)
                break;
            sink.write(buffer.data(), read);
        }
        sink.flush();
    });
}

// Moves the staged files over their namesakes. Runs under the database's
// file lock, after everything has been staged and checked. Every folder the
// files go into is made, and every place checked, before the first file
// moves; the database and its log go last, so a move that still fails leaves
// the store as it was.
void moveIntoPlace(const QString &staging, const QString &dataFolder, const QList<BackupEntry> &entries)
{
    const QString database = dataFolder + u'/' + AppConstants::databaseFileName();
    DatabaseFileLock lock(database);
    const QString databaseName = AppConstants::databaseFileName();
    const QStringList databaseFiles{databaseName, QFileInfo(DatabaseFiles::walPath(database)).fileName(),
                                    QFileInfo(DatabaseFiles::shmPath(database)).fileName()};
    QStringList others;
    QStringList databaseParts;
    QSet<QString> seen;
    for (const BackupEntry &entry : entries) {
        if (seen.contains(entry.relativePath))
            continue;
        seen.insert(entry.relativePath);
        (databaseFiles.contains(entry.relativePath) ? databaseParts : others).append(entry.relativePath);
    }
    for (const QString &relativePath : std::as_const(others) + databaseParts) {
        const QString target = dataFolder + u'/' + relativePath;
        AppPaths::ensurePrivateDirectory(QFileInfo(target).absolutePath());
        const QFileInfo present(target);
        if (present.isDir() && !present.isSymLink())
            throw FileSystemError(target, u"The backup's file %1 cannot take the place of a folder."_s.arg(relativePath));
    }
    for (const QString &relativePath : std::as_const(others))
        moveStagedFile(staging + u'/' + relativePath, dataFolder + u'/' + relativePath);
    // A log or index of the database left beside it would be read with the
    // restored file at its next opening.
    for (const QString &companion : {DatabaseFiles::walPath(database), DatabaseFiles::shmPath(database)}) {
        if (!databaseParts.contains(QFileInfo(companion).fileName()) && QFileInfo::exists(companion)
            && !QFile::remove(companion))
            throw FileSystemError(companion, u"The old database log could not be removed"_s);
    }
    std::sort(databaseParts.begin(), databaseParts.end(),
              [&](const QString &a, const QString &b) { return databaseFiles.indexOf(a) < databaseFiles.indexOf(b); });
    for (const QString &relativePath : std::as_const(databaseParts))
        moveStagedFile(staging + u'/' + relativePath, dataFolder + u'/' + relativePath);
}

QList<BackupEntry> collectFolder(const QString &dataFolder, const QString &name)
{
    QList<BackupEntry> entries;
    const QString folder = dataFolder + u'/' + name;
    if (QFileInfo(folder).isDir())
        BackupFiles::collectEntries(folder, dataFolder, entries);
    return entries;
}

} // namespace

namespace BackupFiles {

void collectEntries(const QString &folder, const QString &root, QList<BackupEntry> &entries)
{
    QDir dir(folder);
    const QFileInfoList items =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QFileInfo &item : items) {
        if (item.fileName().startsWith(u'.'))
            continue;
        if (item.isDir() && !item.isSymLink()) {
            collectEntries(item.filePath(), root, entries);
            continue;
        }
        if (item.isDir())
            continue;
        entries.append(makeEntry(item.filePath(), root));
    }
}

void validate(const BackupManifest &manifest)
{
    const bool hasDatabase = std::any_of(manifest.entries.begin(), manifest.entries.end(), [](const BackupEntry &entry) {
        return entry.relativePath == AppConstants::databaseFileName();
    });
    if (!hasDatabase)
        throw EncryptedBackupError::make(EncryptedBackupError::Kind::invalidManifest);
    for (const BackupEntry &entry : manifest.entries) {
        const QString &path = entry.relativePath;
        bool safe = !path.startsWith(u'/');
        for (const QString &component : path.split(u'/'))
            safe = safe && AppPaths::isSafeFileName(component);
        if (!safe)
            throw EncryptedBackupError::fileOutsideArchiveRoot(path);
    }
}

} // namespace BackupFiles

EncryptedBackupService::EncryptedBackupService(DatabaseManager &database) : m_database(database)
{
    m_work.setExpiryTimeout(0);
}

QString EncryptedBackupService::applicationSupportDirectory()
{
    const std::optional<QString> folder = AppPaths::applicationSupportDirectory();
    if (!folder)
        throw FileSystemError(QString(), u"The Application Support folder could not be found"_s);
    AppPaths::ensurePrivateDirectory(*folder);
    return *folder;
}

QString EncryptedBackupService::dataFolder()
{
    return applicationSupportDirectory() + u'/' + AppConstants::appShortName();
}

orvane::Task<> EncryptedBackupService::writeArchive(QString passphrase, QString destination, Progress progress)
{
    if (passphrase.isEmpty())
        throw EncryptedBackupError::make(EncryptedBackupError::Kind::emptyPassphrase);
    report(progress, 0.05, u"Collecting local data"_s);

    const QString folder = dataFolder();
    AppPaths::ensurePrivateDirectory(folder);
    const QString databaseName = AppConstants::databaseFileName();
    StagingFolder staging;
    QList<BackupEntry> databaseEntries;
    DatabaseManager &database = m_database;
    if (database.isOpen() && database.databasePath() == folder + u'/' + databaseName) {
        // One snapshot of the live store: no log or index files to go with it.
        staging.path = makeStagingFolder(folder, u"backup"_s);
        const QString copy = staging.path + u'/' + databaseName;
        co_await database.copyDatabase(copy);
        databaseEntries.append(BackupEntry{databaseName, {}, copy});
    } else {
        for (const QString &suffix : {QString(), u"-wal"_s, u"-shm"_s}) {
            const QString path = folder + u'/' + databaseName + suffix;
            if (QFileInfo(path).isFile())
                databaseEntries.append(makeEntry(path, folder));
        }
    }

    // The settings copy is rewritten first; without one the live settings go in.
    UserDefaultsBackup::backupNow();
    const QVariantMap settings = UserDefaults(AppConstants::bundleIdentifier()).persistentDomain();

    co_await runOnPool([folder, databaseEntries, settings, passphrase, progress, destination] {
        BackupManifest manifest;
        manifest.entries = databaseEntries;
        manifest.entries += collectFolder(folder, u"Attachments"_s);
        // Queued outbox files sit in the lower-case folder.
        if (!QFileInfo(folder + u"/attachments"_s).isDir() || !QFileInfo(folder + u"/Attachments"_s).isDir()
            || QFileInfo(folder + u"/attachments"_s).canonicalFilePath()
                   != QFileInfo(folder + u"/Attachments"_s).canonicalFilePath())
            manifest.entries += collectFolder(folder, u"attachments"_s);
        manifest.entries += collectFolder(folder, u"diagnostics"_s);
        const QString settingsFile = folder + u'/' + settingsCopyPath;
        if (QFileInfo(settingsFile).isFile())
            manifest.entries.append(makeEntry(settingsFile, folder));
        else
            manifest.entries.append({settingsCopyPath, PropertyList::binary(settings), {}});
        manifest.createdAt = QDateTime::currentDateTimeUtc();
        report(progress, 0.35, u"Serializing backup bundle"_s);
        // The manifest's text is encrypted as it is written, each file read
        // as its turn comes.
        report(progress, 0.6, u"Encrypting archive"_s);
        writeFileInPlace(destination, [&](QIODevice &out, const QString &path) {
            BackupArchive::seal(manifest, passphrase, out, path);
        });
        report(progress, 0.95, u"Finalizing archive"_s);
    }, &m_work);
}

orvane::Task<> EncryptedBackupService::exportArchiveToFile(QString passphrase, QString destination, Progress progress)
{
    net::AsyncMutex::Guard guard = co_await m_mutex.lock();
    if (!passphrase.isEmpty()) {
        const QString folder = dataFolder();
        co_await runOnPool([folder] { removeLeftoverStagingFolders(folder); }, &m_work);
    }
    co_await writeArchive(std::move(passphrase), std::move(destination), std::move(progress));
}

orvane::Task<QByteArray> EncryptedBackupService::exportArchive(QString passphrase, Progress progress)
{
    net::AsyncMutex::Guard guard = co_await m_mutex.lock();
    if (passphrase.isEmpty())
        throw EncryptedBackupError::make(EncryptedBackupError::Kind::emptyPassphrase);
    const QString folder = dataFolder();
    AppPaths::ensurePrivateDirectory(folder);
    co_await runOnPool([folder] { removeLeftoverStagingFolders(folder); }, &m_work);
    StagingFolder staging;
    staging.path = makeStagingFolder(folder, u"archive"_s);
    const QString path = staging.path + u"/backup.orvane-backup"_s;
    co_await writeArchive(std::move(passphrase), path, std::move(progress));
    QByteArray archive = co_await runOnPool([path] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw FileSystemError(path, file.errorString());
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw FileSystemError(path, file.errorString());
        return bytes;
    }, &m_work);
    co_return archive;
}

orvane::Task<> EncryptedBackupService::restore(std::function<std::unique_ptr<QIODevice>()> openArchive,
                                               QString passphrase, Progress progress)
{
    if (passphrase.isEmpty())
        throw EncryptedBackupError::make(EncryptedBackupError::Kind::emptyPassphrase);
    report(progress, 0.05, u"Validating archive"_s);
    // Asked before a large archive is decrypted for minutes, and again
    // before the first file moves, since the agent may start meanwhile.
    const auto refuseWhileTheAgentRuns = [] {
        if (AppPresenceLock::isHeld(AppPresenceLock::agentLockFilePath()))
            throw EncryptedBackupError::make(EncryptedBackupError::Kind::agentRunning);
    };
    refuseWhileTheAgentRuns();

    // Everything is staged in a hidden folder of the data folder: the
    // decrypted manifest, then each entry under a number, and only once the
    // tag has verified and every path has been judged, the entries under
    // their names.
    const QString folder = dataFolder();
    AppPaths::ensurePrivateDirectory(folder);
    co_await runOnPool([folder] { removeLeftoverStagingFolders(folder); }, &m_work);
    StagingFolder staging;
    staging.path = makeStagingFolder(folder, u"restore"_s);
    const QString stagingPath = staging.path;
    BackupManifest manifest = co_await runOnPool([openArchive, passphrase, progress, stagingPath] {
        const std::unique_ptr<QIODevice> archive = openArchive();
        const BackupArchive::Envelope envelope = BackupArchive::readEnvelope(*archive);
        report(progress, 0.2, u"Decrypting archive"_s);
        const QString plaintextPath = stagingPath + u"/manifest.json"_s;
        QFile plaintext(plaintextPath);
        if (!plaintext.open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered,
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw FileSystemError(plaintextPath, plaintext.errorString());
        BackupArchive::decrypt(*archive, envelope, passphrase, plaintext, plaintextPath);
        report(progress, 0.35, u"Preparing restore"_s);
        const QString pieces = stagingPath + u"/pieces"_s;
        AppPaths::ensurePrivateDirectory(pieces);
        if (!plaintext.seek(0))
            throw FileSystemError(plaintextPath, plaintext.errorString());
        BackupManifest decoded = BackupArchive::unpackManifest(
            plaintext, [&pieces](qsizetype index) { return pieces + u'/' + QString::number(index); });
        plaintext.close();
        QFile::remove(plaintextPath);
        BackupFiles::validate(decoded);
        return decoded;
    }, &m_work);
    refuseWhileTheAgentRuns();
    report(progress, 0.6, u"Restoring files"_s);

    const QString tree = stagingPath + u"/files"_s;
    co_await runOnPool([tree, &manifest] { placeStagedEntries(tree, manifest.entries); }, &m_work);
    const bool opens =
        co_await m_database.canOpenWithLocalKey(tree + u'/' + AppConstants::databaseFileName());
    if (!opens)
        throw EncryptedBackupError::make(EncryptedBackupError::Kind::databaseKeyMismatch);
    co_await runOnPool([tree, folder, manifest] { moveIntoPlace(tree, folder, manifest.entries); }, &m_work);
    // The copy of the settings came back with the mail: it becomes the live
    // settings now, or the program's next write of its settings (and its
    // copy at quit) would put the old ones over it, and the start after
    // would keep them.
    const bool holdsSettings = std::any_of(manifest.entries.cbegin(), manifest.entries.cend(),
                                           [](const BackupEntry &entry) { return entry.relativePath == settingsCopyPath; });
    if (holdsSettings)
        UserDefaultsBackup::replaceWithBackup();
}

orvane::Task<> EncryptedBackupService::importArchive(QByteArray data, QString passphrase, Progress progress)
{
    net::AsyncMutex::Guard guard = co_await m_mutex.lock();
    co_await restore([data] {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(data);
        buffer->open(QIODevice::ReadOnly);
        return std::unique_ptr<QIODevice>(std::move(buffer));
    }, std::move(passphrase), std::move(progress));
}

orvane::Task<> EncryptedBackupService::importArchiveFromFile(QString path, QString passphrase, Progress progress)
{
    net::AsyncMutex::Guard guard = co_await m_mutex.lock();
    co_await restore([path] {
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw FileSystemError(path, file->errorString());
        return std::unique_ptr<QIODevice>(std::move(file));
    }, std::move(passphrase), std::move(progress));
}

} // namespace orvane
