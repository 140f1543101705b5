#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvane {

// One file carried by an outgoing draft, with its whole content in memory.
// Engines write `contentID` (when present) as the part's Content-ID in angle
// brackets and choose the disposition "inline" or "attachment" by `isInline`.
struct DraftAttachment {
    QString filename;
    QString mimeType;
    QByteArray data;
    std::optional<QString> contentID;
    bool isInline = false;
};

template<>
struct json::Record<DraftAttachment> {
    static constexpr auto fields = std::tuple{
        json::field("filename", &DraftAttachment::filename),
        json::field("mimeType", &DraftAttachment::mimeType),
        json::field("data", &DraftAttachment::data),
        json::field("contentID", &DraftAttachment::contentID),
        json::field("isInline", &DraftAttachment::isInline),
    };
};

} // namespace orvane
