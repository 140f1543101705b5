#pragma once

// How long a test waits for something to happen. Every suite also runs under
// the sanitizers on a loaded two-core machine, where a step that takes
// milliseconds here can take seconds; a wait for a condition that holds costs
// nothing more for a longer limit, so the limits are generous and a fixed
// pause is never used to wait for work to finish.

#include <QCoreApplication>
#include <QTest>

#include <chrono>

namespace orvane::test {

// The limit of a wait whose condition should hold within moments.
inline constexpr int kWaitMs = 30000;
inline constexpr std::chrono::milliseconds kWait{kWaitMs};

// Runs the event loop until every event posted to this thread before the call
// has been delivered (posted events arrive in order): what a check that
// nothing more happens waits for, in place of a pause.
inline bool deliverPostedEvents()
{
    bool reached = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&reached] { return reached; }, kWaitMs);
}

} // namespace orvane::test

// Qt Test's QTRY_* forms without a limit give up after five seconds; here
// they wait as long as any other wait of the suites.
#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, ::orvane::test::kWaitMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) \
    QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, ::orvane::test::kWaitMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, ::orvane::test::kWaitMs)
