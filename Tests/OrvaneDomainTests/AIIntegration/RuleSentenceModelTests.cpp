/*
 * Runs one sentence through an AutomationEngine whose ModelRuleReader talks to stubbed vendors,
 * then checks the returned rule, the requests the stubs received and the log. One fixture serves
 * every test, with init and cleanup bracketing each data row. Preferences and stub replies are set
 * before the engine is asked. The folder's case tells the two readings apart: "Family" comes from
 * the model's reply, "family" from the fixed phrases.
 */
#include "AIClientFixture.h"
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AI/ModelRuleReader.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"

#include <QJsonDocument>
#include <QTest>
#include "TestMetaTypes.h"

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;


namespace {

const QString kExampleReply =
    u"{\"name\":\"School to Family\",\"conditions\":[{\"field\":\"from\",\"comparison\":\"contains\","
    "\"value\":\"school\"}],\"actions\":[{\"type\":\"moveToFolder\",\"value\":\"Family\"}]}"_s;
const QString kSentence = u"From school, move to Family"_s;

// Flattens a rule to one comparable string, conditions first, for example "from school;
// moveToFolder Family". The comparison kind is left out, so a wrong one would go unnoticed here.
// An action without a value leaves a trailing space after its type.
QString ruleSummary(const AutomationRule &rule)
{
    QStringList parts;
    for (const RuleCondition &condition : rule.conditions)
        parts << toString(condition.field) + u' ' + condition.value;
    for (const RuleAction &action : rule.actions)
        parts << toString(action.type) + u' ' + action.value.value_or(QString());
    return parts.join(u"; "_s);
}

} // namespace

// The engine's reading of a sentence through the user's language model:
// which vendor it asks, and the fixed phrases it falls back to when the
// model fails or the AI switch is off.
class RuleSentenceModelTests : public QObject {
    Q_OBJECT

    AIClientFixture m_fixture;

    // Sums over all three vendors, so a request sent to the wrong one is counted too.
    int requestsReceived()
    {
        int count = 0;
        for (const AIService service : {AIService::claude, AIService::openAI, AIService::gemini})
            count += int(m_fixture.stub(service).requests().size());
        return count;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
    }
    // Qt Test calls this before every data row, not just every test function. All three keys are
    // stored, so the choice of vendor can't depend on which key happens to exist.
    void init()
    {
        m_fixture.beginTest();
        m_fixture.storeKeys({AIService::claude, AIService::openAI, AIService::gemini});
    }
    void cleanup() { m_fixture.endTest(); }

    void theVendorAsked_data()
    {
        QTest::addColumn<std::optional<QString>>("preferred");
        QTest::addColumn<AIService>("asked");
        // With no preference the key stays unwritten; an unrecognised name such as "llama" is
        // written but ends at Claude as well.
        QTest::newRow("none chosen") << std::optional<QString>() << AIService::claude;
        QTest::newRow("empty") << std::optional<QString>(u""_s) << AIService::claude;
        QTest::newRow("unknown") << std::optional<QString>(u"llama"_s) << AIService::claude;
        QTest::newRow("openai") << std::optional<QString>(u"openai"_s) << AIService::openAI;
        QTest::newRow("gemini") << std::optional<QString>(u"gemini"_s) << AIService::gemini;
    }
    void theVendorAsked()
    {
        QFETCH(std::optional<QString>, preferred);
        QFETCH(AIService, asked);
        if (preferred)
            UserDefaults::standard().set(u"ai.preferredService"_s, *preferred);
        m_fixture.stub(asked).setReplyText(kExampleReply);
        LogRecorder log;
        AutomationEngine engine(std::make_shared<ModelRuleReader>(m_fixture.client()));
        const std::optional<AutomationRule> rule = ORV_AWAIT(engine.parseNaturalLanguageRule(kSentence));
        QVERIFY(rule);
        QCOMPARE(rule->name, u"School to Family"_s);
        QCOMPARE(ruleSummary(*rule), u"from school; moveToFolder Family"_s);
        QCOMPARE(m_fixture.stub(asked).requests().size(), 1);
        // One request at the expected stub and one in total together prove that the other two got
        // none.
        QCOMPARE(requestsReceived(), 1);
        QCOMPARE(log.count(u"AI parsed NL rule: 1 conditions, 1 actions"_s, QtInfoMsg), 1);
        // Parsing only hands the rule back; it must not add it to the engine's rules.
        QVERIFY(engine.allRules().isEmpty());
    }

    // Whatever the model does wrong, the caller gets the fixed phrases'
    // reading of the same sentence, after one error line.
    void aFailingModelFallsBack_data()
    {
        QTest::addColumn<QJsonArray>("replies");
        QTest::addColumn<bool>("keyStored");
        QTest::newRow("500") << QJsonArray{QJsonObject{{u"status"_s, 500}, {u"body"_s, u"boom"_s}}} << true;
        // Valid JSON under a 200-style text reply still counts as a failure when it holds no
        // conditions.
        QTest::newRow("no conditions")
            << QJsonArray{QJsonObject{{u"text"_s, u"{\"name\":\"x\",\"conditions\":[],\"actions\":[]}"_s}}} << true;
        QTest::newRow("no key") << QJsonArray() << false;
    }
    void aFailingModelFallsBack()
    {
        QFETCH(QJsonArray, replies);
        QFETCH(bool, keyStored);
        // init has already stored the keys, so this row has to start over to lose them.
        if (!keyStored)
            m_fixture.beginTest(); // a fresh home: no keys at all
        m_fixture.stub(AIService::claude).setReplies(replies);
        LogRecorder log;
        AutomationEngine engine(std::make_shared<ModelRuleReader>(m_fixture.client()));
        const std::optional<AutomationRule> rule = ORV_AWAIT(engine.parseNaturalLanguageRule(kSentence));
        QVERIFY(rule);
        // The fallback names the rule after the whole sentence, whereas the model's reply supplies
        // its own name.
        QCOMPARE(rule->name, kSentence);
        QCOMPARE(ruleSummary(*rule), u"from school; moveToFolder family"_s);
        QCOMPARE(log.count(u"AI rule parsing failed, falling back to pattern matching: "_s, QtCriticalMsg), 1);
        // A failed reply is not retried, hence one request; without a key the reading fails before
        // anything is sent.
        QCOMPARE(m_fixture.stub(AIService::claude).requests().size(), keyStored ? 1 : 0);
    }

    void theSwitchOffAsksNoModel()
    {
        UserDefaults::standard().set(u"orvane.pref.aiEnabled"_s, false);
        // Keys and a usable reply are in place, so ignoring the switch would show up as "Family"
        // and a counted request.
        m_fixture.stub(AIService::claude).setReplyText(kExampleReply);
        LogRecorder log;
        AutomationEngine engine(std::make_shared<ModelRuleReader>(m_fixture.client()));
        const std::optional<AutomationRule> rule = ORV_AWAIT(engine.parseNaturalLanguageRule(kSentence));
        QVERIFY(rule);
        QCOMPARE(ruleSummary(*rule), u"from school; moveToFolder family"_s);
        QCOMPARE(requestsReceived(), 0);
        // Being switched off is not a failure, so the fallback's error line must be absent too.
        QCOMPARE(log.count(u"AI "_s), 0);
    }
};

// The class has Q_OBJECT inside a .cpp, so moc's output is included below, after the full
// definition.
ORVANE_TEST_CLASS(RuleSentenceModelTests)
#include "RuleSentenceModelTests.moc"
