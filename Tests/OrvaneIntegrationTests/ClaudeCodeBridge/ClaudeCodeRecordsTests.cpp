#include "TestRegistry.h"

#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneIntegration/MCPServer/ClaudeCodeTriggerRule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace orvane;

namespace {

QStringList keysOf(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

QByteArray ruleDocument(const QJsonObject &rule)
{
    return QJsonDocument(QJsonArray{rule}).toJson();
}

QJsonObject storedRule()
{
    return {{"createdAt", "2025-03-01T09:30:00Z"}, {"event", "urgent_email"}, {"id", "R1"}, {"isEnabled", true}};
}

QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

} // namespace

// The trigger event's raw texts and the two JSON documents: the rules file,
// read whole or not at all, and the trigger file.
class ClaudeCodeRecordsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eventsComeOnlyFromTheirExactText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected"); // -1: no event
        QTest::newRow("urgent") << "urgent_email" << int(ClaudeCodeTriggerEvent::urgentEmail);
        QTest::newRow("invoice") << "invoice_detected" << int(ClaudeCodeTriggerEvent::invoiceDetected);
        QTest::newRow("security") << "security_alert" << int(ClaudeCodeTriggerEvent::securityAlert);
        QTest::newRow("appointment") << "appointment_request" << int(ClaudeCodeTriggerEvent::appointmentRequest);
        QTest::newRow("unread") << "high_priority_unread" << int(ClaudeCodeTriggerEvent::highPriorityUnread);
        QTest::newRow("newsletter") << "bulk_newsletter_arrival" << int(ClaudeCodeTriggerEvent::bulkNewsletterArrival);
        QTest::newRow("capital") << "Urgent_email" << -1;
        QTest::newRow("trailing blank") << "urgent_email " << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void eventsComeOnlyFromTheirExactText()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        const std::optional<ClaudeCodeTriggerEvent> event = fromString<ClaudeCodeTriggerEvent>(text);
        QCOMPARE(event ? int(*event) : -1, expected);
        if (event)
            QCOMPARE(toString(*event), text);
    }

    void aPlainRuleIsWrittenWithItsFourKeys()
    {
        const ClaudeCodeTriggerRule rule{.event = ClaudeCodeTriggerEvent::urgentEmail};
        static const QRegularExpression upperUUID(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        QVERIFY2(upperUUID.match(rule.id).hasMatch(), qPrintable(rule.id));
        QVERIFY(rule.isEnabled);

        const QByteArray text = claudecode::encodeRules({rule});
        // Two spaces a level, keys in order.
        QVERIFY2(text.startsWith("[\n  {\n    \"createdAt\": \""), text.constData());
        const QJsonObject written = QJsonDocument::fromJson(text).array().at(0).toObject();
        QCOMPARE(keysOf(written), (QStringList{"createdAt", "event", "id", "isEnabled"}));
        QCOMPARE(written.value("event").toString(), QStringLiteral("urgent_email"));
        QCOMPARE(written.value("id").toString(), rule.id);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(written.value("createdAt").toString())
                    .hasMatch());
        QCOMPARE(claudecode::encodeRules({}), QByteArray("[]"));
    }

    void rulesReadBackInWholeSeconds()
    {
        const ClaudeCodeTriggerRule rule{.id = "R1",
                                         .event = ClaudeCodeTriggerEvent::invoiceDetected,
                                         .isEnabled = false,
                                         .prompt = "Look at {{subject}}",
                                         .accountFilter = "ACC-1",
                                         .createdAt = QDateTime::fromString("2025-03-01T09:30:00.750Z", Qt::ISODateWithMs)};
        const QList<ClaudeCodeTriggerRule> read = claudecode::decodeRules(claudecode::encodeRules({rule}));
        QCOMPARE(read.size(), 1);
        ClaudeCodeTriggerRule expected = rule;
        expected.createdAt = QDateTime::fromString("2025-03-01T09:30:00Z", Qt::ISODate);
        QCOMPARE(read.first(), expected);

        // Null and missing optional members are both absent; unknown keys go.
        const QByteArray stored = ruleDocument(with(with(storedRule(), "prompt", QJsonValue::Null), "comment", "mine"));
        const ClaudeCodeTriggerRule plain = claudecode::decodeRules(stored).first();
        QCOMPARE(plain.prompt, std::nullopt);
        QCOMPARE(plain.accountFilter, std::nullopt);
        QVERIFY(!claudecode::encodeRules({plain}).contains("comment"));
    }

    void aFaultAnywhereMakesTheRulesFileUnreadable_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("no isEnabled") << ruleDocument(with(storedRule(), "isEnabled", QJsonValue::Undefined));
        QTest::newRow("event in capitals") << ruleDocument(with(storedRule(), "event", "Urgent_email"));
        QTest::newRow("isEnabled as text") << ruleDocument(with(storedRule(), "isEnabled", "true"));
        QTest::newRow("createdAt with a fraction")
            << ruleDocument(with(storedRule(), "createdAt", "2025-03-01T09:30:00.000Z"));
        QTest::newRow("createdAt as a number") << ruleDocument(with(storedRule(), "createdAt", 762514200));
        QTest::newRow("an object at the top") << QJsonDocument(storedRule()).toJson();
        QTest::newRow("not JSON") << QByteArray("[{");
    }

    void aFaultAnywhereMakesTheRulesFileUnreadable()
    {
        QFETCH(QByteArray, text);
        // A good rule before the bad one is not taken either.
        QJsonArray rules = QJsonDocument::fromJson(text).array();
        if (!rules.isEmpty()) {
            rules.prepend(with(storedRule(), "id", "GOOD"));
            text = QJsonDocument(rules).toJson();
        }
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError, claudecode::decodeRules(text));
    }

    void triggerFilesLeaveOutAbsentMembers()
    {
        const TriggerFileContent bare{"T1", "urgent_email", "2025-03-01T09:15:00.123Z", TriggerContext{.prompt = "P"}};
        const QByteArray text = claudecode::encodeTriggerFile(bare);
        const QJsonObject written = QJsonDocument::fromJson(text).object();
        QCOMPARE(keysOf(written), (QStringList{"context", "event", "timestamp", "triggerID"}));
        QCOMPARE(written.value("context").toObject(), (QJsonObject{{"prompt", "P"}}));
        QCOMPARE(claudecode::decodeTriggerFile(text), bare);

        const TriggerFileContent full{"T2", "invoice_detected", "2025-03-01T09:15:00.123Z",
                                      TriggerContext{"M", "A", "S", "f@x", "snip", "0.85", "P"}};
        QCOMPARE(claudecode::decodeTriggerFile(claudecode::encodeTriggerFile(full)), full);

        QJsonObject missing = written;
        missing.remove("triggerID");
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError, claudecode::decodeTriggerFile(QJsonDocument(missing).toJson()));
        missing = written;
        missing.insert("context", QJsonObject{{"subject", "S"}});
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError, claudecode::decodeTriggerFile(QJsonDocument(missing).toJson()));
    }
};

ORVANE_TEST_CLASS(ClaudeCodeRecordsTests)
#include "ClaudeCodeRecordsTests.moc"
