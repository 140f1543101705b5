#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace orvane {

// Where the attachment strip puts attachment bytes on disk: opened copies,
// dragged files, files saved into a chosen folder and the zip archive of all.
// The strip only ever goes through this interface.
class AttachmentFiles {
public:
    using File = QPair<QString, QByteArray>;

    virtual ~AttachmentFiles() = default;

    // A copy to hand to the default application: a fresh folder of its own
    // in the private temporary root, the file under its sanitised name.
    // Answers the file's path.
    virtual orvane::Task<QString> writeTemporaryOpenableFile(QByteArray data, QString filename) = 0;
    // The file a drag offers: in the drag folder of the private temporary
    // root under its sanitised name, replacing an earlier drag's file of the
    // same name. Answers the file's path.
    virtual orvane::Task<QString> writeDragFile(QByteArray data, QString filename) = 0;
    // Into `folder` under the sanitised name or its first free " (n)" form.
    virtual orvane::Task<QString> write(QByteArray data, QString filename, QString folder) = 0;
    // A path for `filename` in `folder` that names no existing file.
    virtual QString resolvedPath(const QString &filename, const QString &folder) = 0;
    // A new archive at `destination` of `files`, stored, in list order.
    virtual orvane::Task<> zip(QList<File> files, QString destination) = 0;
    // The user's Downloads folder, created when missing.
    virtual QString downloadsFolder() = 0;
};

// The files of the running program.
//
// Opened copies and dragged files live in the private temporary root,
// <runtime folder>/orvane (0700), never in the shared temporary folder: there
// another local user could create or link the folder first and read or swap
// the attachment. Every folder of it is checked to be a real folder of this
// user; a link or a stranger's folder is refused.
class LocalAttachmentFiles final : public AttachmentFiles {
public:
    // The drag folder's name inside the root.
    static constexpr const char *dragFolderName = "orvane-drag";

    // <runtime folder>/orvane, created 0700 and checked. Throws
    // AttachmentSaver::SaveError when it cannot be made or is not ours.
    static QString temporaryRoot();

    orvane::Task<QString> writeTemporaryOpenableFile(QByteArray data, QString filename) override;
    orvane::Task<QString> writeDragFile(QByteArray data, QString filename) override;
    orvane::Task<QString> write(QByteArray data, QString filename, QString folder) override;
    QString resolvedPath(const QString &filename, const QString &folder) override;
    orvane::Task<> zip(QList<File> files, QString destination) override;
    QString downloadsFolder() override;
};

} // namespace orvane
