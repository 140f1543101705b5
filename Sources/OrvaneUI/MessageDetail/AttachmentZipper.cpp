#include "OrvaneUI/MessageDetail/AttachmentZipper.h"

#include "OrvaneDomain/Export/AttachmentSaver.h"

#include <QFile>
#include <QSet>

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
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
        throw AttachmentZipper::ZipError::archiveWriteFailed(QString::fromLocal8Bit(std::strerror(errno)));
    const bool written = ::write(fd, endRecord, sizeof endRecord) == ssize_t(sizeof endRecord);
    const int error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(path.constData());
        throw AttachmentZipper::ZipError::archiveWriteFailed(QString::fromLocal8Bit(std::strerror(error)));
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
    case Kind::archiveWriteFailed:
        return m_underlying;
    }
    return {};
}

QString AttachmentZipper::zipFilename(const QString &subject)
{
    QString name = subject;
    name.replace(u'/', u'-').replace(u'\\', u'-').replace(u':', u'-');
    name = name.trimmed();
    if (name.isEmpty())
        name = u"attachments"_s;
    return name + u" attachments.zip"_s;
}

void AttachmentZipper::zip(const QList<File> &files, const QString &destination)
{
    if (files.isEmpty()) {
        writeEmptyArchive(destination);
        return;
    }
    int openError = 0;
    // ZIP_EXCL: a file that appeared at the destination meanwhile stays.
    std::unique_ptr<zip_t, ArchiveCloser> archive(
        zip_open(QFile::encodeName(destination).constData(), ZIP_CREATE | ZIP_EXCL, &openError));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        const QString text = archiveErrorText(&error);
        zip_error_fini(&error);
        throw ZipError::archiveWriteFailed(text);
    }

    QSet<QString> used;
    const time_t now = std::time(nullptr);
    for (const File &file : files) {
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
    if (zip_close(archive.get()) != 0)
        throw ZipError::archiveWriteFailed(archiveErrorText(zip_get_error(archive.get())));
    archive.release();
}

} // namespace orvane
