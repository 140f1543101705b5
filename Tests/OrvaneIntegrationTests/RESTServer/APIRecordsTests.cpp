/*
 * Checks the JSON form of the REST records without a server or a store. Messages and contacts
 * built in memory go through the mappers and the encoder, and the text is compared; requests go
 * the other way, from JSON text through the decoder into optionals or a JsonDecodingError. The
 * tests share nothing but bareMessage(), which makes a new value on each call, so their order does
 * not matter.
 */
#include "TestRegistry.h"

#include "OrvaneData/Records/Contact.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneIntegration/Servers/REST/APIRecords.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

using namespace orvane;

// The wire records and their mappers from stored rows.
class APIRecordsTests : public QObject {
    Q_OBJECT

    static Message bareMessage()
    {
        // The optional fields are unset and the lists emptied by hand, so the tests do not rest on
        // the record's defaults. The date carries an offset of two hours: 09:30:00.250 there is
        // 07:30:00.250 in UTC.
        Message message;
        message.id = QStringLiteral("m1");
        message.accountID = QStringLiteral("a1");
        message.fromAddress = QStringLiteral("ann@example.org");
        message.date = QDateTime(QDate(2025, 3, 7), QTime(9, 30, 0, 250), QTimeZone(2 * 3600));
        message.subject = std::nullopt;
        message.receivedDate = std::nullopt;
        message.ccAddresses.clear();
        message.labels.clear();
        return message;
    }

private Q_SLOTS:
    void aBareMessageWritesNoUnsetOptionalAndNoNull()
    {
        const Message message = bareMessage();
        const QByteArray detail = json::encode(messageDetail(message));
        const QByteArray summary = json::encode(messageSummary(message));
        // Both forms follow the same rule: an unset optional leaves out its key altogether, while
        // an empty list is still written as []. Searching for "null" anywhere works because no
        // value in the message contains that word.
        for (const QByteArray &text : {detail, summary}) {
            QVERIFY2(!text.contains("null"), text.constData());
            QVERIFY(!text.contains("\"subject\""));
            QVERIFY(text.contains("\"labels\":[]"));
            QVERIFY(text.contains("\"date\":\"2025-03-07T07:30:00.250Z\""));
        }
        QVERIFY(!detail.contains("\"receivedDate\""));
        QVERIFY(detail.contains("\"ccAddresses\":[]"));
        QVERIFY(detail.contains("\"bccAddresses\":[]"));
        // Keys come in a fixed order, with the id first and the account next.
        QVERIFY(detail.startsWith("{\"id\":\"m1\",\"accountID\":\"a1\","));
    }

    void datesAreUTCWithThreeFractionDigits()
    {
        Message message = bareMessage();
        // This time has no milliseconds and must still be written with .000; the one below has 7,
        // which must be padded to .007.
        message.date = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9), QTimeZone::utc());
        message.receivedDate = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 10, 7), QTimeZone::utc());
        const APIMessageDetail detail = messageDetail(message);
        QCOMPARE(detail.date, QStringLiteral("2025-03-07T14:05:09.000Z"));
        QCOMPARE(detail.receivedDate, std::optional<QString>(QStringLiteral("2025-03-07T14:05:10.007Z")));

        Contact contact;
        contact.id = QStringLiteral("c1");
        contact.email = QStringLiteral("bob@example.org");
        // Five hours behind UTC, 23:00 on 31 January is 04:00 on 1 February, so the day and the
        // month change along with the hour.
        contact.lastSeenDate = QDateTime(QDate(2025, 1, 31), QTime(23, 0, 0, 5), QTimeZone(-5 * 3600));
        const QByteArray text = json::encode(contactSummary(contact));
        // Comparing the whole text shows that a count of zero is written, whereas optionals that
        // are unset leave no key.
        QCOMPARE(text, QByteArray("{\"id\":\"c1\",\"email\":\"bob@example.org\",\"messageCount\":0,"
                                  "\"lastSeenDate\":\"2025-02-01T04:00:00.005Z\"}"));
    }

    void requestsReadNullOptionalsAsAbsentAndIgnoreExtraKeys()
    {
        // The null fields must read as unset, the empty recipient list is accepted, and the
        // unknown key x is skipped along with its array.
        const APISendRequest send = json::decode<APISendRequest>(
            "{\"accountID\":\"A\",\"to\":[],\"subject\":\"s\",\"body\":\"b\",\"isHTML\":null,\"cc\":null,\"x\":[1]}");
        QVERIFY(!send.isHTML);
        QVERIFY(!send.cc);
        const APIMessageUpdateRequest empty = json::decode<APIMessageUpdateRequest>("{}");
        QVERIFY(!empty.isRead && !empty.labels);
        // A client that sends an empty list wants no labels, which must stay distinct from sending
        // no list: the optional is set and what it holds is empty.
        const APIMessageUpdateRequest clear = json::decode<APIMessageUpdateRequest>("{\"labels\":[]}");
        QVERIFY(clear.labels && clear.labels->isEmpty());
    }

    // The path names the place of the failure from the outside in, with list positions counted
    // from zero as "Index 1". Each text has one failure to be reported first.
    void decodingFailuresCarryTheirKindAndPath_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("components");
        using Kind = JsonDecodingError::Kind;
        QTest::newRow("missing") << QByteArray("{\"to\":[],\"subject\":\"s\",\"body\":\"b\"}") << int(Kind::missing)
                                 << QStringList{QStringLiteral("accountID")};
        // A required field that is null is told apart from one that is absent. The other required
        // fields are absent here too, yet accountID is the one reported.
        QTest::newRow("null") << QByteArray("{\"accountID\":null}") << int(Kind::null)
                              << QStringList{QStringLiteral("accountID")};
        // The second entry is a number where text is needed. Subject and body are also absent, but
        // the error names the entry, which is met first.
        QTest::newRow("in a list") << QByteArray("{\"accountID\":\"A\",\"to\":[\"a\",5]}") << int(Kind::typeMismatch)
                                   << QStringList{QStringLiteral("to"), QStringLiteral("Index 1")};
        // The text ends where a value should begin, so it is no JSON at all and there is no path
        // to give.
        QTest::newRow("malformed") << QByteArray("{\"accountID\":") << int(Kind::malformed) << QStringList{};
    }

    void decodingFailuresCarryTheirKindAndPath()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, kind);
        QFETCH(QStringList, components);
        try {
            // Decoding reports failure by throwing, so reaching the line after it means the faulty
            // text was accepted.
            json::decode<APISendRequest>(text);
            QFAIL("decoded");
        } catch (const JsonDecodingError &error) {
            QCOMPARE(int(error.kind()), kind);
            QCOMPARE(error.components(), components);
        }
    }
};

ORVANE_TEST_CLASS(APIRecordsTests)
#include "APIRecordsTests.moc"
