#include "TestRegistry.h"

#include "OrvaneDomain/Rules/AutomationRule.h"
#include "OrvaneDomain/Rules/ScreenerEntry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

using Field = RuleCondition::ConditionField;
using Comparison = RuleCondition::ConditionComparison;
using Type = RuleAction::ActionType;

const QByteArray oneCondition = R"([{"field":"from","comparison":"contains","value":"ann"}])";

// A whole rule object whose pieces a row can replace.
QByteArray ruleText(const QByteArray &conditions = oneCondition,
                    const QByteArray &extra = {}, const char *leftOut = nullptr)
{
    QJsonObject object = QJsonDocument::fromJson(R"({"id":"R1","name":"Anna","isEnabled":true,"conditionLogic":"any",
        "actions":[{"id":"A1","type":"delete","value":null}],"priority":-3,"stopProcessing":true,
        "createdAt":"2024-03-01T08:30:00.250Z","updatedAt":"2024-03-02T09:00:00.000Z"})")
                             .object();
    object.insert(u"conditions"_s, QJsonDocument::fromJson(conditions).array());
    if (!extra.isEmpty())
        object.insert(u"note"_s, QString::fromUtf8(extra));
    if (leftOut)
        object.remove(QString::fromLatin1(leftOut));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

class RuleModelTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aRuleMadeFromItsThreeRequiredPartsTakesTheDefaults()
    {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const AutomationRule rule{.name = u"Mine"_s, .conditions = {}, .actions = {}};
        const AutomationRule other{.name = u"Mine"_s, .conditions = {}, .actions = {}};
        QVERIFY(rule.isEnabled);
        QCOMPARE(toString(rule.conditionLogic), u"all"_s);
        QCOMPARE(rule.priority, 100);
        QVERIFY(!rule.stopProcessing);
        QCOMPARE(rule.id.size(), 36);
        QCOMPARE(rule.id, rule.id.toUpper());
        QVERIFY(rule.id != other.id);
        QVERIFY(rule.createdAt >= before && rule.createdAt.msecsTo(QDateTime::currentDateTimeUtc()) < 5000);
        QVERIFY(rule.updatedAt >= rule.createdAt);
    }

    // Each row is one whole rule object: it decodes, or the whole of it fails.
    void aRuleDecodesWholeOrNotAtAll_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("failure"); // where the decoding error points
        QTest::newRow("as written") << ruleText() << true << QString();
        QTest::newRow("date field") << ruleText(R"([{"field":"date","comparison":"greaterThan","value":"1"}])") << true
                                    << QString();
        QTest::newRow("extra key ignored") << ruleText(oneCondition, "anything") << true << QString();
        QTest::newRow("capital comparison")
            << ruleText(R"([{"field":"from","comparison":"Contains","value":"a"}])") << false
            << u"conditions[0].comparison"_s;
        QTest::newRow("field with a leading space")
            << ruleText(R"([{"field":" from","comparison":"contains","value":"a"}])") << false
            << u"conditions[0].field"_s;
        QTest::newRow("no priority") << ruleText(oneCondition, {}, "priority") << false << u"priority"_s;
        QTest::newRow("no updatedAt") << ruleText(oneCondition, {}, "updatedAt") << false << u"updatedAt"_s;
        QTest::newRow("unknown field in the second condition")
            << ruleText(R"([{"field":"from","comparison":"contains","value":"a"},
                           {"field":"sender","comparison":"contains","value":"b"}])")
            << false << u"conditions[1].field"_s;
        QTest::newRow("number where text is wanted")
            << ruleText(R"([{"field":"size","comparison":"greaterThan","value":5}])") << false
            << u"conditions[0].value"_s;
        QTest::newRow("condition value null")
            << ruleText(R"([{"field":"size","comparison":"greaterThan","value":null}])") << false
            << u"conditions[0].value"_s;
        QTest::newRow("date in another form")
            << QByteArray(ruleText().replace("2024-03-01T08:30:00.250Z", "2024-03-01 08:30")) << false
            << u"createdAt"_s;
    }
    void aRuleDecodesWholeOrNotAtAll()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, decodes);
        QFETCH(QString, failure);
        try {
            const AutomationRule rule = AutomationRule::fromJson(json::parse(text));
            QVERIFY2(decodes, "decoded");
            QCOMPARE(rule.id, u"R1"_s);
            QCOMPARE(rule.priority, -3);
            QCOMPARE(toString(rule.conditionLogic), u"any"_s);
            QCOMPARE(rule.createdAt, QDateTime(QDate(2024, 3, 1), QTime(8, 30, 0, 250), Qt::UTC));
            QCOMPARE(rule.conditions.size(), 1);
            QCOMPARE(rule.conditions[0].id.size(), 36);
            QCOMPARE(toString(rule.actions[0].type), u"delete"_s);
            QCOMPARE(rule.actions[0].value, std::nullopt);
        } catch (const JsonDecodingError &error) {
            QVERIFY2(!decodes, qPrintable(error.description()));
            QCOMPARE(error.path(), failure);
        }
    }

    void identifiersAreKeptOrMadeAfreshOnEachDecode()
    {
        const QByteArray bare = R"({"field":"from","comparison":"contains","value":"ann"})";
        const RuleCondition first = RuleCondition::fromJson(json::parse(bare));
        const RuleCondition second = RuleCondition::fromJson(json::parse(bare));
        QCOMPARE(first.id.size(), 36);
        QVERIFY(first.id != second.id);
        const QByteArray withID = R"({"id":"x y","field":"to","comparison":"exists","value":""})";
        const QByteArray archive = R"({"type":"archive"})";
        QCOMPARE(RuleCondition::fromJson(json::parse(withID)).id, u"x y"_s);
        QCOMPARE(RuleAction::fromJson(json::parse(archive)).id.size(), 36);
    }

    void aRuleSurvivesItsOwnJson()
    {
        AutomationRule rule{.name = u"Receipts \"quoted\""_s,
                            .conditions = {RuleCondition{.field = Field::senderDomain, .comparison = Comparison::equals,
                                                         .value = u"shop.example"_s}},
                            .actions = {RuleAction{.type = Type::moveToFolder, .value = u"Receipts"_s},
                                        RuleAction{.type = Type::markRead}}};
        rule.priority = std::numeric_limits<qint64>::min();
        rule.createdAt = QDateTime(QDate(2024, 3, 1), QTime(8, 30, 0, 250), Qt::OffsetFromUTC, 3600);
        const QByteArray text = rule.toJson();
        // Keys in field order; an action without a value writes no "value".
        const QByteArray opening = "{\"id\":\"";
        const QByteArray created = "\"createdAt\":\"2024-03-01T07:30:00.250Z\"";
        const QByteArray valueless = opening + rule.actions[1].id.toLatin1() + "\",\"type\":\"markRead\"}";
        QVERIFY(text.startsWith(opening));
        QVERIFY(text.contains(created));
        QVERIFY(text.contains(valueless));

        const QList<AutomationRule> back = AutomationRule::decodeList(json::parse(AutomationRule::encodeList({rule})));
        QCOMPARE(back.size(), 1);
        QCOMPARE(back[0].toJson(), text);
    }

    void theEnumerationsKeepTheirRawValues()
    {
        const auto types = allCases<Type>();
        QCOMPARE(types.size(), std::size_t(19));
        QCOMPARE(toString(types.front()), u"moveToFolder"_s);
        QCOMPARE(toString(types.back()), u"saveAttachments"_s);
        QCOMPARE(toString(Type::deleteMessage), u"delete"_s);
        QCOMPARE(fromString<Type>(u"deleteMessage"_s), std::nullopt);
        QCOMPARE(allCases<Field>().size(), std::size_t(15));
        QCOMPARE(allCases<Comparison>().size(), std::size_t(11));
        QCOMPARE(fromString<ScreenerEntry::ScreenerDecision>(u"approved"_s), std::nullopt);
        QCOMPARE(fromString<ScreenerEntry::ScreenerDecision>(u"approve"_s),
                 std::optional(ScreenerEntry::ScreenerDecision::approve));
    }

    void aScreenerEntryLeavesOutWhatItLacks()
    {
        const QByteArray text =
            R"({"id":"E","senderEmail":"a@b.c","senderDomain":"b.c","firstMessageDate":"2024-03-01T08:30:00.000Z","messageCount":2})";
        const ScreenerEntry entry = ScreenerEntry::fromJson(json::parse(text));
        QCOMPARE(entry.senderName, std::nullopt);
        QCOMPARE(entry.sampleSubject, std::nullopt);
        QVERIFY(!entry.decision);
        QCOMPARE(entry.decidedAt, std::nullopt);
        QCOMPARE(entry.toJson(), text);

        ScreenerEntry decided = entry;
        decided.decision = ScreenerEntry::ScreenerDecision::block;
        decided.decidedAt = entry.firstMessageDate.addDays(1);
        const ScreenerEntry back = ScreenerEntry::fromJson(json::parse(decided.toJson()));
        QCOMPARE(back.decision, std::optional(ScreenerEntry::ScreenerDecision::block));
        QCOMPARE(back.decidedAt, decided.decidedAt);
        const QByteArray partial = R"({"id":"E","senderEmail":"a@b.c"})";
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError, ScreenerEntry::fromJson(json::parse(partial)));
    }
};

ORVANE_TEST_CLASS(RuleModelTests)
#include "RuleModelTests.moc"
