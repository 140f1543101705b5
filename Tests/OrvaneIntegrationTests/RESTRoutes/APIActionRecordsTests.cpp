#include "TestRegistry.h"

#include "OrvaneIntegration/Servers/REST/APIActionRecords.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

APIRuleCreateRequest validRule()
{
    return {u"Receipts"_s,
            {{u"subject"_s, u"contains"_s, u"receipt"_s}},
            {{u"addLabel"_s, u"Receipts"_s}},
            std::nullopt};
}

// The reason a request is refused with, or "" when it is accepted.
QString refusal(const APIRuleCreateRequest &request)
{
    try {
        validatedRuleCreateRequest(request);
        return QString();
    } catch (const RESTError &error) {
        return error.status() == 400 ? error.reason() : u"status %1"_s.arg(error.status());
    }
}

} // namespace

Q_DECLARE_METATYPE(APIRuleCreateRequest)

// The rule checks, the snooze preset table and the status replies.
class APIActionRecordsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ruleRequestsAreHeldToTheirLimits_data()
    {
        QTest::addColumn<APIRuleCreateRequest>("request");
        QTest::addColumn<QString>("reason");
        auto with = [](auto change) {
            APIRuleCreateRequest request = validRule();
            change(request);
            return request;
        };
        const QString nameReason = u"Rule name must be 1-120 characters"_s;
        QTest::newRow("valid") << validRule() << QString();
        QTest::newRow("blank name") << with([](auto &r) { r.name = u" \n "_s; }) << nameReason;
        QTest::newRow("120 characters") << with([](auto &r) { r.name = u"  "_s + QString(120, u'n') + u" "_s; })
                                        << QString();
        QTest::newRow("121 characters") << with([](auto &r) { r.name = QString(121, u'n'); }) << nameReason;
        QTest::newRow("120 letters with marks") << with([](auto &r) { r.name = u"a\u0301\u0323"_s.repeated(120); })
                                                << QString();
        QTest::newRow("10 of each") << with([](auto &r) {
            r.conditions = QList<APIRuleCondition>(10, r.conditions.first());
            r.actions = QList<APIRuleAction>(10, r.actions.first());
        }) << QString();
        QTest::newRow("11 conditions") << with([](auto &r) {
            r.conditions = QList<APIRuleCondition>(11, r.conditions.first());
        }) << u"Rule must include 1-10 conditions"_s;
        QTest::newRow("empty conditions before actions") << with([](auto &r) {
            r.conditions.clear();
            r.actions.clear();
        }) << u"Rule must include 1-10 conditions"_s;
        QTest::newRow("11 actions") << with([](auto &r) { r.actions = QList<APIRuleAction>(11, r.actions.first()); })
                                    << u"Rule must include 1-10 actions"_s;
        QTest::newRow("capital field") << with([](auto &r) { r.conditions[0].field = u"Subject"_s; })
                                       << u"Unsupported rule condition field: Subject"_s;
        QTest::newRow("unknown operation") << with([](auto &r) { r.conditions[0].operation = u" like "_s; })
                                           << u"Unsupported rule condition operation: like"_s;
        QTest::newRow("exists with empty value")
            << with([](auto &r) { r.conditions[0] = {u"from"_s, u"exists"_s, QString()}; }) << QString();
        QTest::newRow("500-character value") << with([](auto &r) { r.conditions[0].value = QString(500, u'v'); })
                                             << QString();
        QTest::newRow("501-character value") << with([](auto &r) { r.conditions[0].value = QString(501, u'v'); })
                                             << u"Rule condition value is too long"_s;
        QTest::newRow("unknown action") << with([](auto &r) { r.actions[0].type = u"explode"_s; })
                                        << u"Unsupported rule action type: explode"_s;
        QTest::newRow("501-character action value")
            << with([](auto &r) { r.actions[0].value = QString(501, u'v'); }) << u"Rule action value is too long"_s;
        QTest::newRow("1000-character description")
            << with([](auto &r) { r.description = QString(1000, u'd'); }) << QString();
        QTest::newRow("1001-character description")
            << with([](auto &r) { r.description = QString(1001, u'd'); }) << u"Rule description is too long"_s;
        QTest::newRow("first of several faults") << with([](auto &r) {
            r.actions[0].type = u"explode"_s;
            r.conditions[0].value = QString(501, u'v');
            r.description = QString(1001, u'd');
        }) << u"Rule condition value is too long"_s;
    }
    void ruleRequestsAreHeldToTheirLimits()
    {
        QFETCH(APIRuleCreateRequest, request);
        QFETCH(QString, reason);
        QCOMPARE(refusal(request), reason);
    }

    void anAcceptedRuleIsStoredTrimmed()
    {
        APIRuleCreateRequest request{u"  Bills \n"_s,
                                     {{u" subject "_s, u"contains"_s, u"  invoice "_s}},
                                     {{u"markRead"_s, std::nullopt}, {u"addLabel"_s, u"   "_s}},
                                     u"   "_s};
        const Rule rule = validatedRuleCreateRequest(request);
        QCOMPARE(rule.name, u"Bills"_s);
        QVERIFY(rule.isEnabled);
        QCOMPARE(rule.priority, 0);
        QVERIFY(!rule.naturalLanguageDescription);
        QCOMPARE(rule.conditions, uR"([{"field":"subject","operation":"contains","value":"invoice"}])"_s);
        // An action given a blank value keeps an empty one; one given none
        // stays without.
        QCOMPARE(rule.actions, uR"([{"type":"markRead"},{"type":"addLabel","value":""}])"_s);
        QCOMPARE(rule.id.size(), 36);
        QCOMPARE(rule.id, rule.id.toUpper());
    }

    void snoozePresetsAreReadAfterLowerCasing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<SnoozePreset>("preset");
        QTest::newRow("later_today") << u"later_today"_s << SnoozePreset::laterToday;
        QTest::newRow("LaterToday") << u"LaterToday"_s << SnoozePreset::laterToday;
        QTest::newRow("tonight") << u"TONIGHT"_s << SnoozePreset::tonight;
        QTest::newRow("NEXT_WEEK") << u"NEXT_WEEK"_s << SnoozePreset::nextWeek;
        QTest::newRow("nextmonth") << u"nextMonth"_s << SnoozePreset::nextMonth;
        QTest::newRow("weekend") << u"weekend"_s << SnoozePreset::tomorrow;
        QTest::newRow("display name") << u"Later Today"_s << SnoozePreset::tomorrow;
        QTest::newRow("tomorrow") << u"tomorrow"_s << SnoozePreset::tomorrow;
    }
    void snoozePresetsAreReadAfterLowerCasing()
    {
        QFETCH(QString, text);
        QFETCH(SnoozePreset, preset);
        QCOMPARE(snoozePresetFromAPI(text), preset);
    }

    void repliesAreWrittenInTheirShortForms()
    {
        APITriageResponse triage{u"M1"_s};
        triage.priorityScore = apiPriorityScore(0.7f);
        triage.keyPoints = QStringList();
        QCOMPARE(json::encode(triage), QByteArray(R"({"messageID":"M1","keyPoints":[],"priorityScore":0.7})"));
        QCOMPARE(json::encode(APISyncResponse{u"triggered"_s, u"Sync started for account a"_s}),
                 QByteArray(R"({"status":"triggered","message":"Sync started for account a"})"));
        QCOMPARE(json::encode(succeeded(u"Rule deleted"_s)), QByteArray(R"({"success":true,"message":"Rule deleted"})"));
        // The server's error reply is not this record: it has no code.
        const QJsonObject error = QJsonDocument::fromJson(LocalRESTServer::errorReply(400, u"x"_s).body).object();
        QCOMPARE(error.keys(), (QStringList{u"error"_s, u"reason"_s}));
        const APITriageActionRequest action =
            json::decode<APITriageActionRequest>(R"({"action":"SNOOZE","snoozePreset":null,"labelName":"x"})");
        QCOMPARE(action.action, u"SNOOZE"_s);
        QVERIFY(!action.snoozePreset);
        QCOMPARE(action.labelName, u"x"_s);
    }
};

ORVANE_TEST_CLASS(APIActionRecordsTests)
#include "APIActionRecordsTests.moc"
