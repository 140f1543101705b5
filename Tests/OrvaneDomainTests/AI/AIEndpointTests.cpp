#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Providers/ProviderEndpoints.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The language-model hosts a program under test reads from its endpoints
// file: optional, and when named, this machine only, since a key travels to
// them.
class AIEndpointTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void languageModelHosts_data()
    {
        QTest::addColumn<QString>("anthropic");
        QTest::addColumn<bool>("honoured");
        QTest::addColumn<QString>("expected");
        QTest::newRow("left out") << QString() << true << u"https://api.anthropic.com"_s;
        QTest::newRow("loopback") << u"https://127.0.0.1:9443"_s << true << u"https://127.0.0.1:9443"_s;
        QTest::newRow("the real host") << u"https://api.anthropic.com"_s << false << u"https://api.anthropic.com"_s;
        QTest::newRow("plain http") << u"http://127.0.0.1:9443"_s << false << u"https://api.anthropic.com"_s;
        QTest::newRow("with a path") << u"https://127.0.0.1:9443/v1"_s << false << u"https://api.anthropic.com"_s;
    }
    void languageModelHosts()
    {
        QFETCH(QString, anthropic);
        QFETCH(bool, honoured);
        QFETCH(QString, expected);
        TestEnvironment env;
        QJsonObject object{{u"googleAccounts"_s, u"https://127.0.0.1:1"_s}, {u"googleOAuth"_s, u"https://127.0.0.1:2"_s},
                           {u"microsoftAuthority"_s, u"https://127.0.0.1:3"_s}, {u"graph"_s, u"https://127.0.0.1:4"_s},
                           {u"gmailAPI"_s, u"https://127.0.0.1:5"_s}, {u"yahooLogin"_s, u"https://127.0.0.1:6"_s},
                           {u"geminiAPI"_s, u"https://localhost:7"_s}};
        if (!anthropic.isEmpty())
            object.insert(u"anthropicAPI"_s, anthropic);
        const QString path = env.root() + u"/endpoints.json"_s;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(object).toJson());
        file.close();
        env.setEnv("ORVANE_PROVIDER_ENDPOINTS", QFile::encodeName(path));
        ProviderEndpoints::setCurrent(std::nullopt);
        const ProviderEndpoints current = ProviderEndpoints::current();
        ProviderEndpoints::setCurrent(std::nullopt);
        QCOMPARE(current.anthropicAPI, expected);
        QCOMPARE(current.geminiAPI, honoured ? u"https://localhost:7"_s : ProviderEndpoints::production().geminiAPI);
        QCOMPARE(current.openAIAPI, u"https://api.openai.com"_s);
        QCOMPARE(current.graph, honoured ? u"https://127.0.0.1:4"_s : ProviderEndpoints::production().graph);
    }
};

ORVANE_TEST_CLASS(AIEndpointTests)

#include "AIEndpointTests.moc"
