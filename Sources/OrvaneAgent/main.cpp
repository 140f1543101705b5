// The windowless background program.
#include "OrvaneAgent/AgentBootstrap.h"
#include "OrvaneAgent/AgentMain.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Logging/LogLevels.h"
#include "OrvaneNetwork/Transport/TestCertificateAuthority.h"
#include "OrvaneVersion.h"
#include "Platform/Secrets/PlatformSecretStore.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <optional>

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("OrvaneAgent %s\n", ORVANE_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: OrvaneAgent [--help | --version]\n"
                        "\n"
                        "Orvane's background program: it keeps the accounts in step while the\n"
                        "desktop application is closed, and serves the tool server for AI agents.\n"
                        "It runs until it is stopped (SIGTERM or SIGINT) and pauses its sync while\n"
                        "the desktop application runs.\n"
                        "\n"
                        "  --help, -h   show this help and exit\n"
                        "  --version    show the version and exit\n");
            return 0;
        }
    }

    orvane::logging::installMessagePattern();
    orvane::logging::installLogLevels();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("OrvaneAgent"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));

    // Before any connection: a test run's own certificate authority.
    orvane::net::installTestCertificateAuthority();

    // Before anything opens the data folder's files.
    orvane::AppPaths::tightenDataFolderModes();

    // Before anything asks for a secret: the Secret Service, or the plain file
    // store when ORVANE_SECRET_STORE=file.
    orvane::platform::installPlatformSecretStore();

    // The agent's one composition root, with the program's own
    // dependencies; it lives until main() returns.
    const std::shared_ptr<orvane::AgentBootstrap> root = orvane::AgentBootstrap::create();

    // From inside the event loop, so the exit status set at the end is never
    // set before the loop runs (and lost). Kept here rather than detached:
    // the shutdown waits for every detached task to end, and this one is what
    // runs the shutdown.
    std::optional<orvane::Task<>> agent;
    QTimer::singleShot(0, &app, [&agent, &root]() {
        agent.emplace([](orvane::AgentBootstrap &bootstrap) -> orvane::Task<> {
            int status = 1;
            try {
                status = co_await orvane::AgentMain::main(bootstrap);
            } catch (...) {
                orvane::reportUnhandledException(std::current_exception(), QStringLiteral("AgentMain"));
            }
            QCoreApplication::exit(status);
        }(*root));
    });
    return app.exec();
}
