#include "OrvaneDomain/Export/AttachmentZipper.h"

#include "OrvaneDomain/Export/AttachmentSaver.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// An archive that holds nothing is only its end record; libzip writes no
// file at all for one, so it is written here, as a new file.
void writeEmptyArchive(const QString &destination)
{
    static constexpr char endRecord[22] = {'P', 'K', 5, 6};
    const QByteArray path = QFile::encodeName(destination);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw AttachmentZipper::ZipError::archiveCreationFailed();
    const bool written = ::write(fd, endRecord, sizeof endRecord) == ssize_t(sizeof endRecord);
    ::close(fd);
    if (!written) {
        ::unlink(path.constData());
        throw AttachmentZipper::ZipError::archiveCreationFailed();
    }
}

QString archiveErrorText(zip_error_t *error)
{
    return QString::fromUtf8(zip_error_strerror(error));
}

struct ArchiveCloser {
    void operator()(zip_t *archive) const
    {
        if (archive)
            zip_discard(archive);
    }
};

} // namespace

QString AttachmentZipper::ZipError::description() const
{
    switch (m_kind) {
    case Kind::fileAddFailed:
        return u"Could not add %1: %2"_s.arg(m_filename, m_underlying);
    case Kind::archiveCreationFailed:
        return u"Could not create zip archive."_s;
    }
    return {};
}

QString AttachmentZipper::zipFilename(const QString &subject)
{
    QString name = subject;
    name.replace(u'/', u'-').replace(u'\\', u'-').replace(u':', u'-');
    name = name.trimmed();
    // A control character left inside would end or break the name the
    // system sees: a tab or line break reads as a space, any other as "-".
    for (QChar &c : name) {
        if (c.category() == QChar::Other_Control)
            c = c.isSpace() ? u' ' : u'-';
    }
    if (name.isEmpty())
        name = u"attachments"_s;
    const QString suffix = u" attachments.zip"_s;
    // A long subject still makes an archive: its name is cut to fit.
    return AttachmentSaver::shortened(name, AttachmentSaver::maximumNameBytes - suffix.size(), false).trimmed() + suffix;
}

namespace {

std::function<void(const QString &)> &beforeLinkHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

void writeArchive(const QList<AttachmentZipper::File> &files, const QString &path)
{
    using ZipError = AttachmentZipper::ZipError;
    if (files.isEmpty()) {
        writeEmptyArchive(path);
        return;
    }
    int openError = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_EXCL, &openError));
    if (!archive)
        throw ZipError::archiveCreationFailed();

    QSet<QString> used;
    const time_t now = std::time(nullptr);
    for (const AttachmentZipper::File &file : files) {
        const QString base = AttachmentSaver::sanitized(file.first);
        QString name = base;
        for (int n = 1; used.contains(name) && n <= AttachmentSaver::maximumCounter; ++n)
            name = AttachmentSaver::numberedName(base, n);
        used.insert(name);

        // The bytes stay owned by `files` until the archive is closed.
        zip_source_t *source = zip_source_buffer(archive.get(), file.second.constData(),
                                                 zip_uint64_t(file.second.size()), 0);
        if (!source)
            throw ZipError::fileAddFailed(file.first, archiveErrorText(zip_get_error(archive.get())));
        const zip_int64_t index =
            zip_file_add(archive.get(), name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            throw ZipError::fileAddFailed(file.first, archiveErrorText(zip_get_error(archive.get())));
        }
        if (zip_set_file_compression(archive.get(), zip_uint64_t(index), ZIP_CM_STORE, 0) != 0
            || zip_file_set_mtime(archive.get(), zip_uint64_t(index), now, 0) != 0)
            throw ZipError::fileAddFailed(file.first, archiveErrorText(zip_get_error(archive.get())));
    }
    // libzip makes the file only when it closes the archive: a missing or
    // unwritable folder or a full disk shows here.
    if (zip_close(archive.get()) != 0)
        throw ZipError::archiveCreationFailed();
    archive.release();
}

} // namespace

void AttachmentZipper::setBeforeLinkHookForTesting(std::function<void(const QString &)> hook)
{
    beforeLinkHook() = std::move(hook);
}

void AttachmentZipper::zip(const QList<File> &files, const QString &destination)
{
    const QByteArray target = QFile::encodeName(destination);
    struct stat existing {};
    if (::lstat(target.constData(), &existing) == 0)
        throw ZipError::archiveCreationFailed();

    // libzip's ZIP_EXCL looks only when it opens: its close renames the
    // finished file over whatever appeared at the name meanwhile. So the
    // archive is written under a hidden name beside the destination and
    // linked to it only while that name is still free.
    const QFileInfo info(destination);
    // Its name does not grow with the archive's, which may be as long as a
    // name can be.
    const QString partial = info.absolutePath() + u"/.orvane-zip-"_s
                            + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".partial"_s;
    const QByteArray partialPath = QFile::encodeName(partial);
    try {
        writeArchive(files, partial);
    } catch (...) {
        ::unlink(partialPath.constData());
        throw;
    }
    if (beforeLinkHook())
        beforeLinkHook()(destination);
    const int linked = ::link(partialPath.constData(), target.constData()) == 0 ? 0 : errno;
    ::unlink(partialPath.constData());
    if (linked != 0)
        throw ZipError::archiveCreationFailed();
}

} // namespace orvane
