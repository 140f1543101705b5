#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

namespace orvane {

// Turns Unix signals (SIGTERM, SIGINT, ...) into a Qt signal on the thread
// that created the watcher, so shutdown runs as ordinary code on the event
// loop rather than inside a signal handler. One watcher per process.
class UnixSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit UnixSignalWatcher(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~UnixSignalWatcher() override;

Q_SIGNALS:
    void unixSignal(int signalNumber);

private:
    void drain();
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace orvane
