#include "MigrationTestSupport.h"
#include "TestRegistry.h"

#include <QMap>
#include <QTest>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvane;
using orvane::test::SchemaFixture;

namespace {

using Values = QMap<QString, DatabaseValue>;

struct StoredRow {
    QString table;
    QString id;
    Values values;
};

// Inserts `values` into `table`, keeping only the columns the table has at
// the file's version and giving any other NOT NULL column without a default
// a plain value of its type. Answers what was written, or nothing when the
// table does not exist yet.
std::optional<StoredRow> insertRow(SchemaFixture &f, const QString &table, const Values &values)
{
    if (!f.db->tableExists(table))
        return std::nullopt;
    QStringList columns;
    StatementArguments arguments;
    Values written;
    f.db->forEachRow(QStringLiteral("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?)"), {table},
                     [&](const Row &row) {
                         const QString name = row.at(0).text().value_or(QString());
                         if (values.contains(name)) {
                             columns.append(name);
                             arguments.push_back(values.value(name));
                             written.insert(name, values.value(name));
                         } else if (row.at(2).integer().value_or(0) != 0 && row.at(3).isNull()) {
                             const QString type = row.at(1).text().value_or(QString()).toUpper();
                             columns.append(name);
                             if (type.contains(QStringLiteral("INT")) || type == QStringLiteral("BOOLEAN"))
                                 arguments.push_back(qint64(0));
                             else
                                 arguments.push_back(QStringLiteral("x"));
                         }
                     });
    QStringList quoted;
    for (const QString &column : columns)
        quoted.append(QLatin1Char('"') + column + QLatin1Char('"'));
    f.db->execute(QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
                      .arg(table, quoted.join(QLatin1Char(',')), placeholders(int(columns.size()))),
                  arguments);
    return StoredRow{table, values.value(QStringLiteral("id")).text().value_or(QString()), written};
}

// A mailbox as a user of that version had it.
std::vector<StoredRow> fillMailbox(SchemaFixture &f)
{
    std::vector<StoredRow> rows;
    const auto add = [&](const QString &table, const Values &values) {
        if (std::optional<StoredRow> row = insertRow(f, table, values))
            rows.push_back(*row);
    };
    const QString created = QStringLiteral("2024-03-01 08:00:00.000");
    add(QStringLiteral("accounts"),
        {{"id", "ACC-1"}, {"email", "ada@example.org"}, {"displayName", "Ada Lovelace"}, {"provider", "imap"},
         {"imapHost", "imap.example.org"}, {"imapPort", 993}, {"smtpHost", "smtp.example.org"}, {"smtpPort", 587},
         {"color", "#aa3311"}, {"sortOrder", 2}, {"createdAt", created}, {"updatedAt", created}});
    struct Mail {
        const char *id;
        const char *subject;
        const char *body;
        const char *snippet;
        const char *labels;
        Values extra;
    };
    const std::vector<Mail> mails = {
        {"M-inbox", "Quarterly figures", "Please find the spreadsheet attached.", "Please find the spreadsheet",
         "[\"INBOX\"]", {{"isRead", 1}}},
        {"M-starred", "Réunion café mardi", "On se retrouve au café à midi.", "On se retrouve", "[\"INBOX\",\"Work\"]",
         {{"isStarred", 1}, {"flagColor", "red"}}},
        {"M-snoozed", "Passport renewal", "Your appointment is confirmed.", "Your appointment",
         "[\"INBOX\"]", {{"snoozedUntil", "2030-01-01 09:00:00.000"}}},
        {"M-scheduled", "Birthday wishes", "Happy birthday, Charles!", "Happy birthday",
         "[\"DRAFT\"]",
         {{"isDraft", 1}, {"outboxStatus", "scheduled"}, {"scheduledSendAt", "2030-02-02 10:00:00.000"}}},
        {"M-outbox", "Invoice 4471", "The invoice is overdue by ten days.", "The invoice is overdue", "[\"SENT\"]",
         {{"outboxStatus", "pending"}, {"sendFailureReason", "Connection refused"}}},
        {"M-trashed", "Old newsletter", "Unsubscribe here.", "Unsubscribe", "[\"TRASH\"]", {{"isTrashed", 1}}},
    };
    int n = 0;
    for (const Mail &mail : mails) {
        ++n;
        Values values{{"id", mail.id},
                      {"accountID", "ACC-1"},
                      {"messageIDRfc5322", QStringLiteral("<%1@mail.example.org>").arg(QLatin1String(mail.id))},
                      {"threadID", QStringLiteral("T-%1").arg(n)},
                      {"fromAddress", QStringLiteral("sender%1@example.net").arg(n)},
                      {"fromName", QStringLiteral("Sender Number%1").arg(n)},
                      {"toAddresses", "[\"ada@example.org\"]"},
                      {"subject", mail.subject},
                      {"bodyText", mail.body},
                      {"bodyHTML", QStringLiteral("<p>%1</p>").arg(QLatin1String(mail.body))},
                      {"snippet", mail.snippet},
                      {"date", QStringLiteral("2024-03-%1 10:00:00.000").arg(n, 2, 10, QLatin1Char('0'))},
                      {"receivedDate", QStringLiteral("2024-03-%1 10:00:05.000").arg(n, 2, 10, QLatin1Char('0'))},
                      {"labels", mail.labels},
                      {"providerUID", QString::number(100 + n)},
                      {"createdAt", created},
                      {"updatedAt", created}};
        for (auto it = mail.extra.cbegin(); it != mail.extra.cend(); ++it)
            values.insert(it.key(), it.value());
        add(QStringLiteral("messages"), values);
    }
    add(QStringLiteral("attachments"),
        {{"id", "AT-1"}, {"messageID", "M-inbox"}, {"filename", "figures.xlsx"},
         {"mimeType", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}, {"size", 48213},
         {"contentID", "<part1>"}, {"createdAt", created}, {"updatedAt", created}});
    add(QStringLiteral("labels"), {{"id", "L-1"}, {"accountID", "ACC-1"}, {"name", "Work"}, {"color", "#00ff00"},
                                   {"createdAt", created}, {"updatedAt", created}});
    add(QStringLiteral("rules"),
        {{"id", "R-1"}, {"accountID", "ACC-1"}, {"name", "Invoices"},
         {"conditions", "[{\"field\":\"subject\",\"op\":\"contains\",\"value\":\"Invoice\"}]"},
         {"actions", "[{\"type\":\"label\",\"value\":\"Work\"}]"}, {"isEnabled", 1}, {"createdAt", created},
         {"updatedAt", created}});
    add(QStringLiteral("contacts"), {{"id", "C-1"}, {"email", "charles@example.net"}, {"name", "Charles Babbage"},
                                     {"createdAt", created}, {"updatedAt", created}});
    add(QStringLiteral("send_identities"), {{"id", "SI-1"}, {"accountID", "ACC-1"}, {"fromName", "Ada L."},
                                            {"fromAddress", "countess@example.org"}, {"replyTo", "ada@example.org"},
                                            {"isDefault", 1}});
    add(QStringLiteral("email_aliases"), {{"id", "EA-1"}, {"accountID", "ACC-1"}, {"address", "ada@alias.org"},
                                          {"displayName", "Ada"}, {"isDefault", 1}, {"replyTo", "ada@example.org"}});
    add(QStringLiteral("blocked_senders"),
        {{"id", "B-1"}, {"value", "spam@junk.example"}, {"blockedAt", created}, {"reason", "spam"}});
    add(QStringLiteral("screener_queue"),
        {{"id", "SQ-1"}, {"senderEmail", "new@unknown.example"}, {"senderName", "New Person"}, {"accountID", "ACC-1"},
         {"firstMessageID", "M-inbox"}, {"receivedAt", created}, {"decision", "allowed"}, {"decidedAt", created}});
    return rows;
}

QString show(const DatabaseValue &value)
{
    if (value.isNull())
        return QStringLiteral("NULL");
    if (std::optional<QString> text = value.text())
        return QLatin1Char('\'') + *text + QLatin1Char('\'');
    if (std::optional<qint64> integer = value.integer())
        return QString::number(*integer);
    if (std::optional<double> real = value.real())
        return QString::number(*real);
    return QStringLiteral("<blob>");
}

QStringList messagesMatching(SchemaFixture &f, const QString &query)
{
    QStringList ids;
    f.db->forEachRow(QStringLiteral("SELECT m.id FROM messages_fts JOIN messages AS m ON m.rowid = messages_fts.rowid "
                                    "WHERE messages_fts MATCH ? ORDER BY m.id"),
                     {query}, [&](const Row &row) { ids.append(row.at(0).text().value_or(QString())); });
    return ids;
}

QStringList changedValues(SchemaFixture &f, const std::vector<StoredRow> &rows)
{
        QStringList lost;
        for (const StoredRow &stored : rows) {
            std::optional<Row> row = f.db->fetchOne(
                QStringLiteral("SELECT * FROM \"%1\" WHERE id = ?").arg(stored.table), {stored.id});
            if (!row) {
                lost.append(stored.table + QLatin1Char('/') + stored.id + QStringLiteral(" gone"));
                continue;
            }
            for (auto it = stored.values.cbegin(); it != stored.values.cend(); ++it) {
                const DatabaseValue now = row->value(it.key()).value_or(DatabaseValue(QStringLiteral("<no column>")));
                if (show(now) != show(it.value()))
                    lost.append(QStringLiteral("%1/%2.%3: %4 -> %5")
                                    .arg(stored.table, stored.id, it.key(), show(it.value()), show(now)));
            }
        }
    return lost;
}

} // namespace

class UpgradeTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aMailboxOfAnOlderVersionComesThroughWhole_data()
    {
        QTest::addColumn<QString>("version");
        for (const char *version : {"v1_createTables", "v5_performanceIndexes", "v8_listUnsubscribeHeader",
                                    "v20_fixGraphLabelsCase", "v33_isInboxColumn", "v48_messageIDRfc5322Index",
                                    "v58_messageFolders", "v73_pipelineWaitingIndex", "v78_outboxRetrySchedule",
                                    "v89_pipelineFirstSyncWaiting"})
            QTest::newRow(version) << QString::fromLatin1(version);
    }
    void aMailboxOfAnOlderVersionComesThroughWhole()
    {
        QFETCH(QString, version);
        SchemaFixture f;
        f.migrateTo(version);
        const std::vector<StoredRow> rows = fillMailbox(f);
        f.migrateAll();

        const QStringList lost = changedValues(f, rows);
        QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QStringLiteral("\n"))));

        QCOMPARE(f.db->fetchValue(QStringLiteral("PRAGMA integrity_check"))->text().value_or(QString()), QStringLiteral("ok"));
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM pragma_foreign_key_check")), 0);
        f.db->execute(QStringLiteral("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)"));
        QCOMPARE(messagesMatching(f, QStringLiteral("spreadsheet")), QStringList{QStringLiteral("M-inbox")});
        QCOMPARE(messagesMatching(f, QStringLiteral("cafe OR café")), QStringList{QStringLiteral("M-starred")});
        QCOMPARE(messagesMatching(f, QStringLiteral("overdue")), QStringList{QStringLiteral("M-outbox")});
        QCOMPARE(messagesMatching(f, QStringLiteral("Number3")), QStringList{QStringLiteral("M-snoozed")});
        QCOMPARE(messagesMatching(f, QStringLiteral("sender5")), QStringList{QStringLiteral("M-outbox")});

        // A store upgraded and one made new hold the same objects.
        SchemaFixture fresh;
        fresh.migrateAll();
        for (const QString &type : {QStringLiteral("table"), QStringLiteral("index"), QStringLiteral("trigger"),
                                    QStringLiteral("view")})
            QCOMPARE(f.names(type), fresh.names(type));
        for (const QString &table : fresh.names(QStringLiteral("table")))
            QCOMPARE(QStringList(f.columns(table)).join(','), QStringList(fresh.columns(table)).join(','));
    }

    // A disk that fills while the full-text index is rebuilt: the migration
    // that ran out of room leaves nothing behind, the store still opens with
    // every row, and the next start with room finishes the upgrade.
    void aFullDiskStopsTheUpgradeCleanly()
    {
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v45_backfillContactsFromMessages"));
        const std::vector<StoredRow> rows = fillMailbox(f);
        for (int i = 0; i < 400; ++i)
            f.insertMessage(QStringLiteral("bulk-%1").arg(i), QStringLiteral("ACC-1"),
                            {QString(QStringLiteral("word%1 ").arg(i)).repeated(200), QString::number(1000 + i),
                             QStringLiteral("<bulk-%1@x>").arg(i)},
                            QStringLiteral("bodyText, providerUID, messageIDRfc5322"));
        const QStringList before = DatabaseMigrator::appliedIdentifiers(*f.db);
        const qint64 pages = f.count(QStringLiteral("PRAGMA page_count"));
        f.db->execute(QStringLiteral("PRAGMA max_page_count = %1").arg(pages + 8));
        bool failed = false;
        try {
            f.migrateAll();
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        const QStringList after = DatabaseMigrator::appliedIdentifiers(*f.db);
        QVERIFY(after.size() >= before.size());
        QCOMPARE(after.mid(0, before.size()), before);
        QCOMPARE(f.db->fetchValue(QStringLiteral("PRAGMA integrity_check"))->text().value_or(QString()),
                 QStringLiteral("ok"));
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM messages")), 406);
        f.db->execute(QStringLiteral("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)"));

        f.db->execute(QStringLiteral("PRAGMA max_page_count = 1073741823"));
        f.migrateAll();
        QCOMPARE(DatabaseMigrator::appliedIdentifiers(*f.db).size(), Migrations::migrator().identifiers().size());
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM messages")), 406);
        QCOMPARE(messagesMatching(f, QStringLiteral("word399")), QStringList{QStringLiteral("bulk-399")});
        QCOMPARE(messagesMatching(f, QStringLiteral("spreadsheet")), QStringList{QStringLiteral("M-inbox")});
        f.db->execute(QStringLiteral("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)"));
        const QStringList lost = changedValues(f, rows);
        QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QStringLiteral("\n"))));
    }

    // The process killed at some point of the upgrade: the next start finds
    // a sound store at a recorded version and finishes from there.
    void anUpgradeKilledMidwayResumes_data()
    {
        QTest::addColumn<int>("steps");
        for (int steps : {2000, 30000, 150000, 600000, 2000000})
            QTest::newRow(qPrintable(QString::number(steps))) << steps;
    }
    void anUpgradeKilledMidwayResumes()
    {
        QFETCH(int, steps);
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v1_createTables"));
        const std::vector<StoredRow> rows = fillMailbox(f);
        const QString path = f.env.root() + QStringLiteral("/schema.sqlite");
        f.db.reset();
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            std::unique_ptr<DatabaseConnection> db = DatabaseConnection::open(path, ConnectionConfiguration{});
            static int left;
            left = steps;
            sqlite3_progress_handler(db->handle(), 100, [](void *) -> int {
                if ((left -= 100) <= 0)
                    _exit(3);
                return 0;
            }, nullptr);
            Migrations::migrator().migrate(*db);
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        f.db = DatabaseConnection::open(path, ConnectionConfiguration{});
        QCOMPARE(f.db->fetchValue(QStringLiteral("PRAGMA integrity_check"))->text().value_or(QString()),
                 QStringLiteral("ok"));
        f.migrateAll();
        const QStringList lost = changedValues(f, rows);
        QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QStringLiteral("\n"))));
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM pragma_foreign_key_check")), 0);
        f.db->execute(QStringLiteral("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)"));
        QCOMPARE(messagesMatching(f, QStringLiteral("spreadsheet")), QStringList{QStringLiteral("M-inbox")});
        SchemaFixture fresh;
        fresh.migrateAll();
        for (const QString &type : {QStringLiteral("table"), QStringLiteral("index"), QStringLiteral("trigger")})
            QCOMPARE(f.names(type), fresh.names(type));
    }

    // Mail written on this machine and not yet on any server has no server
    // UID, and outgoing mail gets its Message-ID only when it is handed to
    // the server: the repairs that drop rows the sync can never fetch again
    // must leave drafts and the outbox alone.
    void localDraftsAndOutboxSurviveTheRepairs()
    {
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v14_savedSearches"));
        f.insertAccount(QStringLiteral("IMAP"), QStringLiteral("a@example.com"), QStringLiteral("imap"));
        f.insertAccount(QStringLiteral("GRAPH"), QStringLiteral("b@example.com"), QStringLiteral("outlook_graph"));
        const QString columns = QStringLiteral("isDraft, folderPath, labels, outboxStatus, scheduledSendAt");
        struct Local {
            const char *id;
            const char *account;
            StatementArguments values;
        };
        const std::vector<Local> locals = {
            {"draft", "IMAP", {1, std::nullopt, "[\"DRAFT\"]", std::nullopt, std::nullopt}},
            {"pending", "IMAP", {0, "Outbox", "[]", "pending", std::nullopt}},
            {"scheduled", "IMAP", {0, "Outbox", "[]", "scheduled", "2030-01-01 08:00:00.000"}},
            {"failed", "IMAP", {0, "Outbox", "[]", "failed", std::nullopt}},
            {"graph-pending", "GRAPH", {0, "Outbox", "[]", "pending", std::nullopt}},
            {"graph-scheduled", "GRAPH", {0, "Outbox", "[]", "scheduled", "2030-01-01 08:00:00.000"}},
        };
        QStringList expected;
        for (const Local &local : locals) {
            f.insertMessage(QString::fromLatin1(local.id), QString::fromLatin1(local.account), local.values, columns);
            f.insertAttachment(QStringLiteral("att-") + QLatin1String(local.id), QString::fromLatin1(local.id));
            expected.append(QString::fromLatin1(local.id));
        }
        expected.sort();
        f.migrateAll();
        QStringList kept;
        f.db->forEachRow(QStringLiteral("SELECT id FROM messages ORDER BY id"), {},
                         [&](const Row &row) { kept.append(row.at(0).text().value_or(QString())); });
        QCOMPARE(kept, expected);
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM attachments")), qint64(locals.size()));
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM messages WHERE outboxStatus = 'scheduled' AND "
                                        "scheduledSendAt = '2030-01-01 08:00:00.000'")),
                 2);
    }

    // The second pass of the Message-ID deduplication on a mailbox of some
    // size: it compared every message with every other, about two minutes
    // for these 40,000; now it is a lookup a row.
    void theSecondDeduplicationIsNotQuadratic()
    {
        SchemaFixture f;
        f.migrateTo(QStringLiteral("v26_deduplicateByRfc5322MessageID"));
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        f.insertAccount(QStringLiteral("B"), QStringLiteral("b@example.com"));
        Transaction transaction(*f.db, Transaction::Kind::Immediate);
        for (int i = 0; i < 40000; ++i)
            f.insertMessage(QStringLiteral("m-%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("A"),
                            {QStringLiteral("<id-%1@x>").arg(i), QString::number(i + 1)},
                            QStringLiteral("messageIDRfc5322, providerUID"));
        // Copies the first pass left: the lower folder rank stays, then the
        // lower id.
        const QString columns = QStringLiteral("messageIDRfc5322, folderPath, providerUID");
        f.insertMessage(QStringLiteral("dup-archive"), QStringLiteral("A"), {"<id-7@x>", "Archive", "900001"}, columns);
        f.insertMessage(QStringLiteral("dup-inbox"), QStringLiteral("A"), {"<id-8@x>", "INBOX", "900002"}, columns);
        f.insertMessage(QStringLiteral("other-account"), QStringLiteral("B"), {"<id-9@x>", "Archive", "900003"},
                        columns);
        transaction.commit();

        f.migrateTo(QStringLiteral("v27_deduplicateRetry"));
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM messages")), 40001);
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM messages WHERE id IN ('m-00007', 'dup-archive', "
                                        "'m-00008', 'dup-inbox', 'other-account', 'm-00009')")),
                 4);
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM messages WHERE id IN ('dup-archive', 'dup-inbox', "
                                        "'other-account', 'm-00009')")),
                 4);
        QVERIFY(!f.names(QStringLiteral("index")).contains(QStringLiteral("v27_dedup_lookup")));
    }
};

ORVANE_TEST_CLASS(UpgradeTests)
#include "UpgradeTests.moc"
