#include "AIClientFixture.h"
#include "TestRegistry.h"
#include "TestWaits.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AI/ModelRuleReader.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneUI/Settings/RulesTabModel.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The sentence popover over the real engine and the Claude stand-in: what
// the model's answer shows, and the fixed phrases' reading when it fails.
class RulesTabSentenceModelTests : public QObject {
    Q_OBJECT

    AIClientFixture m_fixture;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
    }
    void init()
    {
        m_fixture.beginTest();
        m_fixture.storeKeys({AIService::claude});
    }
    void cleanup() { m_fixture.endTest(); }

    void theConfirmationShowsWhatWasUnderstood_data()
    {
        QTest::addColumn<QJsonArray>("replies");
        QTest::addColumn<QStringList>("conditions");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("the model's example")
            << QJsonArray{QJsonObject{
                   {u"text"_s, u"{\"name\":\"School to Family\",\"conditions\":[{\"field\":\"from\",\"comparison\":"
                               "\"contains\",\"value\":\"school\"}],\"actions\":[{\"type\":\"moveToFolder\","
                               "\"value\":\"Family\"}]}"_s}}}
            << QStringList{u"When from contains \"school\""_s} << QStringList{u"Move to Folder: \"Family\""_s};
        QTest::newRow("a 500 falls back")
            << QJsonArray{QJsonObject{{u"status"_s, 500}, {u"body"_s, u"boom"_s}}}
            << QStringList{u"When from contains \"school\""_s} << QStringList{u"Move to Folder: \"family\""_s};
    }
    void theConfirmationShowsWhatWasUnderstood()
    {
        QFETCH(QJsonArray, replies);
        QFETCH(QStringList, conditions);
        QFETCH(QStringList, actions);
        m_fixture.stub(AIService::claude).setReplies(replies);
        RulesTabModel tab;
        tab.setEngine(std::make_shared<AutomationEngine>(std::make_shared<ModelRuleReader>(m_fixture.client())));
        tab.setShowNLInput(true);
        tab.setNaturalLanguageText(u"From school, move to Family"_s);
        tab.parseNLRule();
        QTRY_VERIFY(tab.showsConfirmation());
        QCOMPARE(tab.pendingConditionTexts(), conditions);
        QCOMPARE(tab.pendingActionTexts(), actions);
        QCOMPARE(m_fixture.stub(AIService::claude).requests().size(), 1);
    }
};

ORVANE_TEST_CLASS(RulesTabSentenceModelTests)
#include "RulesTabSentenceModelTests.moc"
