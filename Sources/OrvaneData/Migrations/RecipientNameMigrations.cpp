#include "OrvaneData/Migrations/MigrationSteps.h"

namespace orvane::Migrations::detail {

namespace {

// The display names the user gave the recipients of a queued message
// ("Bob Stone <bob@example.org>" typed into To, or a reply to a named
// sender). The address lists of the messages table stay bare addresses,
// which the contact suggestions, the search and the lists read as such;
// the names live beside them until the message goes out and its copy in
// Sent is filed. One name per address of the message, the address in lower
// case.
void v77OutgoingRecipientNames(DatabaseConnection &db)
{
    db.execute(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS \"outgoing_recipient_names\" ("
        "\"messageID\" TEXT NOT NULL REFERENCES \"messages\"(\"id\") ON DELETE CASCADE ON UPDATE CASCADE, "
        "\"address\" TEXT NOT NULL, \"name\" TEXT NOT NULL, PRIMARY KEY (\"messageID\", \"address\"))"));
}

} // namespace

void registerRecipientNameMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v77_outgoingRecipientNames"), v77OutgoingRecipientNames);
}

} // namespace orvane::Migrations::detail
