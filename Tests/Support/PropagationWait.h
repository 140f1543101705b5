#pragma once

#include "OrvaneDomain/App/AppState.h"

#include <QTest>

#include <algorithm>

namespace orvane::test {

// Every server change the state was asked for has ended.
inline bool propagationFinished(const AppState &state)
{
    return std::all_of(state.propagationTasks().cbegin(), state.propagationTasks().cend(),
                       [](const AccountTaskHandle &task) { return task.isFinished(); });
}

// Waits (at most 30 s) until it has; false if it never did.
inline bool waitForPropagation(const AppState &state)
{
    return QTest::qWaitFor([&state] { return propagationFinished(state); }, 30000);
}

} // namespace orvane::test
