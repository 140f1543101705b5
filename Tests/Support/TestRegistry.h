#pragma once

#include "TestWaits.h"

#include <QObject>

#include <functional>

namespace orvane::test {

// Test classes register themselves so that one executable per area runs all
// the classes of its files.
void registerTestClass(const char *name, std::function<QObject *()> factory);

// Runs every registered class with QTest::qExec. Arguments are passed to each
// class; "-class NAME" (repeatable) or ORVANE_TEST_CLASS=NAME picks classes.
// Answers the number of classes that failed.
int runRegisteredTests(int argc, char **argv);

// Runs the event loop until every detached task has ended (at most kWait).
// A cancelled task resumes through the event loop, so a suite that ends right
// after cancelling would otherwise leave its frame behind; answers whether
// all ended.
bool drainDetachedTasks();

} // namespace orvane::test

#define ORVANE_TEST_CLASS(Class)                                                                      \
    static const bool orvaneTestRegistered_##Class = (::orvane::test::registerTestClass(              \
                                                          #Class, []() -> QObject * { return new Class; }), \
                                                      true);
