#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace orvane {

// One archive of a message's attachments: every entry stored uncompressed,
// in the order given. Holds no state; zip() blocks, so callers run it off
// the main thread.
class AttachmentZipper {
public:
    class ZipError : public OrvaneError {
    public:
        enum class Kind { fileAddFailed, archiveCreationFailed };
        static ZipError fileAddFailed(QString filename, QString underlying)
        {
            return ZipError(Kind::fileAddFailed, std::move(filename), std::move(underlying));
        }
        // Whatever kept the archive file from being made: a file already at
        // the name, a missing or unwritable folder, a failed write.
        static ZipError archiveCreationFailed() { return ZipError(Kind::archiveCreationFailed, {}, {}); }
        Kind kind() const { return m_kind; }
        QString description() const override;
        QString domain() const override { return QStringLiteral("OrvaneDomain.AttachmentZipper.ZipError"); }

    private:
        ZipError(Kind kind, QString filename, QString underlying)
            : m_kind(kind), m_filename(std::move(filename)), m_underlying(std::move(underlying))
        {
        }
        Kind m_kind;
        QString m_filename;
        QString m_underlying;
    };

    using File = QPair<QString, QByteArray>;

    // The archive's name for a subject: "/", "\" and ":" become "-", white
    // space is trimmed, a control character left becomes a space (a tab, a
    // line break) or "-", an empty result becomes "attachments", a long one
    // is shortened so that the whole name fits
    // AttachmentSaver::maximumNameBytes, and " attachments.zip" follows.
    static QString zipFilename(const QString &subject);

    // Creates a new archive at `destination` (never replacing a file there)
    // with one stored entry per file. An entry is named by the last path
    // component of its file name, so no entry can point outside the folder
    // it is unpacked into; a name that keeps no safe component is refused
    // with the attachment saver's unsafe-name error, and a name already used
    // in the archive gets the next free " (n)" form. An empty list writes an
    // archive without entries.
    //
    // The archive is written under a hidden name beside the destination and
    // linked into place only if the name is still free: a file there before
    // or one that appears while zipping stays as it is, and the zip fails
    // with archiveCreationFailed.
    static void zip(const QList<File> &files, const QString &destination);

    // Tests only: called with the destination just before the link.
    static void setBeforeLinkHookForTesting(std::function<void(const QString &)> hook);
};

} // namespace orvane
