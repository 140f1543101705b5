#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QString>

#include <optional>

namespace orvane {

// The read and starred state of one already-known message as the server
// reports it, addressed by its folder and provider UID (no folder: INBOX).
struct IMAPFlagState {
    QString providerUID;
    bool isRead = false;
    bool isStarred = false;
    std::optional<QString> folderPath = std::nullopt;
};

template<>
struct json::Record<IMAPFlagState> {
    static constexpr auto fields = std::tuple{
        json::field("providerUID", &IMAPFlagState::providerUID),
        json::field("isRead", &IMAPFlagState::isRead),
        json::field("isStarred", &IMAPFlagState::isStarred),
    };
};

} // namespace orvane
