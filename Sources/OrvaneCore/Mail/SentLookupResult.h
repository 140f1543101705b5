#pragma once

#include "OrvaneCore/Mail/EnumText.h"

namespace orvane {

// Whether a message is already in the server's Sent folder, as the outbox's
// recovery of interrupted sends asks it.
enum class SentLookupResult {
    // It is there: the outbox marks the message sent and does not send it again.
    found,
    // The server confirms it is not there: the outbox sends it again.
    notFound,
    // The engine cannot tell: the outbox parks the message as failed and the
    // user confirms a retry, so a message is never sent twice by accident.
    inconclusive,
};

inline size_t qHash(SentLookupResult value, size_t seed = 0) noexcept { return enumHash(value, seed); }

} // namespace orvane
