#include "TestRegistry.h"

#include "SuiteHome.h"

#include "TestEnvironment.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/DetachedTasks.h"
#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace orvane::test {

namespace {
struct Entry {
    const char *name;
    std::function<QObject *()> factory;
};

std::vector<Entry> &registry()
{
    static std::vector<Entry> entries;
    return entries;
}
} // namespace

void registerTestClass(const char *name, std::function<QObject *()> factory)
{
    registry().push_back({name, std::move(factory)});
}

int runRegisteredTests(int argc, char **argv)
{
    useOwnHome();
    QStringList only;
    if (const QString fromEnv = qEnvironmentVariable("ORVANE_TEST_CLASS"); !fromEnv.isEmpty())
        only = fromEnv.split(QLatin1Char(','), Qt::SkipEmptyParts);
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        // "-classes" lists the registered classes, one to a line, and runs none.
        if (std::string_view(argv[i]) == "-classes") {
            for (const Entry &entry : registry())
                std::printf("%s\n", entry.name);
            return 0;
        }
        if (std::string_view(argv[i]) == "-class" && i + 1 < argc) {
            only.append(QString::fromLocal8Bit(argv[++i]));
            continue;
        }
        args.push_back(argv[i]);
    }
    // QtTest ends a test function in the middle once the run has printed
    // 2,000 messages, and the suites that sync thousands of messages log
    // more than that as the program does; the objects the function leaves
    // behind then meet work still under way. Unless a limit is asked for,
    // there is none.
    static char maxWarnings[] = "-maxwarnings";
    static char unlimited[] = "0";
    if (std::none_of(args.begin(), args.end(), [](const char *arg) { return std::string_view(arg) == "-maxwarnings"; })) {
        args.insert(args.begin() + 1, unlimited);
        args.insert(args.begin() + 1, maxWarnings);
    }

    int failedClasses = 0;
    int ran = 0;
    for (const Entry &entry : registry()) {
        if (!only.isEmpty() && !only.contains(QLatin1String(entry.name)))
            continue;
        std::unique_ptr<QObject> object(entry.factory());
        ++ran;
        // QtTest reports an exception out of a test function only as "Caught
        // unhandled exception" and then throws it on; this says which error
        // it was before it goes on ending the process as it would have (the
        // crash reporter's suites count on that end).
        try {
            if (QTest::qExec(object.get(), int(args.size()), args.data()) != 0)
                ++failedClasses;
        } catch (...) {
            std::fprintf(stderr, "%s: a test function ended with an exception: %s\n", entry.name,
                         qPrintable(errorDescription(std::current_exception())));
            std::fflush(stderr);
            throw;
        }
    }
    if (ran == 0) {
        std::fprintf(stderr, "No test class matched.\n");
        return 1;
    }
    if (!drainDetachedTasks())
        std::fprintf(stderr, "%d detached task(s) still running at exit\n", orvane::runningDetachedTasks());
    return failedClasses;
}

bool drainDetachedTasks()
{
    return orvane::finishDetachedTasks(kWait);
}

} // namespace orvane::test
