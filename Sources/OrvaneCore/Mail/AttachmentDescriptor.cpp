/*
 * Hashes the fields equality compares; an absent optional hashes like an empty string, so those
 * two collide yet stay unequal.
 */
#include "OrvaneCore/Mail/AttachmentDescriptor.h"

namespace orvane {

size_t qHash(const AttachmentDescriptor &value, size_t seed) noexcept
{
    return qHashMulti(seed, value.id, value.filename, value.mimeType, value.size,
                      value.contentID.value_or(QString()), value.isInline,
                      value.remotePartID.value_or(QString()), value.transferEncoding.value_or(QString()));
}

} // namespace orvane
