// The desktop application.
#include "Orvane/IntegrationBootstrap.h"
#include "Orvane/OrvaneNotificationCenterDelegate.h"
#include "Orvane/UserNotificationDispatcher.h"
#include "OrvaneCore/App/AppLifecycle.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/AppPresenceLock.h"
#include "OrvaneCore/Foundation/UnixSignalWatcher.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Database/DatabaseManager.h"
#include "OrvaneVersion.h"
#include "Platform/Secrets/PlatformSecretStore.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <csignal>
#include <optional>
#include <cstdio>
#include <cstring>

ORVANE_LOG_CATEGORY(lcApp, "OrvaneApp")

int main(int argc, char *argv[])
{
    // Answered before any display is touched, so it works on a headless machine.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("Orvane %s\n", ORVANE_VERSION);
            return 0;
        }
    }

    orvane::logging::installMessagePattern();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Orvane"));
    QGuiApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.orvane.app"));

    // Before anything opens the data folder's files.
    orvane::AppPaths::tightenDataFolderModes();

    // Before anything asks for a secret: the Secret Service, or the plain file
    // store when ORVANE_SECRET_STORE=file.
    orvane::platform::installPlatformSecretStore();

    // Held until the process ends: while it is, the background agent leaves
    // periodic syncing to this program.
    std::optional<orvane::AppPresenceLock> presence;
    try {
        presence.emplace();
    } catch (const orvane::FileSystemError &error) {
        qCWarning(lcApp).noquote() << "The background agent cannot see that this program runs:"
                                   << error.loggableDescription();
    }

    // Notifications go to the desktop's notification server; without a
    // session bus the no-op dispatcher stays.
    orvane::OrvaneNotificationCenterDelegate notificationCenterDelegate;
    orvane::UserNotificationDispatcher::installIfSessionBus(&notificationCenterDelegate);

    // Without a GPU-backed display (offscreen, minimal, VNC) Qt Quick renders
    // in software.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")
        || platform == QLatin1String("vnc"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    // The store closes while the program and its libraries are whole: no new
    // access starts once the flag is set, and the ones under way finish.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, []() {
        orvane::IntegrationBootstrap::removeMCPPortFile();
        orvane::AppLifecycle::shared().markTerminating();
        orvane::DatabaseManager::closeShared();
    });

    orvane::UnixSignalWatcher signalWatcher({SIGTERM, SIGINT});
    QObject::connect(&signalWatcher, &orvane::UnixSignalWatcher::unixSignal, &app, [](int number) {
        qCInfo(lcApp) << "Received signal" << number << "- quitting";
        QGuiApplication::quit();
    });

    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, []() { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;

    qCInfo(lcApp) << "Orvane" << ORVANE_VERSION << "started";
    const int status = app.exec();
    // Its timers and bus connection go while the application still exists.
    orvane::NotificationDispatchRegistry::set(nullptr);
    qCInfo(lcApp) << "Orvane terminated";
    return status;
}
