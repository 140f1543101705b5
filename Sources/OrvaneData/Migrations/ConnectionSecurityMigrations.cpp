#include "OrvaneData/Migrations/MigrationSteps.h"

namespace orvane::Migrations::detail {

namespace {

// How each account reaches its IMAP and SMTP servers ("tls", "starttls" or
// "none"). NULL, as every account stored before has it, leaves the choice to
// the port, as it always was.
void v64AccountConnectionSecurity(DatabaseConnection &db)
{
    db.execute(QStringLiteral("ALTER TABLE \"accounts\" ADD COLUMN \"imapSecurity\" TEXT"));
    db.execute(QStringLiteral("ALTER TABLE \"accounts\" ADD COLUMN \"smtpSecurity\" TEXT"));
}

// The server login of a password account whose login is not its address.
// NULL, as every account stored before has it, logs in with the address, as
// it always did.
void v66AccountUserName(DatabaseConnection &db)
{
    db.execute(QStringLiteral("ALTER TABLE \"accounts\" ADD COLUMN \"userName\" TEXT"));
}

} // namespace

void registerConnectionSecurityMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v64_accountConnectionSecurity"), v64AccountConnectionSecurity);
}

void registerAccountUserNameMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v66_accountUserName"), v66AccountUserName);
}

} // namespace orvane::Migrations::detail
