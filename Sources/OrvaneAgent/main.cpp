// The windowless background program.
#include "OrvaneCore/App/AppLifecycle.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/UnixSignalWatcher.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Database/DatabaseManager.h"
#include "OrvaneVersion.h"
#include "Platform/Secrets/PlatformSecretStore.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstring>

ORVANE_LOG_CATEGORY(lcAgent, "AgentMain")

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("OrvaneAgent %s\n", ORVANE_VERSION);
            return 0;
        }
    }

    orvane::logging::installMessagePattern();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("OrvaneAgent"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));

    // Before anything opens the data folder's files.
    orvane::AppPaths::tightenDataFolderModes();

    // Before anything asks for a secret: the Secret Service, or the plain file
    // store when ORVANE_SECRET_STORE=file.
    orvane::platform::installPlatformSecretStore();

    // The store closes while the program and its libraries are whole: no new
    // access starts once the flag is set, and the ones under way finish.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, []() {
        orvane::AppLifecycle::shared().markTerminating();
        orvane::DatabaseManager::closeShared();
    });

    orvane::UnixSignalWatcher signalWatcher({SIGTERM, SIGINT});
    QObject::connect(&signalWatcher, &orvane::UnixSignalWatcher::unixSignal, &app, [](int number) {
        qCInfo(lcAgent) << "Received signal" << number << "- shutting down";
        QCoreApplication::quit();
    });

    qCInfo(lcAgent) << "OrvaneAgent" << ORVANE_VERSION << "started";
    return app.exec();
}
