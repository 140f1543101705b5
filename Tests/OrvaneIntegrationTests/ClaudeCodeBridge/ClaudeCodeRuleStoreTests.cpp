#include "BridgeHome.h"
#include "TestRegistry.h"

#include "OrvaneIntegration/MCPServer/ClaudeCodeBridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <memory>

using namespace orvane;
using namespace orvane::test;

namespace {

const QString rulesFile = QStringLiteral(".orvane/trigger_rules.json");

QSet<QString> idsOf(const QList<ClaudeCodeTriggerRule> &rules)
{
    QSet<QString> ids;
    for (const ClaudeCodeTriggerRule &rule : rules)
        ids.insert(rule.id);
    return ids;
}

QJsonObject storedBridgeRule(const QString &id, const QString &event)
{
    return {{"createdAt", "2025-03-01T09:30:00Z"}, {"event", event}, {"id", id}, {"isEnabled", true}};
}

} // namespace

// The rules file under a temporary home: the first start's defaults, what a
// restart reads back, a file that cannot be read kept as it is, and the
// folder that cannot be made.
class ClaudeCodeRuleStoreTests : public QObject, protected BridgeFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { startTest(); }
    void cleanup() { endTest(); }

    void theFirstStartInstallsTheDefaultsPrivately()
    {
        ClaudeCodeBridge bridge;
        QCOMPARE(bridge.rulesFileURL(), m_home->path(rulesFile));
        QVERIFY(!QFileInfo::exists(m_home->path(".orvane")));
        bridge.initialize();

        QCOMPARE(m_home->mode(".orvane"), ownerOnlyFolder);
        QCOMPARE(m_home->mode(".orvane/triggers"), ownerOnlyFolder);
        QCOMPARE(m_home->mode(rulesFile), ownerOnlyFile);
        QVERIFY(!m_log->contains("Loaded"));
        QCOMPARE(m_log->count("Installed 4 default trigger rule(s)", QtInfoMsg), 1);
        QCOMPARE(m_log->count("Orv Claude Code bridge initialized with 4 rule(s)", QtInfoMsg), 1);

        const QJsonArray stored = QJsonDocument::fromJson(m_home->read(rulesFile)).array();
        QCOMPARE(stored.size(), 4);
        QMap<QString, bool> enabledByEvent;
        for (const QJsonValue &value : stored) {
            const QJsonObject rule = value.toObject();
            enabledByEvent.insert(rule.value("event").toString(), rule.value("isEnabled").toBool());
            QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                        .match(rule.value("createdAt").toString())
                        .hasMatch());
        }
        QCOMPARE(enabledByEvent, (QMap<QString, bool>{{"urgent_email", true},
                                                      {"invoice_detected", true},
                                                      {"security_alert", true},
                                                      {"appointment_request", false}}));

        // A restart reads the same rules and adds none.
        m_log->clear();
        ClaudeCodeBridge restarted;
        restarted.initialize();
        QCOMPARE(idsOf(restarted.listRules()), idsOf(bridge.listRules()));
        QCOMPARE(m_log->count("Loaded 4 trigger rule(s)"), 1);
        QVERIFY(!m_log->contains("Installed"));
        QCOMPARE(restarted.lastError(), std::nullopt);
    }

    void anEmptiedTableBringsNewDefaultsNextTime()
    {
        ClaudeCodeBridge bridge;
        bridge.initialize();
        const QSet<QString> first = idsOf(bridge.listRules());
        for (const QString &id : first)
            QVERIFY(bridge.removeRule(id));
        QCOMPARE(m_home->read(rulesFile), QByteArray("[]"));

        ClaudeCodeBridge next;
        next.initialize();
        QCOMPARE(next.triggerRules().size(), 4);
        QVERIFY(!idsOf(next.listRules()).intersects(first));
    }

    void aRepeatedIdLoadsOnceAndCountsTwice()
    {
        m_home->write(rulesFile, QJsonDocument(QJsonArray{storedBridgeRule("R1", "urgent_email"),
                                                          storedBridgeRule("R1", "security_alert")})
                                     .toJson());
        ClaudeCodeBridge bridge;
        bridge.initialize();
        QCOMPARE(bridge.triggerRules().size(), 1);
        QCOMPARE(orvane::toString(bridge.triggerRules().value("R1").event), QStringLiteral("security_alert"));
        QCOMPARE(m_log->count("Loaded 2 trigger rule(s)"), 1);
        QVERIFY(!m_log->contains("Installed"));
    }

    void anUnreadableFileIsKeptWithoutDefaults_data()
    {
        QTest::addColumn<QByteArray>("text");
        QJsonObject noFlag = storedBridgeRule("R1", "urgent_email");
        noFlag.remove("isEnabled");
        QTest::newRow("no isEnabled") << QJsonDocument(QJsonArray{noFlag}).toJson();
        QTest::newRow("event in capitals")
            << QJsonDocument(QJsonArray{storedBridgeRule("R0", "security_alert"), storedBridgeRule("R1", "Urgent_email")}).toJson();
    }

    void anUnreadableFileIsKeptWithoutDefaults()
    {
        QFETCH(QByteArray, text);
        m_home->write(rulesFile, text);
        ClaudeCodeBridge bridge;
        bridge.initialize();

        QVERIFY(bridge.triggerRules().isEmpty());
        QVERIFY(bridge.lastError().has_value());
        QCOMPARE(m_log->count("Failed to load trigger rules: " + *bridge.lastError(), QtCriticalMsg), 1);
        QCOMPARE(m_home->read(rulesFile), text);
        QVERIFY(!m_log->contains("Installed"));
        QCOMPARE(m_log->count("Claude Code bridge initialized with 0 rule(s)"), 1);
    }

    void aFileInPlaceOfTheFolderFailsButKeepsRulesInMemory()
    {
        m_home->write(".orvane", "not a folder");
        ClaudeCodeBridge bridge;
        bridge.initialize();
        QVERIFY(bridge.lastError().has_value());
        QCOMPARE(m_log->count("Failed to initialize Claude Code bridge: " + *bridge.lastError(), QtCriticalMsg), 1);
        QVERIFY(!m_log->contains("initialized with"));
        const QString initFailure = *bridge.lastError();

        const ClaudeCodeTriggerRule rule{.event = ClaudeCodeTriggerEvent::securityAlert, .prompt = "P"};
        QCOMPARE(bridge.addRule(rule), rule);
        QCOMPARE(bridge.listRules(), QList<ClaudeCodeTriggerRule>{rule});
        QVERIFY(bridge.lastError() != initFailure);
        QCOMPARE(m_log->count("Failed to save trigger rules: " + *bridge.lastError(), QtCriticalMsg), 1);
        QCOMPARE(m_home->read(".orvane"), QByteArray("not a folder"));
    }

    void changesWriteThroughToTheFile()
    {
        // Never initialised: the first change makes the folder.
        ClaudeCodeBridge bridge;
        const QDateTime older = QDateTime::fromString("2025-03-01T09:30:00Z", Qt::ISODate);
        const ClaudeCodeTriggerRule late{.event = ClaudeCodeTriggerEvent::urgentEmail, .createdAt = older.addDays(1)};
        const ClaudeCodeTriggerRule early{.event = ClaudeCodeTriggerEvent::bulkNewsletterArrival, .createdAt = older};
        bridge.addRule(late);
        bridge.addRule(early);
        QCOMPARE(m_home->mode(".orvane"), ownerOnlyFolder);
        QCOMPARE(bridge.listRules(), (QList<ClaudeCodeTriggerRule>{early, late}));
        QCOMPARE(m_log->count("Added/updated trigger rule: urgent_email (id=" + late.id + ")", QtInfoMsg), 1);

        // The same id replaces the rule, its creation time included.
        ClaudeCodeTriggerRule replaced = late;
        replaced.event = ClaudeCodeTriggerEvent::invoiceDetected;
        replaced.createdAt = older.addDays(-1);
        bridge.addRule(replaced);
        QCOMPARE(bridge.listRules(), (QList<ClaudeCodeTriggerRule>{replaced, early}));

        const QByteArray before = m_home->read(rulesFile);
        QVERIFY(!bridge.removeRule("NO-SUCH-RULE"));
        QVERIFY(!bridge.setRuleEnabled("NO-SUCH-RULE", false));
        QCOMPARE(m_home->read(rulesFile), before);

        // Setting the flag it already has still writes the file.
        QVERIFY(QFile::remove(m_home->path(rulesFile)));
        QVERIFY(bridge.setRuleEnabled(early.id, true));
        QCOMPARE(m_home->read(rulesFile), before);
        QVERIFY(bridge.setRuleEnabled(early.id, false));
        ClaudeCodeBridge reread;
        reread.initialize();
        QCOMPARE(reread.triggerRules().value(early.id).isEnabled, false);
        QCOMPARE(reread.triggerRules().value(early.id).createdAt, older);
        QCOMPARE(reread.triggerRules().size(), 2);
        QCOMPARE(bridge.lastError(), std::nullopt);
    }
};

ORVANE_TEST_CLASS(ClaudeCodeRuleStoreTests)
#include "ClaudeCodeRuleStoreTests.moc"
