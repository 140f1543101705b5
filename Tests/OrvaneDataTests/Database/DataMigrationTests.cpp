#include "MigrationTestSupport.h"
#include "TestRegistry.h"

#include "OrvaneData/Database/SQLiteError.h"

#include <QRegularExpression>
#include <QTest>

using namespace orvane;
using orvane::test::SchemaFixture;

namespace {
QStringList ids(DatabaseConnection &db, const QString &sql)
{
    QStringList result;
    db.forEachRow(sql, {}, [&](const Row &row) { result.append(row.at(0).text().value_or(QString())); });
    return result;
}

// Adds a shared inbox and assigns message `messageID` to it.
void assign(SchemaFixture &f, const QString &messageID)
{
    f.db->executeScript(QStringLiteral(
        "INSERT OR IGNORE INTO teams (id, name, ownerAccountID, createdAt, updatedAt) VALUES ('TM', 'T', 'A', 'd', 'd');"
        "INSERT OR IGNORE INTO shared_inboxes (id, teamID, name, email, createdAt) VALUES ('S', 'TM', 'S', 's@y', 'd');"));
    f.db->execute(QStringLiteral("INSERT INTO message_assignments (id, messageID, sharedInboxID, assignedAt) "
                                 "VALUES (?, ?, 'S', 'd')"),
                  {QStringLiteral("as-") + messageID, messageID});
}
} // namespace

class DataMigrationTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Deleting messages with foreign keys off must take their attachments
    // and assignments along, or the closing foreign-key check fails the
    // migration on every start.
    void deletingMigrationsTakeDependentRowsAlong_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("migration");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("doomedID");
        QTest::addColumn<QString>("doomedColumns");
        QTest::addColumn<QStringList>("doomedValues");

        QTest::newRow("v15 graph message without folder")
            << "v14_savedSearches" << "v15_fixGraphLabels" << "outlook_graph" << "G1" << "folderPath, labels"
            << QStringList{"", "[\"INBOX\"]"};
        QTest::newRow("v20 graph message with unknown labels")
            << "v19_flagColor" << "v20_fixGraphLabelsCase" << "outlook_graph" << "G2" << "folderPath, labels"
            << QStringList{"Odd", "[\"Odd\"]"};
        QTest::newRow("v25d old REST identifier")
            << "v25c_clearThreeQuestionMarkSubjects" << "v25d_removeOldRESTMessages" << "imap" << "0123456789abcdef"
            << "folderPath" << QStringList{"INBOX"};
        QTest::newRow("v26 duplicate Message-ID")
            << "v25d_removeOldRESTMessages" << "v26_deduplicateByRfc5322MessageID" << "imap" << "Z-dup"
            << "messageIDRfc5322, folderPath, providerUID" << QStringList{"<same@x>", "[Gmail]/All Mail", "7"};
        QTest::newRow("v29c zombie row")
            << "v28_resetBatchDownloadTimestamps" << "v29c_deleteUnfetchableZombieRows" << "imap" << "Z1"
            << "providerUID" << QStringList{"abc"};
        QTest::newRow("v31 blank identifiers")
            << "v29c_deleteUnfetchableZombieRows" << "v31_deleteUnfetchableIMAPIdentifierRows" << "imap" << "Z2"
            << "providerUID, messageIDRfc5322" << QStringList{" ", ""};
    }

    void deletingMigrationsTakeDependentRowsAlong()
    {
        QFETCH(QString, before);
        QFETCH(QString, migration);
        QFETCH(QString, provider);
        QFETCH(QString, doomedID);
        QFETCH(QString, doomedColumns);
        QFETCH(QStringList, doomedValues);

        SchemaFixture f;
        f.migrateTo(before);
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"), provider);
        // A message every one of these migrations keeps, with its dependents.
        f.insertMessage(QStringLiteral("KEEP"), QStringLiteral("A"),
                        {QStringLiteral("INBOX"), QStringLiteral("[\"INBOX\"]"), QStringLiteral("<same@x>"),
                         QStringLiteral("12")},
                        QStringLiteral("folderPath, labels, messageIDRfc5322, providerUID"));
        f.insertAttachment(QStringLiteral("keep-att"), QStringLiteral("KEEP"));
        assign(f, QStringLiteral("KEEP"));

        StatementArguments values;
        for (const QString &value : doomedValues)
            values.push_back(value);
        f.insertMessage(doomedID, QStringLiteral("A"), values, doomedColumns);
        f.insertAttachment(QStringLiteral("doomed-att"), doomedID);
        assign(f, doomedID);

        f.migrateTo(migration);
        QCOMPARE(ids(*f.db, QStringLiteral("SELECT id FROM messages")), QStringList{"KEEP"});
        QCOMPARE(ids(*f.db, QStringLiteral("SELECT id FROM attachments")), QStringList{"keep-att"});
        QCOMPARE(ids(*f.db, QStringLiteral("SELECT messageID FROM message_assignments")), QStringList{"KEEP"});
        QVERIFY(DatabaseMigrator::appliedIdentifiers(*f.db).contains(migration));
    }

    void v21DropsScreenerRowsOfDeletedAccounts()
    {
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v20_fixGraphLabelsCase"));
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        f.db->execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
        f.db->executeScript(QStringLiteral(
            "INSERT INTO screener_queue (id, senderEmail, accountID, receivedAt) VALUES ('Q1', 's@x', 'A', '2025-01-01');"
            "INSERT INTO screener_queue (id, senderEmail, accountID) VALUES ('Q2', 's@x', 'gone');"));
        f.db->execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        f.migrateTo(QStringLiteral("v21_screenerQueueDateTypes"));
        QCOMPARE(ids(*f.db, QStringLiteral("SELECT id || ':' || receivedAt FROM screener_queue")),
                 QStringList{"Q1:2025-01-01"});
    }

    void aMigrationThatBreaksAForeignKeyFailsAndStopsTheRun()
    {
        SchemaFixture f;
        DatabaseMigrator migrator;
        migrator.registerMigration(QStringLiteral("one"), [](DatabaseConnection &db) {
            db.execute(QStringLiteral("CREATE TABLE parent (id TEXT PRIMARY KEY)"));
            db.execute(QStringLiteral("CREATE TABLE child (id TEXT, parentID TEXT REFERENCES parent(id))"));
        });
        migrator.registerMigration(QStringLiteral("two"), [](DatabaseConnection &db) {
            db.execute(QStringLiteral("INSERT INTO child VALUES ('c', 'missing')"));
        });
        migrator.registerMigration(QStringLiteral("three"), [](DatabaseConnection &db) {
            db.execute(QStringLiteral("CREATE TABLE later (id TEXT)"));
        });
        QVERIFY_THROWS_EXCEPTION(SQLiteError, migrator.migrate(*f.db));
        QCOMPARE(DatabaseMigrator::appliedIdentifiers(*f.db), QStringList{"one"});
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM child")), 0);
        QVERIFY(!f.db->tableExists(QStringLiteral("later")));
        QCOMPARE(f.db->fetchInteger(QStringLiteral("PRAGMA foreign_keys")), 1); // switched back on

        // Identifiers from a later version are ignored; a fixed body resumes.
        f.db->execute(QStringLiteral("INSERT INTO schema_migrations VALUES ('v99_future')"));
        DatabaseMigrator fixed;
        fixed.registerMigration(QStringLiteral("one"), [](DatabaseConnection &) { QFAIL("ran twice"); });
        fixed.registerMigration(QStringLiteral("two"), [](DatabaseConnection &) {});
        fixed.registerMigration(QStringLiteral("three"), [](DatabaseConnection &db) {
            db.execute(QStringLiteral("CREATE TABLE later (id TEXT)"));
        });
        fixed.migrate(*f.db);
        QCOMPARE(DatabaseMigrator::appliedIdentifiers(*f.db), QStringList({"one", "v99_future", "two", "three"}));
    }

    // One orphan left by an older version must not stop every later
    // migration (and so every start); a migration that orphans rows itself
    // still fails.
    void oldOrphansAreLoggedAndLaterMigrationsStillApply()
    {
        SchemaFixture f;
        DatabaseMigrator migrator;
        migrator.registerMigration(QStringLiteral("one"), [](DatabaseConnection &db) {
            db.executeScript(QStringLiteral(
                "CREATE TABLE parent (id TEXT PRIMARY KEY);"
                "CREATE TABLE child (id TEXT, parentID TEXT REFERENCES parent(id));"
                "CREATE TABLE other (id TEXT, parentID TEXT REFERENCES parent(id));"
                "INSERT INTO parent VALUES ('p'), ('q');"
                "INSERT INTO other VALUES ('o', 'q');"));
        });
        migrator.migrate(*f.db);
        f.db->execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
        f.db->execute(QStringLiteral("INSERT INTO child VALUES ('old', 'gone')"));
        f.db->execute(QStringLiteral("PRAGMA foreign_keys = ON"));

        migrator.registerMigration(QStringLiteral("two"), [](DatabaseConnection &db) {
            db.execute(QStringLiteral("ALTER TABLE child ADD COLUMN note TEXT"));
            db.execute(QStringLiteral("INSERT INTO child VALUES ('fine', 'p', NULL)"));
        });
        // A rebuild copies the old orphan as it is: still not this run's doing.
        migrator.registerMigration(QStringLiteral("three"), [](DatabaseConnection &db) {
            db.executeScript(QStringLiteral(
                "CREATE TABLE child_new (id TEXT, parentID TEXT REFERENCES parent(id), note TEXT);"
                "INSERT INTO child_new SELECT id, parentID, note FROM child;"
                "DROP TABLE child;"
                "ALTER TABLE child_new RENAME TO child;"));
        });
        // Emptying a parent orphans rows of a table the body never named.
        migrator.registerMigration(QStringLiteral("four"), [](DatabaseConnection &db) {
            db.execute(QStringLiteral("DELETE FROM parent WHERE id = 'q'"));
        });
        migrator.registerMigration(QStringLiteral("five"), [](DatabaseConnection &db) {
            db.execute(QStringLiteral("CREATE TABLE later (id TEXT)"));
        });

        QTest::ignoreMessage(QtWarningMsg, "1 rows of child refer to missing rows of parent; they were orphaned "
                                           "before these migrations and are left as they are");
        try {
            migrator.migrate(*f.db);
            QFAIL("the migration that orphaned a row went through");
        } catch (const SQLiteError &error) {
            QCOMPARE(error.description(), QStringLiteral("SQLite error 19: FOREIGN KEY constraint violation: 1 rows of other reference "
                                                         "missing rows of parent (migration four)"));
        }
        QCOMPARE(DatabaseMigrator::appliedIdentifiers(*f.db), QStringList({"one", "two", "three"}));
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM child")), 2);
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM parent")), 2); // four rolled back
        QCOMPARE(f.db->fetchInteger(QStringLiteral("PRAGMA foreign_keys")), 1);
    }

    void theRealSchemaMigratesPastAnOrphanedMessage()
    {
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v6_indexAndFK"));
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        f.db->execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
        f.insertMessage(QStringLiteral("ORPHAN"), QStringLiteral("deleted-account"));
        f.insertAttachment(QStringLiteral("orphan-att"), QStringLiteral("gone-message"));
        f.db->execute(QStringLiteral("PRAGMA foreign_keys = ON"));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^1 rows of messages refer to missing rows "
                                                                             "of accounts; they were orphaned")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^1 rows of attachments refer to missing "
                                                                             "rows of messages; they were orphaned")));
        f.migrateAll();
        QCOMPARE(DatabaseMigrator::appliedIdentifiers(*f.db), Migrations::migrator().identifiers());
    }

    void v10AlignsAnOlderSubscriptionsTable()
    {
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v8_listUnsubscribeHeader"));
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        f.db->executeScript(QStringLiteral(
            "INSERT INTO subscriptions (id, senderEmail, accountID, firstSeen, lastSeen, isUnsubscribed, "
            "unsubscribeURL, costMonthly) VALUES ('S1', 'news@shop.example', 'A', 'f', 'l', 1, 'https://u', 4.5);"
            "INSERT INTO subscriptions (id, senderEmail, accountID) VALUES ('S2', 'local', 'A');"));
        f.migrateTo(QStringLiteral("v10_subscriptionsColumnAlignment"));
        const Row s1 = *f.db->fetchOne(QStringLiteral("SELECT * FROM subscriptions WHERE id = 'S1'"));
        QCOMPARE(s1.text(QStringLiteral("status")), QStringLiteral("unsubscribed"));
        QCOMPARE(s1.text(QStringLiteral("senderDomain")), QStringLiteral("shop.example"));
        QCOMPARE(s1.text(QStringLiteral("firstSeenDate")), QStringLiteral("f"));
        QCOMPARE(s1.text(QStringLiteral("lastReceivedDate")), QStringLiteral("l"));
        QCOMPARE(s1.text(QStringLiteral("unsubscribeLink")), QStringLiteral("https://u"));
        QCOMPARE(s1.text(QStringLiteral("estimatedMonthlyCost")), QStringLiteral("4.5"));
        const Row s2 = *f.db->fetchOne(QStringLiteral("SELECT * FROM subscriptions WHERE id = 'S2'"));
        QCOMPARE(s2.text(QStringLiteral("senderDomain")), QStringLiteral(""));
        QCOMPARE(s2.text(QStringLiteral("status")), QStringLiteral("active"));
    }

    void labelAndSubjectRepairs()
    {
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v22_vacationRepliesBackfillAccountID"));
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        const QString columns = QStringLiteral("folderPath, subject, fromName, providerUID, messageIDRfc5322");
        auto add = [&](const char *id, const QString &folder, const QString &subject, const QString &fromName = {}) {
            f.insertMessage(QLatin1String(id), QStringLiteral("A"),
                            {folder, subject, fromName, QStringLiteral("1"), QLatin1String(id)}, columns);
        };
        add("sent", QStringLiteral("[Gmail]/Sent Mail"), QStringLiteral("plain"));
        add("inbox", QStringLiteral("INBOX"), QStringLiteral("=?UTF-8?B?R3LDvMOfZQ==?="),
            QStringLiteral("=?ISO-8859-1?Q?J=F6rg?="));
        add("nofolder", QString(), QStringLiteral("why ??? now"));
        add("broken", QStringLiteral("Trash"), QStringLiteral("bad \uFFFD text"));
        f.migrateTo(QStringLiteral("v33_isInboxColumn"));
        const auto get = [&](const char *id, const char *column) {
            return f.db->fetchValue(QStringLiteral("SELECT %1 FROM messages WHERE id = ?").arg(QLatin1String(column)),
                                    {QLatin1String(id)})
                ->toVariant();
        };
        QCOMPARE(get("sent", "labels"), QVariant(QStringLiteral("[\"SENT\"]")));
        QCOMPARE(get("inbox", "labels"), QVariant(QStringLiteral("[\"INBOX\"]")));
        QCOMPARE(get("nofolder", "labels"), QVariant(QStringLiteral("[\"INBOX\"]")));
        QCOMPARE(get("broken", "labels"), QVariant(QStringLiteral("[\"TRASH\"]")));
        QCOMPARE(get("inbox", "subject"), QVariant(QStringLiteral("Grüße")));
        QCOMPARE(get("inbox", "fromName"), QVariant(QStringLiteral("Jörg")));
        QCOMPARE(get("nofolder", "subject"), QVariant());
        QCOMPARE(get("broken", "subject"), QVariant());
        QCOMPARE(get("inbox", "isInbox"), QVariant(qint64(1)));
        QCOMPARE(get("sent", "isInbox"), QVariant(qint64(0)));
    }

    void v26KeepsTheInboxCopyPerAccount()
    {
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v25d_removeOldRESTMessages"));
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        f.insertAccount(QStringLiteral("B"), QStringLiteral("b@example.com"));
        const QString columns = QStringLiteral("messageIDRfc5322, folderPath");
        f.insertMessage(QStringLiteral("a1"), QStringLiteral("A"), {QStringLiteral("<m>"), QStringLiteral("[Gmail]/All Mail")}, columns);
        f.insertMessage(QStringLiteral("a2"), QStringLiteral("A"), {QStringLiteral("<m>"), QStringLiteral("Projects")}, columns);
        f.insertMessage(QStringLiteral("a3"), QStringLiteral("A"), {QStringLiteral("<m>"), QStringLiteral("INBOX")}, columns);
        f.insertMessage(QStringLiteral("b2"), QStringLiteral("B"), {QStringLiteral("<m>"), QStringLiteral("Work")}, columns);
        f.insertMessage(QStringLiteral("b1"), QStringLiteral("B"), {QStringLiteral("<m>"), QStringLiteral("Home")}, columns);
        f.migrateTo(QStringLiteral("v27_deduplicateRetry"));
        QCOMPARE(ids(*f.db, QStringLiteral("SELECT id FROM messages ORDER BY id")), QStringList({"a3", "b1"}));
    }

    void v28ResetsDatesSharedByManyMessages()
    {
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v27_deduplicateRetry"));
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        for (int i = 0; i < 100; ++i) {
            const QDateTime base(QDate(2024, 5, 5), QTime(10, 0), Qt::UTC);
            const QString date = formatDatabaseDate(i < 12 ? base : base.addSecs(i));
            f.insertMessage(QStringLiteral("m%1").arg(i), QStringLiteral("A"), {date, QString::number(i), QStringLiteral("<%1>").arg(i)},
                            QStringLiteral("receivedDate, providerUID, messageIDRfc5322"));
            f.db->execute(QStringLiteral("UPDATE messages SET date = receivedDate WHERE id = ?"), {QStringLiteral("m%1").arg(i)});
        }
        f.migrateTo(QStringLiteral("v28_resetBatchDownloadTimestamps"));
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM messages WHERE date = 0")), 12);
    }

    void v43AndV45FillNewColumnsAndContacts()
    {
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v42_linkClicksAndReceipts"));
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        f.db->execute(QStringLiteral("DELETE FROM messages"));
        auto add = [&](const char *id, const char *from, const char *date, const QVariant &expiry) {
            f.db->execute(QStringLiteral("INSERT INTO messages (id, accountID, fromAddress, fromName, date, "
                                         "expirationDate, createdAt, updatedAt) VALUES (?, 'A', ?, 'Ann', ?, ?, 'd', 'd')"),
                          {QLatin1String(id), QString::fromUtf8(from), QLatin1String(date), DatabaseValue::fromVariant(expiry)});
        };
        add("m1", "Ann@Example.com", "2024-01-02 00:00:00.000", QStringLiteral("2030-01-01 00:00:00.000"));
        add("m2", "ann@example.com", "2024-03-04 00:00:00.000", QVariant());
        add("m3", "", "2024-03-04 00:00:00.000", QVariant());
        // One sender, however its capitals beyond A to Z are written.
        add("m4", "\u00D8ystein@Example.com", "2024-01-02 00:00:00.000", QVariant());
        add("m5", "\u00F8ystein@example.com", "2024-03-04 00:00:00.000", QVariant());
        f.migrateTo(QStringLiteral("v45_backfillContactsFromMessages"));
        QCOMPARE(f.db->fetchValue(QStringLiteral("SELECT expiresAt FROM messages WHERE id = 'm1'"))->text(),
                 QStringLiteral("2030-01-01 00:00:00.000"));
        QVERIFY(f.db->fetchValue(QStringLiteral("SELECT expiresAt FROM messages WHERE id = 'm2'"))->isNull());
        const std::vector<Row> contacts = f.db->fetchAll(QStringLiteral("SELECT * FROM contacts ORDER BY email"));
        QCOMPARE(contacts.size(), size_t(2));
        QCOMPARE(contacts[1].text(QStringLiteral("email")), QStringLiteral("\u00F8ystein@example.com"));
        QCOMPARE(contacts[1].integer(QStringLiteral("messageCount")), 2);
        QCOMPARE(contacts[0].text(QStringLiteral("email")), QStringLiteral("ann@example.com"));
        QCOMPARE(contacts[0].integer(QStringLiteral("messageCount")), 2);
        QCOMPARE(contacts[0].text(QStringLiteral("firstSeenDate")), QStringLiteral("2024-01-02 00:00:00.000"));
        QCOMPARE(contacts[0].text(QStringLiteral("lastSeenDate")), QStringLiteral("2024-03-04 00:00:00.000"));
        QCOMPARE(contacts[0].text(QStringLiteral("id")).size(), 36);
    }

    // An upgraded store knows where its rows' copies are: each row with a
    // Message-ID, a folder and a UID gives one location.
    void v54SeedsLocationsFromStoredRows()
    {
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v53_pendingNotifications"));
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        const QString columns = QStringLiteral("messageIDRfc5322, folderPath, providerUID, labels");
        f.insertMessage(QStringLiteral("kept"), QStringLiteral("A"),
                        {QStringLiteral("<m>"), QStringLiteral("Work"), QStringLiteral("7"), QStringLiteral("[\"Work\"]")},
                        columns);
        f.insertMessage(QStringLiteral("no-id"), QStringLiteral("A"),
                        {DatabaseValue(), QStringLiteral("INBOX"), QStringLiteral("8"), QStringLiteral("[]")}, columns);
        f.insertMessage(QStringLiteral("no-uid"), QStringLiteral("A"),
                        {QStringLiteral("<n>"), QStringLiteral("INBOX"), QStringLiteral(""), QStringLiteral("[]")}, columns);
        f.insertMessage(QStringLiteral("no-folder"), QStringLiteral("A"),
                        {QStringLiteral("<o>"), DatabaseValue(), QStringLiteral("9"), QStringLiteral("[]")}, columns);
        f.migrateTo(QStringLiteral("v54_messageLocations"));
        const std::vector<Row> locations = f.db->fetchAll(QStringLiteral("SELECT * FROM message_locations"));
        QCOMPARE(locations.size(), size_t(1));
        QCOMPARE(locations[0].text(QStringLiteral("accountID")), QStringLiteral("A"));
        QCOMPARE(locations[0].text(QStringLiteral("messageIDRfc5322")), QStringLiteral("<m>"));
        QCOMPARE(locations[0].text(QStringLiteral("folderPath")), QStringLiteral("Work"));
        QCOMPARE(locations[0].text(QStringLiteral("providerUID")), QStringLiteral("7"));
        QCOMPARE(locations[0].text(QStringLiteral("labels")), QStringLiteral("[\"Work\"]"));
        // They go with their account.
        f.db->execute(QStringLiteral("DELETE FROM accounts"));
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM message_locations")), 0);
    }

    // A stored row of a message held in several folders gains the labels of
    // its other copies, and the inbox when one lies there; its own labels
    // stay, and a message in one folder is left as it was.
    void v65GivesRowsTheLabelsOfTheirCopies()
    {
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v64_accountConnectionSecurity"));
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        const QString columns = QStringLiteral("messageIDRfc5322, folderPath, providerUID, labels");
        f.insertMessage(QStringLiteral("copied"), QStringLiteral("A"),
                        {QStringLiteral("<m>"), QStringLiteral("Work"), QStringLiteral("7"),
                         QStringLiteral("[\"Work\",\"Mine\"]")},
                        columns);
        f.insertMessage(QStringLiteral("single"), QStringLiteral("A"),
                        {QStringLiteral("<n>"), QStringLiteral("Work"), QStringLiteral("8"), QStringLiteral("[\"Work\"]")},
                        columns);
        const auto locate = [&](const char *folder, const char *uid, const char *header, const char *labels) {
            f.db->execute(QStringLiteral("INSERT OR REPLACE INTO message_locations VALUES ('A', ?, ?, ?, ?)"),
                          {QLatin1String(folder), QLatin1String(uid), QLatin1String(header), QLatin1String(labels)});
        };
        locate("Work", "7", "<m>", "[\"Work\"]");
        locate("INBOX", "3", "<m>", "[\"INBOX\"]");
        locate("Archive.2019", "1", "<m>", "[\"Archive.2019\"]");
        locate("Work", "8", "<n>", "[\"Work\"]");
        f.migrateTo(QStringLiteral("v65_copyLabels"));
        QCOMPARE(f.db->fetchValue(QStringLiteral("SELECT labels FROM messages WHERE id = 'copied'"))->text(),
                 QStringLiteral("[\"Work\",\"Mine\",\"INBOX\",\"Archive.2019\"]"));
        QCOMPARE(f.count(QStringLiteral("SELECT isInbox FROM messages WHERE id = 'copied'")), 1);
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM message_folders WHERE folderName = 'Archive.2019'")), 1);
        QCOMPARE(f.db->fetchValue(QStringLiteral("SELECT labels FROM messages WHERE id = 'single'"))->text(),
                 QStringLiteral("[\"Work\"]"));
        QCOMPARE(f.count(QStringLiteral("SELECT isInbox FROM messages WHERE id = 'single'")), 0);
    }

    // The kept archive count of a stored file takes in the messages with a
    // copy in the archive folder, at once and as rows change afterwards.
    void v68CountsCopiesInTheArchive()
    {
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v67_newMailPipelineState"));
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        const QString columns = QStringLiteral("labels, isArchived");
        f.insertMessage(QStringLiteral("archivedHere"), QStringLiteral("A"), {QStringLiteral("[\"INBOX\"]"), 1},
                        columns);
        f.insertMessage(QStringLiteral("copyThere"), QStringLiteral("A"),
                        {QStringLiteral("[\"INBOX\",\"Archive\"]"), 0}, columns);
        f.insertMessage(QStringLiteral("below"), QStringLiteral("A"), {QStringLiteral("[\"Archive/2019\"]"), 0},
                        columns);
        const QString archived =
            QStringLiteral("SELECT messages FROM mailbox_counts WHERE accountID = 'A' AND mailbox = 'archive'");
        QCOMPARE(f.count(archived), 1);
        f.migrateTo(QStringLiteral("v68_copiesInArchiveAndTrash"));
        QCOMPARE(f.count(archived), 2);
        f.db->execute(QStringLiteral("UPDATE messages SET labels = '[\"INBOX\"]' WHERE id = 'copyThere'"));
        f.db->execute(QStringLiteral("UPDATE messages SET labels = '[\"Archive\"]' WHERE id = 'below'"));
        f.db->execute(QStringLiteral("DELETE FROM messages WHERE id = 'archivedHere'"));
        QCOMPARE(f.count(archived), 1);
    }

    // Bringing a store forward queues, for one more fetch, the bodies of
    // mail outside the inbox that were kept without their attachment rows;
    // the queue follows its messages.
    void v81QueuesBodiesStoredWithoutAttachmentRows()
    {
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v80_messageChangeLog"));
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        const QString columns = QStringLiteral("isInbox, bodyText, bodyHTML, hasAttachments, outboxStatus");
        const DatabaseValue none;
        const QString text = QStringLiteral("text");
        f.insertMessage(QStringLiteral("filed"), QStringLiteral("A"), {0, text, none, 0, none}, columns);
        f.insertMessage(QStringLiteral("filedHTML"), QStringLiteral("A"), {0, none, text, 0, none}, columns);
        f.insertMessage(QStringLiteral("inbox"), QStringLiteral("A"), {1, text, none, 0, none}, columns);
        f.insertMessage(QStringLiteral("bodyless"), QStringLiteral("A"), {0, none, none, 0, none}, columns);
        f.insertMessage(QStringLiteral("flagged"), QStringLiteral("A"), {0, text, none, 1, none}, columns);
        f.insertMessage(QStringLiteral("withRow"), QStringLiteral("A"), {0, text, none, 0, none}, columns);
        f.insertAttachment(QStringLiteral("att"), QStringLiteral("withRow"));
        f.insertMessage(QStringLiteral("outgoing"), QStringLiteral("A"), {0, text, none, 0, QStringLiteral("failed")},
                        columns);
        f.migrateTo(QStringLiteral("v81_attachmentCheckQueue"));
        const QString queued =
            QStringLiteral("SELECT messageID || ':' || accountID FROM attachment_check_queue ORDER BY messageID");
        QCOMPARE(ids(*f.db, queued), (QStringList{"filed:A", "filedHTML:A"}));

        f.db->execute(QStringLiteral("UPDATE messages SET id = 'refiled' WHERE id = 'filedHTML'"));
        f.db->execute(QStringLiteral("DELETE FROM messages WHERE id = 'filed'"));
        QCOMPARE(ids(*f.db, queued), QStringList{"refiled:A"});
        f.db->execute(QStringLiteral("DELETE FROM accounts"));
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM attachment_check_queue")), 0);
    }
};

ORVANE_TEST_CLASS(DataMigrationTests)
#include "DataMigrationTests.moc"
