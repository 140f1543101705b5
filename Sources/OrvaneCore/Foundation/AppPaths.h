#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvane {

class FileSystemError : public OrvaneError {
public:
    FileSystemError(QString path, QString reason) : m_path(std::move(path)), m_reason(std::move(reason)) {}
    QString description() const override { return m_reason; }
    QString path() const { return m_path; }

private:
    QString m_path;
    QString m_reason;
};

// Where the programs keep their files. On Linux the "Application Support"
// folder is the XDG data home; ORVANE_HOME replaces the base of every folder
// (data, config, runtime, cache) for tests and portable runs.
namespace AppPaths {

// $ORVANE_HOME/data, else $XDG_DATA_HOME, else ~/.local/share. Not created.
std::optional<QString> applicationSupportDirectory();
// $ORVANE_HOME/config, else $XDG_CONFIG_HOME, else ~/.config. Not created.
QString configDirectory();
// $ORVANE_HOME/run, else $XDG_RUNTIME_DIR, else a per-user folder in /tmp.
QString runtimeDirectory();
// $ORVANE_HOME/cache, else $XDG_CACHE_HOME, else ~/.cache. Not created.
QString cacheDirectory();

// The user's home folder from the password database (not $HOME).
QString userHomeDirectory();

// Creates `path` and any missing parents with mode 0700. Folders that already
// exist keep their mode (they may be shared ones such as ~/.config).
// Throws FileSystemError.
void ensurePrivateDirectory(const QString &path);

// Writes `data` to a dot-prefixed temporary file beside `path`, flushes it to
// disk and renames it into place, mode 0600. A reader sees the old file or the
// new one, never a mix. Creates the folder (0700) when missing.
void writeFileAtomically(const QString &path, const QByteArray &data);

// True for a name that may stand as one path component taken from outside
// input: not empty, not "." or "..", no "/" and no NUL.
bool isSafeFileName(const QString &name);

// `base` + "/" + `name` when `name` is a safe file name; none otherwise.
std::optional<QString> childPath(const QString &base, const QString &name);

} // namespace AppPaths
} // namespace orvane
