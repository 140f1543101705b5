#pragma once

#include <chrono>

namespace orvane {

// Runs the calling thread's event loop until every detached task has ended or
// `limit` has passed; answers whether all ended. For the end of a program or
// a test, after the owners have cancelled their work: a cancelled task
// resumes through the event loop, and one still suspended when the process
// ends is never freed.
bool finishDetachedTasks(std::chrono::milliseconds limit);

} // namespace orvane
