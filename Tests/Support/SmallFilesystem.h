#pragma once

#include <QFile>
#include <QProcess>
#include <QString>

#include <utility>

#include <algorithm>

#include <sys/statvfs.h>

namespace orvane::test {

// A tmpfs of `size` mounted on `path` for the life of this object; a
// machine where that is not allowed (not root, no mount rights) says why.
class SmallFilesystem {
public:
    SmallFilesystem(QString path, const QString &size) : m_path(std::move(path))
    {
        QProcess mount;
        mount.setProcessChannelMode(QProcess::MergedChannels);
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=%1,mode=0700").arg(size),
                                              QStringLiteral("orvane-full-disk"), m_path});
        if (!mount.waitForFinished(30000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
            m_error = QString::fromLocal8Bit(mount.readAll()).trimmed() + mount.errorString();
        else
            m_mounted = true;
    }
    ~SmallFilesystem()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("--lazy"), m_path});
    }
    SmallFilesystem(const SmallFilesystem &) = delete;
    SmallFilesystem &operator=(const SmallFilesystem &) = delete;

    bool mounted() const { return m_mounted; }
    QString error() const { return m_error; }
    qint64 freeBytes() const
    {
        struct statvfs info {};
        if (::statvfs(QFile::encodeName(m_path).constData(), &info) != 0)
            return -1;
        return qint64(info.f_bavail) * qint64(info.f_frsize);
    }

private:
    QString m_path;
    bool m_mounted = false;
    QString m_error;
};

// Writes zeros to `path` until at most `leave` bytes of its filesystem are
// free; answers the bytes written.
inline qint64 fillUpTo(const SmallFilesystem &disk, const QString &path, qint64 leave)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    const QByteArray block(64 * 1024, '\0');
    qint64 written = 0;
    while (disk.freeBytes() > leave) {
        const qint64 piece = std::min<qint64>(block.size(), disk.freeBytes() - leave);
        if (file.write(block.constData(), piece) != piece || !file.flush())
            break;
        written += piece;
    }
    return written;
}

} // namespace orvane::test
