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

} // namespace

void registerConnectionSecurityMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v64_accountConnectionSecurity"), v64AccountConnectionSecurity);
}

} // namespace orvane::Migrations::detail
