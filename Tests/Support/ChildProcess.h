#pragma once

#include "TestRegistry.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>

// Some behaviour is only observable once per process (a shared instance's
// first creation) or ends the process (a crash). Such checks live in a test
// class that is registered only inside a child run of this same executable.
namespace orvane::test {

struct ChildResult {
    bool started = false;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = -1;
    QByteArray output; // stdout and stderr together
};

// Runs the child-only class `className` (optionally one of its functions) in a
// fresh process of this executable with `environment` added.
ChildResult runChildTestClass(const char *className, const char *function = nullptr,
                              const QProcessEnvironment &environment = {});

// The same, started in `process` (its output channels merged) without
// waiting for it to end: for a child that runs beside the test. Answers
// whether it started.
bool startChildTestClass(QProcess &process, const char *className, const char *function = nullptr,
                         const QProcessEnvironment &environment = {});

bool isChildRunOf(const char *className);

} // namespace orvane::test

#define ORVANE_CHILD_TEST_CLASS(Class)                                                                 \
    static const bool orvaneChildTestRegistered_##Class = ::orvane::test::isChildRunOf(#Class)         \
        && (::orvane::test::registerTestClass(#Class, []() -> QObject * { return new Class; }), true);
