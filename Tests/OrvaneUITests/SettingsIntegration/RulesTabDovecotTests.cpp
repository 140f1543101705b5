#include "AwaitTask.h"
#include "DovecotPipelineCase.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneUI/Settings/RulesTabModel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// A rule made and saved in the Rules tab, with a folder chosen for its
// saved attachments, carried out on mail a real Dovecot delivers.
class RulesTabDovecotTests : public DovecotPipelineCase {
    Q_OBJECT

protected:
    void seed() override
    {
        UserDefaults::standard().remove(AutomationEngine::rulesDefaultsKey());
        DovecotPipelineCase::seed();
    }

private Q_SLOTS:
    void aSavedRulesFolderReceivesTheAttachment()
    {
        auto engine = std::make_shared<AutomationEngine>();
        m_services.automationEngine = engine;
        buildState();

        QTemporaryDir root;
        const QString folder = QDir(root.filePath(u"saved"_s)).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        RulesTabModel tab;
        tab.setEngine(engine);
        tab.addNewRule();
        const QString id = tab.selectedRuleID();
        tab.setRuleName(id, u"Keep attachments"_s);
        tab.setConditionField(id, 0, int(RulesTabModel::fieldChoiceLabels().indexOf(u"Has Attachment"_s)));
        tab.setConditionComparison(id, 0, int(RulesTabModel::comparisonChoiceLabels().indexOf(u"exists"_s)));
        tab.setActionType(id, 0, int(RulesTabModel::actionChoiceLabels().indexOf(u"Save Attachments to\u2026"_s)));
        tab.folderChosen(id, tab.localRules().first().actions.first().id, QUrl::fromLocalFile(folder));
        QCOMPARE(tab.action(id, 0).value(u"folderText"_s).toString(), folder);
        tab.saveRule(id);

        QVERIFY(deliver(reportWithPdf()));
        sync();
        // The rule is evaluated over the stored message once its body is in:
        // before it, a save is only queued and its await ends at once.
        const QString report = idOf(u"<report@x>"_s);
        QTRY_COMPARE_WITH_TIMEOUT(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = ? AND hasAttachments = 1 "
                                              "AND (bodyText IS NOT NULL OR bodyHTML IS NOT NULL)"_s,
                                              {report}),
                                  1, 60000);
        MessageEnvelope envelope;
        envelope.id = report;
        envelope.hasAttachments = true;
        const QList<RuleAction> actions = engine->evaluate(envelope).actions;
        QCOMPARE(actions.size(), 1);
        for (const RuleAction &action : actions)
            awaitTask(m_state->executeRuleAction(action, envelope, u"acct"_s), std::chrono::seconds(60));
        QFile saved(folder + u"/report.pdf"_s);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("%PDF-1.4\n"));
    }
};

ORVANE_TEST_CLASS(RulesTabDovecotTests)
#include "RulesTabDovecotTests.moc"
