// Puts one password account in place the way a restore does: the account's
// row in the program's encrypted store and its password in the secret store,
// nothing else. The acceptance suite runs it before the program's first start
// (same ORVANE_HOME and session bus), until the program can add an account
// itself.
//
//     orvane-install-account-as-restore EMAIL IMAP_HOST IMAP_PORT SMTP_HOST SMTP_PORT
//
// The password is read from standard input, so it never shows in a process
// list. Prints the account's id.
#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Database/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "Platform/Secrets/PlatformSecretStore.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <exception>

using namespace orvane;

namespace {

orvane::Task<> install(Account account, QString password, int *status)
{
    try {
        co_await DatabaseManager::shared().initialize();
        co_await DatabaseManager::shared().write([account](DatabaseConnection &db) { records::insert(db, account); });
        co_await KeychainManager::shared().save(providerRecipes::canonicalPasswordKey(account.id), password);
        std::printf("%s\n", qPrintable(account.id));
        *status = 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "install failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "install failed\n");
    }
    DatabaseManager::closeShared();
    QCoreApplication::exit(*status);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: %s EMAIL IMAP_HOST IMAP_PORT SMTP_HOST SMTP_PORT < password\n", argv[0]);
        return 2;
    }
    const QString password = QTextStream(stdin).readLine();
    platform::installPlatformSecretStore();
    const Account account{.email = args[1],
                          .displayName = args[1],
                          .provider = EmailProvider::imap,
                          .imapHost = args[2],
                          .imapPort = args[3].toLongLong(),
                          .smtpHost = args[4],
                          .smtpPort = args[5].toLongLong(),
                          .isEnabled = true};
    int status = 1;
    orvane::Task<> running;
    QMetaObject::invokeMethod(&app, [&]() { running = install(account, password, &status); }, Qt::QueuedConnection);
    return app.exec();
}
