#include "OrvaneCore/Mail/MessageEnvelope.h"

namespace orvane {

size_t qHash(const MessageEnvelope &value, size_t seed) noexcept
{
    // A subset of the compared fields is enough for a hash that agrees with
    // equality; the identity and the fields that change most tell values apart.
    return qHashMulti(seed, value.id, value.providerUID, value.date.toMSecsSinceEpoch(), value.isRead,
                      value.isStarred, value.snippet.value_or(QString()), value.bodyText.value_or(QString()));
}

} // namespace orvane
