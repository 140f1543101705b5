/*
 * Hashes the same five fields that equality compares, so equal values hash alike.
 */
#include "OrvaneCore/Mail/AttachmentInfo.h"

namespace orvane {

size_t qHash(const AttachmentInfo &value, size_t seed) noexcept
{
    return qHashMulti(seed, value.attachmentId, value.filename, value.mimeType, value.size, value.isInline);
}

} // namespace orvane
