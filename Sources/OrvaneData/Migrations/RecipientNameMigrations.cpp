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

// The addresses of the user's accounts whose rules forwarded a queued
// message, in the order they did, as its X-Loop field carries them: a
// forward that comes back to one of them goes no further.
void v90OutgoingLoopMarks(DatabaseConnection &db)
{
    db.execute(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS \"outgoing_loop_marks\" ("
        "\"messageID\" TEXT PRIMARY KEY NOT NULL REFERENCES \"messages\"(\"id\") ON DELETE CASCADE ON UPDATE CASCADE, "
        "\"addresses\" TEXT NOT NULL)"));
}

// The Reply-To of a queued message (the one its sending identity names), a
// JSON array of addresses: the messages table keeps no Reply-To, and without
// it the answers to the message would go to its From.
void v91OutgoingReplyTo(DatabaseConnection &db)
{
    db.execute(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS \"outgoing_reply_to\" ("
        "\"messageID\" TEXT PRIMARY KEY NOT NULL REFERENCES \"messages\"(\"id\") ON DELETE CASCADE ON UPDATE CASCADE, "
        "\"addresses\" TEXT NOT NULL)"));
}

} // namespace

void registerRecipientNameMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v77_outgoingRecipientNames"), v77OutgoingRecipientNames);
}

void registerLoopMarkMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v90_outgoingLoopMarks"), v90OutgoingLoopMarks);
}

void registerReplyToMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v91_outgoingReplyTo"), v91OutgoingReplyTo);
}

} // namespace orvane::Migrations::detail
