#pragma once

#include <QString>

#include <optional>

namespace orvane {

// Where a mail server holds a message: the server folder and the message's
// id there (the UID for IMAP). Unset parts fall back to the message row.
struct ServerLocation {
    std::optional<QString> folderPath;
    std::optional<QString> providerUID;

    bool operator==(const ServerLocation &) const = default;
};

} // namespace orvane
