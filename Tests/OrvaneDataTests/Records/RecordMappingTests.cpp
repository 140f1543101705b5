/*
 * Pins down how records turn into database rows, JSON objects and rule texts, and how they are
 * rebuilt from them. A typical test encodes a valid record through its table(), changes one cell
 * or key, decodes the result and expects either a value or a RecordDecodingError that names the
 * changed column. Records take their default dates from the clock at construction, so a
 * FrozenRecordClock has to be alive before a record is created wherever a test compares those
 * dates. The expected texts are written out in full, because data already stored depends on these
 * exact names and spellings.
 */
#include "RecordTestSupport.h"
#include "TestRegistry.h"

#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Attachment.h"
#include "OrvaneData/Records/Contact.h"
#include "OrvaneData/Records/EmailTemplate.h"
#include "OrvaneData/Records/Label.h"
#include "OrvaneData/Records/LinkClick.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/Rule.h"
#include "OrvaneData/Records/SendIdentity.h"
#include "OrvaneData/Records/Team.h"
#include "OrvaneData/Records/TeamInbox.h"
#include "OrvaneData/Records/WatchForReply.h"

#include <QJsonDocument>
#include <QTest>

#include <limits>

using namespace orvane;
using orvane::test::FrozenRecordClock;
using orvane::test::rowOf;
using orvane::test::rowWith;
using orvane::test::rowWithout;

namespace {

// Both instants have a millisecond part, so a conversion that drops fractions is noticed. kThen
// lies before kNow, which lets tests tell an old stamp from a new one.
const QDateTime kThen(QDate(2024, 5, 6), QTime(7, 8, 9, 10), Qt::UTC);
const QDateTime kNow(QDate(2025, 1, 2), QTime(3, 4, 5, 600), Qt::UTC);

// Converts the Latin-1 literal to a QString; the cut at the spaces happens in the test function,
// where the list is compared.
QString split(const char *names)
{
    return QString::fromLatin1(names);
}

// The column that a failed decode names, or "" when it decoded.
template<typename R, typename Source>
QString failingColumn(const Source &source)
{
    // The record type is given by the caller and the source type is deduced. The choice between
    // JSON and row must be made at compile time, since the call in the other branch wouldn't fit
    // the source type. Exceptions of another kind aren't caught and fail the test.
    try {
        if constexpr (std::is_same_v<Source, QJsonObject>)
            R::table().fromJson(source);
        else
            R::table().decode(source);
    } catch (const RecordDecodingError &error) {
        return error.column();
    }
    // Reached when decoding succeeded. Callers expect a column name, so a value that was wrongly
    // accepted shows up as an empty string against that name.
    return QString();
}

// Sets just the fields that the tests look at. The id and the dates are filled in by defaults when
// it is called, so the dates follow whichever clock is in force at that moment.
Account sampleAccount()
{
    return Account{.email = QStringLiteral("ana@example.com"),
                   .displayName = QStringLiteral("Ana"),
                   .provider = EmailProvider::outlookGraph,
                   .imapHost = QStringLiteral("graph.microsoft.com"),
                   .imapPort = 443,
                   .smtpHost = QStringLiteral("graph.microsoft.com"),
                   .smtpPort = 443};
}

// Text that isn't valid JSON gives an empty object, so a slip in a literal appears later as a
// missing required key and not as a parse error here.
QJsonObject jsonOf(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

class RecordMappingTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Spells out each table's name and columns by hand, so that renaming, moving or adding a field
    // fails here until the list is changed as well.
    void columnTablesNameEveryFieldInDeclarationOrder_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QString>("expectedTable");
        QTest::addColumn<QString>("expectedColumns");
        // Generic because each record's table() has a type of its own. It reduces them to plain
        // names, which the data columns can hold.
        auto row = [](const char *name, const auto &table, const char *expectedTable, const char *expected) {
            QTest::newRow(name) << table.name << table.columnNames() << QString::fromLatin1(expectedTable) << split(expected);
        };
        row("Account", Account::table(), "accounts",
            "id email displayName provider imapHost imapPort smtpHost smtpPort oauthTokenID lastSyncedAt syncState "
            "isEnabled sortOrder owner tier color createdAt updatedAt imapSecurity smtpSecurity userName");
        // Adjacent literals are joined without a separator, so each piece but the last must end in
        // a space; otherwise two column names would run together.
        row("Message", Message::table(), "messages",
            "id accountID messageIDRfc5322 threadID inReplyTo fromAddress fromName toAddresses ccAddresses "
            "bccAddresses subject bodyText bodyHTML snippet date receivedDate isRead isStarred isTrashed isDraft "
            "isArchived isPinned isInbox isDone flagColor priorityScore bundleID snoozedUntil screenerStatus "
            "providerUID folderPath labels hasAttachments attachmentCount size isTrackingEnabled trackingPixelID "
            "openedAt openCount expirationDate expiresAt requestReadReceipt isMuted spamScore remoteImagesLoaded "
            "listUnsubscribeHeader outboxStatus scheduledSendAt sendFailureReason createdAt updatedAt sendAttempts "
            "firstSendFailureAt nextSendAttemptAt lastSendError");
        row("Attachment", Attachment::table(), "attachments",
            "id messageID filename mimeType size localPath downloadState contentID isInline remotePartID "
            "transferEncoding createdAt updatedAt");
        row("Contact", Contact::table(), "contacts",
            "id email name avatarURL companyName title firstSeenDate lastSeenDate messageCount lastMessageID "
            "enrichmentData identityClusterID createdAt updatedAt");
        // The table name can't be derived from the type: MailLabel is stored in "labels", while
        // other tables use underscores, as "team_members" does.
        row("MailLabel", MailLabel::table(), "labels", "id accountID name color providerLabelID isSystem createdAt updatedAt");
        row("Rule", Rule::table(), "rules",
            "id name isEnabled priority conditions actions naturalLanguageDescription createdAt updatedAt");
        row("EmailTemplate", EmailTemplate::table(), "email_templates",
            "id name subject bodyText bodyHTML category shortcut accountID usageCount lastUsedAt createdAt updatedAt");
        row("SendIdentity", SendIdentity::table(), "send_identities", "id accountID fromName fromAddress replyTo isDefault");
        row("LinkClick", LinkClick::table(), "link_clicks", "id messageID url clickedAt");
        row("Team", Team::table(), "teams", "id name ownerAccountID createdAt updatedAt");
        row("TeamMember", TeamMember::table(), "team_members", "id teamID email displayName role joinedAt");
        row("SharedInbox", SharedInbox::table(), "shared_inboxes", "id teamID name email assigneeID isActive createdAt");
        row("MessageAssignment", MessageAssignment::table(), "message_assignments",
            "id messageID sharedInboxID assigneeID status internalNote assignedAt resolvedAt");
        row("WatchForReply", WatchForReply::table(), "watch_for_reply",
            "id messageID threadID accountID deadline firedAt dismissedAt createdAt");
    }

    void columnTablesNameEveryFieldInDeclarationOrder()
    {
        QFETCH(QString, table);
        QFETCH(QStringList, columns);
        QFETCH(QString, expectedTable);
        QFETCH(QString, expectedColumns);
        QCOMPARE(table, expectedTable);
        // Splits at single spaces and keeps empty parts, so a doubled space in an expected list
        // would count as an extra, empty column.
        QCOMPARE(columns, expectedColumns.split(QLatin1Char(' ')));
    }

    // Covers both directions: from a case to its column name, and from a name back to a case,
    // which may find nothing.
    void columnListsMapCasesToColumnNames()
    {
        QCOMPARE(columnName<Account>(Account::Columns::lastSyncedAt), QStringLiteral("lastSyncedAt"));
        QCOMPARE(columnName<Message>(Message::Columns::updatedAt), QStringLiteral("updatedAt"));
        QCOMPARE(columnName<Message>(Message::Columns::isInbox), QStringLiteral("isInbox"));
        QCOMPARE(columnName<MessageAssignment>(MessageAssignment::Columns::resolvedAt), QStringLiteral("resolvedAt"));
        QVERIFY(columnNamed<Attachment>(u"transferEncoding") == Attachment::Columns::transferEncoding);
        QVERIFY(columnNamed<EmailTemplate>(u"usageCount") == EmailTemplate::Columns::usageCount);
        // The lookup is case-sensitive: "clickedat" doesn't find clickedAt and gives an empty
        // result, as an unknown name does.
        QVERIFY(!columnNamed<LinkClick>(u"clickedat"));
        QVERIFY(!columnNamed<Rule>(u"nope"));
    }

    void accountDefaultsAndTheirStoredForms()
    {
        // Has to stand before sampleAccount(), because createdAt and updatedAt are taken while the
        // record is being constructed.
        FrozenRecordClock clock(kNow);
        const Account account = sampleAccount();
        // The length of a UUID in its usual text form: 32 hexadecimal digits and 4 hyphens,
        // without braces.
        QCOMPARE(account.id.size(), 36);
        QVERIFY(account.syncState == SyncState::idle);
        QVERIFY(account.isEnabled);
        QCOMPARE(account.sortOrder, 0);
        QVERIFY(account.owner == AccountOwner::personal);
        QVERIFY(account.tier == AccountTier::primary);
        QCOMPARE(account.color, QStringLiteral("#1a2332"));
        QCOMPARE(account.createdAt, kNow);
        QCOMPARE(account.updatedAt, kNow);

        const Row row = rowOf(account);
        // The stored text is the raw value outlook_graph, not the C++ case name outlookGraph. The
        // decoding test below shows that the case name is refused.
        QCOMPARE(row.value(QStringLiteral("provider")), DatabaseValue("outlook_graph"));
        QCOMPARE(row.value(QStringLiteral("syncState")), DatabaseValue("idle"));
        // Flags are stored as the integers 0 and 1.
        QCOMPARE(row.value(QStringLiteral("isEnabled")), DatabaseValue(1));
        QCOMPARE(row.value(QStringLiteral("owner")), DatabaseValue("personal"));
        // An optional field without a value still has its column in the row, holding NULL.
        QCOMPARE(row.value(QStringLiteral("oauthTokenID")), DatabaseValue());
        QCOMPARE(row.value(QStringLiteral("lastSyncedAt")), DatabaseValue());
        // Dates are stored as UTC text with a space before the time and three digits of
        // milliseconds, so the 600 ms of kNow end up as .600.
        QCOMPARE(row.value(QStringLiteral("createdAt")), DatabaseValue("2025-01-02 03:04:05.600"));
        QVERIFY(Account::table().decode(row).provider == EmailProvider::outlookGraph);
    }

    void rowsDecodeByNameAndFailOnAnyBadRequiredValue()
    {
        const Row account = rowOf(sampleAccount());
        // Older files order their columns differently: only names count.
        QStringList reversed = account.columnNames();
        // Only the names are reversed. Each value is then fetched by its name, so name and value
        // stay together while the positions change.
        std::reverse(reversed.begin(), reversed.end());
        std::vector<std::pair<QString, DatabaseValue>> cells;
        for (const QString &name : reversed)
            cells.emplace_back(name, *account.value(name));
        // A column that the record doesn't know must be passed over without an error.
        cells.emplace_back(QStringLiteral("someLaterColumn"), DatabaseValue(7));
        QCOMPARE(Account::table().decode(orvane::test::makeRow(cells)).email, QStringLiteral("ana@example.com"));

        // An optional column may be missing altogether and then reads as no value. The next two
        // checks show that a required column may be neither missing nor NULL.
        QVERIFY(!Account::table().decode(rowWithout(account, QStringLiteral("lastSyncedAt"))).lastSyncedAt);
        QCOMPARE(failingColumn<Account>(rowWithout(account, QStringLiteral("tier"))), QStringLiteral("tier"));
        QCOMPARE(failingColumn<Account>(rowWith(account, QStringLiteral("email"), DatabaseValue())), QStringLiteral("email"));
        // Enum texts must match the raw value exactly, in spelling and in case, so "outlookGraph"
        // and "IDLE" both fail.
        QCOMPARE(failingColumn<Account>(rowWith(account, QStringLiteral("provider"), "outlookGraph")), QStringLiteral("provider"));
        QCOMPARE(failingColumn<Account>(rowWith(account, QStringLiteral("syncState"), "IDLE")), QStringLiteral("syncState"));
        // Text isn't converted to a number, even when it consists of digits.
        QCOMPARE(failingColumn<Account>(rowWith(account, QStringLiteral("imapPort"), "993")), QStringLiteral("imapPort"));
        // Being optional excuses absence, not bad content: "09:30" lacks a date, so the column
        // fails instead of reading as empty.
        QCOMPARE(failingColumn<Account>(rowWith(account, QStringLiteral("lastSyncedAt"), "09:30")),
                 QStringLiteral("lastSyncedAt"));

        const Row message = rowOf(Message{.accountID = "A", .fromAddress = "f@example.com"});
        // Both flags are false in a new message, but that default doesn't stand in for a NULL in
        // the row.
        QCOMPARE(failingColumn<Message>(rowWith(message, QStringLiteral("isMuted"), DatabaseValue())), QStringLiteral("isMuted"));
        QCOMPARE(failingColumn<Message>(rowWith(message, QStringLiteral("remoteImagesLoaded"), DatabaseValue())),
                 QStringLiteral("remoteImagesLoaded"));
        QCOMPARE(failingColumn<Message>(rowWith(message, QStringLiteral("outboxStatus"), "Sent")), QStringLiteral("outboxStatus"));
        // An empty text isn't NULL. It counts as a value, matches no case and is refused, although
        // the field is optional.
        QCOMPARE(failingColumn<Message>(rowWith(message, QStringLiteral("screenerStatus"), "")), QStringLiteral("screenerStatus"));
        // The counterpart to the refusals above: a valid raw value is accepted, and the untouched
        // optional stays empty.
        const Message decoded = Message::table().decode(rowWith(message, QStringLiteral("outboxStatus"), "scheduled"));
        QCOMPARE(decoded.outboxStatus, std::optional(OutboxStatus::scheduled));
        QVERIFY(!decoded.screenerStatus);
        QVERIFY(!decoded.isMuted);

        const Row attachment = rowOf(Attachment{.messageID = "M", .filename = "a.pdf", .mimeType = "application/pdf"});
        QCOMPARE(failingColumn<Attachment>(rowWith(attachment, QStringLiteral("downloadState"), "Downloaded")),
                 QStringLiteral("downloadState"));
        // A fraction in an integer column is refused, not cut down to 1.
        QCOMPARE(failingColumn<Attachment>(rowWith(attachment, QStringLiteral("size"), 1.5)), QStringLiteral("size"));
    }

    void messageDefaultsAndFloatScores()
    {
        FrozenRecordClock clock(kNow);
        Message message{.accountID = "A", .fromAddress = "f@example.com"};
        QCOMPARE(message.date, kNow);
        QVERIFY(message.toAddresses.isEmpty() && message.labels.isEmpty());
        QVERIFY(!message.isRead && !message.isInbox && !message.isMuted && !message.remoteImagesLoaded);
        QCOMPARE(message.openCount, 0);

        // 0.25 is exact both as a float and as a double, so the trip through the wider column
        // value can be compared for equality. A value like 0.1f would differ from the double 0.1.
        message.priorityScore = 0.25f;
        // Puts an integer into a column for fractional scores; it must be read as 3.0 and not
        // refused for its type.
        const Row row = rowWith(rowOf(message), QStringLiteral("spamScore"), DatabaseValue(3));
        QCOMPARE(row.value(QStringLiteral("priorityScore")), DatabaseValue(0.25));
        const Message read = Message::table().decode(row);
        QCOMPARE(read.priorityScore, std::optional<float>(0.25f));
        QCOMPARE(read.spamScore, std::optional<float>(3.0f));
    }

    void jsonFormsLeaveAbsentKeysOutAndRequireTheOthers()
    {
        FrozenRecordClock clock(kNow);
        Message message{.accountID = "A", .fromAddress = "f@example.com"};
        // JSON leaves out optionals that have no value, where a row would hold NULL. Flags that
        // are false and lists that are empty are still written, because decoding requires them.
        const QJsonObject object = Message::table().toJson(message);
        QVERIFY(!object.contains(QStringLiteral("subject")));
        QVERIFY(!object.contains(QStringLiteral("flagColor")));
        QCOMPARE(object.value(QStringLiteral("isInbox")), QJsonValue(false));
        QCOMPARE(object.value(QStringLiteral("labels")), QJsonValue(QJsonArray()));
        QCOMPARE(object.value(QStringLiteral("date")), QJsonValue(QStringLiteral("2025-01-02 03:04:05.600")));
        // The date uses the same text form as in a row, and the milliseconds survive the way back.
        QCOMPARE(Message::table().fromJson(object).date, kNow);

        // Each variation starts from a copy of the complete object, so the changed key is the only
        // thing that can make decoding fail.
        QJsonObject withoutInbox = object;
        withoutInbox.remove(QStringLiteral("isInbox"));
        QCOMPARE(failingColumn<Message>(withoutInbox), QStringLiteral("isInbox"));
        QJsonObject nullSize = object;
        // For a required key an explicit null is as bad as a missing one.
        nullSize.insert(QStringLiteral("size"), QJsonValue::Null);
        QCOMPARE(failingColumn<Message>(nullSize), QStringLiteral("size"));
        QJsonObject textMarker = object;
        // The text "true" isn't taken for a Boolean.
        textMarker.insert(QStringLiteral("isRead"), QStringLiteral("true"));
        QCOMPARE(failingColumn<Message>(textMarker), QStringLiteral("isRead"));

        // Has the required keys but none of the optional ones, such as subject or accountID.
        const QJsonObject templateObject = jsonOf(R"({"id":"T","name":"Thanks","bodyText":"Thank you",
            "usageCount":3,"createdAt":"2024-05-06 07:08:09.010","updatedAt":"2024-05-06 07:08:09.010"})");
        const EmailTemplate decoded = EmailTemplate::table().fromJson(templateObject);
        QVERIFY(!decoded.subject && !decoded.accountID && !decoded.lastUsedAt);
        // Writing the decoded record gives the same object again, so the absent keys stay absent
        // instead of coming back as null or empty text.
        QCOMPARE(EmailTemplate::table().toJson(decoded), templateObject);
        QJsonObject withoutCount = templateObject;
        // A new template starts with a usageCount of 0, but decoding doesn't fall back on that
        // when the key is missing.
        withoutCount.remove(QStringLiteral("usageCount"));
        QCOMPARE(failingColumn<EmailTemplate>(withoutCount), QStringLiteral("usageCount"));

        const QJsonObject label = jsonOf(R"({"id":"L","accountID":"A","name":"Work","isSystem":null,
            "createdAt":"2024-05-06","updatedAt":"2024-05-06"})");
        QCOMPARE(failingColumn<MailLabel>(label), QStringLiteral("isSystem"));

        const QJsonObject member = TeamMember::table().toJson(TeamMember{.teamID = "T", .email = "e", .displayName = "E"});
        QCOMPARE(member.value(QStringLiteral("role")), QJsonValue(QStringLiteral("member")));
        QJsonObject owner = member;
        // The raw values are lower case, so "Owner" is refused in JSON just as a wrongly cased
        // enum is in a row.
        owner.insert(QStringLiteral("role"), QStringLiteral("Owner"));
        QCOMPARE(failingColumn<TeamMember>(owner), QStringLiteral("role"));

        const QJsonObject assignment =
            MessageAssignment::table().toJson(MessageAssignment{.messageID = "M", .sharedInboxID = "S"});
        QCOMPARE(assignment.value(QStringLiteral("status")), QJsonValue(QStringLiteral("open")));
        QVERIFY(!assignment.contains(QStringLiteral("assigneeID")) && !assignment.contains(QStringLiteral("resolvedAt")));
        QJsonObject inProgress = assignment;
        // The status has an underscore in its stored form: in_progress is accepted, while the case
        // name inProgress, tried next, is refused.
        inProgress.insert(QStringLiteral("status"), QStringLiteral("in_progress"));
        QVERIFY(MessageAssignment::table().fromJson(inProgress).status == AssignmentStatus::inProgress);
        inProgress.insert(QStringLiteral("status"), QStringLiteral("inProgress"));
        QCOMPARE(failingColumn<MessageAssignment>(inProgress), QStringLiteral("status"));
    }

    void updatingTimestampChangesOnlyUpdatedAtOfTheCopy()
    {
        // The lambda limits the life of the first clock: the contact gets kThen for its dates, and
        // that clock is gone before the one for kNow is set up.
        Contact contact = [] {
            FrozenRecordClock clock(kThen);
            return Contact{.email = QStringLiteral("x@example.com"), .messageCount = 4};
        }();
        FrozenRecordClock clock(kNow);
        // Returns a changed copy. The original must keep kThen, which the next check confirms.
        const Contact stamped = contact.updatingTimestamp();
        QCOMPARE(stamped.updatedAt, kNow);
        QCOMPARE(contact.updatedAt, kThen);
        QCOMPARE(stamped.createdAt, kThen);
        QCOMPARE(stamped.lastSeenDate, kThen);
        QCOMPARE(stamped.messageCount, 4);
        // The first encoded value is the id, as the column list above shows, so the copy still
        // stands for the same stored record.
        QCOMPARE(Contact::table().encode(stamped).front(), Contact::table().encode(contact).front());
        QCOMPARE(sampleAccount().updatingTimestamp().updatedAt, kNow);
    }

    void recordingUsageCountsAndSaturates()
    {
        // Dated with kThen in the same way as the contact above, so that the dates set by
        // recordingUsage can be told from the ones set at creation.
        EmailTemplate fresh = [] {
            FrozenRecordClock clock(kThen);
            return EmailTemplate{.name = "T", .bodyText = "B"};
        }();
        FrozenRecordClock clock(kNow);
        // One call sets three fields of the copy: the count goes from 0 to 1, and lastUsedAt and
        // updatedAt both become the current time.
        const EmailTemplate once = fresh.recordingUsage();
        QCOMPARE(once.usageCount, 1);
        QCOMPARE(once.lastUsedAt, kNow);
        QCOMPARE(once.updatedAt, kNow);
        QCOMPARE(once.createdAt, kThen);
        // Starting from fresh again gives 1, because the first call left it at 0. Going on from
        // the copy gives 2, so callers have to keep the returned value for uses to add up.
        QCOMPARE(fresh.recordingUsage().usageCount, 1);
        QCOMPARE(once.recordingUsage().usageCount, 2);
        QCOMPARE(fresh.usageCount, 0);

        // At the largest qint64 the count stays where it is. Adding one would be signed overflow,
        // which is undefined in C++.
        fresh.usageCount = std::numeric_limits<qint64>::max();
        QCOMPARE(fresh.recordingUsage().usageCount, std::numeric_limits<qint64>::max());
    }

    void ruleListsAreCompactSortedJSON()
    {
        // The list types are written out because encode exists for conditions and for actions, and
        // a bare braced list wouldn't say which is meant.
        const Rule rule{.name = QStringLiteral("Receipts"),
                        .conditions = Rule::encode(QList<StoredRuleCondition>{
                            {QStringLiteral("from"), QStringLiteral("contains"), QStringLiteral("shop.example/receipts")},
                            {QStringLiteral("subject"), QStringLiteral("equals"), QStringLiteral("Ünïcode \"quoted\"")}}),
                        .actions = Rule::encode(QList<StoredRuleAction>{{QStringLiteral("markRead"), std::nullopt},
                                                                         {QStringLiteral("move"), QStringLiteral("Receipts")}})};
        // The text has no spaces, its keys are in alphabetical order, and a slash is written as \/
        // while letters such as Ü stay as they are. The same list therefore gives the same text
        // each time.
        QCOMPARE(rule.conditions,
                 QStringLiteral("[{\"field\":\"from\",\"operation\":\"contains\",\"value\":\"shop.example\\/receipts\"},"
                                "{\"field\":\"subject\",\"operation\":\"equals\",\"value\":\"Ünïcode \\\"quoted\\\"\"}]"));
        // An action without a value leaves the key out and doesn't write null.
        QCOMPARE(rule.actions, QStringLiteral("[{\"type\":\"markRead\"},{\"type\":\"move\",\"value\":\"Receipts\"}]"));
        // A rule without conditions holds "[]", which decodes to an empty list.
        QCOMPARE(Rule{.name = "Empty"}.conditions, QStringLiteral("[]"));
        QCOMPARE(Rule::encode(QList<StoredRuleAction>{}), QStringLiteral("[]"));

        const QList<StoredRuleCondition> conditions = rule.decodedConditions();
        // A failed QCOMPARE leaves the function, so the size check also keeps the indexing below
        // within the list.
        QCOMPARE(conditions.size(), 2);
        // The escaped slash is undone by decoding, so the value reads as it was entered.
        QCOMPARE(conditions[0].value, QStringLiteral("shop.example/receipts"));
        const QList<StoredRuleAction> actions = rule.decodedActions();
        QVERIFY(!actions[0].value);
        QCOMPARE(actions[1].value, std::optional<QString>(QStringLiteral("Receipts")));

        // A text UTF-8 cannot carry still keeps its condition: it is never
        // dropped into an empty list that would match every message.
        const QString broken = QStringLiteral("a") + QChar(0xDC00);
        const Rule lossy{.name = "x", .conditions = Rule::encode(QList<StoredRuleCondition>{{"from", "contains", broken}})};
        QCOMPARE(lossy.decodedConditions().size(), 1);
        // 0xDC00 is half of a surrogate pair and has no UTF-8 form by itself. It comes back as the
        // replacement character U+FFFD, while the "a" before it is kept.
        QCOMPARE(lossy.decodedConditions()[0].value, QStringLiteral("a") + QChar(QChar::ReplacementCharacter));
    }

    // In the failing rows one list is faulty and the other is "[]", so it is clear which decoder
    // has to object.
    void ruleListsDecodeStrictly_data()
    {
        QTest::addColumn<QString>("conditions");
        QTest::addColumn<QString>("actions");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("empty") << "[]" << "[]" << true;
        // Unknown keys are skipped, and a null is fine as an action's value because that value is
        // optional. For a condition the same null is an error, as a later row shows.
        QTest::newRow("extra keys ignored") << R"([{"field":"a","operation":"b","value":"c","x":1}])"
                                            << R"([{"type":"t","value":null,"y":2}])" << true;
        // Neither the spacing nor the key order of the encoder is needed for reading.
        QTest::newRow("spaces") << R"( [ {"value":"c", "field":"a","operation":"b"} ] )" << "[]" << true;
        QTest::newRow("condition lacks operation") << R"([{"field":"a","value":"c"}])" << "[]" << false;
        QTest::newRow("condition value null") << R"([{"field":"a","operation":"b","value":null}])" << "[]" << false;
        QTest::newRow("action value not text") << "[]" << R"([{"type":"t","value":3}])" << false;
        QTest::newRow("action lacks type") << "[]" << R"([{"value":"v"}])" << false;
        QTest::newRow("not JSON") << "conditions" << "[]" << false;
        // A single object isn't treated as a list of one.
        QTest::newRow("not an array") << R"({"field":"a"})" << "[]" << false;
        QTest::newRow("element not an object") << R"(["a"])" << "[]" << false;
    }

    void ruleListsDecodeStrictly()
    {
        QFETCH(QString, conditions);
        QFETCH(QString, actions);
        QFETCH(bool, decodes);
        // Texts read from a row are kept as they stand; faults show only when
        // the lists are decoded.
        const Row row = rowWith(rowWith(rowOf(Rule{.name = "r"}), QStringLiteral("conditions"), conditions),
                                QStringLiteral("actions"), actions);
        // Loading the rule must succeed even for texts that are no JSON, which is why this call
        // stands outside the try block.
        const Rule rule = Rule::table().decode(row);
        QCOMPARE(rule.conditions, conditions);
        // Becomes false if either decoder throws. Another kind of exception isn't caught here, so
        // a fault has to arrive as a RecordDecodingError.
        bool ok = true;
        try {
            rule.decodedConditions();
            rule.decodedActions();
        } catch (const RecordDecodingError &) {
            ok = false;
        }
        QCOMPARE(ok, decodes);
    }

    void equalityWhereTheRecordsDefineIt()
    {
        const SendIdentity identity{.accountID = "A", .fromName = "Ana", .fromAddress = "ana@example.com"};
        SendIdentity emptyReplyTo = identity;
        // Present but empty isn't the same as absent, so this replyTo makes the two identities
        // unequal.
        emptyReplyTo.replyTo = QString();
        QVERIFY(identity == SendIdentity(identity));
        QVERIFY(!(identity == emptyReplyTo));
        SendIdentity upper = identity;
        // Addresses are compared with their case, without folding, so ANA and ana differ.
        upper.fromAddress = QStringLiteral("ANA@example.com");
        QVERIFY(!(identity == upper));

        const LinkClick first{.messageID = "M", .url = "https://x/", .clickedAt = kNow};
        const LinkClick second{.messageID = "M", .url = "https://x/", .clickedAt = kNow};
        QVERIFY(!(first == second)); // fresh ids
        LinkClick sameInstant = first;
        // The same moment written for an offset of one hour: 03:04:05.600 UTC becomes
        // 04:04:05.600. QDateTime compares moments and not their notation, so the records remain
        // equal.
        sameInstant.clickedAt = kNow.toOffsetFromUtc(3600);
        QVERIFY(first == sameInstant);
    }

    // The id, the creation time and the deadline are read through methods, while dismissedAt is a
    // plain member that can be set later and decides whether the watch is open.
    void watchesStartOpenAndKeepTheirFixedFields()
    {
        FrozenRecordClock clock(kNow);
        // Not const, because the test dismisses this watch further down. The std::nullopt is the
        // thread id, which a watch may lack.
        WatchForReply first(QStringLiteral("M"), std::nullopt, QStringLiteral("A"), kThen);
        const WatchForReply second(QStringLiteral("M"), std::nullopt, QStringLiteral("A"), kThen);
        QVERIFY(first.id() != second.id());
        QVERIFY(first.isOpen());
        QCOMPARE(first.createdAt(), kNow);
        QCOMPARE(first.deadline(), kThen);
        // The missing thread is NULL in the row, while the JSON form below leaves its key out.
        QCOMPARE(rowOf(first).value(QStringLiteral("threadID")), DatabaseValue());

        const QJsonObject object = WatchForReply::table().toJson(first);
        QVERIFY(!object.contains(QStringLiteral("firedAt")) && !object.contains(QStringLiteral("threadID")));
        const WatchForReply decoded = WatchForReply::table().fromJson(object);
        // Decoding restores the stored id instead of creating a fresh one, so the watch is still
        // the same record.
        QCOMPARE(decoded.id(), first.id());
        QVERIFY(decoded.isOpen());
        // Setting the dismissal time is enough to close the watch; no other call is needed.
        first.dismissedAt = kNow;
        QVERIFY(!first.isOpen());

        QJsonObject noDeadline = object;
        // insert replaces the value under an existing key, so the deadline is present but null,
        // which a required field doesn't allow.
        noDeadline.insert(QStringLiteral("deadline"), QJsonValue::Null);
        QCOMPARE(failingColumn<WatchForReply>(noDeadline), QStringLiteral("deadline"));
    }

    // Works without a database: an association merely describes a query, as a filter text and its
    // arguments, and both can be compared directly.
    void associationsAreRequestsOnTheForeignKeys()
    {
        const Account account = sampleAccount();
        const Message message{.accountID = account.id, .fromAddress = "f"};
        // The column name is quoted inside the filter, and the id is passed separately for the
        // question mark instead of being pasted into the text.
        QCOMPARE(account.messages().filter, QStringLiteral("\"accountID\" = ?"));
        QCOMPARE(account.messages().arguments, StatementArguments{DatabaseValue(account.id)});
        QCOMPARE(account.labels().arguments, StatementArguments{DatabaseValue(account.id)});
        // Seen from the message the direction turns round: the filter is on the account's "id",
        // whereas the account finds its messages by their accountID.
        QCOMPARE(message.account().filter, QStringLiteral("\"id\" = ?"));
        QCOMPARE(message.attachments().arguments, StatementArguments{DatabaseValue(message.id)});
        // The foreign key belongs to the record that holds the reference. It names its own column
        // and, as the next checks show, the table it points to.
        QCOMPARE(Message::accountForeignKey().columns, QStringList{QStringLiteral("accountID")});
        QCOMPARE(Attachment::messageForeignKey().destinationTable, QStringLiteral("messages"));
        QCOMPARE(MailLabel::accountForeignKey().destinationTable, QStringLiteral("accounts"));
    }
};

ORVANE_TEST_CLASS(RecordMappingTests)
#include "RecordMappingTests.moc"
