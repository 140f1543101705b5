#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QString summary(const QList<RuleCondition> &conditions)
{
    QStringList parts;
    for (const RuleCondition &condition : conditions)
        parts << toString(condition.field) + u' ' + toString(condition.comparison) + u" \""_s + condition.value + u'"';
    return parts.join(u"; "_s);
}

QString summary(const QList<RuleAction> &actions)
{
    QStringList parts;
    for (const RuleAction &action : actions)
        parts << toString(action.type) + (action.value ? u" \""_s + *action.value + u'"' : QString());
    return parts.join(u"; "_s);
}

} // namespace

// The fixed phrases a rule is read from while the AI switch is off: what
// each finds, how its value is cut, and the sentences that make no rule.
class RuleSentenceTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        UserDefaults::standard().set(u"orvane.pref.aiEnabled"_s, false);
    }
    void cleanup() { m_env.reset(); }

    void phrases_data()
    {
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("conditions"); // null: no rule
        QTest::addColumn<QString>("actions");
        QTest::newRow("subject, star and move")
            << u"Subject contains invoice, star and move to Finance"_s << u"subject contains \"invoice\""_s
            << u"moveToFolder \"finance\"; star"_s;
        QTest::newRow("a sender's comma is punctuation")
            << u"From billing, mark as read"_s << u"from contains \"billing\""_s << u"markRead"_s;
        QTest::newRow("the folder's name also archives")
            << u"Move to archive from news"_s << u"from contains \"news\""_s << u"moveToFolder \"archive\"; archive"_s;
        QTest::newRow("a folder keeps its full stop, a sender does not")
            << u"Move to Finance. from boss."_s << u"from contains \"boss\""_s << u"moveToFolder \"finance.\""_s;
        QTest::newRow("a subject without a comma runs to the end")
            << u"subject contains invoice and delete"_s << u"subject contains \"invoice and delete\""_s
            << u"delete"_s;
        QTest::newRow("a keyword inside a word") << u"from x, restart"_s << u"from contains \"x\""_s << u"star"_s;
        QTest::newRow("flagged, aside from me")
            << u"Flagged aside from me"_s << u"from contains \"me\""_s << u"star"_s;
        QTest::newRow("the first occurrence gives the value")
            << u"from a from b, trash it"_s << u"from contains \"a\""_s << u"delete"_s;
        QTest::newRow("a second space gives an empty value")
            << u"from  anyone, mark read"_s << u"from contains \"\""_s << u"markRead"_s;
        QTest::newRow("conditions in their order")
            << u"subject contains sale, from shop archive"_s
            << u"from contains \"shop\"; subject contains \"sale\""_s << u"archive"_s;
        QTest::newRow("an action but no condition") << u"archive everything"_s << QString() << QString();
        QTest::newRow("a condition but no action") << u"from boss"_s << QString() << QString();
    }
    void phrases()
    {
        QFETCH(QString, sentence);
        QFETCH(QString, conditions);
        QFETCH(QString, actions);
        LogRecorder log;
        AutomationEngine engine;
        const std::optional<AutomationRule> rule = ORV_AWAIT(engine.parseNaturalLanguageRule(sentence));
        QCOMPARE(log.count(u"AI rule parsing failed"_s), 0);
        if (conditions.isNull()) {
            QVERIFY(!rule);
            QCOMPARE(log.count(u"Could not parse rule from: "_s, QtCriticalMsg), 1);
            return;
        }
        QVERIFY(rule);
        QCOMPARE(summary(rule->conditions), conditions);
        QCOMPARE(summary(rule->actions), actions);
        QCOMPARE(rule->name, sentence);
        QVERIFY(rule->isEnabled);
        QCOMPARE(rule->priority, 100);
        QVERIFY(rule->conditionLogic == ConditionLogic::all);
        QVERIFY(!rule->stopProcessing);
        QCOMPARE(rule->id.size(), 36);
        QCOMPARE(rule->id, rule->id.toUpper());
        QVERIFY(engine.allRules().isEmpty());
    }

    // The name is the first 50 characters as typed; an accented letter
    // written as two code points counts once.
    void aLongSentenceNamesTheRuleByItsStart()
    {
        const QString start = u"From Cafe\u0301 Owner, archive every single letter they "_s;
        QCOMPARE(start.size(), 51);
        AutomationEngine engine;
        const auto rule = ORV_AWAIT(engine.parseNaturalLanguageRule(start + u"send me"_s));
        QVERIFY(rule);
        QCOMPARE(rule->name, start);
    }
};

ORVANE_TEST_CLASS(RuleSentenceTests)
#include "RuleSentenceTests.moc"
