#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace orvane {

// Where a mail server holds a message: the server folder and the message's
// id there (the UID for IMAP). Unset parts fall back to the message row.
// `uidValidity` (IMAP) is the folder's UIDVALIDITY the UID was read under,
// when it is known: an action on the UID is refused once the folder has
// another, since the UID may name another message there then.
struct ServerLocation {
    std::optional<QString> folderPath;
    std::optional<QString> providerUID;
    std::optional<qint64> uidValidity;

    // The same copy on the server: the folder and the id, whatever is known
    // of the UIDVALIDITY.
    bool samePlace(const ServerLocation &other) const
    {
        return folderPath == other.folderPath && providerUID == other.providerUID;
    }

    bool operator==(const ServerLocation &) const = default;
};

} // namespace orvane
