#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QtGlobal>

namespace orvane {

// The enrichment start-up runs for the senders the user hears from most
// (ContactEnrichmentService), only while the user allows avatar lookups.
class ContactEnrichment {
public:
    virtual ~ContactEnrichment() = default;
    // Enriches up to `limit` contacts that have no enrichment data yet, most
    // messages first.
    virtual orvane::Task<> enrichTopContacts(qint64 limit) = 0;
};

} // namespace orvane
