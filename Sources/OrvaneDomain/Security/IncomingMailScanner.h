#pragma once

#include "OrvaneDomain/Security/SecurityThreat.h"

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MessageBody.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"

#include <QList>

#include <optional>

namespace orvane {

// The incoming-threat scan (SecuritySentinel) as the pipeline calls it:
// the threats found in one message, the envelope alone when `body` is
// absent; never throws.
class IncomingMailScanner {
public:
    virtual ~IncomingMailScanner() = default;
    virtual orvane::Task<QList<SecurityThreat>> scanIncoming(MessageEnvelope envelope,
                                                             std::optional<MessageBody> body) = 0;
};

} // namespace orvane
