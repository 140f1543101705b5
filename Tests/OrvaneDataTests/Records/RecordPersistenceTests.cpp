/*
 * Runs the record functions against a real SQLite file that carries the migrated schema. The
 * schema is migrated once into a template file, and each test works on its own copy, so rows,
 * altered tables and broken values left by one test can't reach the next. A test writes through
 * the `records` functions, then checks the result either by reading the record back or by literal
 * SQL, which shows the stored form without the record decoding in between. Foreign keys are on, so
 * parents must be inserted before the rows that refer to them.
 */
#include "RecordTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Database/SQLiteError.h"
#include "OrvaneData/Migrations/Migrations.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Attachment.h"
#include "OrvaneData/Records/Contact.h"
#include "OrvaneData/Records/EmailTemplate.h"
#include "OrvaneData/Records/Label.h"
#include "OrvaneData/Records/LinkClick.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneData/Records/Rule.h"
#include "OrvaneData/Records/SendIdentity.h"
#include "OrvaneData/Records/Team.h"
#include "OrvaneData/Records/TeamInbox.h"
#include "OrvaneData/Records/WatchForReply.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace orvane;
namespace records = orvane::records;

namespace {

// The 123 milliseconds are there so that a stored form that drops or rounds the fraction fails the
// comparison.
const QDateTime kWhen(QDate(2025, 3, 4), QTime(14, 7, 9, 123), Qt::UTC);

// The id is left to its default, which differs from call to call. Two calls with the same email
// therefore give two accounts that clash on the address alone.
Account makeAccount(const QString &email)
{
    return Account{.email = email,
                   .displayName = QStringLiteral("Ana"),
                   .provider = EmailProvider::imap,
                   .imapHost = QStringLiteral("imap.example.com"),
                   .imapPort = 993,
                   .smtpHost = QStringLiteral("smtp.example.com"),
                   .smtpPort = 587};
}

// The account id is taken as it is; a wrong one shows up when the message is inserted, through the
// foreign key. The label `a/b` is chosen for its slash, which the stored JSON escapes.
Message makeMessage(const QString &accountID)
{
    return Message{.accountID = accountID,
                   .fromAddress = QStringLiteral("bob@example.com"),
                   .subject = QStringLiteral("Quarterly report"),
                   .date = kWhen,
                   .labels = {QStringLiteral("INBOX"), QStringLiteral("a/b")}};
}

// Records are compared through their JSON forms: every field, absent ones
// left out.
template<typename R>
QJsonObject json(const R &record)
{
    return R::table().toJson(record);
}

// An absent record becomes `{"missing": true}`, so a row that was not found ends in a failed
// comparison with a readable value instead of a dereferenced empty optional.
template<typename R>
QJsonObject json(const std::optional<R> &record)
{
    return record ? R::table().toJson(*record) : QJsonObject{{QStringLiteral("missing"), true}};
}

} // namespace

// Qt Test calls `initTestCase` once, then `init` and `cleanup` around each test slot. The class is
// declared in a .cpp file with Q_OBJECT, which is why the generated .moc file is included at the
// end.
class RecordPersistenceTests : public QObject {
    Q_OBJECT

    QTemporaryDir m_templateDir;
    // Path of the migrated database file that `init` copies. It lies in `m_templateDir`, which has
    // to outlive all the tests.
    QString m_template;
    // Owns the directory in which the current test's database file lies.
    std::unique_ptr<orvane::test::TestEnvironment> m_env;
    // Declared after `m_env` so that it is also destroyed before it, the same order `cleanup`
    // follows.
    std::unique_ptr<DatabaseConnection> m_db;

    // Valid only between `init` and `cleanup`, as the pointer is empty outside a test.
    DatabaseConnection &db() { return *m_db; }

    // Returns -1 when the query gives no integer, a value that no real count(*) can have, so a
    // missing result isn't taken for zero rows.
    qint64 count(const QString &sql, const StatementArguments &arguments = {})
    {
        return db().fetchInteger(sql, arguments).value_or(-1);
    }

    // Returns the marker `<not text>` when there is no row or the value isn't text, NULL included.
    // Callers that want to see numbers join them with `||`, which makes SQLite return text.
    QString text(const QString &sql, const StatementArguments &arguments = {})
    {
        const std::optional<DatabaseValue> value = db().fetchValue(sql, arguments);
        return value && value->text() ? *value->text() : QStringLiteral("<not text>");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The real schema, as the migrations leave it, migrated once and
        // copied for each test.
        m_template = m_templateDir.filePath(QStringLiteral("schema.sqlite"));
        auto connection = DatabaseConnection::open(m_template, ConnectionConfiguration{});
        Migrations::migrator().migrate(*connection);
        // The copy in `init` takes the main database file alone. The checkpoint moves whatever is
        // still in the write-ahead log into that file and empties the log, so the copy holds the
        // whole schema.
        connection->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        connection->close();
    }

    void init()
    {
        // The environment comes first because the database path is built from its root.
        m_env = std::make_unique<orvane::test::TestEnvironment>();
        const QString path = m_env->root() + QStringLiteral("/records.sqlite");
        // QFile::copy refuses to overwrite and returns false, so a leftover file under the same
        // name stops the test here instead of being reused.
        QVERIFY(QFile::copy(m_template, path));
        m_db = DatabaseConnection::open(path, ConnectionConfiguration{}); // foreign keys on
    }

    void cleanup()
    {
        // The connection is closed before the environment goes, since its file lies under that
        // environment's root.
        m_db.reset();
        m_env.reset();
    }

    void anAccountOfOnlyTheRequiredFieldsStoresItsDefaults()
    {
        const Account account = makeAccount(QStringLiteral("ana@example.com"));
        records::insert(db(), account);
        // `ifnull` is needed because `||` with a NULL operand gives NULL: one unset token id would
        // turn the whole line into `<not text>`. The trailing `|` in the expected text is followed
        // by that empty replacement.
        QCOMPARE(text("SELECT syncState || '|' || isEnabled || '|' || sortOrder || '|' || owner || '|' || tier || '|' "
                      "|| color || '|' || ifnull(oauthTokenID, '') FROM accounts"),
                 QStringLiteral("idle|1|0|personal|primary|#1a2332|"));
        // The text above can't tell NULL from an empty string, nor the number 1 from the text '1'.
        // This query settles both for the unset columns and for `isEnabled`.
        QCOMPARE(count("SELECT count(*) FROM accounts WHERE oauthTokenID IS NULL AND lastSyncedAt IS NULL "
                       "AND typeof(isEnabled) = 'integer'"),
                 1);
        // The account in memory has the same defaults as the stored row, so reading it back must
        // give an equal record, generated id and timestamps included.
        QCOMPARE(json(records::fetchOne<Account>(db(), account.id)), json(account));
    }

    // Gives many optional or defaulted fields a value of their own, so that a column that is
    // dropped, swapped or decoded to its default shows up as a difference in the comparison.
    void everyRecordRoundTripsThroughItsTable()
    {
        const Account account = makeAccount(QStringLiteral("ana@example.com"));
        Message message = makeMessage(account.id);
        message.toAddresses = {QStringLiteral("ana@example.com")};
        // 0.75 is exact in binary, so going from float to SQLite's 8-byte REAL and back can't
        // change it through rounding.
        message.priorityScore = 0.75f;
        message.screenerStatus = ScreenerStatus::approved;
        message.outboxStatus = OutboxStatus::scheduled;
        message.scheduledSendAt = kWhen.addDays(1);
        message.isMuted = true;
        const Attachment attachment{.messageID = message.id, .filename = "r.pdf", .mimeType = "application/pdf",
                                    .size = 1234, .downloadState = DownloadState::downloaded, .remotePartID = "1.2"};
        const Contact contact{.email = "bob@example.com", .name = "Bob", .messageCount = 3};
        const MailLabel label{.accountID = account.id, .name = "Work", .color = "#ff0000"};
        // Conditions and actions are stored as encoded text in the rule, so the comparison further
        // down covers that text and not the decoded lists.
        const Rule rule{.name = "Receipts", .priority = 5,
                        .conditions = Rule::encode(QList<StoredRuleCondition>{{"from", "contains", "shop"}}),
                        .actions = Rule::encode(QList<StoredRuleAction>{{"move", "Receipts"}})};
        const EmailTemplate emailTemplate{.name = "Thanks", .bodyText = "Thank you", .accountID = account.id};
        const SendIdentity identity{.accountID = account.id, .fromName = "Ana", .fromAddress = "ana@example.com",
                                    .isDefault = true};
        const LinkClick click{.messageID = message.id, .url = "https://Example.com/Path/?q=1"};
        const Team team{.name = "Front desk", .ownerAccountID = account.id};
        const TeamMember member{.teamID = team.id, .email = "cy@example.com", .displayName = "Cy",
                                .role = TeamRole::admin};
        const SharedInbox inbox{.teamID = team.id, .name = "Support", .email = "support@example.com", .isActive = false};
        const MessageAssignment assignment{.messageID = message.id, .sharedInboxID = inbox.id,
                                           .status = AssignmentStatus::inProgress, .resolvedAt = kWhen};
        WatchForReply watch(message.id, QStringLiteral("T1"), account.id, kWhen);
        watch.firedAt = kWhen.addSecs(60);

        // The order matters with foreign keys on: the account comes before the message, the
        // message before its attachment and click, the team before its member and inbox, and the
        // inbox before the assignment.
        records::insert(db(), account);
        records::insert(db(), message);
        records::insert(db(), attachment);
        records::insert(db(), contact);
        records::insert(db(), label);
        records::insert(db(), rule);
        records::insert(db(), emailTemplate);
        records::insert(db(), identity);
        records::insert(db(), click);
        records::insert(db(), team);
        records::insert(db(), member);
        records::insert(db(), inbox);
        records::insert(db(), assignment);
        records::insert(db(), watch);

        QCOMPARE(json(records::fetchOne<Message>(db(), message.id)), json(message));
        QCOMPARE(json(records::fetchOne<Attachment>(db(), attachment.id)), json(attachment));
        QCOMPARE(json(records::fetchOne<Contact>(db(), contact.id)), json(contact));
        QCOMPARE(json(records::fetchOne<MailLabel>(db(), label.id)), json(label));
        QCOMPARE(json(records::fetchOne<Rule>(db(), rule.id)), json(rule));
        QCOMPARE(json(records::fetchOne<EmailTemplate>(db(), emailTemplate.id)), json(emailTemplate));
        // Identities and clicks are compared with their own `==` through std::optional. A missing
        // row is an empty optional, which is unequal to a filled one and so fails as well.
        QCOMPARE(records::fetchOne<SendIdentity>(db(), identity.id), std::optional(identity));
        QCOMPARE(records::fetchOne<LinkClick>(db(), click.id), std::optional(click));
        QCOMPARE(json(records::fetchOne<Team>(db(), team.id)), json(team));
        QCOMPARE(json(records::fetchOne<TeamMember>(db(), member.id)), json(member));
        QCOMPARE(json(records::fetchOne<SharedInbox>(db(), inbox.id)), json(inbox));
        QCOMPARE(json(records::fetchOne<MessageAssignment>(db(), assignment.id)), json(assignment));
        QCOMPARE(json(records::fetchOne<WatchForReply>(db(), watch.id())), json(watch));

        // The stored forms other code's literal SQL relies on.
        QCOMPARE(text("SELECT labels FROM messages"), QStringLiteral("[\"INBOX\",\"a\\/b\"]"));
        // The quotes in the pattern are part of the stored JSON. They keep the match to the whole
        // label, so a label such as `INBOX2` would not be found by it.
        QCOMPARE(count("SELECT count(*) FROM messages WHERE labels LIKE '%\"INBOX\"%'"), 1);
        QCOMPARE(text("SELECT date FROM messages"), QStringLiteral("2025-03-04 14:07:09.123"));
        // SQLite's own `date()` must understand the stored text, otherwise it returns NULL and
        // `text` answers with its marker.
        QCOMPARE(text("SELECT date(date) FROM messages"), QStringLiteral("2025-03-04"));
        // The three type names are joined without a separator: integer, real, integer. Booleans
        // are thus stored as numbers, not as text.
        QCOMPARE(text("SELECT typeof(isMuted) || typeof(priorityScore) || typeof(isRead) FROM messages"),
                 QStringLiteral("integerrealinteger"));
        QCOMPARE(text("SELECT downloadState FROM attachments"), QStringLiteral("downloaded"));
        // The stored text differs from the case name: `inProgress` in code is `in_progress` in the
        // column, and literal SQL has to use the latter.
        QCOMPARE(text("SELECT status FROM message_assignments"), QStringLiteral("in_progress"));
        // `firedAt` was set and `dismissedAt` was not, so this also shows that an unset time is
        // stored as NULL and not as an empty text.
        QCOMPARE(count("SELECT count(*) FROM watch_for_reply WHERE threadID = 'T1' AND dismissedAt IS NULL"), 1);
    }

    void insertNamesEveryColumnAndNeverReplaces()
    {
        Account account = makeAccount(QStringLiteral("ana@example.com"));
        records::insert(db(), account);
        // A copy keeps the id, so inserting it collides with the row already stored.
        Account changed = account;
        changed.displayName = QStringLiteral("Changed");
        QVERIFY_THROWS_EXCEPTION(SQLiteError, records::insert(db(), changed));
        // An insert that replaced on conflict would have left `Changed` here, so the old name
        // proves the first row was left alone.
        QCOMPARE(records::fetchOne<Account>(db(), account.id)->displayName, QStringLiteral("Ana"));
        // Same address under another id: the unique key refuses it too.
        QVERIFY_THROWS_EXCEPTION(SQLiteError, records::insert(db(), makeAccount(QStringLiteral("ana@example.com"))));
        QCOMPARE(records::fetchCount<Account>(db()), 1);

        QVERIFY(!records::detail::insertSQL<Message>().contains(QLatin1String("OR REPLACE")));
        // Each name is looked for with its double quotes. Without them a short name could be found
        // inside a longer one and hide a column that is left out.
        for (const QString &name : Message::table().columnNames())
            QVERIFY(records::detail::insertSQL<Message>().contains(QLatin1Char('"') + name + QLatin1Char('"')));
    }

    // Saving an existing record must change its row in place. Deleting and reinserting it would
    // take the attachments and link clicks along, because those rows go when their message goes.
    void updateAndSaveGoByIDAndLeaveChildRowsAlone()
    {
        const Account account = makeAccount(QStringLiteral("ana@example.com"));
        records::insert(db(), account);
        Message message = makeMessage(account.id);
        records::save(db(), message); // no row yet: inserted
        records::insert(db(), Attachment{.messageID = message.id, .filename = "a", .mimeType = "text/plain"});
        records::insert(db(), LinkClick{.messageID = message.id, .url = "https://x"});
        // Remembered to show after the save that the message still sits in the same row.
        const qint64 rowid = count("SELECT rowid FROM messages WHERE id = ?", {message.id});

        message.subject = QStringLiteral("Annual summary");
        message.isRead = true;
        records::save(db(), message.updatingTimestamp()); // row exists: updated in place
        QCOMPARE(count("SELECT rowid FROM messages WHERE id = ?", {message.id}), rowid);
        QCOMPARE(count("SELECT count(*) FROM attachments"), 1);
        QCOMPARE(count("SELECT count(*) FROM link_clicks"), 1);
        // The full-text index must follow the update: the word from the new subject is found and
        // the word from the old one no longer is.
        QCOMPARE(count("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'annual'"), 1);
        QCOMPARE(count("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'quarterly'"), 0);
        QVERIFY(records::fetchOne<Message>(db(), message.id)->isRead);

        // Its account exists but its own id was never inserted, so the update fails for the
        // missing row and not for a foreign key.
        const Message stranger = makeMessage(account.id);
        // Written as try and catch because the table named in the error is checked too, which the
        // throwing macro doesn't give access to.
        try {
            records::update(db(), stranger);
            QFAIL("an update of a missing row must fail");
        } catch (const RecordNotFoundError &error) {
            QCOMPARE(error.table(), QStringLiteral("messages"));
        }
        // Still one message: a failed update must not fall back to inserting the record.
        QCOMPARE(records::fetchCount<Message>(db()), 1);
    }

    void updateKeepsColumnsTheRecordDoesNotHave()
    {
        // A column a later version adds for other code.
        db().execute(QStringLiteral("ALTER TABLE contacts ADD COLUMN note TEXT DEFAULT 'fresh'"));
        Contact contact{.email = QStringLiteral("bob@example.com")};
        records::insert(db(), contact);
        QCOMPARE(text("SELECT note FROM contacts"), QStringLiteral("fresh"));
        // Set by plain SQL because the record has no field for this column. An update that rewrote
        // the whole row would put the default `fresh` back.
        db().execute(QStringLiteral("UPDATE contacts SET note = 'kept'"));
        contact.name = QStringLiteral("Bob");
        records::update(db(), contact);
        // The update changes `name` and leaves `note` as it was, hence `kept/Bob`.
        QCOMPARE(text("SELECT note || '/' || name FROM contacts"), QStringLiteral("kept/Bob"));
        // Reading also copes with the extra column, as the record picks its own columns from the
        // row.
        QCOMPARE(records::fetchOne<Contact>(db(), contact.id)->name, std::optional<QString>(QStringLiteral("Bob")));
    }

    // Builds one row in every table that hangs on the account, directly or through its messages
    // and teams, deletes the account and checks which rows went with it.
    void deleteAnswersWhetherARowWentAndCascadesAsTheSchemaSays()
    {
        const Account account = makeAccount(QStringLiteral("ana@example.com"));
        const Account other = makeAccount(QStringLiteral("other@example.com"));
        records::insert(db(), account);
        records::insert(db(), other);
        const Message message = makeMessage(account.id);
        records::insert(db(), message);
        // Belongs to the other account and serves as the counterexample: a delete that reached too
        // far would remove it.
        records::insert(db(), makeMessage(other.id));
        records::insert(db(), Attachment{.messageID = message.id, .filename = "a", .mimeType = "text/plain"});
        records::insert(db(), LinkClick{.messageID = message.id, .url = "https://x"});
        records::insert(db(), MailLabel{.accountID = account.id, .name = "Work"});
        records::insert(db(), SendIdentity{.accountID = account.id, .fromName = "A", .fromAddress = "a@example.com"});
        const Team team{.name = "Team", .ownerAccountID = account.id};
        records::insert(db(), team);
        records::insert(db(), TeamMember{.teamID = team.id, .email = "m@example.com", .displayName = "M"});
        const SharedInbox inbox{.teamID = team.id, .name = "Shared", .email = "s@example.com"};
        records::insert(db(), inbox);
        records::insert(db(), MessageAssignment{.messageID = message.id, .sharedInboxID = inbox.id});
        const EmailTemplate kept{.name = "T", .bodyText = "B", .accountID = account.id};
        records::insert(db(), kept);
        records::insert(db(), WatchForReply(message.id, std::nullopt, account.id, kWhen));

        // The requests made by the records themselves must find the right rows before the delete.
        // The account's messages number one although the table holds two.
        QCOMPARE(records::fetchAll(db(), account.messages()).size(), size_t(1));
        QCOMPARE(records::fetchCount(db(), account.labels()), 1);
        QCOMPARE(records::fetchAll(db(), message.attachments()).size(), size_t(1));
        QCOMPARE(records::fetchOne(db(), message.account())->email, account.email);

        // The first call removes the row and answers true. The second finds nothing, answers false
        // and doesn't throw, unlike an update of a missing row.
        QVERIFY(records::deleteRecord(db(), account));
        QVERIFY(!records::deleteRecord(db(), account));
        for (const char *table : {"messages", "attachments", "labels", "send_identities", "teams", "team_members",
                                  "shared_inboxes", "message_assignments", "link_clicks"}) {
            // `messages` still holds the other account's row, so it is counted for the deleted
            // account only. The other tables must be wholly empty: for `labels` the query becomes
            // `SELECT count(*) FROM labels WHERE 1`.
            const qint64 left = count(QStringLiteral("SELECT count(*) FROM %1 WHERE %2")
                                          .arg(QLatin1String(table),
                                               QLatin1String(table) == QLatin1String("messages")
                                                   ? QStringLiteral("accountID = '%1'").arg(account.id)
                                                   : QStringLiteral("1")));
            // Passes the table name as the message, so a failure tells which table kept rows.
            QVERIFY2(left == 0, table);
        }
        QCOMPARE(records::fetchCount<Message>(db()), 1); // the other account's message stays
        // The template outlives its account; only its reference is set to NULL.
        QVERIFY(!records::fetchOne<EmailTemplate>(db(), kept.id)->accountID);
        // The watch also stays, although both the message and the account it names are gone.
        QCOMPARE(records::fetchCount<WatchForReply>(db()), 1);
        QVERIFY(!records::deleteByID<WatchForReply>(db(), QStringLiteral("no-such-id")));
    }

    void foreignKeysAreEnforced()
    {
        // Each of the three records is complete except that it points to a parent that doesn't
        // exist, so the foreign key is what refuses it.
        QVERIFY_THROWS_EXCEPTION(SQLiteError, records::insert(db(), makeMessage(QStringLiteral("no-account"))));
        QVERIFY_THROWS_EXCEPTION(SQLiteError,
                                 records::insert(db(), LinkClick{.messageID = "no-message", .url = "https://x"}));
        QVERIFY_THROWS_EXCEPTION(SQLiteError,
                                 records::insert(db(), EmailTemplate{.name = "T", .bodyText = "B", .accountID = "none"}));
    }

    void aFailedStatementLeavesTheTransactionOpen()
    {
        const Account account = makeAccount(QStringLiteral("ana@example.com"));
        {
            // The failed insert in the middle undoes only its own statement. The transaction must
            // still accept the next insert and commit, which leaves both accounts stored.
            Transaction transaction(db());
            records::insert(db(), account);
            QVERIFY_THROWS_EXCEPTION(SQLiteError, records::insert(db(), account));
            records::insert(db(), makeAccount(QStringLiteral("second@example.com")));
            // Without the commit the two inserts would not be kept, and the count after the block
            // would not be 2.
            transaction.commit();
        }
        QCOMPARE(records::fetchCount<Account>(db()), 2);
    }

    void fetchesDecodeByColumnNameAndFailAtTheFirstBadRow()
    {
        const Account first = makeAccount(QStringLiteral("a@example.com"));
        Account second = makeAccount(QStringLiteral("b@example.com"));
        // The first account keeps the default 0, so descending order puts the second one in front,
        // the reverse of the order of insertion.
        second.sortOrder = 1;
        records::insert(db(), first);
        records::insert(db(), second);

        const auto ordered = records::fetchAll(db(), RecordRequest<Account>{}.ordered(QStringLiteral("sortOrder DESC")));
        QCOMPARE(ordered.front().email, second.email);
        QCOMPARE(records::fetchAll(db(), RecordRequest<Account>{}.limited(1)).size(), size_t(1));

        // A selection without an optional column still decodes; without a
        // required one it fails.
        const QString allButLastSynced = QStringLiteral(
            "SELECT id, email, displayName, provider, imapHost, imapPort, smtpHost, smtpPort, oauthTokenID, syncState, "
            "isEnabled, sortOrder, owner, tier, color, createdAt, updatedAt FROM accounts");
        // Only `lastSyncedAt` is missing from the selection. Both rows decode because that field
        // may be absent.
        QCOMPARE(records::fetchSQL<Account>(db(), allButLastSynced).size(), size_t(2));
        // Removing `, tier` leaves valid SQL, so the error comes from decoding the row and not
        // from SQLite.
        QVERIFY_THROWS_EXCEPTION(RecordDecodingError,
                                 records::fetchSQL<Account>(db(), QString(allButLastSynced).replace(", tier", "")));

        // An enum text in other letter case fails the row and the whole fetch.
        db().execute(QStringLiteral("UPDATE accounts SET tier = 'Primary' WHERE id = ?"), {second.id});
        // One bad row among two is enough: the fetch throws instead of returning the good one, and
        // the error names the column.
        try {
            records::fetchAll<Account>(db());
            QFAIL("the fetch must fail");
        } catch (const RecordDecodingError &error) {
            QCOMPARE(error.column(), QStringLiteral("tier"));
        }
        // The first account still reads by itself, which shows that the failure belongs to the row
        // and not to the table.
        QVERIFY(records::fetchOne<Account>(db(), first.id));
        QVERIFY_THROWS_EXCEPTION(RecordDecodingError, records::fetchOne<Account>(db(), second.id));

        // The schema lets isMuted hold NULL; the record does not.
        records::insert(db(), makeMessage(first.id));
        db().execute(QStringLiteral("UPDATE messages SET isMuted = NULL"));
        // NULL in this column is an error and isn't quietly read as false. Once the value is 0
        // again, the same request succeeds.
        QVERIFY_THROWS_EXCEPTION(RecordDecodingError, records::fetchAll(db(), first.messages()));
        db().execute(QStringLiteral("UPDATE messages SET isMuted = 0"));
        QVERIFY(!records::fetchAll(db(), first.messages()).front().isMuted);
    }
};

ORVANE_TEST_CLASS(RecordPersistenceTests)
#include "RecordPersistenceTests.moc"
