#include "TestRegistry.h"

#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneDomain/Outbox/PHIPACheckResult.h"
#include "OrvaneDomain/Security/LinkSafetyResult.h"
#include "OrvaneDomain/Security/SecurityThreat.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>

using namespace orvane;
using namespace Qt::StringLiterals;

using Severity = SecurityThreat::Severity;
using ThreatType = SecurityThreat::ThreatType;

namespace {

SecurityThreat threat(Severity severity, std::optional<QString> detail = u"From: a.example"_s)
{
    return {u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s,
            u"M1"_s,
            ThreatType::replyToMismatch,
            severity,
            u"Reply-To address differs from sender"_s,
            detail,
            QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9, 250), Qt::UTC)};
}

QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// The result records: the order of severities, the threat's JSON form and
// the raw texts of the enumerations.
class SecurityRecordsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void severitiesAreOrdered()
    {
        QVERIFY(Severity::info < Severity::warning);
        QVERIFY(Severity::warning < Severity::critical);
        QVERIFY(Severity::info < Severity::critical);
        QVERIFY(!(Severity::critical < Severity::info));
        QVERIFY(!(Severity::warning < Severity::warning));
        QVERIFY(Severity::warning <= Severity::warning);
        QVERIFY(Severity::critical >= Severity::warning);

        QList<SecurityThreat> threats{threat(Severity::warning), threat(Severity::info), threat(Severity::critical),
                                      threat(Severity::info), threat(Severity::critical)};
        std::stable_sort(threats.begin(), threats.end(),
                         [](const SecurityThreat &a, const SecurityThreat &b) { return a.severity > b.severity; });
        QStringList order;
        for (const SecurityThreat &t : threats)
            order.append(toString(t.severity));
        QCOMPARE(order, (QStringList{u"critical"_s, u"critical"_s, u"warning"_s, u"info"_s, u"info"_s}));
    }

    void threatsTravelAsJson()
    {
        const SecurityThreat full = threat(Severity::critical);
        const QByteArray json = full.toJson();
        const QJsonObject object = objectOf(json);
        QCOMPARE(object.value(u"type"_s).toString(), u"replyToMismatch"_s);
        QCOMPARE(object.value(u"severity"_s).toString(), u"critical"_s);
        QCOMPARE(object.value(u"detectedAt"_s).toString(), u"2026-03-05T14:07:09.250Z"_s);
        QVERIFY(SecurityThreat::fromJson(json) == full);

        // A time written in another zone reads as the same moment.
        QJsonObject shifted = object;
        shifted.insert(u"detectedAt"_s, u"2026-03-05T16:07:09.250+02:00"_s);
        QCOMPARE(SecurityThreat::fromJson(QJsonDocument(shifted).toJson()).detectedAt, full.detectedAt);

        const SecurityThreat bare = threat(Severity::info, std::nullopt);
        QVERIFY(!objectOf(bare.toJson()).contains(u"detail"_s));
        QVERIFY(SecurityThreat::fromJson(bare.toJson()) == bare);
        QJsonObject withNull = objectOf(bare.toJson());
        withNull.insert(u"detail"_s, QJsonValue::Null);
        QCOMPARE(SecurityThreat::fromJson(QJsonDocument(withNull).toJson()).detail, std::nullopt);
    }

    void malformedThreatsAreRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("severity high") << u"severity"_s << QJsonValue(u"high"_s);
        QTest::newRow("type capitalised") << u"type"_s << QJsonValue(u"Phishing"_s);
        QTest::newRow("id missing") << u"id"_s << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("messageID a number") << u"messageID"_s << QJsonValue(7);
        QTest::newRow("detectedAt no time") << u"detectedAt"_s << QJsonValue(u"yesterday"_s);
        QTest::newRow("detectedAt seconds") << u"detectedAt"_s << QJsonValue(794412429.0);
        QTest::newRow("detail a number") << u"detail"_s << QJsonValue(1);
    }
    void malformedThreatsAreRefused()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QJsonObject object = objectOf(threat(Severity::warning).toJson());
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError, SecurityThreat::fromJson(QJsonDocument(object).toJson()));
    }

    void rawTextsAreExact()
    {
        QVERIFY(fromString<ThreatType>(u"phipaViolation") == ThreatType::phipaViolation);
        QVERIFY(!fromString<ThreatType>(u"PhipaViolation"));
        QVERIFY(fromString<LinkSafetyResult::LinkIssue>(u"nonHTTPS") == LinkSafetyResult::LinkIssue::nonHTTPS);
        QVERIFY(fromString<PHIPACheckResult::PHIType>(u"labResult") == PHIPACheckResult::PHIType::labResult);
        QVERIFY(!fromString<Severity>(u"high"));
        QCOMPARE(allCases<ThreatType>().size(), size_t(9));
        QCOMPARE(allCases<LinkSafetyResult::LinkIssue>().size(), size_t(8));
        QCOMPARE(toString(LinkSafetyResult::LinkIssue::recentlyRegistered), u"recentlyRegistered"_s);

        const PHIPACheckResult clean;
        QVERIFY(!clean.containsPHI);
        QVERIFY(clean.findings.isEmpty());
    }
};

ORVANE_TEST_CLASS(SecurityRecordsTests)
#include "SecurityRecordsTests.moc"
