#include "PlatformDesktop/PersonalData/EdsSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace orvane::eds {

QString takeError(GError *error, const char *what)
{
    QString text = QString::fromUtf8(what);
    if (error) {
        text += QStringLiteral(": ") + QString::fromUtf8(error->message);
        g_error_free(error);
    }
    return text;
}

namespace {

// How long an answer of the bus stands: every read of a store asks (a list
// of rows asks once per row).
constexpr qint64 kAnswerLifetimeMs = 2000;

bool askBus()
{
    const QString service = QStringLiteral("org.gnome.evolution.dataserver.Sources5");
    const QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *interface = bus.interface();
    if (!interface)
        return false;
    if (interface->isServiceRegistered(service))
        return true;
    const QDBusReply<QStringList> activatable = interface->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(service);
}

struct Answer {
    std::mutex mutex;
    std::condition_variable given;
    std::optional<bool> value;
    QElapsedTimer age;
    bool asking = false;
};

Answer &answer()
{
    static Answer *kept = new Answer; // outlives any ask still running at exit
    return *kept;
}

void keep(bool value)
{
    Answer &kept = answer();
    const std::lock_guard lock(kept.mutex);
    kept.value = value;
    kept.age.start();
    kept.asking = false;
    kept.given.notify_all();
}

// Asks the bus on the pool unless an ask is under way; `kept.mutex` held.
void askOnPool(Answer &kept)
{
    if (kept.asking)
        return;
    kept.asking = true;
    QThreadPool::globalInstance()->start([] { keep(askBus()); });
}

bool onGuiThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace

void startSourcesServiceAsk()
{
    Answer &kept = answer();
    const std::lock_guard lock(kept.mutex);
    if (!kept.value)
        askOnPool(kept);
}

bool sourcesServiceAnswers()
{
    Answer &kept = answer();
    if (!onGuiThread()) {
        {
            const std::lock_guard lock(kept.mutex);
            if (kept.value && kept.age.elapsed() < kAnswerLifetimeMs)
                return *kept.value;
        }
        const bool value = askBus();
        keep(value);
        return value;
    }
    // The GUI thread never waits on the bus but for the very first answer,
    // which the stores ask for when they are made, long before a view reads
    // them; later it reads the kept answer and has a stale one renewed.
    std::unique_lock lock(kept.mutex);
    if (!kept.value) {
        askOnPool(kept);
        kept.given.wait(lock, [&] { return kept.value.has_value(); });
        return *kept.value;
    }
    if (kept.age.elapsed() >= kAnswerLifetimeMs)
        askOnPool(kept);
    return *kept.value;
}

} // namespace orvane::eds
