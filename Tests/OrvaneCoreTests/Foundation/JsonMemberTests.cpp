#include "TestRegistry.h"

#include "OrvaneCore/Foundation/JsonMember.h"

#include <QJsonDocument>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

const QJsonObject &sampleObject()
{
    static const QJsonObject object = QJsonDocument::fromJson(
        R"({"text":"hello","empty":"","number":2.5,"zero":0,"yes":true,"no":false,)"
        R"("object":{"a":1},"array":[1,"b"],"nothing":null})").object();
    return object;
}

enum class Type { string, boolean, number, object, array, any };

// The state and, when present, the value (as JSON) of reading `key` as `type`.
std::pair<jsonmember::State, QJsonValue> readAs(Type type, const QString &key)
{
    const QJsonObject &object = sampleObject();
    const auto pair = [](const auto &member) { return std::pair{member.state, QJsonValue(member.value)}; };
    switch (type) {
    case Type::string:
        return pair(jsonmember::read<QString>(object, key));
    case Type::boolean:
        return pair(jsonmember::read<bool>(object, key));
    case Type::number:
        return pair(jsonmember::read<double>(object, key));
    case Type::object:
        return pair(jsonmember::read<QJsonObject>(object, key));
    case Type::array:
        return pair(jsonmember::read<QJsonArray>(object, key));
    case Type::any:
        return pair(jsonmember::read<QJsonValue>(object, QStringView(key)));
    }
    return {};
}

struct WrongType {
    QJsonValue found;
};
struct Absent {};

} // namespace

Q_DECLARE_METATYPE(Type)
Q_DECLARE_METATYPE(jsonmember::State)

class JsonMemberTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void read_data()
    {
        using jsonmember::State;
        QTest::addColumn<Type>("type");
        QTest::addColumn<QString>("key");
        QTest::addColumn<State>("state");
        QTest::addColumn<QJsonValue>("value"); // when present

        const QJsonValue none;
        QTest::newRow("string") << Type::string << u"text"_s << State::present << QJsonValue(u"hello"_s);
        QTest::newRow("empty string is present") << Type::string << u"empty"_s << State::present << QJsonValue(u""_s);
        QTest::newRow("string missing") << Type::string << u"absent"_s << State::missing << none;
        QTest::newRow("string null") << Type::string << u"nothing"_s << State::null << none;
        QTest::newRow("number as string") << Type::string << u"number"_s << State::wrongType << none;
        QTest::newRow("Boolean") << Type::boolean << u"no"_s << State::present << QJsonValue(false);
        QTest::newRow("zero as Boolean") << Type::boolean << u"zero"_s << State::wrongType << none;
        QTest::newRow("Boolean null") << Type::boolean << u"nothing"_s << State::null << none;
        QTest::newRow("number") << Type::number << u"number"_s << State::present << QJsonValue(2.5);
        QTest::newRow("zero") << Type::number << u"zero"_s << State::present << QJsonValue(0);
        QTest::newRow("text as number") << Type::number << u"text"_s << State::wrongType << none;
        QTest::newRow("Boolean as number") << Type::number << u"yes"_s << State::wrongType << none;
        QTest::newRow("object") << Type::object << u"object"_s << State::present
                                << QJsonValue(QJsonObject{{u"a"_s, 1}});
        QTest::newRow("array as object") << Type::object << u"array"_s << State::wrongType << none;
        QTest::newRow("array") << Type::array << u"array"_s << State::present
                               << QJsonValue(QJsonArray{1, u"b"_s});
        QTest::newRow("object as array") << Type::array << u"object"_s << State::wrongType << none;
        QTest::newRow("array missing") << Type::array << u"absent"_s << State::missing << none;
        QTest::newRow("any value") << Type::any << u"yes"_s << State::present << QJsonValue(true);
        QTest::newRow("any null") << Type::any << u"nothing"_s << State::null << none;
        QTest::newRow("key is case-sensitive") << Type::string << u"Text"_s << State::missing << none;
    }

    void read()
    {
        QFETCH(Type, type);
        QFETCH(QString, key);
        QFETCH(jsonmember::State, state);
        QFETCH(QJsonValue, value);
        const auto [readState, readValue] = readAs(type, key);
        QCOMPARE(readState, state);
        if (state == jsonmember::State::present)
            QCOMPARE(readValue, value);
    }

    // optional and required hand each outcome to the caller's own failure.
    void optionalAndRequired()
    {
        const QJsonObject &object = sampleObject();
        const auto wrongType = [](const QJsonValue &found) { throw WrongType{found}; };
        const auto absent = [] { throw Absent{}; };

        QCOMPARE(jsonmember::optional<QString>(object, "text"_L1, wrongType), std::optional(u"hello"_s));
        QCOMPARE(jsonmember::optional<QString>(object, "absent"_L1, wrongType), std::nullopt);
        QCOMPARE(jsonmember::optional<QString>(object, "nothing"_L1, wrongType), std::nullopt);
        try {
            jsonmember::optional<QString>(object, "number"_L1, wrongType);
            QFAIL("a number read as a string");
        } catch (const WrongType &failure) {
            QCOMPARE(failure.found, QJsonValue(2.5));
        }

        QCOMPARE(jsonmember::required<bool>(object, "yes"_L1, absent, wrongType), true);
        QVERIFY_THROWS_EXCEPTION(Absent, jsonmember::required<bool>(object, "absent"_L1, absent, wrongType));
        QVERIFY_THROWS_EXCEPTION(Absent, jsonmember::required<bool>(object, "nothing"_L1, absent, wrongType));
        QVERIFY_THROWS_EXCEPTION(WrongType, jsonmember::required<bool>(object, "text"_L1, absent, wrongType));
    }
};

ORVANE_TEST_CLASS(JsonMemberTests)
#include "JsonMemberTests.moc"
