#include "OrvaneDomain/Actions/BootTimeClock.h"

#include "OrvaneCore/Async/AsyncResult.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvane {

namespace {

// Closes the timer's descriptor however the wait ends.
class TimerDescriptor {
public:
    TimerDescriptor() : m_fd(::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC))
    {
        if (m_fd < 0)
            throw std::system_error(errno, std::generic_category(), "timerfd_create");
    }
    ~TimerDescriptor() { ::close(m_fd); }
    TimerDescriptor(const TimerDescriptor &) = delete;
    TimerDescriptor &operator=(const TimerDescriptor &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

net::ContinuousClock::Instant BootTimeClock::now() const
{
    timespec reading{};
    ::clock_gettime(CLOCK_BOOTTIME, &reading);
    return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::seconds(reading.tv_sec) +
                                                                  std::chrono::nanoseconds(reading.tv_nsec)));
}

orvane::Task<> BootTimeClock::sleep(Duration duration, CancellationToken token)
{
    token.throwIfCancelled();
    if (duration <= Duration::zero())
        co_return;
    TimerDescriptor timer;
    itimerspec due{};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    due.it_value.tv_sec = time_t(seconds.count());
    due.it_value.tv_nsec = long((duration - seconds).count());
    if (::timerfd_settime(timer.fd(), 0, &due, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "timerfd_settime");
    AsyncResult<void> woken;
    QSocketNotifier notifier(qintptr(timer.fd()), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [woken, &notifier]() {
        notifier.setEnabled(false);
        woken.setValue();
    });
    token.onCancel([woken]() { woken.setError(std::make_exception_ptr(CancellationError())); });
    co_await woken;
}

std::shared_ptr<net::ContinuousClock> BootTimeClock::shared()
{
    static const std::shared_ptr<net::ContinuousClock> clock = std::make_shared<BootTimeClock>();
    return clock;
}

} // namespace orvane
