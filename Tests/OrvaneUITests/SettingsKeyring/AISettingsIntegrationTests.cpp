/*
 * Follows an API key from the settings tab into a private keyring and out again in a request
 * header, and sent mail through a style analysis into a stored profile. The fixture and the
 * database are made once for the class, while init() and cleanup() bracket each case and empty the
 * messages. The keyring case points the process at its own session bus, so the address found at
 * the start is kept and put back at the end. Vendor requests go to the fixture's stubs, which
 * record them for the checks.
 */
#include "AIClientFixture.h"
#include "AwaitTask.h"
#include "KeyringSession.h"
#include "SecretServiceScope.h"
#include "SchedulingFixture.h"
#include "TestRegistry.h"
#include "../Settings/SettingsEngines.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneDomain/AI/AIServiceClient.h"
#include "OrvaneDomain/App/AIKeyPresence.h"
#include "OrvaneDomain/Writing/WritingStyleAnalyzer.h"
#include "OrvaneUI/Settings/AISettingsModel.h"
#include "OrvaneUI/Settings/FeaturesSettingsModel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// The text of the model's answer, itself a JSON object. The case below recognises the parsed
// profile by its systemPromptAddition.
const QString profileReply =
    uR"({"tone":"warm","greetings":["Hi"],"signOffs":["Cheers"],"vocabulary":["lovely"],"systemPromptAddition":"Write warmly."})"_s;

UserDefaults &settings() { return UserDefaults::standard(); }

} // namespace

// The AI tab's keys in gnome-keyring as other programs see them, the key
// reaching its vendor, and the writing-style analysis of the database's sent
// mail answered by Anthropic's stand-in.
class AISettingsIntegrationTests : public QObject {
    Q_OBJECT

    AIClientFixture m_fixture;
    std::unique_ptr<SchedulingDatabase> m_db;
    // Empty when the variable was not set at all, which cleanupTestCase() must tell apart from a
    // variable set to an empty value.
    std::optional<QByteArray> m_savedAddress;

    // Asks the keyring from outside the program, by the service and account the program files its
    // keys under. Returns the tool's exit code, 0 for an item found and 1 for none, and puts the
    // secret into found when a buffer is given.
    int lookup(const KeyringDaemon &keyring, AIService service, QByteArray *found = nullptr)
    {
        return keyring.secretTool({u"lookup"_s, u"service"_s, KeychainManager::shared().serviceName(), u"account"_s,
                                   ai::keychainKey(service)},
                                  {}, found);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Read before anything in the class can change it.
        if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            m_savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        m_db = std::make_unique<SchedulingDatabase>();
    }
    void cleanupTestCase()
    {
        m_db.reset();
        // Restores the exact earlier state: the old address, or no variable where there was none.
        if (m_savedAddress)
            qputenv("DBUS_SESSION_BUS_ADDRESS", *m_savedAddress);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void init()
    {
        m_fixture.beginTest();
        m_db->execute(u"DELETE FROM messages"_s);
    }
    void cleanup() { m_fixture.endTest(); }

    void keysLiveInTheKeyring()
    {
        // The bus must run before its address is published, and the daemon joins that same bus. As
        // locals they are destroyed in reverse, so the secret service scope ends before the
        // daemon, and the daemon before the bus.
        PrivateSessionBus bus;
        QVERIFY2(bus.ok(), qPrintable(bus.error()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        KeyringDaemon keyring(bus.address());
        QVERIFY2(keyring.ok(), qPrintable(keyring.error()));
        m_fixture.environment().setEnv("ORVANE_TESTING", "0");
        SecretServiceScope secretService;

        // The Features tab's gate follows the keys this tab saves.
        AIKeyPresence keys;
        // Holds a pointer to the key presence object, which is therefore declared first and
        // outlives it.
        FeaturesSettingsModel features(settings());
        features.useServices(test::withSettingsEngines({.aiKeys = &keys}));
        AISettingsModel tab(settings());
        tab.useServices(test::withSettingsEngines({}));
        // The keyring is new, so every field loads empty and the AI features start out locked.
        ORV_AWAIT(tab.loadKeys());
        for (const QString &service : {u"claude"_s, u"openai"_s, u"gemini"_s})
            QCOMPARE(tab.keyText(service), QString());
        QVERIFY(!tab.isKeyVisible());
        QVERIFY(features.isLocked(u"ai_compose"_s));

        // Stored with its blanks, as typed.
        ORV_AWAIT(tab.save(u"gemini"_s, u" AIza-kept "_s));
        QByteArray found;
        QCOMPARE(lookup(keyring, AIService::gemini, &found), 0);
        QCOMPARE(found, QByteArray(" AIza-kept "));

        const QString openAIKey = canaryKey(AIService::openAI);
        tab.setKeyText(u"openai"_s, openAIKey);
        // Saves the text read back from the field, so the field's own storage is covered as well.
        ORV_AWAIT(tab.save(u"openai"_s, tab.keyText(u"openai"_s)));
        QCOMPARE(lookup(keyring, AIService::openAI, &found), 0);
        QCOMPARE(found, openAIKey.toUtf8());
        QCOMPARE(settings().stringForKey(u"ai.preferredService"_s), u"openai"_s);
        // The news of a saved key reaches the other tab's gate asynchronously, so this waits; the
        // lock is checked only after it has arrived.
        QTRY_VERIFY(features.hasAnyAIKey());
        QVERIFY(!features.isLocked(u"ai_compose"_s));

        // The call names just the service, so the key in the recorded header must have come from
        // the store the tab wrote to.
        ORV_AWAIT(m_fixture.client()->complete(u"hi"_s, AIService::openAI));
        const QList<QJsonObject> requests = m_fixture.stub(AIService::openAI).requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().value(u"headers"_s).toObject().value(u"authorization"_s).toString(),
                 u"Bearer "_s + openAIKey);

        // An empty field deletes the item and keeps the preferred vendor.
        ORV_AWAIT(tab.save(u"gemini"_s, QString()));
        // Exit code 1 means the item is gone. Had an empty secret been stored instead, the lookup
        // would still return 0.
        QCOMPARE(lookup(keyring, AIService::gemini), 1);
        QCOMPARE(settings().stringForKey(u"ai.preferredService"_s), u"openai"_s);

        // A refusing store is said under the row and changes nothing.
        QVERIFY(keyring.lockCollection());
        ORV_AWAIT(tab.save(u"claude"_s, canaryKey(AIService::claude)));
        QVERIFY2(tab.keyErrors().value(u"claude"_s).toString().startsWith(u"Keychain "_s),
                 qPrintable(tab.keyErrors().value(u"claude"_s).toString()));
        // Errors are kept per vendor, so the failed save for one row leaves the others without a
        // message.
        QCOMPARE(tab.keyErrors().value(u"openai"_s).toString(), QString());
        QCOMPARE(settings().stringForKey(u"ai.preferredService"_s), u"openai"_s);
    }

    void writingStyleProfileFromSentMail()
    {
        // The bodies are numbered in order of time: 0 at 9:00, 1 at 9:01 and 2 at 9:02.
        for (int i = 0; i < 3; ++i) {
            Message message = schedulingMessage(u"sent-%1"_s.arg(i));
            // The analysis reads sent mail, and this label is what marks the message as sent.
            message.labels = {u"SENT"_s};
            message.date = QDateTime(QDate(2026, 2, 1), QTime(9, i));
            message.bodyText = u"Sent body %1"_s.arg(i);
            m_db->insert(message);
        }
        m_fixture.storeKeys({AIService::claude});
        m_fixture.stub(AIService::claude).setReplyText(profileReply);
        AISettingsModel tab(settings());
        tab.useServices(test::withSettingsEngines({}));
        // The analysis is built over the fixture's client, so its request lands in the stub that
        // holds the prepared reply.
        tab.setStyleAnalysis(AISettingsModel::styleAnalysisOver(m_fixture.client()));
        tab.setWritingStyleEnabled(true);
        ORV_AWAIT(tab.analyze());
        QCOMPARE(tab.writingStyleStatus(), u"Writing style profile saved."_s);
        QVERIFY(!tab.isAnalyzingWritingStyle());
        QCOMPARE(m_fixture.stub(AIService::claude).requests().size(), 1);
        // Digs the prompt out of the recorded request body: the content of the first entry in its
        // messages array.
        const QString prompt = m_fixture.stub(AIService::claude)
                                   .requestBody(0)
                                   .value(u"messages"_s)
                                   .toArray()
                                   .first()
                                   .toObject()
                                   .value(u"content"_s)
                                   .toString();
        // The newest mail comes first, so "Sent body 2" leads although it was inserted last.
        QCOMPARE(prompt, WritingStyleAnalyzer::prompt({u"Sent body 2"_s, u"Sent body 1"_s, u"Sent body 0"_s}));
        // Loaded through the analyzer rather than the tab, which proves that the profile was saved
        // and not merely announced.
        const std::optional<WritingStyleProfile> stored = WritingStyleAnalyzer::load();
        QVERIFY(stored);
        QCOMPARE(stored->systemPromptAddition, u"Write warmly."_s);
    }
};

ORVANE_TEST_CLASS(AISettingsIntegrationTests)
#include "AISettingsIntegrationTests.moc"
