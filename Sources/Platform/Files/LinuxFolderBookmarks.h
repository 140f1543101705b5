#pragma once

#include "OrvaneCore/Files/FolderBookmark.h"

namespace orvane::platform {

// Folder bookmarks on Linux: a JSON object with the folder's absolute path,
// its device and its inode. There is no access scope to open, so access is
// always granted. A folder replaced at the same path (another inode) still
// resolves, as stale.
class LinuxFolderBookmarks final : public FolderBookmarks {
public:
    QByteArray make(const QString &folderPath) const override;
    Resolved resolve(const QByteArray &bookmark) const override;
    bool startAccess(const QString &) const override { return true; }
    void stopAccess(const QString &) const override {}
};

} // namespace orvane::platform
