#include "Platform/Files/LinuxFolderBookmarks.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace orvane::platform {

namespace {

// The identity of the folder at `path`, following links; none when it is no folder.
std::optional<struct stat> folderIdentity(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return info;
}

} // namespace

QByteArray LinuxFolderBookmarks::make(const QString &folderPath) const
{
    const QString absolute = QDir(folderPath).absolutePath();
    const std::optional<struct stat> info = folderIdentity(absolute);
    if (!info)
        throw FolderBookmarkError(FolderBookmarkError::Kind::notAFolder, folderPath);
    QJsonObject object;
    object.insert(QStringLiteral("path"), absolute);
    // As text: JSON numbers lose 64-bit precision.
    object.insert(QStringLiteral("device"), QString::number(quint64(info->st_dev)));
    object.insert(QStringLiteral("inode"), QString::number(quint64(info->st_ino)));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

FolderBookmarks::Resolved LinuxFolderBookmarks::resolve(const QByteArray &bookmark) const
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bookmark, &parseError);
    const QJsonObject object = document.object();
    const QString path = object.value(QStringLiteral("path")).toString();
    bool deviceOK = false;
    bool inodeOK = false;
    const quint64 device = object.value(QStringLiteral("device")).toString().toULongLong(&deviceOK);
    const quint64 inode = object.value(QStringLiteral("inode")).toString().toULongLong(&inodeOK);
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || path.isEmpty() ||
        QDir::isRelativePath(path) || !deviceOK || !inodeOK)
        throw FolderBookmarkError(FolderBookmarkError::Kind::unreadable, QString());
    const std::optional<struct stat> info = folderIdentity(path);
    if (!info)
        throw FolderBookmarkError(FolderBookmarkError::Kind::notAFolder, path);
    return {path, quint64(info->st_dev) != device || quint64(info->st_ino) != inode};
}

} // namespace orvane::platform
