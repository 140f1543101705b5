#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QString>

#include <optional>

namespace orvane {

// One body part of a fetched message that can be fetched on its own: a file
// attachment or an inline resource. `id` is its identity within the message
// (lists and selections treat equal ids as one item); equality covers every
// field.
struct AttachmentDescriptor {
    QString id;
    QString filename;
    QString mimeType;
    // As the provider reports it; for IMAP the transferred length of the part,
    // before transfer decoding.
    qint64 size = 0;
    std::optional<QString> contentID;
    bool isInline = false;
    // Where the part lives on the server, so it can be downloaded alone; for
    // IMAP the dotted body-section number ("1.2"). Absent for other engines.
    std::optional<QString> remotePartID;
    // The part's Content-Transfer-Encoding, needed to decode a later download
    // of the part alone. Absent for other engines.
    std::optional<QString> transferEncoding;

    bool operator==(const AttachmentDescriptor &) const = default;
};

size_t qHash(const AttachmentDescriptor &value, size_t seed = 0) noexcept;

template<>
struct json::Record<AttachmentDescriptor> {
    using E = AttachmentDescriptor;
    static constexpr auto fields = std::tuple{
        json::field("id", &E::id),
        json::field("filename", &E::filename),
        json::field("mimeType", &E::mimeType),
        json::field("size", &E::size),
        json::field("contentID", &E::contentID),
        json::field("isInline", &E::isInline),
        json::field("remotePartID", &E::remotePartID),
        json::field("transferEncoding", &E::transferEncoding),
    };
};

} // namespace orvane
