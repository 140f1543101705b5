#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace orvane {

// Why a bookmark could not be made or resolved.
class FolderBookmarkError : public OrvaneError {
public:
    enum class Kind { notAFolder, unreadable };
    FolderBookmarkError(Kind kind, QString path) : m_kind(kind), m_path(std::move(path)) {}
    Kind kind() const { return m_kind; }
    QString description() const override;
    QString domain() const override { return QStringLiteral("OrvaneCore.FolderBookmarkError"); }
    int code() const override { return int(m_kind); }

private:
    Kind m_kind;
    QString m_path;
};

// A lasting reference to a folder the user picked (a rule's destination),
// kept as opaque bytes and turned back into the folder when it is used.
// Settings store the bytes as standard Base64 text.
class FolderBookmarks {
public:
    struct Resolved {
        QString folderPath; // absolute
        // The folder at that path is no longer the one bookmarked; the
        // caller may make fresh bytes for it.
        bool isStale = false;
    };

    virtual ~FolderBookmarks() = default;

    // Throws FolderBookmarkError when `folderPath` is no folder.
    virtual QByteArray make(const QString &folderPath) const = 0;
    // Throws FolderBookmarkError when the bytes are malformed or name no folder.
    virtual Resolved resolve(const QByteArray &bookmark) const = 0;
    // Access around a use of the folder; startAccess answers whether it was
    // granted, and only a granted access is stopped.
    virtual bool startAccess(const QString &folderPath) const = 0;
    virtual void stopAccess(const QString &folderPath) const = 0;

    // Strict standard Base64: no blanks, no line breaks, the padding the
    // standard requires. None for anything else, the empty text included.
    static std::optional<QByteArray> decodeBase64(const QString &text);
};

} // namespace orvane
