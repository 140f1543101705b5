#include "TestRegistry.h"

#include "OrvaneIntegration/MCPServer/JSONRPC.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <limits>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

std::optional<JSONRPCValue> readValue(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]");
    if (!document.isArray())
        return std::nullopt;
    return JSONRPCValue::fromJson(document.array().at(0));
}

} // namespace

// How the tool server reads and writes JSON-RPC messages.
class MCPWireTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void valuesKeepTheKindReadingGaveThem_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("asText");
        using K = JSONRPCValue::Kind;
        QTest::newRow("integer") << QByteArray("42") << int(K::integer) << "42";
        QTest::newRow("fraction") << QByteArray("1.5") << int(K::real) << "1.5";
        QTest::newRow("whole double reads as integer") << QByteArray("2.0") << int(K::integer) << "2";
        QTest::newRow("exponent with a whole value") << QByteArray("1e2") << int(K::integer) << "100";
        QTest::newRow("2^63 is past 64 bits") << QByteArray("9223372036854775808") << int(K::real) << "9.22337e+18";
        QTest::newRow("largest 64-bit integer") << QByteArray("9223372036854775807") << int(K::integer)
                                                << "9223372036854775807";
        QTest::newRow("digits in a string") << QByteArray("\"42\"") << int(K::string) << "42";
        QTest::newRow("false") << QByteArray("false") << int(K::boolean) << "false";
        QTest::newRow("null") << QByteArray("null") << int(K::null) << "";
        QTest::newRow("nested") << QByteArray("[{\"a\":[1,2.5]}]") << int(K::array) << "";
    }

    void valuesKeepTheKindReadingGaveThem()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, kind);
        QFETCH(QString, asText);
        const std::optional<JSONRPCValue> value = readValue(json);
        QVERIFY(value);
        QCOMPARE(int(value->kind()), kind);
        if (value->intValue())
            QCOMPARE(QString::number(*value->intValue()), asText);
        else if (value->kind() == JSONRPCValue::Kind::real)
            QCOMPARE(QString::number(*value->doubleValue()), asText);
        else if (value->stringValue())
            QCOMPARE(*value->stringValue(), asText);
    }

    void accessorsNeverConvert()
    {
        QVERIFY(!JSONRPCValue(3.0).intValue());
        QCOMPARE(JSONRPCValue(qint64(3)).doubleValue(), std::optional<double>(3.0));
        QCOMPARE(JSONRPCValue((qint64(1) << 53) + 1).doubleValue(), std::optional<double>(double(qint64(1) << 53)));
        QVERIFY(!JSONRPCValue("3").intValue());
        QVERIFY(!JSONRPCValue(true).intValue());
        QVERIFY(!JSONRPCValue(qint64(1)).boolValue());
        QVERIFY(!JSONRPCValue("true").boolValue());
        QVERIFY(!JSONRPCValue(qint64(5)).stringValue());
        const JSONRPCValue null;
        QVERIFY(!null.stringValue() && !null.intValue() && !null.boolValue() && !null.doubleValue());
    }

    void requestsReadOrFailWhole_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<QString>("id"); // "n:7", "s:7" or "" for none
        QTest::addColumn<int>("paramCount"); // -1 for no params
        QTest::newRow("numeric id") << QByteArray(R"({"jsonrpc":"2.0","id":7,"method":"m"})") << true << "n:7" << -1;
        QTest::newRow("string id stays a string") << QByteArray(R"({"jsonrpc":"2.0","id":"7","method":"m"})") << true
                                                  << "s:7" << -1;
        QTest::newRow("null id is none") << QByteArray(R"({"jsonrpc":"2.0","id":null,"method":"m"})") << true << ""
                                         << -1;
        QTest::newRow("empty params") << QByteArray(R"({"jsonrpc":"2.0","method":"m","params":{}})") << true << "" << 0;
        QTest::newRow("null member of params is present")
            << QByteArray(R"({"jsonrpc":"2.0","method":"m","params":{"a":null}})") << true << "" << 1;
        QTest::newRow("other version reads") << QByteArray(R"({"jsonrpc":"1.0","method":"m"})") << true << "" << -1;
        QTest::newRow("top-level extra ignored") << QByteArray(R"({"jsonrpc":"2.0","method":"m","_auth":"x"})") << true
                                                 << "" << -1;
        QTest::newRow("trailing carriage return") << QByteArray("{\"jsonrpc\":\"2.0\",\"method\":\"m\"}\r") << true
                                                  << "" << -1;
        QTest::newRow("fraction id") << QByteArray(R"({"jsonrpc":"2.0","id":1.5,"method":"m"})") << false << "" << -1;
        QTest::newRow("boolean id") << QByteArray(R"({"jsonrpc":"2.0","id":true,"method":"m"})") << false << "" << -1;
        QTest::newRow("array id") << QByteArray(R"({"jsonrpc":"2.0","id":[1],"method":"m"})") << false << "" << -1;
        QTest::newRow("id past 64 bits") << QByteArray(R"({"jsonrpc":"2.0","id":9223372036854775808,"method":"m"})")
                                         << false << "" << -1;
        QTest::newRow("positional params") << QByteArray(R"({"jsonrpc":"2.0","method":"m","params":[1]})") << false
                                           << "" << -1;
        QTest::newRow("no method") << QByteArray(R"({"jsonrpc":"2.0","id":1})") << false << "" << -1;
        QTest::newRow("numeric method") << QByteArray(R"({"jsonrpc":"2.0","method":5})") << false << "" << -1;
        QTest::newRow("no version") << QByteArray(R"({"method":"m"})") << false << "" << -1;
        QTest::newRow("not an object") << QByteArray("[1]") << false << "" << -1;
        QTest::newRow("not JSON") << QByteArray("xx") << false << "" << -1;
    }

    void requestsReadOrFailWhole()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, reads);
        QFETCH(QString, id);
        QFETCH(int, paramCount);
        const std::optional<JSONRPCRequest> request = JSONRPCRequest::decode(line);
        QCOMPARE(request.has_value(), reads);
        if (!request)
            return;
        QString seen;
        if (request->id) {
            if (const qint64 *number = std::get_if<qint64>(&request->id->value))
                seen = u"n:"_s + QString::number(*number);
            else
                seen = u"s:"_s + std::get<QString>(request->id->value);
        }
        QCOMPARE(seen, id);
        QCOMPARE(request->params ? int(request->params->size()) : -1, paramCount);
    }

    void responsesAreCompactWithSortedKeysAndNoAbsentMembers()
    {
        const JSONRPCResponse success = JSONRPCResponse::success(
            JSONRPCId{qint64(7)},
            JSONRPCObject{{u"zeta"_s, qint64(9007199254740993)}, {u"alpha"_s, JSONRPCObject{{u"b"_s, 1}, {u"a"_s, 2}}}});
        QCOMPARE(*success.encode(),
                 QByteArray(R"({"id":7,"jsonrpc":"2.0","result":{"alpha":{"a":2,"b":1},"zeta":9007199254740993}})"));
        QCOMPARE(*JSONRPCResponse::failure(std::nullopt, JSONRPCError::parseError()).encode(),
                 QByteArray(R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"));
        QCOMPARE(*JSONRPCResponse::success(JSONRPCId{u"7"_s}, JSONRPCValue()).encode(),
                 QByteArray(R"({"id":"7","jsonrpc":"2.0","result":null})"));
        const JSONRPCError withNullData{-32603, u"x"_s, JSONRPCValue()};
        QCOMPARE(*JSONRPCResponse::failure(std::nullopt, withNullData).encode(),
                 QByteArray(R"({"error":{"code":-32603,"data":null,"message":"x"},"id":null,"jsonrpc":"2.0"})"));
        // JSON has no form for these: nothing is written at all.
        QVERIFY(!JSONRPCResponse::success(std::nullopt, JSONRPCValue::Array{std::nan("")}).encode());
        QVERIFY(!JSONRPCResponse::success(std::nullopt, JSONRPCValue(std::numeric_limits<double>::infinity())).encode());
    }

    void aWrittenDoubleReadsBackTheSame()
    {
        for (double number : {0.1, 1.0 / 3.0, 1e300, -2.5e-308}) {
            const QByteArray bytes = *JSONRPCResponse::success(std::nullopt, JSONRPCValue(number)).encode();
            const std::optional<JSONRPCResponse> back = JSONRPCResponse::fromJson(QJsonDocument::fromJson(bytes).object());
            QVERIFY(back && back->result);
            QCOMPARE(back->result->doubleValue(), std::optional<double>(number));
        }
    }
};

ORVANE_TEST_CLASS(MCPWireTests)
#include "MCPWireTests.moc"
