#pragma once

#include "OrvaneData/Database/DatabaseMigrator.h"

#include <QStringList>

namespace orvane {

class DatabaseConnection;

// The schema of the shared database file. It is created and changed only by
// the ordered migrations of migrator(); both programs run the same list when
// they open the file, so whichever opens an older file first brings it
// forward. Every identifier, table, column, index, trigger and view name here
// is part of the file format: names are case-exact and never change.
namespace Migrations {

// A new migrator holding all migrations, "v1_createTables" first and
// "v91_outgoingReplyTo" last.
DatabaseMigrator migrator();

// The columns of messages that message_change_log's "columns" names, bit n
// for the n-th.
const QStringList &changeLogColumns();

// Appends "v34_domainBlocking" to "v48_messageIDRfc5322Index"; migrator()
// calls it after "v33_isInboxColumn".
void registerRecentMigrations(DatabaseMigrator &migrator);

// The table-creation steps. "v1_createTables" runs the first nine in order;
// "v3_templatesAndTeams" runs the last two. Each fails with the first failing
// statement's error.
void createAccountsTable(DatabaseConnection &db);
void createMessagesTable(DatabaseConnection &db);
void createContactsTable(DatabaseConnection &db);
void createAttachmentsTable(DatabaseConnection &db);
void createLabelsTable(DatabaseConnection &db);
void createRulesTable(DatabaseConnection &db);
// messages_fts, its three triggers and a rebuild of its index.
void createFTSTable(DatabaseConnection &db);
void createIndexes(DatabaseConnection &db);
void createUnifiedMessagesView(DatabaseConnection &db);
void createEmailTemplatesTable(DatabaseConnection &db);
// teams, team_members, shared_inboxes, message_assignments and
// idx_message_assignments_status.
void createTeamTables(DatabaseConnection &db);

} // namespace Migrations
} // namespace orvane
