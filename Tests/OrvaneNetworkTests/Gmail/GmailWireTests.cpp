#include "TestRegistry.h"

#include "OrvaneNetwork/Gmail/GmailTypes.h"

#include <QTest>

#include <functional>

using namespace orvane;

namespace {

// Decodes `body` as the record named `record`; false when the codec refuses.
bool decodes(const QString &record, const QByteArray &body)
{
    static const QHash<QString, std::function<void(const QByteArray &)>> decoders{
        {QStringLiteral("list"), [](const QByteArray &b) { json::decode<GmailMessageList>(b); }},
        {QStringLiteral("message"), [](const QByteArray &b) { json::decode<GmailMessage>(b); }},
        {QStringLiteral("ref"), [](const QByteArray &b) { json::decode<GmailMessageRef>(b); }},
        {QStringLiteral("attachment"), [](const QByteArray &b) { json::decode<GmailAttachmentResponse>(b); }},
        {QStringLiteral("labels"), [](const QByteArray &b) { json::decode<GmailLabelList>(b); }},
        {QStringLiteral("profile"), [](const QByteArray &b) { json::decode<GmailProfile>(b); }},
        {QStringLiteral("watch"), [](const QByteArray &b) { json::decode<GmailWatchResponse>(b); }},
        {QStringLiteral("history"), [](const QByteArray &b) { json::decode<GmailHistoryResponse>(b); }},
        {QStringLiteral("error"), [](const QByteArray &b) { json::decode<GmailErrorResponse>(b); }},
    };
    try {
        decoders.value(record)(body);
        return true;
    } catch (const JsonDecodingError &) {
        return false;
    }
}

} // namespace

// The Gmail JSON bodies under the strict rules: required members present,
// not null and of their kind; optional ones absent or null alike; 64-bit
// values as strings.
class GmailWireTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodeRules_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("empty listing") << "list" << QByteArray("{}") << true;
        QTest::newRow("listing entry without threadId") << "list" << QByteArray("{\"messages\":[{\"id\":\"a\"}]}") << true;
        QTest::newRow("listing entry without id") << "list" << QByteArray("{\"messages\":[{\"id\":\"a\"},{\"threadId\":\"t\"}]}") << false;
        QTest::newRow("listing estimate as text") << "list" << QByteArray("{\"resultSizeEstimate\":\"3\"}") << false;
        QTest::newRow("send reply with labelIds") << "ref" << QByteArray("{\"id\":\"m\",\"threadId\":\"t\",\"labelIds\":[\"SENT\"]}") << true;
        QTest::newRow("message with only id") << "message" << QByteArray("{\"id\":\"m\"}") << true;
        QTest::newRow("message null members") << "message" << QByteArray("{\"id\":\"m\",\"snippet\":null,\"payload\":null,\"labelIds\":null}") << true;
        QTest::newRow("message id null") << "message" << QByteArray("{\"id\":null}") << false;
        QTest::newRow("internalDate as number") << "message" << QByteArray("{\"id\":\"m\",\"internalDate\":1700000000000}") << false;
        QTest::newRow("sizeEstimate as text") << "message" << QByteArray("{\"id\":\"m\",\"sizeEstimate\":\"12\"}") << false;
        QTest::newRow("header without value") << "message" << QByteArray("{\"id\":\"m\",\"payload\":{\"headers\":[{\"name\":\"To\"}]}}") << false;
        QTest::newRow("header value null") << "message" << QByteArray("{\"id\":\"m\",\"payload\":{\"headers\":[{\"name\":\"To\",\"value\":null}]}}") << false;
        QTest::newRow("header value empty") << "message" << QByteArray("{\"id\":\"m\",\"payload\":{\"headers\":[{\"name\":\"To\",\"value\":\"\"}]}}") << true;
        QTest::newRow("bad part three levels down") << "message"
            << QByteArray("{\"id\":\"m\",\"payload\":{\"parts\":[{\"parts\":[{\"parts\":[{\"body\":{\"size\":\"1\"}}]}]}]}}") << false;
        QTest::newRow("body without data") << "message" << QByteArray("{\"id\":\"m\",\"payload\":{\"body\":{\"attachmentId\":\"A\",\"size\":9}}}") << true;
        QTest::newRow("attachment without data") << "attachment" << QByteArray("{\"size\":4}") << true;
        QTest::newRow("not JSON") << "message" << QByteArray("<html>") << false;
        QTest::newRow("array instead of object") << "message" << QByteArray("[]") << false;
        QTest::newRow("label without name") << "labels" << QByteArray("{\"labels\":[{\"id\":\"INBOX\",\"name\":\"INBOX\"},{\"id\":\"L\"}]}") << false;
        QTest::newRow("label name null") << "labels" << QByteArray("{\"labels\":[{\"id\":\"L\",\"name\":null}]}") << false;
        QTest::newRow("label count as text") << "labels" << QByteArray("{\"labels\":[{\"id\":\"L\",\"name\":\"n\",\"messagesTotal\":\"3\"}]}") << false;
        QTest::newRow("profile historyId as number") << "profile" << QByteArray("{\"emailAddress\":\"a@b\",\"historyId\":5}") << false;
        QTest::newRow("profile without historyId") << "profile" << QByteArray("{\"emailAddress\":\"a@b\"}") << false;
        QTest::newRow("watch without expiration") << "watch" << QByteArray("{\"historyId\":\"1\"}") << false;
        QTest::newRow("empty history") << "history" << QByteArray("{}") << true;
        QTest::newRow("history record with only id") << "history" << QByteArray("{\"history\":[{\"id\":\"7\",\"messages\":[{\"id\":\"x\"}]}]}") << true;
        QTest::newRow("labelsAdded without labelIds") << "history"
            << QByteArray("{\"history\":[{\"id\":\"7\",\"labelsAdded\":[{\"message\":{\"id\":\"x\"}}]}]}") << false;
        QTest::newRow("error with only code") << "error" << QByteArray("{\"error\":{\"code\":403}}") << true;
        QTest::newRow("error with extra status") << "error" << QByteArray("{\"error\":{\"status\":\"PERMISSION_DENIED\"}}") << true;
        QTest::newRow("error body not an object") << "error" << QByteArray("\"boom\"") << false;
    }

    void decodeRules()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        QCOMPARE(decodes(record, body), accepted);
    }

    // Absent, null and empty stay apart, and text stays as it came.
    void absentNullAndEmpty()
    {
        QVERIFY(!json::decode<GmailMessageList>("{}").messages.has_value());
        const auto empty = json::decode<GmailMessageList>("{\"messages\":[]}");
        QVERIFY(empty.messages.has_value());
        QVERIFY(empty.messages->isEmpty());
        QVERIFY(!json::decode<GmailLabelList>("{}").labels.has_value());

        const auto label = json::decode<GmailLabel>("{\"id\":\"L\",\"name\":\"n\",\"type\":null}");
        QVERIFY(!label.type && !label.messagesTotal && !label.messagesUnread);

        const auto message = json::decode<GmailMessage>(
            "{\"id\":\"m\",\"internalDate\":\"1700000000123\",\"payload\":{\"mimeType\":\"multipart/mixed\",\"parts\":[\n"
"                {\"partId\":\"0\",\"headers\":[{\"name\":\"X\",\"value\":\"1\"}],\"parts\":[\n"
"                    {\"partId\":\"0.0\",\"body\":{\"data\":\"aGk\",\"size\":2},\"parts\":[]}]}]}}");
        QCOMPARE(*message.internalDate, QStringLiteral("1700000000123"));
        const GmailPayload &child = message.payload->parts->at(0);
        QCOMPARE(child.headers->at(0).value, QStringLiteral("1"));
        const GmailPayload &grandchild = child.parts->at(0);
        QCOMPARE(*grandchild.partId, QStringLiteral("0.0"));
        QCOMPARE(*grandchild.body->data, QStringLiteral("aGk"));
        QVERIFY(grandchild.parts.has_value() && grandchild.parts->isEmpty());
        QVERIFY(!child.body.has_value());

        const auto profile = json::decode<GmailProfile>("{\"emailAddress\":\"a@b\",\"historyId\":\"18446744073709551615\"}");
        QCOMPARE(profile.historyId, QStringLiteral("18446744073709551615"));
    }

    void errorReason_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        QTest::newRow("first entry") << QByteArray("{\"error\":{\"errors\":[{\"reason\":\"forbidden\"},{\"reason\":\"x\"}]}}") << "forbidden";
        QTest::newRow("no error") << QByteArray("{}") << "";
        QTest::newRow("empty list") << QByteArray("{\"error\":{\"errors\":[]}}") << "";
        QTest::newRow("first without reason") << QByteArray("{\"error\":{\"errors\":[{\"domain\":\"d\"},{\"reason\":\"forbidden\"}]}}") << "";
    }

    void errorReason()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        QCOMPARE(json::decode<GmailErrorResponse>(body).firstReason(), reason);
    }

    // Requests carry every member, empty lists as [].
    void requestsAreWrittenWhole()
    {
        QCOMPARE(json::encode(GmailModifyRequest{{QStringLiteral("STARRED")}, {}}),
                 QByteArray("{\"addLabelIds\":[\"STARRED\"],\"removeLabelIds\":[]}"));
        QCOMPARE(json::encode(GmailModifyRequest{{}, {QStringLiteral("UNREAD")}}),
                 QByteArray("{\"addLabelIds\":[],\"removeLabelIds\":[\"UNREAD\"]}"));
        QCOMPARE(json::encode(GmailSendRequest{QStringLiteral("abc")}), QByteArray("{\"raw\":\"abc\"}"));
        QCOMPARE(json::encode(GmailWatchRequest{QString(), {}, QString()}),
                 QByteArray("{\"topicName\":\"\",\"labelIds\":[],\"labelFilterBehavior\":\"\"}"));
    }
};

ORVANE_TEST_CLASS(GmailWireTests)
#include "GmailWireTests.moc"
