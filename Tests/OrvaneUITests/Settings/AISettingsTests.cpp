/*
 * Exercises the model behind the AI settings tab against real storage: choices in UserDefaults,
 * keys in the keychain's test storage and sent mail in a database. Most tests build a tab, act on
 * it and read the storage directly; where a value must survive, a second tab is built to see what
 * a new showing finds. Style analysis reads sent messages and passes their bodies to a function
 * that a test can replace, so no test sends mail text out. The stores are shared by the whole
 * class, so init() empties them before each test.
 */
#include "AwaitTask.h"
#include "SchedulingFixture.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "SettingsEngines.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneDomain/AI/AIServiceClient.h"
#include "OrvaneUI/Settings/AISettingsModel.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString estimateText = u"/mo (est. ~100 emails/day)"_s;

} // namespace

// The AI tab over the real settings file, the test switch's secret store and
// the encrypted database's sent mail.
class AISettingsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SchedulingDatabase> db;
    // The tabs and the checks use this same object, so what a tab writes can be read back at once.
    UserDefaults &defaults() { return UserDefaults::standard(); }

    // `shape` runs after the default fields are filled in and before the insert, so a test can
    // override any of them for chosen messages.
    void addSent(int count, const std::function<void(Message &, int)> &shape)
    {
        for (int i = 0; i < count; ++i) {
            Message message = schedulingMessage(u"sent-%1"_s.arg(i, 3, 10, QChar(u'0')));
            message.labels = {u"SENT"_s};
            // One minute apart, so a higher index means a newer message.
            message.date = QDateTime(QDate(2026, 1, 1), QTime(9, 0)).addSecs(60 * i);
            message.bodyText = u"Body %1"_s.arg(i);
            message.snippet = u"Snippet %1"_s.arg(i);
            shape(message, i);
            db->insert(message);
        }
    }

private Q_SLOTS:
    // The database is made once for the class; init() deletes only its messages.
    void initTestCase() { db = std::make_unique<SchedulingDatabase>(); }
    void cleanupTestCase() { db.reset(); }
    void init()
    {
        TestEnvironment::clearStandardSettings();
        db->execute(u"DELETE FROM messages"_s);
        KeychainManager::resetFallbackStorageForTesting();
    }

    void freshTabShowsClaudeAndTheDefaults()
    {
        AISettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        // Stays until an estimate is first made, which building the tab does not do.
        QCOMPARE(tab.costEstimate(), u"Calculating..."_s);
        QVERIFY(tab.isOn(u"orvane.pref.aiEnabled"_s));
        QCOMPARE(tab.serviceIndex(), 0);
        QCOMPARE(tab.chatModelIndex(), 0);
        QVERIFY(!tab.showsModelPicker());
        tab.toggleAdvanced();
        QVERIFY(tab.showsModelPicker());
        const QVariantMap model = tab.modelRows().at(tab.modelIndex()).toMap();
        QCOMPARE(model.value(u"id"_s), u"claude-sonnet-4-6"_s);
        QCOMPARE(model.value(u"displayName"_s), u"Claude Sonnet 4.6"_s);
        QCOMPARE(model.value(u"tier"_s), u"Balanced"_s);
        QCOMPARE(tab.triageLabels().at(tab.triageIndex()), u"Medium — balanced"_s);
        QVERIFY(!tab.isOn(u"personaEngineEnabled"_s));
        tab.updateCostEstimate();
        // Less than the $9.88 of all features on: a fresh profile leaves features worth $0.80
        // switched off.
        QCOMPARE(tab.costEstimate(), u"$9.08"_s + estimateText);
        // Showing defaults and opening the advanced part must not write them, so an untouched
        // setting stays without a stored value.
        QVERIFY(defaults().storedKeys().isEmpty());
    }

    void estimateSumsTheEnabledFeatures_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("inboxCategories");
        QTest::addColumn<QString>("estimate");
        QTest::newRow("all on") << true << true << u"$9.88"_s;
        // Same sum as the row above: the inbox categories add nothing to the estimate, on or off.
        QTest::newRow("all on, categories off") << true << false << u"$9.88"_s;
        QTest::newRow("all off") << false << false << u"$0.00"_s;
        QTest::newRow("all off, categories on") << false << true << u"$0.00"_s;
    }
    void estimateSumsTheEnabledFeatures()
    {
        QFETCH(bool, on);
        QFETCH(bool, inboxCategories);
        QFETCH(QString, estimate);
        AISettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        for (const QString &key : AISettingsModel::switchKeys())
            tab.setOn(key, on);
        // Set after the loop, which has just given this switch the same value as the others.
        tab.setOn(u"ai.inboxCategories"_s, inboxCategories);
        // The master switch is no feature of the estimate either.
        tab.setOn(u"orvane.pref.aiEnabled"_s, !on);
        tab.updateCostEstimate();
        QCOMPARE(tab.costEstimate(), estimate + estimateText);
    }

    // The estimate moves only when the tab is shown again.
    void estimateWaitsForTheNextShowing()
    {
        AISettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        tab.updateCostEstimate();
        tab.setOn(u"ai.chatAssistant"_s, false);
        QCOMPARE(tab.costEstimate(), u"$9.08"_s + estimateText);
        AISettingsModel again(defaults());
        again.useServices(test::withSettingsEngines({}));
        // Loading the keys for a new showing also makes the estimate. $9.08 less $6.08 leaves
        // $3.00 for the chat assistant.
        again.loadAPIKeys();
        QCOMPARE(again.costEstimate(), u"$6.08"_s + estimateText);
    }

    void pickersStoreTheirRawValues()
    {
        AISettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        tab.toggleAdvanced();
        tab.chooseService(1);
        QCOMPARE(defaults().stringForKey(u"ai.preferredService"_s), u"openai"_s);
        // The model list follows the vendor at once and selects that vendor's default, though no
        // model has been stored for it.
        QCOMPARE(tab.modelRows().at(tab.modelIndex()).toMap().value(u"id"_s), u"gpt-4.1"_s);
        tab.chooseService(2);
        tab.chooseModel(2);
        QCOMPARE(defaults().stringForKey(u"ai.gemini.model"_s), u"gemini-2.5-pro-preview-05-06"_s);
        // Each vendor keeps its model under its own key, so choosing one for Gemini leaves
        // Claude's alone.
        QVERIFY(!defaults().hasStoredValue(u"ai.claude.model"_s));
        tab.chooseChatModel(1);
        QCOMPARE(defaults().stringForKey(u"aiModel"_s), u"openai"_s);
        tab.chooseTriage(2);
        QCOMPARE(defaults().stringForKey(u"triageSensitivity"_s), u"high"_s);
        // Vendor, Gemini model, chat model and triage. The second vendor overwrote the first, and
        // opening the advanced part is not stored.
        QCOMPARE(defaults().storedKeys().size(), 4);
    }

    void storedValuesThatNameNoCase_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        // Stored names are compared with case, so "openAI" is not "openai".
        QTest::newRow("vendor in the wrong case") << u"ai.preferredService"_s << QVariant(u"openAI"_s);
        QTest::newRow("triage unknown") << u"triageSensitivity"_s << QVariant(u"extreme"_s);
        QTest::newRow("chat model unknown") << u"aiModel"_s << QVariant(u"llama"_s);
        QTest::newRow("model off the catalogue") << u"ai.claude.model"_s << QVariant(u"claude-2"_s);
        QTest::newRow("switch of another type") << u"ai.chatAssistant"_s << QVariant(u"yes"_s);
    }
    void storedValuesThatNameNoCase()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        defaults().set(key, stored);
        AISettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        tab.toggleAdvanced();
        if (key == u"ai.preferredService"_s) {
            // No row chosen, and no model picker until a vendor is chosen.
            QCOMPARE(tab.serviceIndex(), -1);
            QVERIFY(!tab.showsModelPicker());
            QVERIFY(tab.modelRows().isEmpty());
        } else if (key == u"ai.claude.model"_s) {
            // An unknown model leaves no row selected; the tab does not quietly show another model
            // as the chosen one.
            QCOMPARE(tab.modelIndex(), -1);
        } else {
            // Three rows end here. Triage, chat model and switch fall back to their defaults, and
            // each row also shows that one bad value leaves the other two settings alone.
            QCOMPARE(tab.triageIndex(), 1);
            QCOMPARE(tab.chatModelIndex(), 0);
            QVERIFY(tab.isOn(u"ai.chatAssistant"_s));
        }
    }

    void keysAreSavedAsTypedAndMakeTheirVendorPreferred()
    {
        AISettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        awaitTask(tab.loadKeys());
        QCOMPARE(tab.keyText(u"claude"_s), QString());
        QVERIFY(!tab.isKeyVisible());
        tab.setKeyText(u"openai"_s, u" sk-test-1 "_s);
        awaitTask(tab.save(u"openai"_s, tab.keyText(u"openai"_s)));
        // The blanks around the key are kept: it is stored exactly as typed.
        QCOMPARE(awaitTask(KeychainManager::shared().loadString(u"ai.openai.api_key"_s)), u" sk-test-1 "_s);
        // Saving a key is taken as choosing its vendor, although no vendor was picked in the tab.
        QCOMPARE(defaults().stringForKey(u"ai.preferredService"_s), u"openai"_s);
        QCOMPARE(tab.keyErrors().value(u"openai"_s).toString(), QString());

        // An empty field deletes the item and leaves the preferred vendor.
        awaitTask(KeychainManager::shared().save(u"ai.gemini.api_key"_s, u"AIza-old"_s));
        awaitTask(tab.save(u"gemini"_s, QString()));
        // The item must be gone, not stored as an empty key.
        QVERIFY(!awaitTask(KeychainManager::shared().exists(u"ai.gemini.api_key"_s)));
        QCOMPARE(defaults().stringForKey(u"ai.preferredService"_s), u"openai"_s);

        // Shown again, the fields hold what is stored, not what was typed.
        tab.setKeyText(u"claude"_s, u"typed, not saved"_s);
        AISettingsModel again(defaults());
        again.useServices(test::withSettingsEngines({}));
        // The new tab reads the keychain, so the saved OpenAI key returns and the unsaved Claude
        // text does not.
        awaitTask(again.loadKeys());
        QCOMPARE(again.keyText(u"openai"_s), u" sk-test-1 "_s);
        QCOMPARE(again.keyText(u"claude"_s), QString());
        again.toggleKeyVisible();
        QVERIFY(again.isKeyVisible());
    }

    void keyPagesAreTheVendorsHttpsPages()
    {
        // Checks only the form of the addresses; no page is opened.
        for (const QString &service : {u"claude"_s, u"openai"_s, u"gemini"_s}) {
            const QUrl page(AISettingsModel::keyPage(service));
            QCOMPARE(page.scheme(), u"https"_s);
            QVERIFY(page.isValid());
        }
    }

    void writingStyleNeedsItsSwitch()
    {
        AISettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        QVERIFY(!tab.writingStyleEnabled());
        QVERIFY(!tab.canAnalyzeWritingStyle());
        tab.setWritingStyleEnabled(true);
        QCOMPARE(defaults().boolValue(u"orvane.feature.my_writing_style"_s), std::optional<bool>(true));
        // The button depends on the switch alone here: there is no sent mail, and that is found
        // out only when the analysis runs.
        QVERIFY(tab.canAnalyzeWritingStyle());
    }

    // Only the 50 newest sent bodies go out, newest first; an empty body is
    // dropped even with a snippet, a missing one falls back to the snippet.
    void analysisSendsTheNewestSentBodies()
    {
        // The 50 newest are 59 down to 10. Number 59 has an empty body and is dropped, which
        // leaves 49, and 58 has none and sends its snippet.
        addSent(60, [](Message &message, int i) {
            if (i == 59)
                message.bodyText = u""_s;
            if (i == 58)
                message.bodyText = std::nullopt;
        });
        // Newer than all the sent messages, so it would come first if the label were not checked.
        Message received = schedulingMessage(u"inbox-1"_s);
        received.labels = {u"INBOX"_s};
        received.bodyText = u"Not mine"_s;
        received.date = QDateTime(QDate(2026, 6, 1), QTime(9, 0));
        db->insert(received);
        defaults().set(u"ai.preferredService"_s, u"gemini"_s);

        AISettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        QStringList asked;
        std::optional<AIService> askedService;
        // Stands in for the real analyser and records what it is given. The captured locals
        // outlive it because analyze() is awaited in this function.
        tab.setStyleAnalysis([&](QStringList bodies, AIService service) -> orvane::Task<> {
            asked = bodies;
            askedService = service;
            co_return;
        });
        awaitTask(tab.analyze());
        QCOMPARE(asked.size(), 49);
        QCOMPARE(asked.first(), u"Snippet 58"_s);
        QCOMPARE(asked.at(1), u"Body 57"_s);
        // The dropped message is not made up for: the limit of 50 is applied first, so "Body 9"
        // does not move up.
        QCOMPARE(asked.last(), u"Body 10"_s);
        QCOMPARE(askedService, std::optional<AIService>(AIService::gemini));
        QCOMPARE(tab.writingStyleStatus(), u"Writing style profile saved."_s);
        QVERIFY(!tab.isAnalyzingWritingStyle());
    }

    void analysisResults_data()
    {
        QTest::addColumn<bool>("usableBodies");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<QString>("status");
        QTest::newRow("no usable body") << false << u"claude"_s << false
                                        << u"No sent message bodies are available to analyze."_s;
        // Without a known vendor there is nobody to ask, and the analysis ends quietly with an
        // empty status.
        QTest::newRow("vendor names no service") << true << u"openAI"_s << false << QString();
        // The shared analyser's client refuses before anything is sent.
        QTest::newRow("no key for the vendor")
            << true << u"claude"_s << true
            << u"Could not analyze writing style: No API key configured for Claude. Add your key in Settings \u2192 AI."_s;
        QTest::newRow("AI switched off")
            << true << u"gemini"_s << true
            << u"Could not analyze writing style: AI features are disabled. Enable them in Settings \u2192 AI."_s;
    }
    void analysisResults()
    {
        QFETCH(bool, usableBodies);
        QFETCH(QString, preferred);
        QFETCH(bool, asks);
        QFETCH(QString, status);
        // The snippet is there to show that it is not used: the body is empty but present, so all
        // three messages are dropped.
        addSent(3, [&](Message &message, int) {
            if (!usableBodies) {
                message.bodyText = u""_s;
                message.snippet = u"kept only without a body"_s;
            }
        });
        defaults().set(u"ai.preferredService"_s, preferred);
        // Read by row name because only this row needs the master switch off; init() clears it
        // again before the next one.
        if (QByteArray(QTest::currentDataTag()) == "AI switched off")
            defaults().set(u"orvane.pref.aiEnabled"_s, false);
        AISettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        bool asked = false;
        // Rows that must stop before the analyser get one that records being called. The others
        // use the program's own, whose error text has to reach the status.
        if (!asks) {
            tab.setStyleAnalysis([&](QStringList, AIService) -> orvane::Task<> {
                asked = true;
                co_return;
            });
        } else {
            // The program's analyser, whose client refuses before sending.
            tab.setStyleAnalysis(AISettingsModel::styleAnalysisOver(std::make_shared<AIServiceClient>()));
        }
        awaitTask(tab.analyze());
        QVERIFY(!asked);
        QCOMPARE(tab.writingStyleStatus(), status);
        // The busy flag must fall on these early exits and failures too, or the tab would go on
        // showing an analysis that has ended.
        QVERIFY(!tab.isAnalyzingWritingStyle());
    }
};

ORVANE_TEST_CLASS(AISettingsTests)
#include "AISettingsTests.moc"
