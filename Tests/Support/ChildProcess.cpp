#include "ChildProcess.h"

#include <QCoreApplication>

namespace orvane::test {

namespace {
constexpr char kChildVariable[] = "ORVANE_TEST_CHILD_CLASS";
}

bool isChildRunOf(const char *className)
{
    return qgetenv(kChildVariable) == QByteArray(className);
}

bool startChildTestClass(QProcess &process, const char *className, const char *function,
                         const QProcessEnvironment &environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(environment);
    env.insert(QString::fromLatin1(kChildVariable), QString::fromLatin1(className));
    env.insert(QStringLiteral("ORVANE_TEST_CLASS"), QString::fromLatin1(className));
    // Qt Test would otherwise attach a debugger to print the stack of a
    // child that crashes on purpose.
    env.insert(QStringLiteral("QTEST_DISABLE_STACK_DUMP"), QStringLiteral("1"));
    env.insert(QStringLiteral("QTEST_DISABLE_CORE_DUMP"), QStringLiteral("1"));

    QStringList arguments;
    if (function)
        arguments << QString::fromLatin1(function);

    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    return process.waitForStarted(10000);
}

ChildResult runChildTestClass(const char *className, const char *function, const QProcessEnvironment &environment)
{
    QProcess process;
    ChildResult result;
    result.started = startChildTestClass(process, className, function, environment);
    if (!result.started)
        return result;
    // As long as the child takes: the area's time-out ends a child that hangs.
    process.waitForFinished(-1);
    result.exitStatus = process.exitStatus();
    result.exitCode = process.exitCode();
    result.output = process.readAll();
    return result;
}

} // namespace orvane::test
