#include "OrvaneCore/Mail/MailFolder.h"

namespace orvane {

size_t qHash(const MailFolder &value, size_t seed) noexcept
{
    // QSet's own hash does not depend on the order of its elements, so two
    // folders that list the same attributes differently hash alike.
    return qHashMulti(seed, value.id, value.name, value.fullPath, value.parentID.has_value(),
                      value.parentID.value_or(QString()), value.role, value.unreadCount, value.totalCount,
                      value.delimiter, value.attributes);
}

} // namespace orvane
