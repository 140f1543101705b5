#include "TestRegistry.h"

#include "SuiteHome.h"

#include "TestEnvironment.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/DetachedTasks.h"
#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QStandardPaths>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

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

// ctest ends a suite that outlives its time-out with a kill, and the log then
// says only where its output stopped. ORVANE_SUITE_STACKS_AFTER (seconds, set
// a little short of the time-out) has gdb write every thread's stack to the
// log at that moment, so a hang that came once tells where it waited. The
// suite runs on; a machine without gdb, or one where attaching is refused,
// just goes without the stacks.
void reportStacksOfAHang()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("ORVANE_SUITE_STACKS_AFTER", &ok);
    if (!ok || seconds <= 0)
        return;
    const QByteArray gdb = QStandardPaths::findExecutable(QStringLiteral("gdb")).toLocal8Bit();
    if (gdb.isEmpty())
        return;
    // Under Yama's ptrace scope 1 only an ancestor may attach: the debugger
    // is this process's child, so allow it.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    std::thread([seconds, gdb]() {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fprintf(stderr, "\n*** The suite still runs after %d s: the stacks of its threads follow ***\n", seconds);
        std::fflush(stderr);
        const QByteArray pid = QByteArray::number(qint64(getpid()));
        std::vector<QByteArray> words{gdb,
                                      "-nx",
                                      "-batch",
                                      "-iex",
                                      "set debuginfod enabled off",
                                      "-ex",
                                      "set print frame-arguments none",
                                      "-ex",
                                      "thread apply all bt 60",
                                      "-p",
                                      pid};
        std::vector<char *> argv;
        for (QByteArray &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        pid_t child = 0;
        if (posix_spawn(&child, gdb.constData(), &actions, nullptr, argv.data(), environ) == 0)
            waitpid(child, nullptr, 0);
        posix_spawn_file_actions_destroy(&actions);
    }).detach();
}
} // namespace

void registerTestClass(const char *name, std::function<QObject *()> factory)
{
    registry().push_back({name, std::move(factory)});
}

int runRegisteredTests(int argc, char **argv)
{
    useOwnHome();
    reportStacksOfAHang();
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

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    // The sanitizer reports a crash itself, with its stack, and ends the
    // process. QtTest's crash handler would take the signal first and start
    // a debugger from it with fork(), which waits for good when the crash
    // came inside the allocator while it held its lock.
    static char noCrashHandler[] = "-nocrashhandler";
    const auto isNoCrashHandler = [](const char *arg) { return std::string_view(arg) == "-nocrashhandler"; };
    if (std::none_of(args.begin(), args.end(), isNoCrashHandler))
        args.insert(args.begin() + 1, noCrashHandler);
#endif
#endif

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
