#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/DetachedTasks.h"

#include "OrvaneCore/Logging/Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QMetaObject>
#include <QMutex>

#include <atomic>

namespace orvane {

ORVANE_LOG_CATEGORY(lcAsync, "Async")

namespace detail {

namespace {
// One small receiver per thread, created by the thread itself, so queued
// calls to it land on that thread's event loop.
QObject *threadContext()
{
    thread_local QObject context;
    return &context;
}
} // namespace

void postToThread(QThread *thread, std::function<void()> fn)
{
    if (thread == nullptr || thread == QThread::currentThread()) {
        QMetaObject::invokeMethod(threadContext(), std::move(fn), Qt::QueuedConnection);
        return;
    }
    // Another thread: a carrier object living there receives the queued call.
    auto *carrier = new QObject;
    carrier->moveToThread(thread);
    QMetaObject::invokeMethod(
        carrier,
        [carrier, fn = std::move(fn)]() {
            fn();
            delete carrier;
        },
        Qt::QueuedConnection);
}

} // namespace detail

orvane::Task<> processEnded(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        co_return;
    AsyncResult<void> ended;
    // Both on this thread, with no turn of the loop between the look at the
    // state and the connection: the end cannot slip between them. A process
    // destroyed before it ended ends the wait too.
    const QMetaObject::Connection finished =
        QObject::connect(&process, &QProcess::finished, &process, [ended]() { ended.setValue(); });
    const QMetaObject::Connection destroyed =
        QObject::connect(&process, &QObject::destroyed, [ended]() { ended.setValue(); });
    co_await ended;
    QObject::disconnect(finished);
    QObject::disconnect(destroyed);
}

namespace {
std::atomic<int> g_runningDetachedTasks{0};
} // namespace

detail::DetachedTaskCount::DetachedTaskCount()
{
    g_runningDetachedTasks.fetch_add(1, std::memory_order_relaxed);
}

detail::DetachedTaskCount::~DetachedTaskCount()
{
    g_runningDetachedTasks.fetch_sub(1, std::memory_order_relaxed);
}

int runningDetachedTasks()
{
    return g_runningDetachedTasks.load(std::memory_order_relaxed);
}

bool finishDetachedTasks(std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (runningDetachedTasks() > 0 && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Work resumed on other threads posts back here; give it a moment.
        QThread::msleep(1);
    }
    return runningDetachedTasks() == 0;
}

namespace {
QMutex g_handlerMutex;
UnhandledExceptionHandler g_handler;

[[noreturn]] void terminateWith(std::exception_ptr error) noexcept
{
    // Rethrowing inside a noexcept function calls std::terminate with the
    // exception still current, which is what the terminate handler reads.
    std::rethrow_exception(error);
}
} // namespace

void setUnhandledExceptionHandler(UnhandledExceptionHandler handler)
{
    QMutexLocker lock(&g_handlerMutex);
    g_handler = std::move(handler);
}

void reportUnhandledException(std::exception_ptr error, const QString &context)
{
    UnhandledExceptionHandler handler;
    {
        QMutexLocker lock(&g_handlerMutex);
        handler = g_handler;
    }
    if (handler) {
        handler(error, context);
        return;
    }
    // The error text may quote a server or a message, so it is personal data.
    qCCritical(lcAsync).noquote() << "Unhandled error in" << context << ":" << privateValue(errorDescription(error));
    terminateWith(error);
}

} // namespace orvane
