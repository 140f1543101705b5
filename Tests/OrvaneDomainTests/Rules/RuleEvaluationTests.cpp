#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneDomain/Rules/AutomationEngine.h"

#include <QTest>

#include <memory>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

using Field = RuleCondition::ConditionField;
using Comparison = RuleCondition::ConditionComparison;
using Type = RuleAction::ActionType;

RuleCondition when(Field field, Comparison comparison, QString value = {})
{
    return RuleCondition{.field = field, .comparison = comparison, .value = std::move(value)};
}

// A rule named after itself whose one action carries its name.
AutomationRule rule(const QString &name, QList<RuleCondition> conditions, qint64 priority = 100)
{
    AutomationRule made{.name = name, .conditions = std::move(conditions),
                        .actions = {RuleAction{.type = Type::addLabel, .value = name}}};
    made.priority = priority;
    return made;
}

AutomationRule withLogic(AutomationRule rule, ConditionLogic logic)
{
    rule.conditionLogic = logic;
    return rule;
}

AutomationRule stopping(AutomationRule rule)
{
    rule.stopProcessing = true;
    return rule;
}

AutomationRule disabled(AutomationRule rule)
{
    rule.isEnabled = false;
    return rule;
}

QList<EmailAddress> addresses(int count, const QString &prefix)
{
    QList<EmailAddress> list;
    for (int n = 0; n < count; ++n)
        list.append({u"%1%2@example.org"_s.arg(prefix).arg(n), u"Person %1"_s.arg(n)});
    return list;
}

MessageEnvelope mail()
{
    MessageEnvelope m;
    m.id = u"m1"_s;
    m.fromAddress = u"anna@Example.ORG"_s;
    m.fromName = u"Anna Smith"_s;
    m.toAddresses = addresses(1, u"to"_s);
    m.subject = u"Invoice 42"_s;
    m.snippet = u"Please find attached"_s;
    m.date = QDateTime(QDate(2024, 3, 1), QTime(9, 30, 15, 750), Qt::OffsetFromUTC, 3600);
    m.size = 2000000;
    m.folderPath = u"INBOX"_s;
    m.labels = {u"Work"_s, u"Finance"_s};
    return m;
}

template<typename Change>
MessageEnvelope mail(Change change)
{
    MessageEnvelope m = mail();
    change(m);
    return m;
}

QStringList names(const QList<AutomationRule> &rules)
{
    QStringList list;
    for (const AutomationRule &r : rules)
        list.append(r.name);
    return list;
}

} // namespace

Q_DECLARE_METATYPE(QList<AutomationRule>)
Q_DECLARE_METATYPE(orvane::MessageEnvelope)
Q_DECLARE_METATYPE(orvane::RuleCondition)

class RuleEvaluationTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_environment;

private Q_SLOTS:
    void init() { m_environment = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_environment.reset(); }

    // Each row: the rules added in order, one envelope, the rules that match
    // in evaluation order (their actions follow the same order).
    void rulesMatchInPriorityOrderUntilOneStops_data()
    {
        QTest::addColumn<QList<AutomationRule>>("rules");
        QTest::addColumn<MessageEnvelope>("message");
        QTest::addColumn<QStringList>("matched");
        const RuleCondition always = when(Field::subject, Comparison::contains, u"invoice"_s);
        const RuleCondition never = when(Field::subject, Comparison::contains, u"holiday"_s);
        const MessageEnvelope m = mail();
        auto row = [](const char *name, QList<AutomationRule> rules, MessageEnvelope message, QStringList matched) {
            QTest::newRow(name) << rules << message << matched;
        };

        row("no rules", {}, m, {});
        row("disabled rule does nothing, not even stop",
            {stopping(disabled(rule(u"off"_s, {always}, 1))), rule(u"on"_s, {always}, 2)}, m, {u"on"_s});
        row("priorities 10, 5, 10 run 5 then the 10s in order",
            {rule(u"first ten"_s, {}, 10), rule(u"five"_s, {}, 5), rule(u"second ten"_s, {}, 10)}, m,
            {u"five"_s, u"first ten"_s, u"second ten"_s});
        row("a matching stop ends evaluation", {stopping(rule(u"A"_s, {always}, 1)), rule(u"B"_s, {always}, 2)}, m,
            {u"A"_s});
        row("a stop that does not match stops nothing",
            {stopping(rule(u"A"_s, {never}, 1)), rule(u"B"_s, {always}, 2)}, m, {u"B"_s});
        row("negative priority first", {rule(u"late"_s, {}, 0), rule(u"early"_s, {}, -5)}, m,
            {u"early"_s, u"late"_s});
        row("all without conditions matches", {rule(u"all"_s, {})}, m, {u"all"_s});
        row("any without conditions matches nothing", {withLogic(rule(u"any"_s, {}), ConditionLogic::any)}, m, {});
        row("all needs every condition", {rule(u"both"_s, {always, never})}, m, {});
        row("any needs one", {withLogic(rule(u"either"_s, {never, always}), ConditionLogic::any)}, m,
            {u"either"_s});
    }
    void rulesMatchInPriorityOrderUntilOneStops()
    {
        QFETCH(QList<AutomationRule>, rules);
        QFETCH(MessageEnvelope, message);
        QFETCH(QStringList, matched);
        AutomationEngine engine;
        for (const AutomationRule &r : rules)
            engine.addRule(r);
        const RuleMatchResult result = engine.evaluate(message);
        QCOMPARE(result.message, message);
        QCOMPARE(names(result.matchedRules), matched);
        QStringList actionValues;
        for (const RuleAction &action : result.actions)
            actionValues.append(action.value.value_or(QString()));
        QCOMPARE(actionValues, matched);
    }

    // Each row: one condition against one envelope.
    void conditionsReadTheirFieldsAsWritten_data()
    {
        QTest::addColumn<RuleCondition>("condition");
        QTest::addColumn<MessageEnvelope>("message");
        QTest::addColumn<bool>("holds");
        auto row = [](const char *name, RuleCondition condition, MessageEnvelope message, bool holds) {
            QTest::newRow(name) << condition << message << holds;
        };
        const MessageEnvelope m = mail();
        const MessageEnvelope nameless = mail([](MessageEnvelope &e) { e.fromName.reset(); });

        row("from contains the name in any case", when(Field::from, Comparison::contains, u"ANN"_s), m, true);
        row("from equals the bare address fails", when(Field::from, Comparison::equals, u"anna@example.org"_s), m,
            false);
        row("without a name from begins with a space",
            when(Field::from, Comparison::equals, u"anna@example.org"_s), nameless, false);
        row("so it equals the spaced address", when(Field::from, Comparison::equals, u" ANNA@example.org"_s),
            nameless, true);
        row("contains folds accented capitals", when(Field::subject, Comparison::contains, u"ÉTÉ"_s),
            mail([](MessageEnvelope &e) { e.subject = u"Soldes d'été"_s; }), true);
        row("senderDomain equals ignores case", when(Field::senderDomain, Comparison::equals, u"example.org"_s), m,
            true);
        row("senderDomain of an address without @",
            when(Field::senderDomain, Comparison::equals, u"postmaster"_s),
            mail([](MessageEnvelope &e) { e.fromAddress = u"postmaster"_s; }), true);
        row("notEquals", when(Field::folder, Comparison::notEquals, u"inbox"_s), m, false);
        row("startsWith lower-cases both", when(Field::subject, Comparison::startsWith, u"INVOICE"_s), m, true);
        row("endsWith", when(Field::label, Comparison::endsWith, u"work, finance"_s), m, true);
        row("notContains", when(Field::body, Comparison::notContains, u"attached"_s), m, false);
        row("to joins addresses without names", when(Field::to, Comparison::equals, u"to0@example.org"_s), m, true);
        row("cc of none is empty", when(Field::cc, Comparison::notExists), m, true);
        row("size greaterThan 1000000 for 2000000", when(Field::size, Comparison::greaterThan, u"1000000"_s), m,
            true);
        row("1 MB reads as 0", when(Field::size, Comparison::greaterThan, u"1 MB"_s),
            mail([](MessageEnvelope &e) { e.size = 1; }), true);
        row("1 MB against size 0", when(Field::size, Comparison::greaterThan, u"1 MB"_s),
            mail([](MessageEnvelope &e) { e.size = 0; }), false);
        row("signed numbers", when(Field::size, Comparison::lessThan, u"+5"_s),
            mail([](MessageEnvelope &e) { e.size = -7; }), true);
        row("beyond 64 bits reads as 0", when(Field::size, Comparison::lessThan, u"9223372036854775808"_s),
            mail([](MessageEnvelope &e) { e.size = 3; }), false);
        row("the 64-bit minimum reads", when(Field::size, Comparison::greaterThan, u"-9223372036854775808"_s),
            mail([](MessageEnvelope &e) { e.size = -9; }), true);
        row("a lone sign reads as 0", when(Field::size, Comparison::greaterThan, u"-"_s),
            mail([](MessageEnvelope &e) { e.size = 1; }), true);
        row("matches an invalid pattern never", when(Field::subject, Comparison::matches, u"["_s), m, false);
        row("matches is case-sensitive", when(Field::subject, Comparison::matches, u"invoice"_s), m, false);
        row("unless the pattern says so", when(Field::subject, Comparison::matches, u"(?i)^invoice \\d+$"_s), m,
            true);
        row("contains is not", when(Field::subject, Comparison::contains, u"invoice"_s), m, true);
        row("a runaway pattern ends as no match", when(Field::subject, Comparison::matches, u"(a+)+$"_s),
            mail([](MessageEnvelope &e) { e.subject = QString(40, u'a') + u'!'; }), false);
        row("recipientCount counts To and Cc", when(Field::recipientCount, Comparison::greaterThan, u"5"_s),
            mail([](MessageEnvelope &e) {
                e.toAddresses = addresses(3, u"t"_s);
                e.ccAddresses = addresses(3, u"c"_s);
            }),
            true);
        row("but not Bcc", when(Field::recipientCount, Comparison::greaterThan, u"5"_s),
            mail([](MessageEnvelope &e) {
                e.toAddresses = addresses(3, u"t"_s);
                e.ccAddresses = addresses(2, u"c"_s);
                e.bccAddresses = addresses(9, u"b"_s);
            }),
            false);
        row("hasAttachment exists with attachments", when(Field::hasAttachment, Comparison::exists),
            mail([](MessageEnvelope &e) { e.hasAttachments = true; }), true);
        row("hasAttachment exists without", when(Field::hasAttachment, Comparison::exists), m, false);
        row("isRead notExists for unread", when(Field::isRead, Comparison::notExists), m, true);
        row("isStarred equals false", when(Field::isStarred, Comparison::equals, u"FALSE"_s), m, true);
        row("date in UTC, whole seconds, Z", when(Field::date, Comparison::equals, u"2024-03-01T08:30:15Z"_s), m,
            true);
        row("attachmentName is always empty", when(Field::attachmentName, Comparison::notExists),
            mail([](MessageEnvelope &e) { e.attachments = {AttachmentInfo{}}; }), true);
    }
    void conditionsReadTheirFieldsAsWritten()
    {
        QFETCH(RuleCondition, condition);
        QFETCH(MessageEnvelope, message);
        QFETCH(bool, holds);
        AutomationEngine engine;
        engine.addRule(rule(u"r"_s, {condition}));
        // Twice: a compiled pattern is kept, and gives the same answer.
        QCOMPARE(engine.evaluate(message).matchedRules.size(), holds ? 1 : 0);
        QCOMPARE(engine.evaluate(message).matchedRules.size(), holds ? 1 : 0);
    }

    void aBatchGivesOneResultPerEnvelopeInOrder()
    {
        AutomationEngine engine;
        engine.addRule(rule(u"big"_s, {when(Field::size, Comparison::greaterThan, u"10"_s)}));
        const QList<MessageEnvelope> batch{mail([](MessageEnvelope &e) { e.id = u"a"_s; }),
                                           mail([](MessageEnvelope &e) { e.id = u"b"_s; e.size = 1; }),
                                           mail([](MessageEnvelope &e) { e.id = u"c"_s; })};
        const QList<RuleMatchResult> results = engine.evaluateBatch(batch);
        QCOMPARE(results.size(), 3);
        QStringList seen;
        for (const RuleMatchResult &r : results)
            seen.append(r.message.id + u':' + QString::number(r.actions.size()));
        QCOMPARE(seen, (QStringList{u"a:1"_s, u"b:0"_s, u"c:1"_s}));
        QVERIFY(engine.evaluateBatch({}).isEmpty());
    }

    // An expression that backtracks without end gives up on each message
    // at once: the 20,000 subjects of a first sync that end in "!" took
    // minutes on the main thread. One whose work grows with its text still
    // reads the whole of a long one.
    void aRunawayExpressionGivesUpAtOnceALongTextStillMatches()
    {
        AutomationEngine engine;
        engine.addRule(rule(u"words only"_s, {when(Field::subject, Comparison::matches, u"^(\\w+\\s?)+$"_s)}));
        QList<MessageEnvelope> batch;
        for (int n = 0; n < 20000; ++n)
            batch.append(mail([n](MessageEnvelope &e) {
                e.id = QString::number(n);
                e.subject = u"Your weekly digest of news from the team %1!"_s.arg(n);
            }));
        qsizetype matched = 0;
        for (const RuleMatchResult &result : engine.evaluateBatch(batch))
            matched += result.matchedRules.size();
        QCOMPARE(matched, 0);
        QCOMPARE(engine.evaluate(mail([](MessageEnvelope &e) { e.subject = u"Words only here"_s; })).matchedRules.size(), 1);

        engine.loadRules({rule(u"last"_s, {when(Field::to, Comparison::matches, u"^.*?last@example\\.com$"_s)})});
        const MessageEnvelope wide = mail([](MessageEnvelope &e) {
            e.toAddresses = addresses(1000, u"person"_s) + addresses(1, u"last"_s);
            e.toAddresses.last().address = u"last@example.com"_s;
        });
        QCOMPARE(engine.evaluate(wide).matchedRules.size(), 1);
    }

    void theStoreKeepsPriorityOrderAndIdentity()
    {
        AutomationEngine engine;
        const AutomationRule a = rule(u"a"_s, {}, 10);
        const AutomationRule b = rule(u"b"_s, {}, 5);
        engine.addRule(a);
        engine.addRule(b);
        engine.addRule(a);
        QCOMPARE(names(engine.allRules()), (QStringList{u"b"_s, u"a"_s, u"a"_s}));

        // An unknown id changes nothing, and is not added.
        engine.updateRule(rule(u"stranger"_s, {}, 1));
        QCOMPARE(names(engine.allRules()), (QStringList{u"b"_s, u"a"_s, u"a"_s}));
        // The first of equal ids is replaced, and the set sorted again.
        AutomationRule moved = b;
        moved.name = u"b late"_s;
        moved.priority = 20;
        engine.updateRule(moved);
        QCOMPARE(names(engine.allRules()), (QStringList{u"a"_s, u"a"_s, u"b late"_s}));
        // One removal takes every copy.
        engine.removeRule(a.id);
        QCOMPARE(names(engine.allRules()), QStringList{u"b late"_s});
        engine.loadRules({rule(u"y"_s, {}, 3), rule(u"x"_s, {}, 3), rule(u"w"_s, {}, 1)});
        QCOMPARE(names(engine.allRules()), (QStringList{u"w"_s, u"y"_s, u"x"_s}));
    }
};

ORVANE_TEST_CLASS(RuleEvaluationTests)
#include "RuleEvaluationTests.moc"
