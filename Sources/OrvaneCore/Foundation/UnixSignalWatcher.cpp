/*
 * Carries signals to the event loop through a process-wide pipe: onSignal() writes the number as
 * one byte, the notifier wakes drain(), and drain() emits unixSignal() per byte.
 */
#include "OrvaneCore/Foundation/UnixSignalWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace orvane {

namespace {
int g_pipe[2] = {-1, -1};

void onSignal(int number)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}
} // namespace

UnixSignalWatcher::UnixSignalWatcher(std::initializer_list<int> signalNumbers, QObject *parent) : QObject(parent)
{
    if (g_pipe[0] < 0) {
        // Non-blocking at both ends: a full pipe can't stall the handler, and drain()'s loop ends
        // once the pipe is empty.
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            qFatal("UnixSignalWatcher: pipe2 failed");
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalWatcher::drain);
    for (int number : signalNumbers) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(number, &action, nullptr);
    }
}

UnixSignalWatcher::~UnixSignalWatcher() = default;

void UnixSignalWatcher::drain()
{
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        Q_EMIT unixSignal(byte);
}

} // namespace orvane
