#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QSet>
#include <QString>

#include <optional>

namespace orvane {

class WorkflowStore;

// The priority senders' addresses, lower-cased, held in memory so the list
// can mark every row it loads with a set lookup. Main thread only. Adding or
// removing through here drops the set, and the next load reads the
// store again; nothing else refreshes it. None of the operations reports
// a failure: a failed load caches the empty set.
class PrioritySenderManager {
public:
    // Keeps the list in `store`, which outlives it. The program's
    // composition root makes one, which the list and the settings share, so
    // a change made in either drops the set both read.
    explicit PrioritySenderManager(WorkflowStore &store) : m_store(store) {}

    // Tests only: forgets the cached set.
    void resetForTesting() { m_cache.reset(); }

    orvane::Task<> add(QString email);
    orvane::Task<> remove(QString email);
    orvane::Task<QSet<QString>> load();

    bool hasCache() const { return m_cache.has_value(); }

private:
    WorkflowStore &m_store;
    std::optional<QSet<QString>> m_cache;
};

} // namespace orvane
