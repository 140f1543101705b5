#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QString>

namespace orvane {

// The summary of one attachment that an envelope carries before any body has
// been fetched. `attachmentId` is the provider's handle for fetching its data.
// (The repository's stored attachment row is a different type.)
struct AttachmentInfo {
    QString attachmentId;
    QString filename;
    QString mimeType;
    qint64 size = 0;
    bool isInline = false;

    bool operator==(const AttachmentInfo &) const = default;
};

size_t qHash(const AttachmentInfo &value, size_t seed = 0) noexcept;

template<>
struct json::Record<AttachmentInfo> {
    static constexpr auto fields = std::tuple{
        json::field("attachmentId", &AttachmentInfo::attachmentId),
        json::field("filename", &AttachmentInfo::filename),
        json::field("mimeType", &AttachmentInfo::mimeType),
        json::field("size", &AttachmentInfo::size),
        json::field("isInline", &AttachmentInfo::isInline),
    };
};

} // namespace orvane
