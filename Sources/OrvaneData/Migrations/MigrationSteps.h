#pragma once

// Internal to the migrations: the registration of each range of migrations
// and the helpers their bodies share.

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Database/DatabaseMigrator.h"

namespace orvane::Migrations::detail {

void registerCreateTables(DatabaseMigrator &migrator);
void registerEarlyMigrations(DatabaseMigrator &migrator);  // v2 to v14
void registerRepairMigrations(DatabaseMigrator &migrator); // v15 to v33
void registerQueryIndexMigrations(DatabaseMigrator &migrator); // v49 to v51
void registerPendingChangeMigrations(DatabaseMigrator &migrator); // v52
void registerNotificationMigrations(DatabaseMigrator &migrator); // v53
void registerLocationMigrations(DatabaseMigrator &migrator); // v54
void registerRetryMigrations(DatabaseMigrator &migrator); // v55 and v56
void registerCountMigrations(DatabaseMigrator &migrator); // v57 and v58
void registerSearchIndexMigrations(DatabaseMigrator &migrator); // v59
void registerFollowUpMigrations(DatabaseMigrator &migrator); // v60 and v61
void registerSidebarCountMigrations(DatabaseMigrator &migrator); // v62 and v63
void registerConnectionSecurityMigrations(DatabaseMigrator &migrator); // v64
void registerCopyLabelMigrations(DatabaseMigrator &migrator); // v65
void registerAccountUserNameMigrations(DatabaseMigrator &migrator); // v66
void registerPipelineMigrations(DatabaseMigrator &migrator); // v67
void registerArchiveTrashCopyMigrations(DatabaseMigrator &migrator); // v68
void registerListedSummaryMigrations(DatabaseMigrator &migrator); // v69
void registerExtraCopyMigrations(DatabaseMigrator &migrator); // v70
void registerBackfillPositionMigrations(DatabaseMigrator &migrator); // v71
void registerBodylessIndexMigrations(DatabaseMigrator &migrator); // v72
void registerPipelineWaitingIndexMigrations(DatabaseMigrator &migrator); // v73
void registerFullTextUpkeepMigrations(DatabaseMigrator &migrator); // v74
void registerRedundantIndexMigrations(DatabaseMigrator &migrator); // v75
void registerRowLengthMigrations(DatabaseMigrator &migrator); // v76
void registerRecipientNameMigrations(DatabaseMigrator &migrator); // v77
void registerOutboxRetryMigrations(DatabaseMigrator &migrator); // v78
void registerPlainFullTextMigrations(DatabaseMigrator &migrator); // v79
void registerChangeLogMigrations(DatabaseMigrator &migrator); // v80
void registerAttachmentCheckMigrations(DatabaseMigrator &migrator); // v81
void registerCopyIdentityMigrations(DatabaseMigrator &migrator); // v82
void registerFullTextMergeMigrations(DatabaseMigrator &migrator); // v83
void registerPendingChangeValidityMigrations(DatabaseMigrator &migrator); // v84
void registerFolderUIDIndexMigrations(DatabaseMigrator &migrator); // v85
void registerSenderIndexMigrations(DatabaseMigrator &migrator); // v86
void registerMessageCopyIndexMigrations(DatabaseMigrator &migrator); // v87
void registerFullTextIdleMergeMigrations(DatabaseMigrator &migrator); // v88
void registerPipelineFirstSyncMigrations(DatabaseMigrator &migrator); // v89
void registerLoopMarkMigrations(DatabaseMigrator &migrator); // v90
void registerReplyToMigrations(DatabaseMigrator &migrator); // v91

// (Re)writes the change log's update trigger over every column of messages
// that changeLogColumns() names and the table has: a migration that adds one
// of them calls it after adding it.
void writeChangeLogUpdateTrigger(DatabaseConnection &db);

// The body of the full-text index's update trigger: the row's old entries
// out, its new ones in.
QString fullTextReindexStatements();

// Deleting messages while foreign keys are off leaves their attachments and
// assignments behind, and the foreign-key check that closes the migration
// would then fail it on every start. A migration that deleted messages calls
// this to delete those dependent rows with them.
void deleteRowsOfDeletedMessages(DatabaseConnection &db);

} // namespace orvane::Migrations::detail
