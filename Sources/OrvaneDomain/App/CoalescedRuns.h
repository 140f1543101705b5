#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Async/Task.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace orvane {

// Runs one piece of work at a time on behalf of many requests: the requests
// made while a run is under way share one more run, begun after the last of
// them, so a burst of requests costs two runs rather than one each.
class CoalescedRuns {
public:
    using Work = std::function<orvane::Task<>()>;

    // `label` names the runs in the log of a failed one.
    CoalescedRuns(Work work, QString label);

    // Returns once a run begun after this call has ended. The runs go on
    // when this object is gone; only the work decides what they then do.
    orvane::Task<> request();

private:
    struct Shared {
        Work work;
        QString label;
        bool running = false;
        // The requests no run begun after them has answered yet.
        std::vector<AsyncResult<void>> waiting;
    };
    static orvane::Task<> drain(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
};

} // namespace orvane
