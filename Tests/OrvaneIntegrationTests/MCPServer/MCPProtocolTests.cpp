/*
 * Sends JSON-RPC requests to an MCP server and compares the replies byte for byte, then checks the
 * tool catalogue, the date rules and the plain text made from a message. Requests go through the
 * server held by the fixture, while the date and message tests call static functions of MCPServer.
 * The fixture is built once before the first test and dropped after the last, so the tests share
 * one server and its data.
 */
#include "MCPToolFixture.h"
#include "TestRegistry.h"

#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The request pipeline: the exact answers clients get, and the catalogue.
class MCPProtocolTests : public QObject {
    Q_OBJECT

    std::unique_ptr<MCPToolFixture> m_fixture;

    QByteArray answer(const QByteArray &line)
    {
        return ORV_AWAIT(m_fixture->server->processRequest(line)).value_or("<none>");
    }

private Q_SLOTS:
    void initTestCase() { m_fixture = std::make_unique<MCPToolFixture>(); }
    void cleanupTestCase() { m_fixture.reset(); }

    void answersAreExact_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("expected");
        // The client's version 1999 is neither refused nor echoed; the reply names the server's
        // own. Reply keys are sorted, which is why id comes before jsonrpc here and in the rows
        // below.
        QTest::newRow("initialize, whatever its params")
            << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"1999"}})")
            << QByteArray(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},)"
                          R"("protocolVersion":"2024-11-05","serverInfo":{"name":"Orv-mcp","version":"0.1.0"}}})");
        // Text that does not parse gives -32700, while JSON that parses but is no valid request
        // gives -32600.
        QTest::newRow("not JSON") << QByteArray("xx")
                                  << QByteArray(R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
        // The id 4 stands in the text, but a cut-off document yields no values, so the reply
        // carries null.
        QTest::newRow("JSON cut short") << QByteArray(R"({"jsonrpc":"2.0","id":4,"method":)")
                                        << QByteArray(R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
        // JSON that is not a request keeps the id it carries, when that one reads.
        QTest::newRow("JSON without a method")
            << QByteArray(R"({"jsonrpc":"2.0","id":4})")
            << QByteArray(R"({"error":{"code":-32600,"message":"Invalid Request"},"id":4,"jsonrpc":"2.0"})");
        // The id is returned with its own type, here a string.
        QTest::newRow("method not a string")
            << QByteArray(R"({"jsonrpc":"2.0","id":"a","method":1})")
            << QByteArray(R"({"error":{"code":-32600,"message":"Invalid Request"},"id":"a","jsonrpc":"2.0"})");
        // A fraction is not accepted as an id, so the request is refused although its method is
        // valid, and the id is not echoed.
        QTest::newRow("fraction id") << QByteArray(R"({"jsonrpc":"2.0","id":1.5,"method":"initialize"})")
                                     << QByteArray(R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})");
        // Params have to be an object, even for initialize, which does not mind what that object
        // holds.
        QTest::newRow("positional params")
            << QByteArray(R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":[]})")
            << QByteArray(R"({"error":{"code":-32600,"message":"Invalid Request"},"id":2,"jsonrpc":"2.0"})");
        // A batch is not taken apart: the array gets one refusal, and the id inside it is not
        // used.
        QTest::newRow("an array") << QByteArray(R"([{"jsonrpc":"2.0","id":2,"method":"ping"}])")
                                  << QByteArray(R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})");
        // The version is checked even though the rest of the request is well formed, and the
        // readable id 7 is kept.
        QTest::newRow("version 1.0")
            << QByteArray(R"({"jsonrpc":"1.0","id":7,"method":"initialize"})")
            << QByteArray(R"({"error":{"code":-32600,"message":"Invalid Request"},"id":7,"jsonrpc":"2.0"})");
        QTest::newRow("ping answers an empty result")
            << QByteArray(R"({"jsonrpc":"2.0","id":3,"method":"ping"})")
            << QByteArray(R"({"id":3,"jsonrpc":"2.0","result":{}})");
        // An unknown method has its own code, and the message repeats the name that was asked for.
        QTest::newRow("unknown method") << QByteArray(R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})")
                                        << QByteArray(R"({"error":{"code":-32601,"message":"Method not found: resources/list"},)"
                                                      R"("id":3,"jsonrpc":"2.0"})");
        // Notifications are never answered, whether they succeed or fail.
        QTest::newRow("initialized notification") << QByteArray(R"({"jsonrpc":"2.0","method":"notifications/initialized"})")
                                                  << QByteArray("<none>");
        QTest::newRow("another notification") << QByteArray(R"({"jsonrpc":"2.0","method":"notifications/cancelled"})")
                                              << QByteArray("<none>");
        // With an id this call would get an error, since read_email needs its own id argument.
        // Without a request id even that failure stays silent.
        QTest::newRow("a failing call as a notification")
            << QByteArray(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"read_email"}})")
            << QByteArray("<none>");
        // The presence of an id decides whether a reply is sent, not the method name: the same
        // method without an id is answered by nothing above. The id "7" must not turn into the
        // number 7.
        QTest::newRow("string id stays a string")
            << QByteArray(R"({"jsonrpc":"2.0","id":"7","method":"notifications/initialized"})")
            << QByteArray(R"({"id":"7","jsonrpc":"2.0","result":{"acknowledged":true}})");
        // A name that is not a string is treated as missing.
        QTest::newRow("tools/call without a name")
            << QByteArray(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":3}})")
            << QByteArray(R"({"error":{"code":-32602,"message":"Invalid params: Missing tool name"},"id":5,)"
                          R"("jsonrpc":"2.0"})");
        // The code is -32602 and not -32601, because the method tools/call exists and it is its
        // parameter that is wrong.
        QTest::newRow("tool names are case-sensitive")
            << QByteArray(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"Read_Email"}})")
            << QByteArray(R"({"error":{"code":-32602,"message":"Tool not found: Read_Email"},"id":6,"jsonrpc":"2.0"})");
        // The tool was found and ran, so its failure arrives as a result with isError set, not as
        // a JSON-RPC error object.
        QTest::newRow("a message that is not there is the tool's own failure")
            << QByteArray(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"read_email","arguments":{"id":"M404"}}})")
            << QByteArray(R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"Not found: Message not found: M404",)"
                          R"("type":"text"}],"isError":true}})");
        // A list for params makes the request invalid, but a list for arguments is read as no
        // arguments. The tool then misses its id, and that is reported as a JSON-RPC error, unlike
        // the missing message above.
        QTest::newRow("arguments as a list reach the tool empty")
            << QByteArray(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"read_email","arguments":[1]}})")
            << QByteArray(R"({"error":{"code":-32602,"message":"Invalid params: 'id' is required"},"id":8,)"
                          R"("jsonrpc":"2.0"})");
    }

    void answersAreExact()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, expected);
        QCOMPARE(answer(line), expected);
    }

    void theCatalogueListsSeventeenToolsInOrder()
    {
        // A missing key along this chain gives an empty array instead of stopping the test; the
        // comparison of names then fails.
        const QJsonArray tools = m_fixture->ask(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})")
                                     .value(u"result")
                                     .toObject()
                                     .value(u"tools")
                                     .toArray();
        QStringList names;
        QHash<QString, QJsonObject> schemas;
        for (const QJsonValue &tool : tools) {
            names.append(tool[u"name"].toString());
            // Uses the name appended just before, so the order of these two statements matters.
            schemas.insert(names.last(), tool[u"inputSchema"].toObject());
            QVERIFY(!tool[u"description"].toString().isEmpty());
        }
        QCOMPARE(names, (QStringList{"search_emails", "read_email", "send_email", "get_unread", "list_accounts",
                                     "get_thread", "move_email", "create_draft", "list_labels", "apply_label",
                                     "get_contacts", "get_subscriptions", "orvane_create_rule", "orvane_snooze",
                                     "orvane_screener_decide", "orvane_analytics", "orvane_bundle_list"}));
        // Tools that can be called without arguments leave the required key out altogether instead
        // of giving an empty list.
        for (const QString &free : {u"get_unread"_s, u"list_accounts"_s, u"list_labels"_s, u"get_contacts"_s,
                                    u"get_subscriptions"_s, u"orvane_analytics"_s, u"orvane_bundle_list"_s})
            QVERIFY2(!schemas[free].contains(u"required"), qPrintable(free));
        QVERIFY(schemas[u"list_accounts"_s][u"properties"].toObject().isEmpty());
        // JSON arrays compare in order, so the sequence of the required fields is fixed too.
        QCOMPARE(schemas[u"send_email"_s][u"required"].toArray(), (QJsonArray{"from", "to", "subject", "body"}));
        const QJsonObject sendProperties = schemas[u"send_email"_s][u"properties"].toObject();
        for (const char *addresses : {"to", "cc", "bcc"})
            QCOMPARE(sendProperties[QLatin1String(addresses)][u"items"].toObject(), (QJsonObject{{"type", "string"}}));
        QCOMPARE(schemas[u"create_draft"_s][u"properties"][u"to"][u"items"].toObject(), (QJsonObject{{"type", "string"}}));
        const QJsonObject ruleProperties = schemas[u"orvane_create_rule"_s][u"properties"].toObject();
        // The address lists state the type of their elements; the schemas for conditions and
        // actions must not.
        QVERIFY(!ruleProperties[u"conditions"].toObject().contains(u"items"));
        QVERIFY(!ruleProperties[u"actions"].toObject().contains(u"items"));
        QCOMPARE(ruleProperties[u"enabled"][u"type"].toString(), u"boolean"_s);
    }

    void datesNeedAZone_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc"); // empty: refused
        QTest::newRow("fraction and Z") << "2025-03-01T08:05:09.250Z" << "2025-03-01T08:05:09.250Z";
        // 10:05 at two hours ahead of UTC is 08:05 in UTC, so the offset is applied and not just
        // dropped.
        QTest::newRow("offset") << "2025-03-01T10:05:09.250+02:00" << "2025-03-01T08:05:09.250Z";
        // The fraction may be left out on input, but the formatter writes it as .000.
        QTest::newRow("no fraction") << "2025-03-01T08:05:09Z" << "2025-03-01T08:05:09.000Z";
        QTest::newRow("date alone") << "2025-03-01" << "";
        QTest::newRow("space for T") << "2025-03-01 08:05:09" << "";
        QTest::newRow("no zone") << "2025-03-01T08:05:09" << "";
        QTest::newRow("no zone with fraction") << "2025-03-01T08:05:09.250" << "";
        // 30 February is refused and does not roll over to 2 March.
        QTest::newRow("impossible day") << "2025-02-30T08:05:09Z" << "";
    }

    void datesNeedAZone()
    {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const std::optional<QDateTime> date = MCPServer::parseMCPDate(text);
        // A refused date becomes an empty string, which equals the empty column. An accepted one
        // is written back in UTC, so a single comparison covers both the parser and the formatter.
        QCOMPARE(date ? MCPServer::makeMCPISODateFormatter().string(*date) : QString(), utc);
    }

    void aMessageReadsAsPlainText()
    {
        Message message = MCPToolFixture::message(u"m"_s, u"a"_s, QDateTime(QDate(2025, 3, 1), QTime(8, 5, 9, 250), QTimeZone::utc()));
        // Without a name both spaces around its place remain, hence the two after "From:" in the
        // expected text.
        message.fromName = QString();
        message.toAddresses = {u"b@x"_s, u"c@x"_s};
        // An absent subject is replaced by a placeholder, and so is the body when the message has
        // neither body text nor snippet.
        message.subject.reset();
        const MCPISODateFormatter formatter = MCPServer::makeMCPISODateFormatter();
        QCOMPARE(MCPServer::formatMessageForClaude(message, formatter),
                 u"From:  <sender@example.org>\nTo: b@x, c@x\nDate: 2025-03-01T08:05:09.250Z\nSubject: (no subject)\n\n(no body)"_s);
        message.fromName = u"Ann"_s;
        // The CC line appears once there are such addresses, between To and Date; the text above
        // has none.
        message.ccAddresses = {u"d@x"_s};
        message.snippet = u"snip"_s;
        QCOMPARE(MCPServer::formatMessageForClaude(message, formatter),
                 u"From: Ann <sender@example.org>\nTo: b@x, c@x\nCC: d@x\nDate: 2025-03-01T08:05:09.250Z\nSubject: (no subject)\n\nsnip"_s);
        // The snippet is still set, so this shows that the body text takes precedence over it.
        message.bodyText = u"body"_s;
        QVERIFY(MCPServer::formatMessageForClaude(message, formatter).endsWith(u"\n\nbody"_s));
    }
};

ORVANE_TEST_CLASS(MCPProtocolTests)
#include "MCPProtocolTests.moc"
