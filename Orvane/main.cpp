// The desktop application.
#include "Orvane/AppDelegate.h"
#include "Orvane/DesktopComposition.h"
#include "Orvane/QmlDiskCache.h"
#include "Orvane/SceneGraphChoice.h"
#include "Orvane/SearchProvider.h"
#include "Orvane/AppIntents.h"
#include "Orvane/IntegrationBootstrap.h"
#include "Orvane/SingleInstance.h"
#include "Orvane/WindowLoader.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/DetachedTasks.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/UnixSignalWatcher.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Logging/LogLevels.h"
#include "OrvaneCore/Notifications/NotificationDispatching.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneNetwork/Transport/TestCertificateAuthority.h"
#include "OrvaneUI/MessageDetail/HtmlBodyEngine.h"
#include "OrvaneUI/Support/SenderIconCache.h"
#include "OrvaneVersion.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <csignal>
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstring>
#include <memory>
#include <optional>

ORVANE_LOG_CATEGORY(lcApp, "OrvaneApp")

int main(int argc, char *argv[])
{
#if defined(__GLIBC__)
    // Two allocator arenas for the whole program, set before any thread
    // starts. glibc gives a thread that meets a busy arena one of its own, up
    // to eight a core (the store's readers and writer, the mail connections
    // and Qt's threads among them), and each keeps the memory it held at its
    // highest: a first sync of 20,000 messages peaked some 20 MB higher than
    // with two, in the same time.
    mallopt(M_ARENA_MAX, 2);
#endif
    // Answered before any display is touched, so they work on a headless
    // machine; the intents also take no instance lock.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("Orvane %s\n", ORVANE_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(orvane::CommandLineIntents::helpText().toUtf8().constData(), stdout);
            return 0;
        }
    }
    orvane::logging::installMessagePattern();
    orvane::logging::installLogLevels();
    if (const std::optional<int> status = orvane::CommandLineIntents::run(argc, argv))
        return *status;

    // One program per user: a later start hands its URLs and options to the
    // first and ends, before it opens a display or a file.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    std::unique_ptr<orvane::SingleInstance> instance;
    switch (orvane::SingleInstance::claim(orvane::SingleInstance::Request::fromEnvironment(arguments), &instance)) {
    case orvane::SingleInstance::Role::forwarded:
        return 0;
    case orvane::SingleInstance::Role::noAnswer:
        std::fprintf(stderr, "Orvane is running but does not answer; try again in a moment.\n");
        return 1;
    case orvane::SingleInstance::Role::first:
    case orvane::SingleInstance::Role::unavailable:
        break;
    }

    // The reading pane's web engine and its URL schemes are set up before the
    // application object exists, as Qt WebEngine requires.
    orvane::HtmlBodyEngine::initialize();

    // Where nothing will draw through OpenGL, the X11 platform offers none
    // while the application object starts, so the web engine's shared
    // context is never made and no OpenGL driver is loaded. Only for that
    // start: programs started from here inherit nothing of it.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const bool withoutOpenGL = !environment.contains(QStringLiteral("QT_XCB_GL_INTEGRATION"))
        && orvane::startsWithoutOpenGL(environment.value(QStringLiteral("QT_QPA_PLATFORM")), environment);
    if (withoutOpenGL)
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    // A QApplication: the tray item and the alerts are widgets.
    QApplication app(argc, argv);
    if (withoutOpenGL)
        qunsetenv("QT_XCB_GL_INTEGRATION");
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    QApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.orvane.app"));

    // Before any connection: a test run's own certificate authority.
    orvane::net::installTestCertificateAuthority();

    // Before anything opens the data folder's files.
    orvane::AppPaths::tightenDataFolderModes();
    // Before the first QML engine compiles the window.
    orvane::keepQmlDiskCachePrivate();

    // The desktop's own forms of the services the libraries reach (secrets,
    // links, applications, address book, calendars, sign-in schemes, the
    // update notice), before anything asks for one.
    orvane::DesktopComposition::installPlatformServices();

    // The instance lock above is also the presence lock: held until the
    // process ends, it tells the background agent to leave periodic syncing
    // to this program.
    if (!instance)
        qCWarning(lcApp) << "The background agent cannot see that this program runs";

    // The delegate owns the application state and the notification-centre
    // delegate. Its launch sequence runs before the window loads, so the
    // theme is set when the window first draws; it also installs the
    // notification dispatcher (where a session bus answers) and the timer
    // that starts the state without a window.
    // It also restores the settings from their copy early in the launch and
    // keeps the copy up to date.
    orvane::AppDelegate delegate(orvane::userDefaultsSettingsBackup());
    delegate.attach(app);
    delegate.applicationDidFinishLaunching();

    // Without a GPU (a display not backed by one, or only a software OpenGL)
    // Qt Quick renders in software.
    if (orvane::prefersSoftwareSceneGraph(QGuiApplication::platformName(), QProcessEnvironment::systemEnvironment()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    // The termination handler closes the store; this covers a loop ended
    // another way (a failed window load): no new access starts once the flag
    // is set, and the store closes while the libraries are whole.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, []() {
        orvane::IntegrationBootstrap::removeMCPPortFile();
        orvane::AppLifecycle::shared().markTerminating();
        orvane::DatabaseManager::closeShared();
    });

    orvane::UnixSignalWatcher signalWatcher({SIGTERM, SIGINT});
    QObject::connect(&signalWatcher, &orvane::UnixSignalWatcher::unixSignal, &delegate, [&delegate](int number) {
        qCInfo(lcApp) << "Received signal" << number << "- quitting";
        delegate.terminate();
    });

    auto engine = std::make_unique<QQmlApplicationEngine>();
    // The views' models take the services they use from the engine.
    const orvane::ViewServices views = delegate.viewServices();
    orvane::ViewServices::install(*engine, views);
    // The start-up begins as the window starts to load, and the window's
    // QML compiles off the event loop, so the store's opening and the first
    // sync do not wait behind it.
    auto windowLoader = std::make_unique<orvane::WindowLoader>(*engine);
    delegate.mainWindowContentAppeared();
    QObject::connect(windowLoader.get(), &orvane::WindowLoader::failed, &app, [](const QString &errors) {
        qCCritical(lcApp).noquote() << "The window could not be loaded:" << errors;
        QCoreApplication::exit(1);
    });
    const QStringList startArguments = QCoreApplication::arguments().mid(1);
    QObject::connect(
        windowLoader.get(), &orvane::WindowLoader::loaded, &delegate,
        [&delegate, &instance, startArguments](QObject *root) {
            // The window's first frame starts the state object, unless the
            // start-up, activation or the timer came first.
            if (auto *window = qobject_cast<QQuickWindow *>(root)) {
                QObject::connect(window, &QQuickWindow::frameSwapped, &delegate,
                                 &orvane::AppDelegate::mainWindowContentAppeared, Qt::SingleShotConnection);
            }

            // Later starts are heard once there is a window to raise; a start
            // in the meantime retries until then. None is taken once
            // termination begins.
            if (instance) {
                QObject::connect(instance.get(), &orvane::SingleInstance::requestReceived, &delegate,
                                 [&delegate](const orvane::SingleInstance::Request &request) {
                                     delegate.handleLaunchArguments(request.arguments, request.activationToken);
                                 });
                QObject::connect(&delegate, &orvane::AppDelegate::terminationStarted, instance.get(),
                                 &orvane::SingleInstance::stopListening);
                instance->listen();
            }

            // The desktop search finds mail while the program runs; an opened
            // result continues here as a search activity.
            delegate.searchProvider().exportOnSessionBus();

            qCInfo(lcApp) << "Orvane" << ORVANE_VERSION << "started";
            // What this start itself was asked to open, once the loop runs.
            if (!startArguments.isEmpty()) {
                QMetaObject::invokeMethod(
                    &delegate, [&delegate, startArguments]() { delegate.handleLaunchArguments(startArguments); },
                    Qt::QueuedConnection);
            }
        },
        Qt::SingleShotConnection);
    windowLoader->load(QUrl(QStringLiteral("qrc:/Main.qml")));
    const int status = app.exec();
    // The windows and their view models go first; the work they cancel ends
    // through the event loop, so it runs a little longer for it.
    windowLoader.reset();
    engine.reset();
    // Logo lookups still on the network end now rather than at their time-out.
    if (views.senderIcons)
        views.senderIcons->cancelAll();
    if (!orvane::finishDetachedTasks(std::chrono::seconds(2)))
        qCWarning(lcApp) << orvane::runningDetachedTasks() << "background task(s) still running at exit";
    // The socket goes with the application; the lock stays to the end.
    if (instance)
        instance->stopListening();
    // Its timers and bus connection go while the application still exists.
    orvane::NotificationDispatchRegistry::set(nullptr);
    qCInfo(lcApp) << "Orvane terminated";
    return status;
}
