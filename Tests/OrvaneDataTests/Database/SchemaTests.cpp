#include "MigrationTestSupport.h"
#include "TestRegistry.h"

#include "OrvaneData/Database/SQLiteError.h"

#include <sqlite3.h>

#include <QTest>

using namespace orvane;
using orvane::test::SchemaFixture;

namespace {

const QStringList kMessageColumns = {
    "id", "accountID", "messageIDRfc5322", "threadID", "fromAddress", "fromName", "toAddresses", "ccAddresses",
    "bccAddresses", "subject", "bodyText", "bodyHTML", "snippet", "date", "receivedDate", "isRead", "isStarred",
    "isTrashed", "isDraft", "isArchived", "isPinned", "priorityScore", "bundleID", "snoozedUntil", "screenerStatus",
    "providerUID", "folderPath", "labels", "hasAttachments", "attachmentCount", "size", "createdAt", "updatedAt",
    // added by later migrations, in order
    "isTrackingEnabled", "trackingPixelID", "openedAt", "openCount", "outboxStatus", "scheduledSendAt",
    "sendFailureReason", "isMuted", "spamScore", "remoteImagesLoaded", "listUnsubscribeHeader", "expirationDate",
    "flagColor", "isInbox", "inReplyTo", "isDone", "requestReadReceipt", "expiresAt", "pipelineState", "isExtraCopy",
    "sendAttempts", "firstSendFailureAt", "nextSendAttemptAt", "lastSendError", "uidValidity", "copyKey"};

const QStringList kIdentifiers = {"v1_createTables",
                                  "v2_trackingAndOutbox",
                                  "v3_templatesAndTeams",
                                  "v4_aliasesAndBlocking",
                                  "v5_performanceIndexes",
                                  "v6_indexAndFK",
                                  "v7_screenerAnalyticsSubscriptions",
                                  "v8_listUnsubscribeHeader",
                                  "v9_alignSubscriptionsSchema",
                                  "v10_subscriptionsColumnAlignment",
                                  "v11_breachAlerts",
                                  "v12_screenerIndexes",
                                  "v13_vacationReplies",
                                  "v14_savedSearches",
                                  "v15_fixGraphLabels",
                                  "v16_attachmentFetchMetadata",
                                  "v17_vacationRepliesPerAccount",
                                  "v18_expiringEmail",
                                  "v19_flagColor",
                                  "v20_fixGraphLabelsCase",
                                  "v21_screenerQueueDateTypes",
                                  "v22_vacationRepliesBackfillAccountID",
                                  "v23_backfillIMAPLabels",
                                  "v24_decodeRFC2047Subjects",
                                  "v24b_decodeRFC2047FromName",
                                  "v25_clearBrokenDecodedSubjects",
                                  "v25b_clearFailedEmojiSubjects",
                                  "v25c_clearThreeQuestionMarkSubjects",
                                  "v25d_removeOldRESTMessages",
                                  "v26_deduplicateByRfc5322MessageID",
                                  "v27_deduplicateRetry",
                                  "v28_resetBatchDownloadTimestamps",
                                  "v29c_deleteUnfetchableZombieRows",
                                  "v31_deleteUnfetchableIMAPIdentifierRows",
                                  "v32_inboxCompositeIndex",
                                  "v33_isInboxColumn",
                                  "v34_domainBlocking",
                                  "v35_inReplyToColumn",
                                  "v36_watchForReply",
                                  "v37_isDone",
                                  "v38_threadComments",
                                  "v39_prioritySenders",
                                  "v40_mutedConversationColumn",
                                  "v41_sendIdentities",
                                  "v42_linkClicksAndReceipts",
                                  "v43_messageExpiresAt",
                                  "v44_dropDuplicateOutboxIndex",
                                  "v45_backfillContactsFromMessages",
                                  "v46_addSnippetToFTS",
                                  "v47_folderQueryIndexes",
                                  "v48_messageIDRfc5322Index",
                                  "v49_mailboxCountIndexes",
                                  "v50_folderViewIndexes",
                                  "v51_fullTextTerms",
                                  "v52_pendingServerChanges",
                                  "v53_pendingNotifications",
                                  "v54_messageLocations",
                                  "v55_bodyFetchFailures",
                                  "v56_pendingServerChangeAttempts",
                                  "v57_mailboxCounts",
                                  "v58_messageFolders",
                                  "v59_searchIndexItems",
                                  "v60_followUpIndexes",
                                  "v61_quickSearchIndex",
                                  "v62_sidebarCountIndexes",
                                  "v63_fullTextUpdateColumns",
                                  "v64_accountConnectionSecurity",
                                  "v65_copyLabels",
                                  "v66_accountUserName",
                                  "v67_newMailPipelineState",
                                  "v68_copiesInArchiveAndTrash",
                                  "v69_listedSummaryIndex",
                                  "v70_extraFolderCopies",
                                  "v71_backfillPositions",
                                  "v72_bodylessIndex",
                                  "v73_pipelineWaitingIndex",
                                  "v74_fullTextPerTransaction",
                                  "v75_redundantMessageIndexes",
                                  "v76_fullTextRowLengths",
                                  "v77_outgoingRecipientNames",
                                  "v78_outboxRetrySchedule",
                                  "v79_plainFullTextTriggers",
                                  "v80_messageChangeLog",
                                  "v81_attachmentCheckQueue",
                                  "v82_copyIdentity",
                                  "v83_fullTextMergeWidth",
                                  "v84_pendingChangeValidity",
                                  "v85_folderUIDIndex",
                                  "v86_senderIndex",
                                  "v87_messageCopyIndex",
                                  "v88_fullTextIdleMergeWidth",
                                  "v89_pipelineFirstSyncWaiting",
                                  "v90_outgoingLoopMarks",
                                  "v91_outgoingReplyTo"};

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

qint64 matches(DatabaseConnection &db, const QString &pattern)
{
    return db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM messages JOIN messages_fts ON messages_fts.rowid = "
                                          "messages.rowid WHERE messages_fts MATCH ?"),
                           {pattern})
        .value_or(-1);
}

int failureCode(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const SQLiteError &error) {
        return error.extendedResultCode();
    }
    return SQLITE_OK;
}

} // namespace

class SchemaTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aFreshFileReachesTheCurrentSchema()
    {
        SchemaFixture f;
        f.migrateAll();

        QStringList tables = f.names(QStringLiteral("table"));
        tables.removeIf([](const QString &name) {
            return name.startsWith(QLatin1String("messages_fts_")) || name.startsWith(QLatin1String("searchIndexItems_fts_"));
        });
        QCOMPARE(tables, sorted({"accounts", "messages", "contacts", "attachments", "labels", "rules",
                                 "email_templates", "teams", "team_members", "shared_inboxes", "message_assignments",
                                 "email_aliases", "blocked_senders", "muted_threads", "screener_queue",
                                 "email_analytics", "subscriptions", "breach_alerts", "vacation_replies",
                                 "saved_searches", "watch_for_reply", "thread_comments", "priority_senders",
                                 "send_identities", "link_clicks", "messages_fts", "schema_migrations",
                                 "pending_server_changes", "pending_notifications", "body_fetch_failures",
                                 "mailbox_counts", "message_folders", "message_locations", "searchIndexItems",
                                 "searchIndexItems_fts", "backfill_positions", "outgoing_recipient_names", "outgoing_loop_marks",
                                 "outgoing_reply_to",

                                 "current_writer",
                                 "message_change_log", "attachment_check_queue"}));
        QVERIFY(f.db->tableExists(QStringLiteral("messages_fts_pending")));
        QVERIFY(f.db->tableExists(QStringLiteral("messages_fts_lengths")));
        QCOMPARE(f.names(QStringLiteral("view")), QStringList{"unified_messages"});
        QCOMPARE(f.columns(QStringLiteral("messages")), kMessageColumns);
        // The change log names a change of every column: a column added
        // later needs its bit in the log's update trigger too.
        QCOMPARE(Migrations::changeLogColumns(), kMessageColumns);
        QCOMPARE(f.names(QStringLiteral("trigger")),
                 QStringList({"__messages_fts_ad", "__messages_fts_ai", "__messages_fts_ai_deferred",
                              "__messages_fts_au", "__messages_fts_au_deferred", "mailbox_counts_ad",
                              "mailbox_counts_ai", "mailbox_counts_au", "message_change_log_ad",
                              "message_change_log_ai", "message_change_log_au", "message_change_log_prune",
                              "message_folders_ad", "message_folders_ai", "message_folders_au",
                              "messages_folder_validity", "searchIndexItems_ad", "searchIndexItems_ai",
                              "searchIndexItems_au"}));
        QCOMPARE(f.names(QStringLiteral("index")),
                 sorted({"idx_messages_accountID_date",
                         "idx_searchIndexItems_domain_date",
                         "idx_pending_server_changes_account",
                         "idx_message_locations_message",
                         "idx_messages_accountID_isRead",
                         "idx_messages_providerUID",
                         "idx_messages_isPinned",
                         "idx_messages_snoozedUntil",
                         "idx_messages_screenerStatus",
                         "idx_contacts_email",
                         "idx_contacts_identityClusterID",
                         "idx_attachments_messageID",
                         "idx_labels_accountID",
                         "idx_message_assignments_status",
                         "idx_messages_trackingPixelID",
                         "idx_messages_outboxStatus",
                         "idx_messages_folder_account_date",
                         "idx_messages_labels",
                         "idx_message_assignments_messageID",
                         "idx_breach_alerts_email",
                         "idx_screener_queue_sender_account",
                         "idx_vacation_replies_sender_account_repliedAt",
                         "idx_messages_inbox_date",
                         "idx_messages_accountID_isInbox_date",
                         "watch_for_reply_deadline",
                         "watch_for_reply_threadID",
                         "idx_messages_isDone",
                         "idx_thread_comments_threadID_createdAt",
                         "idx_priority_senders_email",
                         "idx_send_identities_accountID",
                         "idx_link_clicks_messageID_clickedAt",
                         "idx_messages_isTrashed_date",
                         "idx_messages_isDraft_date",
                         "idx_messages_folderPath_date",
                         "idx_messages_mailbox_state",
                         "idx_messages_unread_counts",
                         "idx_messages_flag_counts",
                         "idx_messages_count_inbox",
                         "idx_messages_count_all_mail",
                         "idx_messages_view_sent",
                         "idx_messages_view_drafts",
                         "idx_messages_view_trash_copies",
                         "idx_messages_view_spam",
                         "idx_messages_view_pinned",
                         "idx_messages_view_snoozed",
                         "idx_messages_view_set_aside",
                         "idx_messages_view_outbox",
                         "idx_messages_inbox_snoozed",
                         "idx_messages_inReplyTo",
                         "idx_messages_threadID_date",
                         "idx_messages_date",
                         "idx_messages_quick_search",
                         "idx_messages_unread_inbox",
                         "idx_messages_bundle_counts",
                         "idx_messages_listed_summary",
                         "idx_messages_bodyless",
                         "idx_messages_pipeline_waiting",
                         "idx_messages_pipeline_first_sync",
                         "idx_attachment_check_queue_account",
                         "idx_messages_released",
                         "idx_messages_folder_uids",
                         "idx_messages_sender_date",
                         "idx_messages_message_copies"}));
        QCOMPARE(DatabaseMigrator::appliedIdentifiers(*f.db), kIdentifiers);
        QCOMPARE(Migrations::migrator().identifiers(), kIdentifiers);
        // The partial base index keeps its condition: v12's plain one of the same name is skipped.
        QVERIFY(f.db->fetchValue(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'idx_messages_screenerStatus'"))
                    ->text()
                    ->contains(QLatin1String("WHERE")));

        // A second run finds nothing to do.
        f.migrateAll();
        QCOMPARE(DatabaseMigrator::appliedIdentifiers(*f.db).size(), kIdentifiers.size());
    }

    void indexesChangeAtV21V44AndV46()
    {
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v20_fixGraphLabelsCase"));
        QVERIFY(f.names(QStringLiteral("index")).contains(QStringLiteral("idx_screener_queue_decision")));
        f.migrateTo(QStringLiteral("v21_screenerQueueDateTypes"));
        QVERIFY(!f.names(QStringLiteral("index")).contains(QStringLiteral("idx_screener_queue_decision")));
        QVERIFY(f.names(QStringLiteral("index")).contains(QStringLiteral("idx_screener_queue_sender_account")));
        QCOMPARE(f.db->fetchValue(QStringLiteral("SELECT type FROM pragma_table_info('screener_queue') "
                                                 "WHERE name = 'receivedAt'"))
                     ->text(),
                 QStringLiteral("DATETIME"));

        f.migrateTo(QStringLiteral("v43_messageExpiresAt"));
        QVERIFY(f.names(QStringLiteral("index")).contains(QStringLiteral("idx_messages_outbox_status")));
        f.migrateTo(QStringLiteral("v44_dropDuplicateOutboxIndex"));
        QVERIFY(!f.names(QStringLiteral("index")).contains(QStringLiteral("idx_messages_outbox_status")));
        QVERIFY(f.names(QStringLiteral("index")).contains(QStringLiteral("idx_messages_outboxStatus")));

        // A full-text table from before the snippet column: v46 replaces it
        // and indexes rows that were stored before.
        f.migrateTo(QStringLiteral("v45_backfillContactsFromMessages"));
        f.db->executeScript(QStringLiteral(
            "DROP TRIGGER __messages_fts_ai; DROP TRIGGER __messages_fts_ad; DROP TRIGGER __messages_fts_au;"
            "DROP TABLE messages_fts;"
            "CREATE VIRTUAL TABLE messages_fts USING fts5(subject, bodyText, fromName, fromAddress, "
            "content='messages', tokenize='unicode61');"));
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        f.insertMessage(QStringLiteral("M"), QStringLiteral("A"), {QStringLiteral("quarterly figures")},
                        QStringLiteral("snippet"));
        f.migrateTo(QStringLiteral("v46_addSnippetToFTS"));
        QCOMPARE(matches(*f.db, QStringLiteral("quarterly")), 1);
        QCOMPARE(f.names(QStringLiteral("trigger")).size(), 3);
    }

    void theFullTextIndexFollowsInsertUpdateAndDelete()
    {
        SchemaFixture f;
        f.migrateAll();
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        f.insertMessage(QStringLiteral("M"), QStringLiteral("A"),
                        {QStringLiteral("Quarterly report"), QStringLiteral("budget lines"), QStringLiteral("Zoë")},
                        QStringLiteral("subject, snippet, fromName"));
        QCOMPARE(matches(*f.db, QStringLiteral("quarterly")), 1);
        QCOMPARE(matches(*f.db, QStringLiteral("budget")), 1);
        QCOMPARE(matches(*f.db, QStringLiteral("zoe")), 1); // unicode61 folds diacritics
        f.db->execute(QStringLiteral("UPDATE messages SET subject = 'Annual summary' WHERE id = 'M'"));
        QCOMPARE(matches(*f.db, QStringLiteral("quarterly")), 0);
        QCOMPARE(matches(*f.db, QStringLiteral("annual")), 1);
        // Reading, flagging and filing leave the index's entries alone (no
        // segment is written for them), and what it holds still checks out.
        const auto segments = [&] {
            return f.db->fetchInteger(QStringLiteral("SELECT COUNT(*) FROM messages_fts_data")).value_or(-1);
        };
        const qint64 before = segments();
        f.db->execute(QStringLiteral("UPDATE messages SET isRead = 1, isStarred = 1, bundleID = 'b', "
                                     "priorityScore = 0.5, hasAttachments = 1 WHERE id = 'M'"));
        QCOMPARE(segments(), before);
        f.db->execute(QStringLiteral("INSERT INTO messages_fts(messages_fts) VALUES ('integrity-check')"));
        f.db->execute(QStringLiteral("UPDATE messages SET bodyText = 'forecast attached' WHERE id = 'M'"));
        QCOMPARE(matches(*f.db, QStringLiteral("forecast")), 1);
        QCOMPARE(matches(*f.db, QStringLiteral("annual")), 1);
        f.db->execute(QStringLiteral("INSERT INTO messages_fts(messages_fts) VALUES ('integrity-check')"));
        f.db->execute(QStringLiteral("DELETE FROM messages WHERE id = 'M'"));
        QCOMPARE(matches(*f.db, QStringLiteral("annual")), 0);
        QCOMPARE(matches(*f.db, QStringLiteral("budget")), 0);
    }

    void mailStoredBeforeTheKeptCountsIsCountedAndFiled()
    {
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v53_pendingNotifications"));
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        f.insertAccount(QStringLiteral("B"), QStringLiteral("b@example.com"));
        const QString columns = QStringLiteral("isInbox, isTrashed, folderPath, labels");
        f.insertMessage(QStringLiteral("inbox"), QStringLiteral("A"), {1, 0, QStringLiteral("INBOX"),
                        QStringLiteral("[\"INBOX\",\"Work\"]")}, columns);
        f.insertMessage(QStringLiteral("trashed"), QStringLiteral("A"), {1, 1, QStringLiteral("Trash"),
                        QStringLiteral("[\"INBOX\"]")}, columns);
        f.insertMessage(QStringLiteral("other"), QStringLiteral("B"), {1, 0, QStringLiteral("Archive"),
                        QStringLiteral("[]")}, columns);
        f.migrateAll();

        const QString kept = QStringLiteral("SELECT messages FROM mailbox_counts WHERE accountID = ? AND mailbox = ?");
        QCOMPARE(f.count(kept, {QStringLiteral("A"), QStringLiteral("inbox")}), 1);
        QCOMPARE(f.count(kept, {QStringLiteral("A"), QStringLiteral("allMail")}), 1);
        QCOMPARE(f.count(kept, {QStringLiteral("B"), QStringLiteral("inbox")}), 1);
        const auto filed = [&](const QString &id) {
            return f.db
                ->fetchValue(QStringLiteral("SELECT group_concat(entry, ' ') FROM (SELECT folderAccountID || ':' || "
                                            "folderName || ':' || isLabel AS entry FROM message_folders WHERE "
                                            "messageID = ? ORDER BY folderName)"),
                             {id})
                ->text()
                .value_or(QString());
        };
        // A folder named as one of the labels is filed once, as the label.
        QCOMPARE(filed(QStringLiteral("inbox")), QStringLiteral("A:INBOX:1 A:Work:1"));
        QCOMPARE(filed(QStringLiteral("trashed")), QStringLiteral("A:INBOX:1 A:Trash:0"));
        QCOMPARE(filed(QStringLiteral("other")), QStringLiteral("B:Archive:0"));
    }

    void foreignKeysCascadeFromAccountsAndMessages()
    {
        SchemaFixture f;
        f.migrateAll();
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        f.insertMessage(QStringLiteral("M"), QStringLiteral("A"));
        f.insertAttachment(QStringLiteral("T"), QStringLiteral("M"));
        f.db->executeScript(QStringLiteral(
            "INSERT INTO labels (id, accountID, name, createdAt, updatedAt) VALUES ('L', 'A', 'Work', 'd', 'd');"
            "INSERT INTO teams (id, name, ownerAccountID, createdAt, updatedAt) VALUES ('TM', 'T', 'A', 'd', 'd');"
            "INSERT INTO team_members (id, teamID, email, displayName, joinedAt) VALUES ('TMB', 'TM', 'x@y', 'X', 'd');"
            "INSERT INTO shared_inboxes (id, teamID, name, email, createdAt) VALUES ('S', 'TM', 'S', 's@y', 'd');"
            "INSERT INTO message_assignments (id, messageID, sharedInboxID, assignedAt) VALUES ('MA', 'M', 'S', 'd');"
            "INSERT INTO email_templates (id, name, bodyText, accountID, createdAt, updatedAt) "
            "VALUES ('E', 'n', 'b', 'A', 'd', 'd');"
            "INSERT INTO send_identities (id, accountID, fromName, fromAddress) VALUES ('SI', 'A', 'n', 'a@x');"
            "INSERT INTO link_clicks (id, messageID, url, clickedAt) VALUES ('LC', 'M', 'https://x', 'd');"
            "INSERT INTO watch_for_reply (id, messageID, accountID, deadline, createdAt) VALUES ('W', 'M', 'A', 'd', 'd');"
            "INSERT INTO body_fetch_failures (messageID, accountID, attempts, lastFailedAt) "
            "VALUES ('M', 'A', 1, 'd');"));
        f.db->execute(QStringLiteral("DELETE FROM accounts WHERE id = 'A'"));
        for (const char *table : {"messages", "attachments", "labels", "teams", "team_members", "shared_inboxes",
                                  "message_assignments", "send_identities", "link_clicks", "body_fetch_failures"})
            QVERIFY2(f.count(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))) == 0, table);
        QVERIFY(f.db->fetchValue(QStringLiteral("SELECT accountID FROM email_templates"))->isNull());
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM watch_for_reply")), 1);
    }

    void constraintsAndDefaults()
    {
        SchemaFixture f;
        f.migrateAll();
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        const Row account = *f.db->fetchOne(QStringLiteral("SELECT color, isEnabled, syncState FROM accounts"));
        QCOMPARE(account.text(QStringLiteral("color")), QStringLiteral("#1a2332"));
        QCOMPARE(account.integer(QStringLiteral("isEnabled")), 1);
        f.insertMessage(QStringLiteral("M"), QStringLiteral("A"));
        QCOMPARE(f.db->fetchValue(QStringLiteral("SELECT labels FROM messages"))->text(), QStringLiteral("[]"));

        const int unique = SQLITE_CONSTRAINT_UNIQUE;
        QCOMPARE(failureCode([&] { f.insertAccount(QStringLiteral("B"), QStringLiteral("a@example.com")); }), unique);
        f.db->execute(QStringLiteral(
            "INSERT INTO labels (id, accountID, name, createdAt, updatedAt) VALUES ('L1', 'A', 'Work', 'd', 'd')"));
        QCOMPARE(failureCode([&] {
                     f.db->execute(QStringLiteral("INSERT INTO labels (id, accountID, name, createdAt, updatedAt) "
                                                  "VALUES ('L2', 'A', 'Work', 'd', 'd')"));
                 }),
                 unique);
        f.db->execute(QStringLiteral("INSERT INTO send_identities (id, accountID, fromName, fromAddress) "
                                     "VALUES ('S1', 'A', 'n', 'me@x')"));
        QCOMPARE(failureCode([&] {
                     f.db->execute(QStringLiteral("INSERT INTO send_identities (id, accountID, fromName, fromAddress) "
                                                  "VALUES ('S2', 'A', 'n', 'me@x')"));
                 }),
                 unique);
        // The unique index is checked before the column's REPLACE clause.
        f.db->execute(QStringLiteral("INSERT INTO priority_senders (id, email, addedAt) VALUES ('P1', 'v@x', 'd')"));
        QCOMPARE(failureCode([&] {
                     f.db->execute(
                         QStringLiteral("INSERT INTO priority_senders (id, email, addedAt) VALUES ('P2', 'v@x', 'd')"));
                 }),
                 unique);
        f.db->execute(
            QStringLiteral("INSERT OR REPLACE INTO priority_senders (id, email, addedAt) VALUES ('P3', 'v@x', 'd')"));
        QCOMPARE(f.db->fetchValue(QStringLiteral("SELECT group_concat(id) FROM priority_senders"))->text(),
                 QStringLiteral("P3"));
        QCOMPARE(failureCode([&] { f.insertMessage(QStringLiteral("N"), QStringLiteral("nobody")); }),
                 SQLITE_CONSTRAINT_FOREIGNKEY);
    }

    void theUnifiedViewShowsEnabledAccountsNewestFirst()
    {
        SchemaFixture f;
        f.migrateAll();
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        f.insertAccount(QStringLiteral("B"), QStringLiteral("b@example.com"));
        f.db->execute(QStringLiteral("UPDATE accounts SET isEnabled = 0 WHERE id = 'B'"));
        f.insertMessage(QStringLiteral("old"), QStringLiteral("A"));
        f.insertMessage(QStringLiteral("new"), QStringLiteral("A"));
        f.db->execute(QStringLiteral("UPDATE messages SET date = '2026-01-01 00:00:00.000' WHERE id = 'new'"));
        f.insertMessage(QStringLiteral("hidden"), QStringLiteral("B"));
        QStringList ids;
        f.db->forEachRow(QStringLiteral("SELECT id, accountEmail FROM unified_messages"), {},
                         [&](const Row &row) { ids.append(row.text(QStringLiteral("id"))); });
        QCOMPARE(ids, QStringList({"new", "old"}));
    }
};

ORVANE_TEST_CLASS(SchemaTests)
#include "SchemaTests.moc"
