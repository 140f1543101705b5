#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Foundation/UserFolders.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvane {

class FileSystemError : public OrvaneError {
public:
    FileSystemError(QString path, QString reason) : m_path(std::move(path)), m_reason(std::move(reason)) {}
    QString description() const override { return m_reason; }
    QString path() const { return m_path; }
    // The description with the path in its private form, for log lines.
    QString loggableDescription() const;

private:
    QString m_path;
    QString m_reason;
};

// Where the programs keep their files. On Linux the "Application Support"
// folder is the XDG data home; ORVANE_HOME replaces the base of every folder
// (data, config, runtime, cache) for tests and portable runs. The home below
// the XDG defaults, and applicationSupportDirectory(), come from
// UserFolders.h, which the bridge shares.
namespace AppPaths {

// $ORVANE_HOME/config, else $XDG_CONFIG_HOME, else ~/.config. Not created.
QString configDirectory();
// $ORVANE_HOME/run, else $XDG_RUNTIME_DIR, else /tmp/orvane-runtime-<uid>
// (in $TMPDIR when that is set). Not created.
QString runtimeDirectory();
// runtimeDirectory(), made ready for lock files. The temporary-folder
// fallback is shared ground: it is created 0700 and refused (FileSystemError) when it is not a
// folder of ours (a link, another user's) or others may open it. The other
// two are created 0700 when missing. Throws FileSystemError.
QString privateRuntimeDirectory();
// Throws FileSystemError unless `path` is a folder (not a link to one) of
// this user that no one else may open (mode 0700 or narrower).
void requirePrivateFolder(const QString &path);
// $ORVANE_HOME/cache, else $XDG_CACHE_HOME, else ~/.cache. Not created.
QString cacheDirectory();

// Creates `path` and any missing parents with mode 0700. Folders that already
// exist keep their mode (they may be shared ones such as ~/.config).
// Throws FileSystemError.
void ensurePrivateDirectory(const QString &path);

// Writes `data` to a dot-prefixed temporary file beside `path`, flushes it to
// disk and renames it into place, mode 0600. A reader sees the old file or the
// new one, never a mix. Creates the folder (0700) when missing.
void writeFileAtomically(const QString &path, const QByteArray &data);

// Tightens what an older version or a careless copy left open to others in
// the data folder (Application Support/<short name>: the database, the
// secret file, the audit log, caches, backups): folders to 0700, files to
// 0600. Links are neither followed nor changed. Logs one line when anything
// changed and answers how many entries did. The programs call it at start.
qsizetype tightenDataFolderModes();

// True for a name that may stand as one path component taken from outside
// input: not empty, not "." or "..", no "/" and no NUL.
bool isSafeFileName(const QString &name);

// `base` + "/" + `name` when `name` is a safe file name; none otherwise.
std::optional<QString> childPath(const QString &base, const QString &name);

} // namespace AppPaths
} // namespace orvane
