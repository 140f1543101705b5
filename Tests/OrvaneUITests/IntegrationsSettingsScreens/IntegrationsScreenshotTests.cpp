/*
 * Draws the Integrations tab from its QML and checks which items reach the picture and what they
 * say. Each test stores the settings it needs, if any, builds a ViewCapture over the tab, takes
 * the model from the root item's model property, and grabs a frame once the model is in the wanted
 * state. Visibility is judged on that frame, while texts and enabled states are read from the
 * items themselves. Settings and keychain storage outlast a single test, so init clears them each
 * time.
 */
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"
#include "../Settings/SettingsEngines.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneIntegration/Servers/LocalServerStatus.h"
#include "OrvaneUI/Settings/IntegrationsSettingsModel.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QQuickItem>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray tabView = R"(
    import QtQuick
    import Orvane.Settings
    IntegrationsSettingsTab { }
)";

} // namespace

// The Integrations tab as drawn: the first sections of a fresh profile, and
// the advanced sections with a webhook, a test result and Todoist's
// credentials under the reminders menu.
class IntegrationsScreenshotTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestEnvironment::clearStandardSettings();
        KeychainManager::resetFallbackStorageForTesting();
    }

    void freshProfile()
    {
        ViewCapture capture(tabView, QSize(900, 1500), {}, test::withSettingsEngines({}));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        auto *model = capture.root()->property("model").value<IntegrationsSettingsModel *>();
        QVERIFY(model);
        // Neither an absent value nor a stored false passes this comparison, so the test waits
        // until true has really been written to the emptied settings. Grabbing earlier could catch
        // the switch, and the hint checked below, in a previous state.
        QTRY_COMPARE(UserDefaults::standard().boolValue(u"mcpServerEnabled"_s), std::optional(true));
        const QImage frame = capture.grab(u"integrations-fresh"_s);
        QString failure;
        QVERIFY2(capture.allShown(frame,
                                  {u"integrations.claudeCode.badge"_s, u"integrations.restAPI.badge"_s,
                                   u"integrations.mcpServerEnabled"_s, u"integrations.mcpStatus"_s,
                                   u"integrations.contacts"_s, u"integrations.calendar.app"_s,
                                   u"integrations.meetings.provider"_s, u"integrations.advancedLink"_s},
                                  &failure),
                 qPrintable(failure));
        // Looked for in the same frame: this section stays undrawn until setShowAdvanced, which
        // advancedSections calls before it expects the item.
        QVERIFY(!ViewCapture::isShown(capture.item(u"integrations.api"_s), frame));
        QCOMPARE(capture.item(u"integrations.mcpStatus"_s)->property("text").toString(), u"Stopped"_s);
        // On, and no agent serving: the agent reads the switch when it starts.
        QCOMPARE(capture.item(u"integrations.mcpHint"_s)->property("text").toString(),
                 u"The background agent serves its tools from the next time it starts; then copy a config snippet "
                 "to connect your AI assistant."_s);
    }

    void advancedSections()
    {
        UserDefaults::standard().set(u"restAPIEnabled"_s, true);
        // Nothing listens there: the test ends in the connection error.
        UserDefaults::standard().set(u"apiPort"_s, 1);
        UserDefaults::standard().set(u"reminders.preferredApp"_s, u"todoist"_s);
        UserDefaults::standard().set(u"integration.webhookURLs"_s, QStringList{u"https://hooks.example.com/orv"_s});
        UserDefaults::standard().set(u"n8nConnectionURL"_s, u"https://n8n.example.com"_s);
        UserDefaults::standard().set(u"webSocketEnabled"_s, true);
        // The API moved off a port it could not have; the WebSocket found none.
        LocalServerStatus servers;
        // The entries read: switched on, the port asked for, the port in use, the problem. REST
        // asked for 1 and got 40123, so the address drawn ends in 40123. The WebSocket asked for
        // 7891 and has 0, meaning no port, so its status is Not running although it is switched
        // on.
        servers.setREST({true, 1, 40123, u"Port 1 could not be used (Permission denied); listening on port 40123 instead"_s});
        servers.setWebSocket({true, 7891, 0, u"Port 7891 could not be used: Address already in use"_s});
        ViewServices services;
        services.localServers = &servers;
        ViewCapture capture(tabView, QSize(900, 2300), {}, test::withSettingsEngines(services));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        auto *model = capture.root()->property("model").value<IntegrationsSettingsModel *>();
        QVERIFY(model);
        model->setShowAdvanced(true);
        // The stored webhook may reach the model after the view is built, so the size is polled; a
        // frame taken too early could lack its row.
        QTRY_COMPARE(model->webhookURLs().size(), 1);
        model->generateAPIToken();
        model->testConnection();
        // testConnection can return before its answer is in, and the result passes through a
        // Testing... text first, so the test waits for the Error prefix. The rest of the message
        // is left unchecked here, but the frame needs a result for connectionTestResult to be
        // drawn.
        QTRY_VERIFY(model->connectionTestResult().toString().startsWith(u"Error"_s));
        // The credentials group is opened through its expanded property, since the client ID field
        // inside it is expected in the frame.
        capture.item(u"integrations.todoist.credentials"_s)->setProperty("expanded", true);
        const QImage frame = capture.grab(u"integrations-advanced"_s);
        QString failure;
        QVERIFY2(capture.allShown(frame,
                                  {u"integrations.restAPI.address"_s, u"integrations.restAPI.problem"_s,
                                   u"integrations.todoist.clientID"_s, u"integrations.api"_s,
                                   u"integrations.apiToken"_s, u"integrations.apiToken.staleFiles"_s,
                                   u"integrations.connectionTestResult"_s,
                                   u"integrations.webSocket"_s, u"integrations.webSocketStatus"_s,
                                   u"integrations.webSocketProblem"_s, u"integrations.webhooks"_s,
                                   u"integrations.n8n"_s},
                                  &failure),
                 qPrintable(failure));
        QCOMPARE(capture.item(u"integrations.restAPI.address"_s)->property("text").toString(),
                 u"http://localhost:40123"_s);
        QCOMPARE(capture.item(u"integrations.webSocketStatus"_s)->property("text").toString(), u"Not running"_s);
    }

    // A client ID typed first keeps the secret's field; Authenticate waits
    // for both, and says what it waits for.
    void todoistCredentialsStayWhileSignedOut()
    {
        UserDefaults::standard().set(u"reminders.preferredApp"_s, u"todoist"_s);
        ViewCapture capture(tabView, QSize(900, 1500), {}, test::withSettingsEngines({}));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        auto *model = capture.root()->property("model").value<IntegrationsSettingsModel *>();
        QVERIFY(model);
        capture.item(u"integrations.todoist.credentials"_s)->setProperty("expanded", true);
        // Only one of the two credentials is set, the state in which both fields, the button and
        // the needsSecret hint must be drawn together.
        model->setTodoistClientID(u"my-client"_s);
        QImage frame = capture.grab(u"integrations-todoist-client-id"_s);
        QString failure;
        QVERIFY2(capture.allShown(frame,
                                  {u"integrations.todoist.clientID"_s, u"integrations.todoist.clientSecret"_s,
                                   u"integrations.todoist.authenticate"_s, u"integrations.todoist.needsSecret"_s},
                                  &failure),
                 qPrintable(failure));
        QVERIFY(!capture.item(u"integrations.todoist.authenticate"_s)->isEnabled());

        model->setTodoistClientSecret(u"s3cret"_s);
        // The first image doesn't follow the view, so a new frame is needed to see the hint gone.
        // The secret's field must still be there now that both values are set.
        frame = capture.grab(u"integrations-todoist-both"_s);
        QVERIFY(capture.item(u"integrations.todoist.authenticate"_s)->isEnabled());
        QVERIFY(ViewCapture::isShown(capture.item(u"integrations.todoist.clientSecret"_s), frame));
        QVERIFY(!ViewCapture::isShown(capture.item(u"integrations.todoist.needsSecret"_s), frame));
    }
};

ORVANE_TEST_CLASS(IntegrationsScreenshotTests)
#include "IntegrationsScreenshotTests.moc"
