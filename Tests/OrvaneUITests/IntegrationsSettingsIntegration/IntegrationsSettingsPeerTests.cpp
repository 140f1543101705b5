/*
 * Runs the integrations settings model against live peers: a REST server, a port nobody listens
 * on, and a stub that plays the OAuth provider. initTestCase points the provider endpoints and the
 * link opener at the stub for the whole class, and cleanupTestCase clears both. Because init
 * empties the settings and the keychain's fallback storage before each test, a test stores the
 * settings it needs first and builds its model after that.
 */
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "OAuthStub.h"
#include "ProcessIntegrationServices.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneIntegration/Connectors/OAuthIntegrationManager.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"
#include "OrvaneIntegration/Servers/LocalServerStatus.h"
#include "OrvaneUI/Settings/IntegrationsSettingsModel.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The connection test against the program's own REST server and a closed
// port, and the Todoist sign-in against oauth_stub.py.
class IntegrationsSettingsPeerTests : public QObject {
    Q_OBJECT

    TestEnvironment m_env;
    OAuthStub m_stub;
    std::shared_ptr<OAuthIntegrationManager> m_oauth = std::make_shared<OAuthIntegrationManager>(processSignInServices());

    UserDefaults &defaults() { return UserDefaults::standard(); }

    std::unique_ptr<IntegrationsSettingsModel> makeTab()
    {
        IntegrationsSettingsModel::Services services;
        services.calendars = std::make_shared<CalendarManager>();
        services.keychain = &KeychainManager::shared();
        services.oauth = m_oauth;
        return std::make_unique<IntegrationsSettingsModel>(defaults(), std::move(services));
    }

    // Port 0 lets the system pick a free port. The number is read before the probe's destructor
    // closes the socket, so the caller gets a port that has just been released.
    static quint16 closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort(); // closed again when the probe goes
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestEnvironment::makeHomeFolders(m_env.root());
        m_env.setEnv("ORVANE_HOME", QFile::encodeName(m_env.root()));
        QString error;
        QVERIFY2(m_stub.start({}, &error), qPrintable(error));
        ProviderEndpoints endpoints = m_stub.endpoints();
        endpoints.caFile = m_stub.caPath();
        ProviderEndpoints::setCurrent(endpoints);
        // Stands in for the browser: the stub visits the sign-in page, and the callback URL it
        // ends on is offered to the router. The lambda holds this, so cleanupTestCase has to take
        // it out before the object goes.
        LinkHandler::setReportingOpener([this](const QUrl &url) {
            m_stub.browse(url, [](const QUrl &callback) { WebAuthCallbackRouter::shared().offer(callback); });
            return true;
        });
    }

    void cleanupTestCase()
    {
        LinkHandler::setReportingOpener(nullptr);
        ProviderEndpoints::setCurrent(std::nullopt);
    }

    void init()
    {
        TestEnvironment::clearStandardSettings();
        KeychainManager::resetFallbackStorageForTesting();
    }

    void connectionTestReachesTheRESTServer()
    {
        // The server itself reads none of the tab's settings (the program's
        // start-up does): switched off and moved in them, it still listens
        // on 7890.
        defaults().set(u"restAPIEnabled"_s, false);
        defaults().set(u"apiPort"_s, 1);
        LocalRESTServer server(processRESTServices());
        try {
            awaitTask(server.start());
        } catch (...) {
            QFAIL(qPrintable(u"The REST server could not start: "_s + errorDescription(std::current_exception())));
        }
        QCOMPARE(server.port(), quint16(7890));
        defaults().set(u"restAPIEnabled"_s, true);
        defaults().set(u"apiPort"_s, 7890);
        auto tab = makeTab();
        QStringList seen;
        // Connected before the run so that the first change is caught too. The list must match
        // exactly, so a further change of the result, or a missing Testing... step, fails the
        // test.
        connect(tab.get(), &IntegrationsSettingsModel::connectionTestResultChanged, this,
                [&] { seen.append(tab->connectionTestResult().toString()); });
        ORV_AWAIT(tab->runConnectionTest());
        QCOMPARE(seen, (QStringList{u"Testing..."_s, u"OK — API responding on port 7890"_s}));
        ORV_AWAIT(server.stop());
    }

    // Where a taken port moved the running API, the tab shows and tests
    // that port, not the one the settings ask for.
    void theTabTestsThePortTheAPIListensOn()
    {
        defaults().set(u"restAPIEnabled"_s, true);
        defaults().set(u"apiPort"_s, 7890);
        // The port the server really got is read from port(), and the status entry below pairs it
        // with the 7890 that was wanted.
        LocalRESTServer server(processRESTServices(), 0);
        ORV_AWAIT(server.start());
        LocalServerStatus servers;
        servers.setREST({true, 7890, server.port(), u"Port 7890 could not be used (taken); listening on port %1 instead"_s.arg(server.port())});
        IntegrationsSettingsModel::Services services;
        services.keychain = &KeychainManager::shared();
        // The model gets a plain pointer, so the status object is declared before the tab and
        // outlives it.
        services.servers = &servers;
        IntegrationsSettingsModel tab(defaults(), std::move(services));
        QCOMPARE(tab.restAPIListeningPort(), int(server.port()));
        ORV_AWAIT(tab.runConnectionTest());
        QCOMPARE(tab.connectionTestResult(), QVariant(u"OK — API responding on port %1"_s.arg(server.port())));
        ORV_AWAIT(server.stop());
    }

    void closedPortIsAnErrorAndOneLogLine()
    {
        defaults().set(u"restAPIEnabled"_s, true);
        defaults().set(u"apiPort"_s, int(closedPort()));
        LogRecorder logs;
        auto tab = makeTab();
        ORV_AWAIT(tab->runConnectionTest());
        const QString result = tab->connectionTestResult().toString();
        // The prefix "Error: " is 7 characters long, so a size above 7 means some reason follows
        // it, and mid(7) below is that reason alone. It must not start with HTTP, because a closed
        // port gives no HTTP status.
        QVERIFY2(result.startsWith(u"Error: "_s) && result.size() > 7, qPrintable(result));
        QVERIFY2(!result.startsWith(u"Error: HTTP"_s), qPrintable(result));
        QCOMPARE(logs.count(u"Unhandled error in IntegrationsSettingsTab: "_s, QtCriticalMsg), 1);
        QVERIFY(logs.contains(result.mid(7)));
    }

    void todoistSignsInAndOut()
    {
        auto tab = makeTab();
        ORV_AWAIT(tab->load());
        tab->setTodoistClientSecret(OAuthStub::todoistSecret());
        tab->setTodoistClientID(OAuthStub::todoistClient());
        QStringList states;
        connect(tab.get(), &IntegrationsSettingsModel::todoistChanged, this, [&] {
            if (states.isEmpty() || states.constLast() != tab->todoistState())
                states.append(tab->todoistState());
        });
        ORV_AWAIT(tab->authenticate());
        QCOMPARE(states, (QStringList{u"authenticating"_s, u"connected"_s}));
        QCOMPARE(m_stub.requests(u"/oauth/access_token"_s).size(), 1);
        QVERIFY(awaitTask(KeychainManager::shared().loadServiceItem(u"com.orvane.integration.todoist"_s, u"oauth_token"_s)));

        // Shown again: connected from the stored token; Disconnect forgets it
        // and keeps the credentials.
        auto again = makeTab();
        ORV_AWAIT(again->load());
        QCOMPARE(again->todoistState(), u"connected"_s);
        again->disconnectTodoist();
        // The disconnect may finish after the call returns, so the state is polled, and the
        // keychain is looked at only once it has changed.
        QTRY_COMPARE(again->todoistState(), u"disconnected"_s);
        QVERIFY(!awaitTask(KeychainManager::shared().loadServiceItem(u"com.orvane.integration.todoist"_s, u"oauth_token"_s)));
        QCOMPARE(again->todoistClientSecret(), OAuthStub::todoistSecret());
        QCOMPARE(again->todoistClientID(), OAuthStub::todoistClient());
    }
};

ORVANE_TEST_CLASS(IntegrationsSettingsPeerTests)
#include "IntegrationsSettingsPeerTests.moc"
