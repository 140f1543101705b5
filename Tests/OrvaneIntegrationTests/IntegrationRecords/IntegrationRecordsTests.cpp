/*
 * Pins the text forms and rules of records exchanged with other programs: WebSocket events and
 * subscriptions, and webhook addresses, signatures and payloads. Written output is compared byte
 * for byte, so a change in key order, spacing or escaping fails here. Functions ending in _data
 * fill a table, and Qt Test then runs the function of the same name once per row.
 */
#include "TestRegistry.h"

#include "OrvaneIntegration/Servers/WebSocket/WSEvent.h"
#include "OrvaneIntegration/Webhooks/WebhookRegistration.h"

#include <QTest>

using namespace orvane;

// Lets test columns and QFETCH carry this type through QVariant. It has to stand at global scope,
// ahead of the tables that use it.
Q_DECLARE_METATYPE(std::optional<QStringList>)

class IntegrationRecordsTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eventTypesAreTheirExactNames()
    {
        QCOMPARE(fromString<WSEventType>(u"message.received"), std::optional(WSEventType::messageReceived));
        // Near misses in case, separator and trailing space, and the empty string, give no value
        // instead of the closest type.
        for (const char *near : {"Message.Received", "message_received", "message.received ", ""})
            QCOMPARE(fromString<WSEventType>(QString::fromLatin1(near)), std::nullopt);
        QStringList names;
        for (const WSEventType type : allCases<WSEventType>())
            names.append(toString(type));
        // The order of allCases is compared as well, so adding, renaming or moving a type means
        // changing this list.
        QCOMPARE(names, (QStringList{"message.received", "message.read", "message.sent", "sync.complete", "sync.error"}));
    }

    void eventsWriteSortedCompactJSON()
    {
        // The data goes in with messageCount first and comes out with accountID first; the outer
        // keys are sorted too. The slash in A/1 stays bare here, whereas a webhook payload escapes
        // it.
        const WSEvent event{QStringLiteral("sync.complete"),
                            {{QStringLiteral("messageCount"), QStringLiteral("42")}, {QStringLiteral("accountID"), "A/1"}},
                            WSEvent::timestampText(QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC))};
        const QByteArray expected =
            R"({"data":{"accountID":"A/1","messageCount":"42"},"event":"sync.complete","timestamp":"2025-03-01T09:30:00.000Z"})";
        QCOMPARE(event.toJson(), expected);
        QCOMPARE(json::decode<WSEvent>(expected), event);
        // The event name and the timestamp are plain strings that are written unchecked, and empty
        // data is written as {} instead of being left out.
        QCOMPARE((WSEvent{QStringLiteral("x"), {}, QStringLiteral("t")}.toJson()),
                 QByteArray(R"({"data":{},"event":"x","timestamp":"t"})"));
        // 10:30:00.007 at an offset of 3600 seconds is 09:30:00.007 in UTC. Milliseconds are
        // padded to three digits.
        QCOMPARE(WSEvent::timestampText(QDateTime(QDate(2025, 3, 1), QTime(10, 30, 0, 7), Qt::OffsetFromUTC, 3600)),
                 QStringLiteral("2025-03-01T09:30:00.007Z"));
    }

    void subscriptionMessagesRead_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<QString>("action");
        QTest::addColumn<std::optional<QStringList>>("events");
        QTest::addColumn<std::optional<QStringList>>("accounts");
        // Stands for a list that was not given, which the rows keep apart from a list that was
        // given but is empty.
        const std::optional<QStringList> none;
        QTest::newRow("unsubscribe alone") << QByteArray(R"({"action":"unsubscribe"})") << true << "unsubscribe" << none
                                           << none;
        // A null list reads as not given, while [] reads as a list with no entries.
        QTest::newRow("null and empty") << QByteArray(R"({"action":"subscribe","events":null,"accounts":[]})") << true
                                        << "subscribe" << none << std::optional(QStringList());
        // Event names are not checked against WSEventType: unknown ones, repeats and their order
        // survive, and the extra key "other" is ignored.
        QTest::newRow("unknown names kept")
            << QByteArray(R"({"action":"subscribe","events":["x","sync.error","x"],"other":1})") << true << "subscribe"
            << std::optional(QStringList{"x", "sync.error", "x"}) << none;
        // The action is kept as written, without folding its case or checking it against known
        // actions.
        QTest::newRow("any action") << QByteArray(R"({"action":"Subscribe"})") << true << "Subscribe" << none << none;
        // From here on the rows must fail to decode, so their last three columns are fillers that
        // are not compared.
        QTest::newRow("events a string") << QByteArray(R"({"action":"subscribe","events":"sync.error"})") << false
                                         << QString() << none << none;
        QTest::newRow("no action") << QByteArray(R"({"events":["sync.error"]})") << false << QString() << none << none;
        // Keys are case-sensitive, so this message counts as having no action.
        QTest::newRow("Action") << QByteArray(R"({"Action":"subscribe"})") << false << QString() << none << none;
        QTest::newRow("action a number") << QByteArray(R"({"action":5})") << false << QString() << none << none;
        QTest::newRow("an array") << QByteArray(R"(["subscribe"])") << false << QString() << none << none;
        // One element of the wrong type refuses the whole message; it is not dropped from the
        // list.
        QTest::newRow("a number in events") << QByteArray(R"({"action":"subscribe","events":[1]})") << false
                                            << QString() << none << none;
        QTest::newRow("not JSON") << QByteArray("subscribe") << false << QString() << none << none;
    }

    void subscriptionMessagesRead()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, reads);
        QFETCH(QString, action);
        QFETCH(std::optional<QStringList>, events);
        QFETCH(std::optional<QStringList>, accounts);
        try {
            // Decoding either returns or throws, and each path checks the reads column, so a row
            // fails both when a bad message is accepted and when a good one is refused.
            const WSSubscription read = json::decode<WSSubscription>(text);
            QVERIFY(reads);
            QCOMPARE(read, (WSSubscription{action, events, accounts}));
        } catch (const JsonDecodingError &) {
            QVERIFY(!reads);
        }
        // Lists that were not given are left out of the written text, not written as null.
        QCOMPARE(json::encode(WSSubscription{QStringLiteral("subscribe"), std::nullopt, std::nullopt}),
                 QByteArray(R"({"action":"subscribe"})"));
    }

    void webhookURLPolicy_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("host");
        // Verdicts are stored as int, which a test column can hold without registering the enum as
        // a metatype.
        const int accepted = int(webhooks::URLVerdict::accepted);
        const int notHTTPS = int(webhooks::URLVerdict::notHTTPS);
        const int refused = int(webhooks::URLVerdict::privateHost);
        QTest::newRow("http") << "http://hooks.example.com/x" << notHTTPS << QString();
        QTest::newRow("no scheme") << "hooks.example.com/x" << notHTTPS << QString();
        // The scheme is matched without regard to case.
        QTest::newRow("HTTPS") << "HTTPS://hooks.example.com/x" << accepted << "hooks.example.com";
        QTest::newRow("localhost") << "https://localhost/x" << refused << "localhost";
        // The host comes back in lower case and without the port, and is refused in that form.
        QTest::newRow("LOCALHOST") << "https://LOCALHOST:8443/x" << refused << "localhost";
        // An IPv6 literal is reported without its brackets.
        QTest::newRow("::1") << "https://[::1]/x" << refused << "::1";
        QTest::newRow("127.*") << "https://127.0.0.2/x" << refused << "127.0.0.2";
        QTest::newRow("10.*") << "https://10.1.2.3/x" << refused << "10.1.2.3";
        QTest::newRow("192.168.*") << "https://192.168.1.1/x" << refused << "192.168.1.1";
        QTest::newRow("169.254.*") << "https://169.254.169.254/x" << refused << "169.254.169.254";
        QTest::newRow("172.16.0.1") << "https://172.16.0.1/x" << refused << "172.16.0.1";
        QTest::newRow("172.31.255.255") << "https://172.31.255.255/x" << refused << "172.31.255.255";
        // QUrl reads a leading zero as octal, as inet_aton does, and names
        // the address a request would reach; "0x7f.1" is 127.0.0.1 that way.
        QTest::newRow("172.016.0.1") << "https://172.016.0.1/x" << accepted << "172.14.0.1";
        QTest::newRow("0x7f.1") << "https://0x7f.1/x" << refused << "127.0.0.1";
        // A name that begins with fd is refused like an address, while the name beginning with 172
        // further down is accepted.
        QTest::newRow("fd name") << "https://fdx.example/x" << refused << "fdx.example";
        QTest::newRow("fe80 literal") << "https://[fe80::1]/x" << refused << "fe80::1";
        QTest::newRow("0.0.0.0") << "https://0.0.0.0/x" << refused << "0.0.0.0";
        // The IPv4 loopback address in IPv6 notation is refused too, and the host is reported in
        // its mapped form.
        QTest::newRow("mapped loopback") << "https://[::ffff:127.0.0.1]/x" << refused << "::ffff:127.0.0.1";
        QTest::newRow("::") << "https://[::]/x" << refused << "::";
        QTest::newRow("shared 100.64/10") << "https://100.64.0.1/x" << refused << "100.64.0.1";
        QTest::newRow("172.15.0.1") << "https://172.15.0.1/x" << accepted << "172.15.0.1";
        QTest::newRow("172.32.0.1") << "https://172.32.0.1/x" << accepted << "172.32.0.1";
        QTest::newRow("172 name") << "https://172.example.com/x" << accepted << "172.example.com";
        QTest::newRow("no host") << "https:/x" << accepted << QString();
    }

    void webhookURLPolicy()
    {
        QFETCH(QString, url);
        QFETCH(int, verdict);
        QFETCH(QString, host);
        QString judged;
        QCOMPARE(int(webhooks::judgeURL(QUrl(url), &judged)), verdict);
        // After notHTTPS the reported host is not checked, so the empty host in those rows asserts
        // nothing.
        if (verdict != int(webhooks::URLVerdict::notHTTPS))
            QCOMPARE(judged, host);
    }

    // RFC 4231's second case, and an empty key, as Python's hmac gives it.
    void bodiesAreSignedWithHMACSHA256()
    {
        // The body comes first and the key second; swapping them gives another digest. The result
        // is bare lower-case hex, 64 digits for 32 bytes.
        QCOMPARE(webhooks::computeHMAC("what do ya want for nothing?", QStringLiteral("Jefe")),
                 QStringLiteral("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
        QCOMPARE(webhooks::computeHMAC("{}", QString()),
                 QStringLiteral("22f8eea909400af98adf3681a9f31923ef6b7fcba4abb553d92823a3e9d5c25e"));
    }

    void payloadsEscapeSlashesAndSortKeys()
    {
        // The keys are given out of order and must come out sorted, inside data as well. Slashes
        // become \/ while é stays as UTF-8. A signature covers exact bytes, so a body written in
        // another way would no longer match its signature.
        const WebhookPayload payload{QStringLiteral("message.sent"),
                                     {{QStringLiteral("url"), QStringLiteral("https://a/b")}, {QStringLiteral("a"), "é"}},
                                     QStringLiteral("2025-03-01T09:30:00.000Z"),
                                     QStringLiteral("0F3C3D1E-6C2B-4E8A-9D4F-1A2B3C4D5E6F")};
        QCOMPARE(payload.body(),
                 QByteArray(R"({"data":{"a":"é","url":"https:\/\/a\/b"},"deliveryID":"0F3C3D1E-6C2B-4E8A-9D4F-1A2B3C4D5E6F",)"
                            R"("event":"message.sent","timestamp":"2025-03-01T09:30:00.000Z"})"));
        // Reading the body back undoes the escaped slashes and gives an equal payload.
        QCOMPARE(json::decode<WebhookPayload>(payload.body()), payload);
    }
};

ORVANE_TEST_CLASS(IntegrationRecordsTests)
#include "IntegrationRecordsTests.moc"
