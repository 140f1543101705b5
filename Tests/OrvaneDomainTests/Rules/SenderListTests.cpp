#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserDefaultsBackup.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"

#include <QTest>

#include <memory>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

using Decision = ScreenerEntry::ScreenerDecision;
using Verdict = AutomationEngine::ScreenerVerdict;

MessageEnvelope from(const QString &address, std::optional<QString> name = std::nullopt,
                     std::optional<QString> subject = std::nullopt, QDateTime date = {})
{
    MessageEnvelope m;
    m.fromAddress = address;
    m.fromName = std::move(name);
    m.subject = std::move(subject);
    m.date = date.isValid() ? date : QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    return m;
}

QString verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::allowed:
        return u"allowed"_s;
    case Verdict::blocked:
        return u"blocked"_s;
    case Verdict::pendingScreening:
        return u"pending"_s;
    }
    return {};
}

QStringList senders(const QList<ScreenerEntry> &entries)
{
    QStringList list;
    for (const ScreenerEntry &e : entries)
        list.append(e.senderEmail);
    return list;
}

QStringList describe(const QList<BundleInfo> &bundles)
{
    QStringList list;
    for (const BundleInfo &b : bundles)
        list.append(u"%1 %2 %3 %4 %5"_s.arg(b.id, b.name, b.icon, b.color).arg(b.patternCount));
    return list;
}

} // namespace

// The screener, the bundle patterns and what of them outlives an engine.
class SenderListTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_environment;

    // What the settings backup holds under `key`.
    static QVariant backedUp(const QString &key)
    {
        const std::optional<QVariantMap> backup = UserDefaultsBackup::loadBackup(*UserDefaultsBackup::defaultBackupPath());
        return backup ? backup->value(key) : QVariant();
    }

private Q_SLOTS:
    void init() { m_environment = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_environment.reset(); }

    void oneSenderInAnyCaseIsOneQueueEntry()
    {
        AutomationEngine engine;
        QVERIFY(engine.pendingScreenerEntries().isEmpty());
        const QDateTime first(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
        QCOMPARE(verdictText(engine.screenMessage(from(u"New@Example.org"_s, {}, {}, first))), u"pending"_s);
        QCOMPARE(verdictText(engine.screenMessage(from(u"new@example.org"_s, u"Newt"_s, u"Hello"_s, first.addDays(-3)))),
                 u"pending"_s);
        engine.screenMessage(from(u"NEW@EXAMPLE.ORG"_s, u"Other"_s, u"Later"_s));
        const QList<ScreenerEntry> entries = engine.pendingScreenerEntries();
        QCOMPARE(entries.size(), 1);
        const ScreenerEntry &entry = entries.first();
        QCOMPARE(entry.senderEmail, u"new@example.org"_s);
        QCOMPARE(entry.senderDomain, u"example.org"_s);
        QCOMPARE(entry.messageCount, 3);
        // The first envelope's date; name and subject from the first that had them.
        QCOMPARE(entry.firstMessageDate, first);
        QCOMPARE(entry.senderName, u"Newt"_s);
        QCOMPARE(entry.sampleSubject, u"Hello"_s);
        QCOMPARE(entry.id.size(), 36);
    }

    void decisionsDecideLaterMail_data()
    {
        QTest::addColumn<QList<int>>("decisions"); // Decision values, in order
        QTest::addColumn<QString>("verdict");
        QTest::newRow("approve") << QList<int>{int(Decision::approve)} << u"allowed"_s;
        QTest::newRow("reject") << QList<int>{int(Decision::reject)} << u"allowed"_s;
        QTest::newRow("block") << QList<int>{int(Decision::block)} << u"blocked"_s;
        QTest::newRow("approve then block") << QList<int>{int(Decision::approve), int(Decision::block)}
                                            << u"allowed"_s;
        QTest::newRow("block then reject") << QList<int>{int(Decision::block), int(Decision::reject)}
                                           << u"allowed"_s;
    }
    void decisionsDecideLaterMail()
    {
        QFETCH(QList<int>, decisions);
        QFETCH(QString, verdict);
        AutomationEngine engine;
        engine.screenMessage(from(u"who@example.org"_s));
        engine.screenMessage(from(u"other@example.org"_s));
        const QDateTime before = QDateTime::currentDateTimeUtc();
        for (int decision : decisions)
            engine.processScreenerDecision(u"WHO@Example.org"_s, Decision(decision));
        QCOMPARE(verdictText(engine.screenMessage(from(u"who@example.org"_s))), verdict);
        // The entry stays, decided, and leaves the pending list.
        QCOMPARE(senders(engine.pendingScreenerEntries()), QStringList{u"other@example.org"_s});
        const QList<ScreenerEntry> all = engine.allScreenerEntries();
        QCOMPARE(all.size(), 2);
        const ScreenerEntry decided = all[0].senderEmail == u"who@example.org"_s ? all[0] : all[1];
        QVERIFY(decided.decision == std::optional(Decision(decisions.last())));
        QVERIFY(decided.decidedAt && *decided.decidedAt >= before);
        QCOMPARE(decided.messageCount, 1);
    }

    void listsPutTheLatestFirstAndLoadedStateStaysAsGiven()
    {
        AutomationEngine engine;
        const QDateTime day(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
        engine.screenMessage(from(u"b@x.org"_s, {}, {}, day));
        engine.screenMessage(from(u"c@x.org"_s, {}, {}, day.addDays(2)));
        engine.screenMessage(from(u"a@x.org"_s, {}, {}, day.addDays(1)));
        QCOMPARE(senders(engine.pendingScreenerEntries()), (QStringList{u"c@x.org"_s, u"a@x.org"_s, u"b@x.org"_s}));

        // A decision for a sender not queued changes only the sets.
        engine.processScreenerDecision(u"d@x.org"_s, Decision::block);
        QCOMPARE(engine.allScreenerEntries().size(), 3);
        QCOMPARE(verdictText(engine.screenMessage(from(u"D@x.org"_s))), u"blocked"_s);

        // Loaded addresses are kept as given: capitals never match.
        const ScreenerEntry loaded{u"L"_s, u"e@x.org"_s, {}, u"x.org"_s, day.addDays(5), 4, {}, {}, {}};
        engine.loadScreenerData({}, {u"Q@X.ORG"_s}, {}, {loaded});
        QCOMPARE(verdictText(engine.screenMessage(from(u"q@x.org"_s))), u"pending"_s);
        QCOMPARE(verdictText(engine.screenMessage(from(u"d@x.org"_s))), u"pending"_s); // the block was replaced
        QCOMPARE(senders(engine.pendingScreenerEntries()).first(), u"e@x.org"_s);
        // An empty queue keeps what is there.
        engine.loadScreenerData({}, {}, {}, {});
        QCOMPARE(engine.allScreenerEntries().size(), 6);
    }

    void anAddressEntryWinsOverItsExactDomain()
    {
        AutomationEngine engine;
        QCOMPARE(describe(engine.allBundles()), describe(AutomationEngine::defaultBundles()));
        QCOMPARE(engine.assignBundle(u"anyone@example.com"_s), std::nullopt);

        engine.setBundlePattern(u"Shop.Example"_s, u"receipts"_s);
        engine.setBundlePattern(u"friend@shop.example"_s, u"social"_s);
        QCOMPARE(engine.assignBundle(u"FRIEND@shop.example"_s), u"social"_s);
        QCOMPARE(engine.assignBundle(u"orders@SHOP.example"_s), u"receipts"_s);
        QCOMPARE(engine.assignBundle(u"orders@mail.shop.example"_s), std::nullopt);
        MessageEnvelope message;
        message.fromAddress = u"friend@shop.example"_s;
        QCOMPARE(engine.assignBundle(message), u"social"_s);

        engine.setBundlePattern(u"zeta.example"_s, u"receipts"_s);
        QCOMPARE(engine.patternsForBundle(u"receipts"_s), (QStringList{u"shop.example"_s, u"zeta.example"_s}));
        QVERIFY(engine.patternsForBundle(u"forums"_s).isEmpty());
    }

    void aCustomBundleLivesWhileAnEntryPointsToIt()
    {
        AutomationEngine engine;
        engine.setBundlePattern(u"club.example"_s, u"Chess club"_s);
        engine.setBundlePattern(u"news.example"_s, u"newsletters"_s);
        const QStringList listed = describe(engine.allBundles());
        QCOMPARE(listed.size(), 6);
        QCOMPARE(listed.first(), u"newsletters Newsletters newspaper.fill #7E9FE0 1"_s);
        QCOMPARE(listed.last(), u"Chess club Chess club folder.fill #9EA8B8 1"_s);
        engine.removeBundlePattern(u"CLUB.example"_s);
        QCOMPARE(engine.allBundles().size(), 5);
        QCOMPARE(engine.allBundles().first().patternCount, 1);
    }

    void theDefaultBundlesAreTheFiveBuiltIn()
    {
        QCOMPARE(describe(AutomationEngine::defaultBundles()),
                 (QStringList{u"newsletters Newsletters newspaper.fill #7E9FE0 0"_s,
                              u"receipts Receipts creditcard.fill #6EC6A0 0"_s,
                              u"social Social person.2.fill #F4856A 0"_s, u"updates Updates bell.fill #F5B85A 0"_s,
                              u"forums Forums bubble.left.and.bubble.right.fill #5BBFCF 0"_s}));
    }

    void patternsOutliveTheEngineAsAnObject()
    {
        {
            AutomationEngine engine;
            engine.setBundlePattern(u"example.com"_s, u"receipts"_s);
            engine.setBundlePattern(u"ann@example.com"_s, u"social"_s);
        }
        // The setting holds the object itself, and the backup has it too.
        const QVariantMap expected{{u"example.com"_s, u"receipts"_s}, {u"ann@example.com"_s, u"social"_s}};
        UserDefaults reread(UserDefaults::standard().domain());
        QCOMPARE(reread.dictionaryValue(AutomationEngine::bundlePatternsDefaultsKey()).value_or(QVariantMap()), expected);
        QCOMPARE(backedUp(AutomationEngine::bundlePatternsDefaultsKey()).toMap(), expected);

        AutomationEngine next;
        QCOMPARE(next.assignBundle(u"bob@example.com"_s), u"receipts"_s);
        QCOMPARE(next.assignBundle(u"ann@example.com"_s), u"social"_s);
    }

    void aStoredValueThatIsNoObjectOfTextsLeavesTheMapEmpty_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("text of an object") << QVariant(u"{\"example.com\":\"receipts\"}"_s);
        QTest::newRow("a list") << QVariant(QVariantList{u"example.com"_s});
        QTest::newRow("a number among texts")
            << QVariant(QVariantMap{{u"example.com"_s, u"receipts"_s}, {u"other.com"_s, 3}});
    }
    void aStoredValueThatIsNoObjectOfTextsLeavesTheMapEmpty()
    {
        QFETCH(QVariant, stored);
        UserDefaults::standard().set(AutomationEngine::bundlePatternsDefaultsKey(), stored);
        AutomationEngine engine;
        QCOMPARE(engine.assignBundle(u"a@example.com"_s), std::nullopt);
        QCOMPARE(describe(engine.allBundles()), describe(AutomationEngine::defaultBundles()));
        // The next change writes the map as it is.
        engine.setBundlePattern(u"new.example"_s, u"updates"_s);
        QCOMPARE(UserDefaults::standard().dictionaryValue(AutomationEngine::bundlePatternsDefaultsKey()).value_or(QVariantMap()),
                 (QVariantMap{{u"new.example"_s, u"updates"_s}}));
    }

    void rulesOutliveTheEngineInOrder()
    {
        AutomationRule late{.name = u"late"_s, .conditions = {}, .actions = {RuleAction{.type = RuleAction::ActionType::star}}};
        late.priority = 50;
        const AutomationRule early{
            .name = u"early"_s,
            .conditions = {RuleCondition{.field = RuleCondition::ConditionField::from,
                                         .comparison = RuleCondition::ConditionComparison::contains, .value = u"x"_s}},
            .actions = {}};
        {
            AutomationEngine engine;
            engine.addRule(early);
            engine.addRule(late);
        }
        QVERIFY(backedUp(AutomationEngine::rulesDefaultsKey()).toList().size() == 2);
        AutomationEngine next;
        const QList<AutomationRule> rules = next.allRules();
        QCOMPARE(rules.size(), 2);
        QCOMPARE(rules[0].toJson(), late.toJson());
        QCOMPARE(rules[1].toJson(), early.toJson());
        next.removeRule(late.id);
        QCOMPARE(AutomationEngine().allRules().size(), 1);
    }

    void settingsRestoredAfterTheStartAreReadAgainBeforeAnyChange()
    {
        AutomationEngine engine;
        const AutomationRule restored{.name = u"restored"_s, .conditions = {}, .actions = {}};
        UserDefaults::standard().set(AutomationEngine::rulesDefaultsKey(),
                                     json::parse(AutomationRule::encodeList({restored})).toVariant());
        UserDefaults::standard().set(AutomationEngine::bundlePatternsDefaultsKey(),
                                     QVariantMap{{u"example.com"_s, u"receipts"_s}});
        engine.readStoredState();
        QCOMPARE(engine.assignBundle(u"a@example.com"_s), u"receipts"_s);
        engine.addRule(AutomationRule{.name = u"new"_s, .conditions = {}, .actions = {}});
        QCOMPARE(AutomationEngine().allRules().size(), 2);
    }

    void unreadableRulesAreKeptAsideBeforeAnythingOverwritesThem()
    {
        const QVariantList stored{QVariantMap{{u"id"_s, u"R"_s}, {u"name"_s, u"no priority"_s}}};
        UserDefaults::standard().set(AutomationEngine::rulesDefaultsKey(), stored);
        AutomationEngine engine;
        QVERIFY(engine.allRules().isEmpty());
        QCOMPARE(UserDefaults::standard().object(AutomationEngine::unreadableRulesDefaultsKey()).value_or(QVariant()), QVariant(stored));

        engine.addRule(AutomationRule{.name = u"new"_s, .conditions = {}, .actions = {}});
        QCOMPARE(UserDefaults::standard().object(AutomationEngine::unreadableRulesDefaultsKey()).value_or(QVariant()), QVariant(stored));
        QCOMPARE(backedUp(AutomationEngine::unreadableRulesDefaultsKey()), QVariant(stored));
        QCOMPARE(AutomationEngine().allRules().size(), 1);
    }

    // One stored rule that does not read (damaged, or written by another
    // version with an action this one lacks) costs only itself: the others
    // keep working, the log names it, and it is kept aside with any rule
    // kept there before.
    void anUnreadableRuleCostsOnlyItself()
    {
        const AutomationRule first{.name = u"first"_s, .conditions = {}, .actions = {}};
        AutomationRule second{.name = u"second"_s, .conditions = {}, .actions = {}};
        second.priority = 200;
        QVariantMap newer = json::parse(first.toJson()).toVariant().toMap();
        newer[u"name"_s] = u"from a newer version"_s;
        newer[u"actions"_s] = QVariantList{QVariantMap{{u"type"_s, u"translate"_s}}};
        const QVariant earlier = QVariantList{QVariantMap{{u"name"_s, u"kept before"_s}}};
        UserDefaults::standard().set(AutomationEngine::unreadableRulesDefaultsKey(), earlier);
        UserDefaults::standard().set(AutomationEngine::rulesDefaultsKey(),
                                     QVariantList{json::parse(first.toJson()).toVariant(), newer,
                                                  json::parse(second.toJson()).toVariant()});
        logging::setDebugLoggingEnabled(true);
        test::LogRecorder log;
        AutomationEngine engine;
        logging::setDebugLoggingEnabled(false);

        QCOMPARE(engine.allRules().size(), 2);
        QCOMPARE(engine.allRules()[0].toJson(), first.toJson());
        QCOMPARE(engine.allRules()[1].toJson(), second.toJson());
        const QStringList lines = log.matching(u"could not be read"_s);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(u"rule 2 "_s) && lines[0].contains(u"\"from a newer version\""_s),
                 qPrintable(lines[0]));
        const QVariantList aside{earlier.toList()[0], newer};
        QCOMPARE(UserDefaults::standard().object(AutomationEngine::unreadableRulesDefaultsKey()).value_or(QVariant()),
                 QVariant(aside));
        QCOMPARE(backedUp(AutomationEngine::unreadableRulesDefaultsKey()), QVariant(aside));

        // A change keeps the readable rules; the next start reads them and
        // adds nothing more aside.
        engine.removeRule(second.id);
        QCOMPARE(AutomationEngine().allRules().size(), 1);
        QCOMPARE(UserDefaults::standard().object(AutomationEngine::unreadableRulesDefaultsKey()).value_or(QVariant()),
                 QVariant(aside));
    }
};

ORVANE_TEST_CLASS(SenderListTests)
#include "SenderListTests.moc"
