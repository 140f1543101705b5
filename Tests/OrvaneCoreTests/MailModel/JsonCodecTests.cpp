/*
 * Checks the JSON codec of the mail model: which text reads, what exact text is written back, and
 * which member a failure names. The constants hold minimal valid texts; withMember derives
 * variants from them, and reencode picks the C++ type from the name in a data row. Each _data slot
 * fills the table for the slot of the same name, which then runs once per row. Further slots build
 * values in code and check dates, writer layout and binary data without going through type names.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Mail/AttachmentDescriptor.h"
#include "OrvaneCore/Mail/AttachmentInfo.h"
#include "OrvaneCore/Mail/ComposeDraft.h"
#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneCore/Mail/MailFolder.h"
#include "OrvaneCore/Mail/MessageBody.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneCore/Mail/MessageFlag.h"
#include "OrvaneCore/Mail/OAuthToken.h"
#include "OrvaneCore/Mail/SyncDelta.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>

using namespace orvane;

namespace {

// Decodes text as the named type and encodes the result again.
QByteArray reencode(const QString &type, const QByteArray &text)
{
    // Test rows can carry a type only as text, so this table turns the name into the matching
    // template instantiation. It is built once, on the first call. A type needs an entry here
    // before a row can name it.
    static const QHash<QString, std::function<QByteArray(const QByteArray &)>> codecs = {
        {"EmailAddress", [](const QByteArray &t) { return json::encode(json::decode<EmailAddress>(t)); }},
        {"AttachmentInfo", [](const QByteArray &t) { return json::encode(json::decode<AttachmentInfo>(t)); }},
        {"MailFolder", [](const QByteArray &t) { return json::encode(json::decode<MailFolder>(t)); }},
        {"MessageEnvelope", [](const QByteArray &t) { return json::encode(json::decode<MessageEnvelope>(t)); }},
        {"MessageBody", [](const QByteArray &t) { return json::encode(json::decode<MessageBody>(t)); }},
        {"AttachmentDescriptor", [](const QByteArray &t) { return json::encode(json::decode<AttachmentDescriptor>(t)); }},
        {"MessageFlag", [](const QByteArray &t) { return json::encode(json::decode<MessageFlag>(t)); }},
        {"ComposeDraft", [](const QByteArray &t) { return json::encode(json::decode<ComposeDraft>(t)); }},
        {"DraftAttachment", [](const QByteArray &t) { return json::encode(json::decode<DraftAttachment>(t)); }},
        {"SyncToken", [](const QByteArray &t) { return json::encode(json::decode<SyncToken>(t)); }},
        {"IMAPFlagState", [](const QByteArray &t) { return json::encode(json::decode<IMAPFlagState>(t)); }},
        {"SyncDelta", [](const QByteArray &t) { return json::encode(json::decode<SyncDelta>(t)); }},
        {"OAuthToken", [](const QByteArray &t) { return json::encode(json::decode<OAuthToken>(t)); }},
    };
    // The name must be in the table. For an unknown one value() returns an empty std::function,
    // and calling that throws std::bad_function_call, not a JsonDecodingError.
    return codecs.value(type)(text);
}

// The required members in the order they are written, with no optional one. Several tests compare
// against these exact bytes, so the order and the lack of spaces matter. The date is 2025-01-01
// 00:00 UTC counted from 2001-01-01: 8766 days of 86400 seconds give 757382400.
const QByteArray minimalEnvelope =
    R"({"id":"7","providerUID":"7","references":[],"fromAddress":"a@b.c","toAddresses":[],"ccAddresses":[],)"
    R"("bccAddresses":[],"replyToAddresses":[],"date":757382400,"isRead":false,"isStarred":false,"isDraft":false,)"
    R"("isTrashed":false,"hasAttachments":false,"size":0,"labels":[],"attachments":[]})";

// The optional parentID is left out; a row below shows that null for it reads the same as its
// absence.
const QByteArray minimalFolder =
    R"({"id":"INBOX","name":"INBOX","fullPath":"INBOX","role":"inbox","unreadCount":0,"totalCount":0,)"
    R"("delimiter":"/","attributes":[]})";

// Empty lists and maps are written out, and only the optional nextToken is missing. This must stay
// equal to what a SyncDelta built with std::nullopt writes.
const QByteArray emptyDelta =
    R"({"newMessages":[],"updatedMessages":[],"deletedMessageIDs":[],"newFolders":[],"deletedFolderIDs":[],)"
    R"("hasMore":false,"allFolderServerUIDs":{},"flagUpdates":[]})";

// Leaves out htmlBody and inReplyTo, and the sender has no displayName, so absent optionals are
// covered at the top level and in a nested record.
const QByteArray minimalDraft =
    R"({"from":{"address":"me@x.org"},"to":[],"cc":[],"bcc":[],"replyTo":[],"subject":"s","textBody":"t",)"
    R"("references":[],"attachments":[],"headers":{}})";

// The half second in expiresAt makes the round trip cover a fractional time next to the whole
// number in issuedAt.
const QByteArray token =
    R"({"accessToken":"at","refreshToken":"rt","tokenType":"Bearer","expiresAt":757382400.5,)"
    R"("scopes":["a","b"],"issuedAt":757378800})";

// `text` with one member replaced (or removed, when `value` is empty).
QByteArray withMember(const QByteArray &text, const QString &name, const QByteArray &value)
{
    // QJsonObject keeps its keys sorted, so the result has the members in alphabetical order even
    // where nothing else changed. It cannot serve as the exact expected text of a record whose
    // fields are written in another order.
    QJsonObject object = QJsonDocument::fromJson(text).object();
    // Empty text means removal; a JSON null has to be passed as the four characters "null".
    if (value.isEmpty())
        object.remove(name);
    else
        object.insert(name, QJsonDocument::fromJson("[" + value + "]").array().at(0));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Members listed out of alphabetical order.
struct Member {
    QString name;
    QString address;
};

} // namespace

// Tells the codec how to write the test's own type. The specialization has to come before the
// first use of the codec with Member, since that use would instantiate the general template.
template<>
struct orvane::json::Record<Member> {
    // The tuple order is the order of writing: name comes before address unless the writer sorts
    // keys, which puts address first. The two outcomes differ, so the layout rows can tell them
    // apart.
    static constexpr auto fields = std::tuple{json::field("name", &Member::name), json::field("address", &Member::address)};
};

class JsonCodecTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Text that reads, and the exact text it writes back: member order, absent
    // optionals left out, null optionals read as absent, unknown members
    // ignored, numbers exact.
    void roundTrips_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        // Rows whose expected text went through QJsonDocument have sorted
        // members and are compared as values; all others as exact text.
        QTest::addColumn<bool>("exactText");
        // The input is also the expected output, byte for byte, so the text in such a row must
        // already be in the form the codec writes.
        const auto same = [](const char *name, const char *type, const QByteArray &text) {
            QTest::newRow(name) << QString::fromLatin1(type) << text << text << true;
        };
        same("address without name", "EmailAddress", R"({"address":"a@b.c"})");
        // (Escaped quotes are kept out of raw strings: moc cannot read them there.)
        same("address with name", "EmailAddress", "{\"address\":\"a@b.c\",\"displayName\":\"A \\\"q\\\" \\\\ \\n é\"}");
        same("address with empty name", "EmailAddress", R"({"address":"a@b.c","displayName":""})");
        // Escapes at both ends of a text and between runs, in an ASCII one
        // and in one that is not.
        same("address with control characters", "EmailAddress",
             "{\"address\":\"\\u0001a@b.c\\t\",\"displayName\":\"\\\"\\u001f\x7f\\r\\b\\f x\\\\\"}");
        // Accented letters stay as plain UTF-8. The quote and the newline take their short
        // escapes, while U+0002, which has none, takes the four-digit form.
        same("name with control characters beside accents", "EmailAddress",
             "{\"address\":\"a@b.c\",\"displayName\":\"\\u0002é\\\"ü\\n\"}");
        // Two rules in one row: a null optional is dropped when written back, and a member the
        // type does not have is passed over. The address is found although it comes last.
        QTest::newRow("address null name, unknown member")
            << "EmailAddress" << QByteArray(R"({"extra":1,"displayName":null,"address":"a@b.c"})")
            << QByteArray(R"({"address":"a@b.c"})") << true;
        // 5000000000 is above 4294967295, the largest unsigned 32-bit value, so a narrower integer
        // anywhere on the way would change it.
        same("attachment info beyond 32 bits", "AttachmentInfo",
             R"({"attachmentId":"x","filename":"f","mimeType":"m","size":5000000000,"isInline":false})");
        // A double has 53 bits of precision and would round this number up to 9223372036854775808,
        // so the row passes only if the size stays an integer throughout.
        same("attachment info int64 max", "AttachmentInfo",
             R"({"attachmentId":"x","filename":"f","mimeType":"m","size":9223372036854775807,"isInline":true})");
        same("folder without parent", "MailFolder", minimalFolder);
        same("folder with parent", "MailFolder",
             R"({"id":"A/B","name":"B","fullPath":"A/B","parentID":"A","role":"allMail","unreadCount":5000000000,)"
             R"("totalCount":1,"delimiter":"/","attributes":["noSelect"]})");
        // The attributes behave as a set: "marked" given twice is written once. The expected text
        // comes from withMember and has sorted members, hence the comparison by value.
        QTest::newRow("folder null parent, repeated attribute")
            << "MailFolder" << withMember(withMember(minimalFolder, "parentID", "null"), "attributes", R"(["marked","marked"])")
            << withMember(minimalFolder, "attributes", R"(["marked"])") << false;
        same("envelope with only required members", "MessageEnvelope", minimalEnvelope);
        // The input has sorted members while the expected text has the field order, so this row
        // also shows that reading does not depend on member order.
        QTest::newRow("envelope null snippet") << "MessageEnvelope" << withMember(minimalEnvelope, "snippet", "null")
                                               << minimalEnvelope << true;
        // An empty snippet is kept, unlike an absent one. The receivedDate of -978307200 is
        // 1970-01-01, which lies before the reference date and is therefore negative, and the date
        // keeps its milliseconds.
        same("envelope with everything", "MessageEnvelope",
             R"({"id":"7","providerUID":"u7","threadID":"t","messageIDHeader":"<m@x>","inReplyTo":"<p@x>",)"
             R"("references":["<r1@x>","<r2@x>"],"fromAddress":"a@b.c","fromName":"A",)"
             R"("toAddresses":[{"address":"t@x"}],"ccAddresses":[{"address":"c@x","displayName":"C"}],)"
             R"("bccAddresses":[],"replyToAddresses":[],"subject":"S","snippet":"","date":757382400.123,)"
             R"("receivedDate":-978307200,"isRead":true,"isStarred":true,"isDraft":false,"isTrashed":true,)"
             R"("hasAttachments":true,"size":5000000000,"folderPath":"INBOX","labels":["L"],"bodyHTML":"<p>",)"
             R"("bodyText":"t","attachments":[{"attachmentId":"a","filename":"f","mimeType":"m","size":1,)"
             R"("isInline":false}],"listUnsubscribeHeader":"<mailto:u@x>"})");
        same("body without texts", "MessageBody", R"({"messageID":"1","attachments":[],"headers":{}})");
        same("body with parts and headers", "MessageBody",
             R"({"messageID":"1","textBody":"t","htmlBody":"h","attachments":[{"id":"2","filename":"a.png",)"
             R"("mimeType":"image/png","size":3,"contentID":"<c>","isInline":true,"remotePartID":"1.2",)"
             R"("transferEncoding":"base64"}],"headers":{"List-Unsubscribe":"<x>","subject":"s"}})");
        same("descriptor without optionals", "AttachmentDescriptor",
             R"({"id":"2","filename":"f","mimeType":"m","size":0,"isInline":false})");
        // A flag is a bare JSON string, not an object, so it can only be compared as exact text.
        same("flag", "MessageFlag", R"("starred")");
        same("draft minimal", "ComposeDraft", minimalDraft);
        // "/wA=" stands for the bytes FF 00, which are neither valid UTF-8 nor free of a zero
        // byte.
        same("draft attachment with odd bytes", "DraftAttachment",
             R"({"filename":"b.bin","mimeType":"application/octet-stream","data":"/wA=","contentID":"c1","isInline":true})");
        same("draft attachment empty", "DraftAttachment",
             R"({"filename":"e","mimeType":"text/plain","data":"","isInline":false})");
        same("token", "SyncToken", R"({"value":"UIDVALIDITY=1;UID=9","timestamp":757382400.25})");
        same("flag state", "IMAPFlagState", R"({"providerUID":"9","isRead":true,"isStarred":false})");
        same("empty delta", "SyncDelta", emptyDelta);
        QTest::newRow("delta null token") << "SyncDelta" << withMember(emptyDelta, "nextToken", "null") << emptyDelta << true;
        // The nested records are pasted in as text so that the exact order inside them is checked
        // too. Going through withMember would sort their members.
        same("full delta", "SyncDelta",
             "{\"newMessages\":[" + minimalEnvelope + "],\"updatedMessages\":[],\"deletedMessageIDs\":[\"3\"],"
             "\"newFolders\":[" + minimalFolder + "],\"deletedFolderIDs\":[\"Old\"],"
             "\"nextToken\":{\"value\":\"v\",\"timestamp\":1.5},\"hasMore\":true,"
             "\"allFolderServerUIDs\":{\"INBOX\":[\"7\"]},"
             "\"flagUpdates\":[{\"providerUID\":\"7\",\"isRead\":true,\"isStarred\":true}]}");
        same("oauth token", "OAuthToken", token);
        // Both sides come from withMember, so they are compared by value: a null refreshToken must
        // disappear, not come back as null.
        QTest::newRow("oauth token null refresh") << "OAuthToken" << withMember(token, "refreshToken", "null")
                                                  << withMember(token, "refreshToken", "") << false;
    }

    void roundTrips()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        QFETCH(bool, exactText);
        const QByteArray written = reencode(type, input);
        // Comparing QJsonObject values ignores member order. object() gives an empty object for
        // any other kind of root, so a row marked false must hold an object on both sides for the
        // comparison to mean anything.
        if (exactText)
            QCOMPARE(written, output);
        else
            QCOMPARE(QJsonDocument::fromJson(written).object(), QJsonDocument::fromJson(output).object());
    }

    // Text that must not read, and the member the failure names.
    void failures_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("path");
        // An empty path means that the failure lies at the root, not in a member. Nested paths
        // join member names with dots and give list positions in brackets, counted from zero.
        const auto row = [](const char *name, const char *type, const QByteArray &text, const char *path) {
            QTest::newRow(name) << QString::fromLatin1(type) << text << QString::fromLatin1(path);
        };
        row("not JSON", "EmailAddress", "{", "");
        // The text up to the first closing brace would read as an address, so the failure has to
        // come from what follows it.
        row("two values", "EmailAddress", R"({"address":"a"}],[{"address":"b"})", "");
        row("not an object", "EmailAddress", R"(["a@b.c"])", "");
        row("address missing", "EmailAddress", R"({"displayName":"A"})", "address");
        // For a required member null fails just as absence does; only optional members accept
        // null.
        row("address null", "EmailAddress", R"({"address":null})", "address");
        row("address a number", "EmailAddress", R"({"address":5})", "address");
        // Being optional covers absence and null, not a value of the wrong type.
        row("name a number", "EmailAddress", R"({"address":"a","displayName":5})", "displayName");
        row("isInline missing", "AttachmentInfo", R"({"attachmentId":"x","filename":"f","mimeType":"m","size":1})", "isInline");
        row("size fraction", "AttachmentInfo",
            R"({"attachmentId":"x","filename":"f","mimeType":"m","size":1.5,"isInline":false})", "size");
        // One more than the largest int64. It must fail instead of wrapping around or being cut to
        // the limit.
        row("size beyond int64", "AttachmentInfo",
            R"({"attachmentId":"x","filename":"f","mimeType":"m","size":9223372036854775808,"isInline":false})", "size");
        row("size a string", "AttachmentInfo",
            R"({"attachmentId":"x","filename":"f","mimeType":"m","size":"1","isInline":false})", "size");
        // Numbers are not taken as booleans, so 0 does not stand for false.
        row("isInline a number", "AttachmentInfo",
            R"({"attachmentId":"x","filename":"f","mimeType":"m","size":1,"isInline":0})", "isInline");
        // Names of enumerated values are matched with their case: "inbox" reads, "Inbox" does not.
        row("role wrong case", "MailFolder", withMember(minimalFolder, "role", R"("Inbox")"), "role");
        row("role unknown", "MailFolder", withMember(minimalFolder, "role", R"("spam")"), "role");
        row("attribute unknown", "MailFolder", withMember(minimalFolder, "attributes", R"(["hasChild"])"), "attributes[0]");
        row("attributes missing", "MailFolder", withMember(minimalFolder, "attributes", ""), "attributes");
        row("delimiter missing", "MailFolder", withMember(minimalFolder, "delimiter", ""), "delimiter");
        // An empty list has to be present as []. A record without "labels" fails at "labels"
        // instead of reading as one with no labels.
        for (const char *member : {"attachments", "labels", "references", "toAddresses", "ccAddresses",
                                   "bccAddresses", "replyToAddresses", "date", "size", "isRead"}) {
            QTest::newRow(qPrintable(QStringLiteral("envelope without %1").arg(member)))
                << "MessageEnvelope" << withMember(minimalEnvelope, member, "") << QString::fromLatin1(member);
        }
        row("envelope date as text", "MessageEnvelope", withMember(minimalEnvelope, "date", R"("2025-01-01")"), "date");
        // The first address is fine and the second has only a displayName, so the path must carry
        // index 1 and then the missing member.
        row("envelope nested address fails", "MessageEnvelope",
            withMember(minimalEnvelope, "ccAddresses", R"([{"address":"x"},{"displayName":"y"}])"), "ccAddresses[1].address");
        row("body without attachments", "MessageBody", R"({"messageID":"1","headers":{}})", "attachments");
        row("body without headers", "MessageBody", R"({"messageID":"1","attachments":[]})", "headers");
        // A key of a map appears in the path just as a member name does.
        row("body header not a string", "MessageBody", R"({"messageID":"1","attachments":[],"headers":{"a":1}})", "headers.a");
        row("descriptor without isInline", "AttachmentDescriptor", R"({"id":"2","filename":"f","mimeType":"m","size":0})", "isInline");
        row("flag wrong case", "MessageFlag", R"("Starred")", "");
        row("flag not a string", "MessageFlag", "1", "");
        row("draft without cc", "ComposeDraft", withMember(minimalDraft, "cc", ""), "cc");
        row("draft headers not an object", "ComposeDraft", withMember(minimalDraft, "headers", "[]"), "headers");
        row("draft attachment bad base64", "DraftAttachment",
            R"({"filename":"e","mimeType":"m","data":"a*==","isInline":false})", "data");
        // "/w" would be the byte FF to a lenient decoder, but here the padding is required, so
        // "/w==" would be the form that reads.
        row("draft attachment base64 without padding", "DraftAttachment",
            R"({"filename":"e","mimeType":"m","data":"/w","isInline":false})", "data");
        row("token without timestamp", "SyncToken", R"({"value":"v"})", "timestamp");
        row("flag state without isStarred", "IMAPFlagState", R"({"providerUID":"9","isRead":true})", "isStarred");
        // These are all the members of emptyDelta; nextToken is the one that may be absent.
        for (const char *member : {"newMessages", "updatedMessages", "deletedMessageIDs", "newFolders",
                                   "deletedFolderIDs", "hasMore", "allFolderServerUIDs", "flagUpdates"}) {
            QTest::newRow(qPrintable(QStringLiteral("delta without %1").arg(member)))
                << "SyncDelta" << withMember(emptyDelta, member, "") << QString::fromLatin1(member);
        }
        row("delta uid list not strings", "SyncDelta", withMember(emptyDelta, "allFolderServerUIDs", R"({"INBOX":[1]})"),
            "allFolderServerUIDs.INBOX[0]");
        // The envelope is damaged first and then placed in a list, so the path has to run through
        // both levels.
        row("delta nested envelope fails", "SyncDelta",
            withMember(emptyDelta, "newMessages", "[" + withMember(minimalEnvelope, "attachments", "") + "]"),
            "newMessages[0].attachments");
        // The token as a whole is optional, but once it is there its own required members must be
        // there too.
        row("delta token without value", "SyncDelta", withMember(emptyDelta, "nextToken", R"({"timestamp":1})"),
            "nextToken.value");
        row("oauth without scopes", "OAuthToken", withMember(token, "scopes", ""), "scopes");
        row("oauth time as text", "OAuthToken", withMember(token, "expiresAt", R"("2025-01-01T00:00:00Z")"), "expiresAt");
    }

    void failures()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, input);
        QFETCH(QString, path);
        // reencode has to throw. Reaching QFAIL means the text was accepted, and the message then
        // shows what was read. Only JsonDecodingError counts as the expected outcome; another
        // exception type is not caught here.
        try {
            const QByteArray written = reencode(type, input);
            QFAIL(qPrintable(QStringLiteral("read unexpectedly: ") + QString::fromUtf8(written)));
        } catch (const JsonDecodingError &error) {
            QCOMPARE(error.path(), path);
        }
    }

    // Values built in code write exactly the expected text.
    void writesMembersInFieldOrderAndLeavesOutAbsentOptionals()
    {
        // Members not named here take their default values, and those defaults have to agree with
        // minimalEnvelope. 978307200 is 2001-01-01 in Unix seconds, so adding the stored number
        // gives the absolute time.
        const MessageEnvelope envelope{.id = "7", .providerUID = "7", .fromAddress = "a@b.c",
                                       .date = QDateTime::fromSecsSinceEpoch(978307200 + 757382400, Qt::UTC)};
        QCOMPARE(json::encode(envelope), minimalEnvelope);
        // minimalEnvelope has 17 members; a larger count would mean that an absent optional had
        // been written.
        QCOMPARE(QJsonDocument::fromJson(json::encode(envelope)).object().size(), 17);
        QCOMPARE(json::decode<MessageEnvelope>(json::encode(envelope)), envelope);

        QCOMPARE(json::encode(SyncDelta(std::nullopt)), emptyDelta);
        const ComposeDraft draft{.from = {"me@x.org", std::nullopt}, .subject = "s", .textBody = "t",
                                 .htmlBody = std::nullopt, .inReplyTo = std::nullopt};
        QCOMPARE(json::encode(draft), minimalDraft);
        // isInline is not set, yet its default of false is written, because the member is required
        // when reading.
        QCOMPARE(json::encode(DraftAttachment{.filename = "e", .mimeType = "text/plain", .data = {}}),
                 QByteArray(R"({"filename":"e","mimeType":"text/plain","data":"","isInline":false})"));
    }

    // Stored dates are seconds since 2001-01-01, at full precision.
    void datesUseTheReferenceDate()
    {
        const QDateTime newYear2025(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        QCOMPARE(json::encode(SyncToken{"v", newYear2025}), QByteArray(R"({"value":"v","timestamp":757382400})"));
        // 757382400.123 has no exact double, so the read value must still land on the same
        // millisecond.
        const QDateTime precise = newYear2025.addMSecs(123);
        const SyncToken read = json::decode<SyncToken>(json::encode(SyncToken{"v", precise}));
        QCOMPARE(read.timestamp, precise);
        QVERIFY(read == (SyncToken{"v", precise}));
        QVERIFY(!(read == SyncToken{"v", precise.addSecs(1)}));
        // Five milliseconds before 1970 is -978307200.005 in stored seconds, which checks the
        // fraction of a negative value.
        const QDateTime early = QDateTime::fromMSecsSinceEpoch(-5, Qt::UTC);
        QCOMPARE(json::decode<SyncToken>(json::encode(SyncToken{"v", early})).timestamp, early);
    }

    // The layout options: keys sorted at every depth (records and maps,
    // inside arrays too), indentation, and "/" escaped only when asked.
    void writerOptionsLayOutTheSameValue_data()
    {
        QTest::addColumn<bool>("indented");
        QTest::addColumn<int>("indentation");
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<bool>("slashes");
        QTest::addColumn<QByteArray>("expected");
        // The indentation of 4 has no effect while indented is false.
        QTest::newRow("default") << false << 4 << false << false
                                 << QByteArray(R"({"to":[{"name":"Z","address":"a/b@x.org"}],"empty":{},"none":[]})");
        QTest::newRow("sorted") << false << 4 << true << false
                                << QByteArray(R"({"empty":{},"none":[],"to":[{"address":"a/b@x.org","name":"Z"}]})");
        QTest::newRow("sorted, escaped") << false << 4 << true << true
                                         << QByteArray(R"({"empty":{},"none":[],"to":[{"address":"a\/b@x.org","name":"Z"}]})");
        // Empty objects and lists stay as {} and [] on one line even when the rest is indented.
        QTest::newRow("indented, sorted") << true << 4 << true << false
                                          << QByteArray("{\n    \"empty\": {},\n    \"none\": [],\n    \"to\": [\n"
                                                        "        {\n            \"address\": \"a/b@x.org\",\n"
                                                        "            \"name\": \"Z\"\n        }\n    ]\n}");
        QTest::newRow("two spaces a level") << true << 2 << true << false
                                            << QByteArray("{\n  \"empty\": {},\n  \"none\": [],\n  \"to\": [\n"
                                                          "    {\n      \"address\": \"a/b@x.org\",\n"
                                                          "      \"name\": \"Z\"\n    }\n  ]\n}");
    }

    void writerOptionsLayOutTheSameValue()
    {
        QFETCH(bool, indented);
        QFETCH(int, indentation);
        QFETCH(bool, sorted);
        QFETCH(bool, slashes);
        QFETCH(QByteArray, expected);
        json::Writer writer(
            {.indented = indented, .sortedKeys = sorted, .escapedSlashes = slashes, .indentation = indentation});
        // Each key() must be followed by exactly one value, and the object must be closed before
        // result() is read. The keys are given unsorted here, so a sorted result shows that the
        // writer also reorders keys passed to it one by one.
        writer.beginObject();
        writer.key(u"to");
        json::write(writer, QList<Member>{{QStringLiteral("Z"), QStringLiteral("a/b@x.org")}});
        writer.key(u"empty");
        json::write(writer, QMap<QString, QString>());
        writer.key(u"none");
        json::write(writer, QStringList());
        writer.endObject();
        QCOMPARE(writer.result(), expected);
        // Reading the text back gives the same member whatever the layout, since an escaped slash
        // and a plain one mean the same character.
        QCOMPARE(QJsonDocument::fromJson(writer.result()).object().value(u"to").toArray().at(0).toObject(),
                 (QJsonObject{{"address", "a/b@x.org"}, {"name", "Z"}}));
    }

    void bytesSurviveUnchanged()
    {
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
        // The explicit length of 3 keeps the zero byte, at which a plain C string would end. The
        // sizes also vary the base64 ending: 0 and 3 bytes need no padding, while 256 is 85 groups
        // of three plus one byte and needs two pads.
        for (const QByteArray &bytes : {QByteArray(), QByteArray("\xff\xfe\x00", 3), all}) {
            const DraftAttachment attachment{.filename = "f", .mimeType = "m", .data = bytes,
                                             .contentID = std::nullopt, .isInline = false};
            QCOMPARE(json::decode<DraftAttachment>(json::encode(attachment)).data, bytes);
        }
    }
};

ORVANE_TEST_CLASS(JsonCodecTests)
#include "JsonCodecTests.moc"
