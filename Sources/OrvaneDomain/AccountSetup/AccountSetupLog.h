#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Records/Account.h"

#include <QString>

#include <memory>

namespace orvane {

class MailProvider;

ORVANE_LOG_CATEGORY(lcAccountSetup, "AccountSetupCoordinator")

// What the coordinator's operations share across its source files.
namespace accountSetup {

// A new account's id: a random UUID in upper case.
QString newAccountID();
// "Unhandled error in AccountSetupCoordinator: ..." at error level.
void logUnhandled(const QString &description);
// Ends an engine the setup will not keep; its own failure is of no interest.
orvane::Task<> disconnectQuietly(std::shared_ptr<MailProvider> provider);

// Where a new account's mail is served.
struct Servers {
    QString imapHost;
    qint64 imapPort = 0;
    QString smtpHost;
    qint64 smtpPort = 0;
};

// A new account's row: the given values, the record's defaults elsewhere.
Account newAccount(QString id, QString email, QString displayName, EmailProvider kind, const Servers &servers,
                   QString keychainKey, AccountOwner owner, AccountTier tier);

} // namespace accountSetup

} // namespace orvane
