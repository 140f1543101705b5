#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QByteArray>
#include <QString>

namespace orvane {

// Puts one attachment's bytes into a folder under a name that cannot leave
// the folder and never replaces a file already there. Holds no state.
class AttachmentSaver {
public:
    // The name, as the caller gave it, would leave the folder or names none.
    class AttachmentSaverError : public OrvaneError {
    public:
        explicit AttachmentSaverError(QString filename) : m_filename(std::move(filename)) {}
        const QString &filename() const { return m_filename; }
        QString description() const override;
        QString domain() const override { return QStringLiteral("OrvaneDomain.AttachmentSaverError"); }

    private:
        QString m_filename;
    };

    // The file could not be written; carries the file system's sentence.
    class SaveError : public OrvaneError {
    public:
        explicit SaveError(QString underlying) : m_underlying(std::move(underlying)) {}
        QString description() const override;
        QString domain() const override { return QStringLiteral("OrvaneDomain.AttachmentSaver.SaveError"); }

    private:
        QString m_underlying;
    };

    // The highest counter tried when the name is taken.
    static constexpr int maximumCounter = 9999;

    // The longest name, in bytes of the file system's encoding, that a
    // save, an open or a drag writes: Linux takes 255, and a counter or a
    // writer's temporary suffix still has to fit.
    static constexpr qsizetype maximumNameBytes = 240;

    // The last path component of `filename` (trailing slashes ignored),
    // each control character in it made "_" (a NUL would end the name the
    // system sees, "x.desktop\0.pdf" saved as "x.desktop"), and a name
    // longer than maximumNameBytes shortened (see shortened). Throws
    // AttachmentSaverError when that is empty, "." or "..", or still holds
    // a slash or a backslash.
    static QString sanitized(const QString &filename);
    // `filename` with each control character made "_", as sanitized makes
    // it: also how a name is shown, so that what the user reads is the file
    // that is written.
    static QString withControlsReplaced(const QString &filename);
    // `name` when it fits `limit` bytes of the file system's encoding, else
    // cut to fit between the characters the user reads (a letter and its
    // accents stay together), its extension of up to 16 characters kept
    // unless `keepExtension` is false.
    static QString shortened(const QString &name, qsizetype limit = maximumNameBytes, bool keepExtension = true);
    // The name with counter `n` (1 and up) between its base and its last
    // extension: "report (1).pdf", "README (1)".
    static QString numberedName(const QString &filename, int n);
    // A path in `folder` for `filename` (used as given) that names nothing
    // existing (links followed); the numbered forms are tried up to
    // maximumCounter, and the last of them is the answer when all are taken.
    static QString resolvedURL(const QString &filename, const QString &folder);
    // Writes `data` into `folder` under the sanitised name or, when that is
    // taken, the first free numbered one, and answers the path written. The
    // bytes go to a hidden temporary file first, which is then linked under
    // the chosen name only if that name is still free, so nothing already in
    // the folder (nor a file another writer places there meanwhile) is ever
    // replaced. A name that is a link leading out of the folder is refused.
    // Runs on a pool thread. Throws AttachmentSaverError or SaveError.
    static orvane::Task<QString> write(QByteArray data, QString filename, QString folder);

    // A copy to hand to the default application: a fresh folder of its own
    // in the private temporary root, the file under its sanitised name.
    // The folder is remembered until removeTemporaryOpenableFiles().
    // Throws AttachmentSaverError or SaveError.
    static orvane::Task<QString> writeTemporaryOpenableFile(QByteArray data, QString filename);
    // Removes every folder writeTemporaryOpenableFile made in this process,
    // with the copy inside; the program calls it as it ends, so no opened
    // attachment outlives the run. Folders of other processes and the drag
    // folder stay. Answers how many folders went.
    static int removeTemporaryOpenableFiles();
    // <runtime folder>/orvane, created 0700 and checked: never the shared
    // temporary folder, where another local user could create or link the
    // folder first and read or swap the attachment. Throws SaveError.
    static QString temporaryRoot();
    // Makes `path` (its parent exists) a folder only this user may open:
    // created 0700 when missing; a link, something else than a folder, or a
    // folder of another user is refused (SaveError); a folder of ours that
    // others may open is closed.
    static void requireOwnFolder(const QString &path);

private:
    static QString writeNow(const QByteArray &data, const QString &filename, const QString &folder);
};

} // namespace orvane
