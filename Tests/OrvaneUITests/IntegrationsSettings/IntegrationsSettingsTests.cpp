/*
 * Checks the model behind the Integrations tab directly, without a view. Tests put values into
 * settings, the secret store, the calendar store or the discovery files, build a tab with makeTab
 * or loadedTab, and compare the texts, colours and stored keys that result. The choice between the
 * two matters, because load itself writes settings: it turns an unset tool server on and replaces
 * the stored port and error with what the discovery files say. Init empties the shared stores
 * before each test and data row, while the sign-in manager lives as long as the class.
 */
#include "AwaitTask.h"
#include "HeldSecretStore.h"
#include "OtherUserListener.h"
#include "StoredSecrets.h"
#include "ProcessIntegrationServices.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Mail/OAuthToken.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/PersonalData/EventStore.h"
#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneCore/Security/APIToken.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneIntegration/Connectors/OAuthIntegrationManager.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneIntegration/Servers/LocalServerStatus.h"
#include "OrvaneUI/Settings/IntegrationsSettingsModel.h"
#include "OrvaneUI/Settings/ToolServerDiscovery.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// The spy records what the whole notification centre posts, so other names are filtered out. The
// order of posting is kept, which lets a caller skip the first announcement and check the rest by
// index.
QList<Notification> toolServerPosts(const QSignalSpy &spy)
{
    QList<Notification> posts;
    for (const QList<QVariant> &arguments : spy) {
        const auto notification = arguments.constFirst().value<Notification>();
        if (notification.name == orvMCPServerPreferenceChanged)
            posts.append(notification);
    }
    return posts;
}

// Replaces any earlier content, and the file is closed when the function returns, so a reader
// started afterwards sees all of it. A failed open marks the test as failed but returns from this
// helper alone.
void writeDiscoveryFixture(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

// The Integrations tab's fields and actions, over the real settings file, the
// in-memory secret store, an in-memory event store behind the program's own
// access gate, and a clock moved by hand.
class IntegrationsSettingsTests : public QObject {
    Q_OBJECT

    TestEnvironment m_env;
    // Built once and shared by the tabs of all tests, so a spy on it sees changes made through any
    // tab. Being declared after m_env, it is constructed after it.
    std::shared_ptr<OAuthIntegrationManager> m_oauth = std::make_shared<OAuthIntegrationManager>(processSignInServices());
    // The same object is installed as the process's event store; this pointer lets a test add
    // calendars behind a tab that already exists.
    std::shared_ptr<InMemoryEventStore> m_events;
    // Stands still until a test advances it, so a delay in the tab ends exactly when the test
    // says.
    std::shared_ptr<net::ManualContinuousClock> m_clock;
    // Receives what the tab would copy, so no test here touches the system clipboard.
    QStringList m_copied;

    UserDefaults &defaults() { return UserDefaults::standard(); }

    // Gives a tab that has not loaded, for tests whose settings must stay as they wrote them. Tabs
    // from one test share settings, secrets, sign-in manager and clock, so a second tab shows what
    // the first one stored. The copy callback holds this object, so a tab must not outlive it.
    std::unique_ptr<IntegrationsSettingsModel> makeTab()
    {
        IntegrationsSettingsModel::Services services;
        services.calendars = std::make_shared<CalendarManager>();
        services.keychain = &KeychainManager::shared();
        services.oauth = m_oauth;
        services.clock = m_clock;
        services.copyText = [this](const QString &text) { m_copied.append(text); };
        return std::make_unique<IntegrationsSettingsModel>(defaults(), std::move(services));
    }

    // Returns after load has finished, so the caller can compare at once without polling.
    std::unique_ptr<IntegrationsSettingsModel> loadedTab()
    {
        auto tab = makeTab();
        awaitTask(tab->load());
        return tab;
    }

private Q_SLOTS:
    // Runs before each data row as well, so a row cannot inherit settings, secrets or calendar
    // access from the one before. A tab takes the clock as it is when built, so it has to be made
    // after this.
    void init()
    {
        TestEnvironment::clearStandardSettings();
        KeychainManager::resetFallbackStorageForTesting();
        m_events = std::make_shared<InMemoryEventStore>();
        EventStore::install(m_events);
        PersonalDataAccess::resetAccess(PersonalDataStore::calendars);
        m_clock = std::make_shared<net::ManualContinuousClock>();
        m_copied.clear();
    }

    // The installed store is process-wide, so it is taken out for the classes that run after this
    // one.
    void cleanupTestCase() { EventStore::install(nullptr); }

    void freshProfileTurnsTheToolServerOnOnce()
    {
        // Has to exist before the load, because the first-time announcement is posted during it.
        QSignalSpy posts(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        auto tab = loadedTab();
        QCOMPARE(defaults().boolValue(u"mcpServerEnabled"_s), std::optional(true));
        const QList<Notification> announced = toolServerPosts(posts);
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.constFirst().userInfo, (QVariantMap{{u"enabled"_s, true}}));
        // Exactly one key: loading a fresh profile must not write other defaults into the
        // settings.
        QCOMPARE(defaults().storedKeys(), QStringList{u"mcpServerEnabled"_s});

        QCOMPARE(tab->statusBadgeText(tab->automationStatus(u"claudeCode"_s)), u"Disabled"_s);
        QCOMPARE(tab->statusBadgeText(tab->automationStatus(u"restAPI"_s)), u"Disabled"_s);
        QCOMPARE(tab->mcpStatusText(), u"Stopped"_s);
        QCOMPARE(tab->mcpStatusColour(), u"secondary"_s);
        QCOMPARE(tab->mcpServerBoundPort(), 0); // both copy buttons disabled
        QVERIFY(tab->apiAuthToken().isEmpty());
        QVERIFY(!tab->showAdvanced());

        // Each flip is one announcement with the new value; showing the tab
        // again announces nothing.
        tab->setMcpServerEnabled(false);
        tab->setMcpServerEnabled(true);
        awaitTask(tab->load());
        // Skips the first-time announcement. Two entries after one off, one on and one more load
        // mean that the load added none.
        const QList<Notification> flips = toolServerPosts(posts).mid(1);
        QCOMPARE(flips.size(), 2);
        QCOMPARE(flips[0].userInfo.value(u"enabled"_s), QVariant(false));
        QCOMPARE(flips[1].userInfo.value(u"enabled"_s), QVariant(true));
    }

    void storedFalseIsLeftAlone()
    {
        // A stored false differs from a missing key: the missing one is turned on at load, this
        // one is the user's choice and stays.
        defaults().set(u"mcpServerEnabled"_s, false);
        QSignalSpy posts(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        auto tab = loadedTab();
        QCOMPARE(defaults().boolValue(u"mcpServerEnabled"_s), std::optional(false));
        QVERIFY(toolServerPosts(posts).isEmpty());
    }

    void statusBadges_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("colour");
        QTest::newRow("connected") << int(IntegrationStatus::connected) << QString() << u"Connected"_s << u"green"_s;
        QTest::newRow("not configured") << int(IntegrationStatus::notConfigured) << QString() << u"Not configured"_s
                                        << u"secondary"_s;
        QTest::newRow("disabled") << int(IntegrationStatus::disabled) << QString() << u"Disabled"_s << u"secondary"_s;
        QTest::newRow("authenticate") << int(IntegrationStatus::needsAuthentication) << QString()
                                      << u"Authenticate"_s << u"orange"_s;
        // A text of its own replaces the label but not the colour, which follows the status alone.
        QTest::newRow("own text") << int(IntegrationStatus::needsAuthentication) << u"Token expired"_s
                                  << u"Token expired"_s << u"orange"_s;
    }
    void statusBadges()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, colour);
        QCOMPARE(IntegrationsSettingsModel::statusBadgeText(status, text), shown);
        QCOMPARE(IntegrationsSettingsModel::statusColourName(status), colour);
        // Takes the enum key's name back through statusCase, so the names used from outside and
        // the numbers cannot drift apart.
        const QString name = QString::fromLatin1(QMetaEnum::fromType<IntegrationStatus::Case>().valueToKey(status));
        QCOMPARE(IntegrationsSettingsModel::statusCase(name), status);
    }

    // Each App Connectivity row's badge follows its switch alone.
    void serviceRowsFollowTheirSwitches_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("key");
        QTest::newRow("contacts") << u"contacts"_s << u"contacts.enabled"_s;
        QTest::newRow("reminders") << u"reminders"_s << u"reminders.enabled"_s;
        QTest::newRow("notes") << u"notes"_s << u"notes.enabled"_s;
        QTest::newRow("cloud") << u"cloudStorage"_s << u"cloudStorage.enabled"_s;
        QTest::newRow("meetings") << u"meetings"_s << u"meetings.autoDetect"_s;
    }
    void serviceRowsFollowTheirSwitches()
    {
        QFETCH(QString, row);
        QFETCH(QString, key);
        auto tab = makeTab();
        // No key is stored yet, so a switch that was not touched counts as on. The same tab shows
        // the change after the write, without a load in between.
        QCOMPARE(tab->serviceStatus(row), int(IntegrationStatus::connected));
        defaults().set(key, false);
        QCOMPARE(tab->serviceStatus(row), int(IntegrationStatus::disabled));
    }

    void toolServerStatus_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("hint");
        const QString copy = u"MCP server running. Copy a config snippet above to connect your AI assistant."_s;
        const QString enable = u"Enable MCP Server above, then copy a config snippet to connect your AI assistant."_s;
        // Precedence in these rows: an error beats a port, and a port beats the switch. With port
        // 7892 and no error the text is "Running on port 7892" whether the switch is on or off.
        QTest::newRow("running") << true << 7892 << QString() << u"Running on port 7892"_s << u"green"_s << copy;
        // The agent reads the switch when it starts: until then it still
        // serves, and the tab says so.
        QTest::newRow("switched off, still served")
            << false << 7892 << QString() << u"Running on port 7892"_s << u"green"_s
            << u"Switched off: the background agent stops serving its tools the next time it starts."_s;
        // The badge says just "Error", not the stored reason, while the hint still follows the
        // switch and the port.
        QTest::newRow("error whatever the port") << true << 7892 << u"bind failed"_s << u"Error"_s << u"red"_s << copy;
        // Port 0 stands for no server bound; the hint then depends on the switch.
        QTest::newRow("switched on, not served")
            << true << 0 << QString() << u"Stopped"_s << u"secondary"_s
            << u"The background agent serves its tools from the next time it starts; then copy a config snippet "
               "to connect your AI assistant."_s;
        QTest::newRow("switched off, not served") << false << 0 << QString() << u"Stopped"_s << u"secondary"_s << enable;
    }
    void toolServerStatus()
    {
        QFETCH(bool, enabled);
        QFETCH(int, port);
        QFETCH(QString, error);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        QFETCH(QString, hint);
        defaults().set(u"mcpServerEnabled"_s, enabled);
        defaults().set(u"mcpServerBoundPort"_s, port);
        defaults().set(u"mcpServerError"_s, error);
        // Not loaded on purpose: a load would overwrite the port and error written above with a
        // reading of the discovery files.
        auto tab = makeTab();
        QCOMPARE(tab->mcpStatusText(), text);
        QCOMPARE(tab->mcpStatusColour(), colour);
        QCOMPARE(tab->mcpStatusHint(), hint);
    }

    // What the agent's discovery files say reaches the tab through the two
    // keys, and a later reading replaces what an earlier one stored.
    void toolServerStatusFollowsTheDiscoveryFiles_data()
    {
        QTest::addColumn<QByteArray>("portFile"); // "live"/"closed": that kind of port; empty: no file
        QTest::addColumn<bool>("tokenFile");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error"); // the start of the shown error
        QTest::newRow("nothing published") << QByteArray() << false << u"Stopped"_s << QString();
        // The port is not known until the test binds one, so "%1" is filled in later: on port
        // 40123 the expected text is "Running on port 40123".
        QTest::newRow("running") << QByteArray("live") << true << u"Running on port %1"_s << QString();
        // Digits with a letter among them are refused as a whole; the leading 78 must not be taken
        // as a port.
        QTest::newRow("no number") << QByteArray("78x2\n") << true << u"Error"_s
                                   << u"The tool server's port file "_s;
        QTest::newRow("no token") << QByteArray("live") << false << u"Error"_s
                                  << u"The tool server on port %1 published no token"_s;
        QTest::newRow("agent gone") << QByteArray("closed") << true << u"Error"_s
                                    << u"Nothing answers on port %1: the background agent is not running."_s;
        // The agent was killed and another user bound the port its files name.
        QTest::newRow("another user's port")
            << QByteArray("foreign") << true << u"Error"_s
            << u"Port %1 is held by another user's program: the background agent is not running."_s;
    }
    void toolServerStatusFollowsTheDiscoveryFiles()
    {
        QFETCH(QByteArray, portFile);
        QFETCH(bool, tokenFile);
        QFETCH(QString, text);
        QFETCH(QString, error);
        const std::optional<QString> folder = ToolServerDiscovery::defaultFolder();
        QVERIFY(folder && QDir().mkpath(*folder));
        // The folder is shared by the rows, so files from an earlier row are removed before this
        // row writes its own.
        QFile::remove(*folder + u"/mcp-port"_s);
        QFile::remove(*folder + u"/mcp-token"_s);
        // Lives until the end of the test, so a "live" port keeps answering during the load.
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        quint16 port = listener.serverPort();
        if (portFile == "closed") {
            // Binding to port 0 lets the system pick a free port, and leaving the block releases
            // it again: the number is valid but nothing listens on it.
            QTcpServer gone;
            QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
            port = gone.serverPort();
        }
        // Declared outside the block so that the other user's listener is still bound when the tab
        // looks.
        std::optional<OtherUserListener> foreign;
        if (portFile == "foreign") {
            // Binding as another user needs root, so without it this row is skipped instead of
            // failing.
            if (::geteuid() != 0)
                QSKIP("only root can listen as another user");
            foreign.emplace(0);
            QVERIFY(foreign->port() != 0);
            port = foreign->port();
        }
        // The three marker words become the number and a newline. Other content, such as "78x2\n",
        // is written as it stands, and an empty value leaves the file out.
        if (portFile == "live" || portFile == "closed" || portFile == "foreign")
            portFile = QByteArray::number(port) + '\n';
        if (!portFile.isEmpty())
            writeDiscoveryFixture(*folder + u"/mcp-port"_s, portFile);
        if (tokenFile)
            writeDiscoveryFixture(*folder + u"/mcp-token"_s, "T0KEN\n");
        // What an earlier reading stored is not what this one shows.
        defaults().set(u"mcpServerBoundPort"_s, 1);
        defaults().set(u"mcpServerError"_s, u"stale"_s);

        auto tab = loadedTab();
        const bool running = text.startsWith(u"Running"_s);
        QCOMPARE(tab->mcpStatusText(), text.contains(u"%1"_s) ? text.arg(port) : text);
        QCOMPARE(tab->mcpServerBoundPort(), running ? int(port) : 0); // the copy buttons' switch
        // When nothing usable runs, the key is removed rather than set to 0; the tab turns the
        // missing key into 0 itself.
        QCOMPARE(defaults().integerValue(u"mcpServerBoundPort"_s), running ? std::optional<qint64>(port) : std::nullopt);
        const QString expected = error.contains(u"%1"_s) ? error.arg(port) : error;
        // The rows hold just the start of a message, so the comparison is by prefix. An empty
        // expectation has to be checked apart, since every text starts with an empty one.
        QVERIFY2(error.isEmpty() ? tab->mcpServerError().isEmpty() : tab->mcpServerError().startsWith(expected),
                 qPrintable(tab->mcpServerError()));
        // A cleared error leaves no key behind, so the "stale" value stored above must be gone as
        // well.
        QCOMPARE(defaults().object(u"mcpServerError"_s).has_value(), !error.isEmpty());

        // The agent stops and takes its files along: the next look says so.
        QFile::remove(*folder + u"/mcp-port"_s);
        QFile::remove(*folder + u"/mcp-token"_s);
        // Refreshes the tool server alone on the same tab, which must drop the port and error it
        // showed before.
        awaitTask(tab->refreshToolServer());
        QCOMPARE(tab->mcpStatusText(), u"Stopped"_s);
        QVERIFY(tab->mcpServerError().isEmpty());
        QVERIFY(!defaults().object(u"mcpServerBoundPort"_s).has_value());
    }

    void deniedCalendarAsksForAccess()
    {
        PersonalDataAccess::setAccess(PersonalDataStore::calendars, false);
        int opened = 0;
        // Counts calls in a local variable held by reference, so the opener is taken out again
        // below before that variable goes.
        CalendarManager::setPrivacySettingsOpener([&opened] { ++opened; });
        auto tab = makeTab();
        // No application has been chosen in the settings yet, and the system calendar's block is
        // the default.
        QCOMPARE(tab->calendarAppBlock(), u"eventKit"_s);
        // The refusal is stored beforehand, so this check finds it without a dialog; the badge
        // then asks for authentication.
        awaitTask(tab->checkCalendar());
        QVERIFY(!tab->calendarAccessGranted());
        QCOMPARE(tab->statusBadgeText(tab->serviceStatus(u"calendar"_s)), u"Authenticate"_s);
        // "Grant Access" after a refusal does not ask again; Open Settings
        // shows the program's access dialog.
        awaitTask(tab->requestCalendar());
        QVERIFY(!tab->calendarAccessGranted());
        tab->openCalendarPrivacySettings();
        QCOMPARE(opened, 1);
        CalendarManager::setPrivacySettingsOpener(nullptr);

        // The row's own switch comes before access: once it is off, the badge reads "Disabled"
        // although access is still refused.
        defaults().set(u"calendar.enabled"_s, false);
        QCOMPARE(tab->statusBadgeText(tab->serviceStatus(u"calendar"_s)), u"Disabled"_s);
    }

    void grantedCalendarListsItsCalendars()
    {
        PersonalDataAccess::setAccess(PersonalDataStore::calendars, true);
        auto tab = makeTab();
        awaitTask(tab->checkCalendar());
        QVERIFY(tab->calendarAccessGranted());
        QCOMPARE(tab->statusBadgeText(tab->serviceStatus(u"calendar"_s)), u"Connected"_s);
        // No calendars: no default-calendar menu beyond the system default.
        QCOMPARE(tab->defaultCalendarChoices().size(), 1);

        m_events->addCalendar({u"cal-work"_s, u"Work"_s});
        m_events->addCalendar({u"cal-home"_s, u"Home"_s});
        // The tab lists calendars as of its last check, so the two added behind it need another
        // one.
        awaitTask(tab->checkCalendar());
        const QVariantList choices = tab->defaultCalendarChoices();
        // The system default comes first and the calendars follow in the order added: Work at 1,
        // Home at 2.
        QCOMPARE(choices.size(), 3);
        QCOMPARE(choices[0].toMap().value(u"label"_s).toString(), u"System Default"_s);
        QCOMPARE(choices[2].toMap().value(u"label"_s).toString(), u"Home"_s);
        tab->setDefaultCalendarID(choices[2].toMap().value(u"raw"_s).toString());
        QCOMPARE(defaults().stringValue(u"calendar.defaultCalendarID"_s), std::optional(u"cal-home"_s));
        // Choosing the system default writes the key again rather than removing it, so the
        // comparison expects a stored value.
        tab->setDefaultCalendarID(choices[0].toMap().value(u"raw"_s).toString());
        QCOMPARE(defaults().stringValue(u"calendar.defaultCalendarID"_s), std::optional(QString()));
    }

    void calendarAppBlocks_data()
    {
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("block");
        QTest::newRow("system") << u"apple_calendar"_s << u"eventKit"_s;
        QTest::newRow("google") << u"google_calendar"_s << u"google"_s;
        QTest::newRow("busycal") << u"busycal"_s << u"eventKit"_s;
        // Outlook is in the application list but has no settings block, unlike the next row, whose
        // name is not in the list at all.
        QTest::newRow("outlook") << u"outlook_calendar"_s << u"none"_s;
        // Names are matched with their case, so capitals make this one unknown.
        QTest::newRow("unknown") << u"Apple_Calendar"_s << u"none"_s;
    }
    void calendarAppBlocks()
    {
        QFETCH(QString, app);
        QFETCH(QString, block);
        defaults().set(u"calendar.preferredApp"_s, app);
        // The block is worked out from the stored name, so an unloaded tab is enough.
        QCOMPARE(makeTab()->calendarAppBlock(), block);
        // A value that names no application leaves the menu without a choice.
        QCOMPARE(IntegrationsSettingsModel::indexOfRaw(IntegrationsSettingsModel::calendarApps(), app) < 0,
                 app == u"Apple_Calendar"_s);
    }

    void todoistCredentialsAndStates()
    {
        auto tab = loadedTab();
        QCOMPARE(tab->todoistState(), u"disconnected"_s);
        // Without a secret the button does nothing.
        tab->setTodoistClientID(u"c"_s);
        QCOMPARE(defaults().stringValue(u"todoist.clientID"_s), std::optional(u"c"_s));
        QSignalSpy states(m_oauth.get(), &OAuthIntegrationManager::connectionStatesChanged);
        awaitTask(tab->authenticate());
        // No state change at all, not even a short one: with a client ID but no secret,
        // authenticate returns before it begins connecting.
        QCOMPARE(states.count(), 0);

        // The secret reaches the secret store only, in the order typed.
        tab->setTodoistClientSecret(u"s3cr"_s);
        tab->setTodoistClientSecret(u"s3cret"_s);
        // The writes reach the store asynchronously, hence the polling. If they could overtake
        // each other, the shorter "s3cr" might be what remains.
        QTRY_COMPARE(storedSecret(IntegrationsSettingsModel::todoistSecretKey()),
                     std::optional(u"s3cret"_s));
        // "s3cr" is also the start of the full secret, so one search rules out both values in the
        // settings.
        QVERIFY(!QJsonDocument::fromVariant(defaults().persistentDomain()).toJson().contains("s3cr"));
        // A second tab has nothing but the stores to read from, so a secret shown here was really
        // saved.
        auto again = loadedTab();
        QCOMPARE(again->todoistClientSecret(), u"s3cret"_s);

        // An expired stored token: the manager's sentence and Retry.
        const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-60);
        // The expiry lies a minute back, so the token is well formed but no longer valid.
        const OAuthToken expired{u"a"_s, std::nullopt, u"Bearer"_s, past, {}, past.addSecs(-3600)};
        // Saved under the service and item names that the sign-in manager reads; a result of 0
        // means that the save succeeded.
        QCOMPARE(awaitTask(KeychainManager::shared().saveServiceItem(u"com.orvane.integration.todoist"_s, u"oauth_token"_s,
                                                  json::encode(expired))),
                 0);
        awaitTask(again->load());
        QCOMPARE(again->todoistState(), u"error"_s);
        QCOMPARE(again->todoistError(), u"Token expired"_s);
        again->disconnectTodoist();
        // Disconnecting is not awaited, so the state is polled. It drops the token but keeps the
        // client ID, so the user can connect again without retyping it.
        QTRY_COMPARE(again->todoistState(), u"disconnected"_s);
        QCOMPARE(again->todoistClientID(), u"c"_s);
    }

    // The tab loads over a store that has not answered yet: the window's loop
    // keeps turning, the window's thread never calls the store, and the
    // stored values show once the answers come.
    void loadWaitsForALateStoreWithoutHoldingTheWindow()
    {
        HeldSecretStore held{QString()};
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const OAuthToken valid{u"a"_s, std::nullopt, u"Bearer"_s, now.addSecs(600), {}, now};
        held.store->add({u"com.orvane.integration.todoist"_s, u"oauth_token"_s, std::nullopt}, json::encode(valid));
        held.store->add({AppConstants::keychainService(), apitoken::keychainKey(), std::nullopt}, "stored-token");
        held.store->add({AppConstants::keychainService(), IntegrationsSettingsModel::todoistSecretKey(), std::nullopt},
                        "s3cret");
        // Adding the entries may itself count as calls on this thread, so the count so far is the
        // baseline and any later call would raise it.
        const int seeding = held.callsOnMainThread();

        auto tab = makeTab();
        // Started but not awaited: the store holds its answers back, so waiting here could not end
        // before the release below.
        orvane::Task<> loading = tab->load();
        // One waiting call shows that the load has reached the store, so the empty fields checked
        // next are those of a load in progress.
        QTRY_COMPARE(held.waiting(), 1);
        QVERIFY(tab->apiAuthToken().isEmpty());
        QVERIFY(tab->todoistClientSecret().isEmpty());

        held.release();
        // The task is moved in because awaiting takes it over; after this the three values are
        // compared without polling.
        awaitTask(std::move(loading));
        QCOMPARE(tab->todoistState(), u"connected"_s);
        QCOMPARE(tab->apiAuthToken(), u"stored-token"_s);
        QCOMPARE(tab->todoistClientSecret(), u"s3cret"_s);
        QCOMPARE(held.callsOnMainThread(), seeding);
    }

    void generatedTokenIsStoredForTheServers()
    {
        auto tab = loadedTab();
        tab->setApiAuthToken(u"typed"_s);
        // A typed token stays in the tab; generating one is what writes to the secret store.
        QVERIFY(!storedSecret(apitoken::keychainKey()));
        tab->generateAPIToken();
        // Sixty-four lowercase hex digits, which is 32 bytes.
        static const QRegularExpression hex(u"^[0-9a-f]{64}$"_s);
        QVERIFY2(hex.match(tab->apiAuthToken()).hasMatch(), qPrintable(tab->apiAuthToken()));
        QCOMPARE(storedSecret(apitoken::keychainKey()), std::optional(tab->apiAuthToken()));
        const QString first = tab->apiAuthToken();
        tab->generateAPIToken();
        QVERIFY(tab->apiAuthToken() != first);
        // A newly loaded tab shows the second token, so generating again replaces the stored one.
        QCOMPARE(loadedTab()->apiAuthToken(), tab->apiAuthToken());
    }

    // The REST row says what runs: off, not running (and why), or the
    // address it listens on.
    void theRESTRowSaysWhatRuns_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("listening");
        QTest::addColumn<QString>("badge");
        QTest::newRow("off") << false << 0 << u"Disabled"_s;
        QTest::newRow("on, not listening") << true << 0 << u"Not running"_s;
        QTest::newRow("on, listening") << true << 40123 << IntegrationStatus::label(IntegrationStatus::connected);
    }
    void theRESTRowSaysWhatRuns()
    {
        QFETCH(bool, enabled);
        QFETCH(int, listening);
        QFETCH(QString, badge);
        defaults().set(u"restAPIEnabled"_s, enabled);
        LocalServerStatus servers;
        // The wanted port and the listening port are separate: a row may ask for 7890 and listen
        // on 40123. A listening port of 0 means that nothing runs, and the last field then gives
        // the reason.
        servers.setREST({enabled, 7890, quint16(listening), listening ? QString() : u"Port 7890 is taken"_s});
        IntegrationsSettingsModel::Services services;
        services.servers = &servers;
        // Built directly because this test needs no service but the server status. The status is
        // declared before the tab, so it outlives the pointer the tab holds.
        IntegrationsSettingsModel tab(defaults(), std::move(services));
        QSignalSpy changed(&tab, &IntegrationsSettingsModel::valuesChanged);
        QCOMPARE(tab.statusBadgeText(tab.automationStatus(u"restAPI"_s), tab.automationStatusText(u"restAPI"_s)), badge);
        QCOMPARE(tab.restAPIListeningPort(), listening);
        // A server that starts later is shown then.
        servers.setREST({enabled, 7890, 7890, QString()});
        // The spy was made after the first status was set, so one signal belongs to this one
        // update.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(tab.restAPIListeningPort(), 7890);
        // The reason for not running must go away once a server listens.
        QCOMPARE(tab.restAPIProblem(), QString());
    }

    void connectionTestRefusals_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("result");
        // The port is valid here, so the refusal can come from the switch alone.
        QTest::newRow("API off") << false << 7890 << u"Error: API is not enabled."_s;
        // Ports end at 65535, so 70000 is refused by its value before a connection is tried.
        QTest::newRow("port too large") << true << 70000 << u"Error: Invalid port."_s;
        QTest::newRow("negative port") << true << -1 << u"Error: Invalid port."_s;
    }
    void connectionTestRefusals()
    {
        QFETCH(bool, enabled);
        QFETCH(int, port);
        QFETCH(QString, result);
        defaults().set(u"restAPIEnabled"_s, enabled);
        defaults().set(u"apiPort"_s, port);
        auto tab = makeTab();
        QSignalSpy results(tab.get(), &IntegrationsSettingsModel::connectionTestResultChanged);
        awaitTask(tab->runConnectionTest());
        QCOMPARE(tab->connectionTestResult(), QVariant(result));
        QCOMPARE(results.count(), 1); // straight to the error, no "Testing..."
    }

    void webhookList()
    {
        auto tab = loadedTab();
        // Does what the user does: fill the field, then press add. The field's content afterwards
        // tells whether the address was taken.
        const auto add = [&tab](const QString &text) {
            tab->setNewWebhookURL(text);
            tab->addWebhookURL();
        };
        // Surrounding spaces and the newline are trimmed, and the scheme is accepted in capitals
        // without being rewritten. An accepted address empties the field.
        add(u" HTTPS://h/x \n"_s);
        QCOMPARE(tab->webhookURLs(), QStringList{u"HTTPS://h/x"_s});
        QCOMPARE(tab->newWebhookURL(), QString());
        // Plain http, a duplicate, blanks and text that is no URL. Each stays in the field for
        // correction, blanks included, and the stored list does not change.
        for (const QString &refused : {u"http://h/x"_s, u"HTTPS://h/x"_s, u"   "_s, u"not a url"_s}) {
            add(refused);
            QCOMPARE(tab->newWebhookURL(), refused);
            QCOMPARE(defaults().stringArrayValue(IntegrationsSettingsModel::webhookURLsKey()),
                     std::optional(QStringList{u"HTTPS://h/x"_s}));
        }
        // Listed twice by another writer: removal takes every equal entry.
        defaults().set(IntegrationsSettingsModel::webhookURLsKey(),
                       QStringList{u"https://a/1"_s, u"https://b/2"_s, u"https://a/1"_s});
        // The list was written behind the tab's back, so it has to load again before removing from
        // it.
        awaitTask(tab->load());
        tab->removeWebhookURL(u"https://a/1"_s);
        QCOMPARE(defaults().stringArrayValue(IntegrationsSettingsModel::webhookURLsKey()),
                 std::optional(QStringList{u"https://b/2"_s}));
        QCOMPARE(loadedTab()->webhookURLs(), QStringList{u"https://b/2"_s});
    }

    void snippetCopiedAndConfirmedForTwoSeconds()
    {
        auto tab = makeTab();
        tab->copyMCPConfig(u"Claude Desktop"_s);
        QCOMPARE(m_copied.size(), 1);
        // Compared as parsed JSON, so spacing and line breaks in the snippet do not matter.
        const QJsonObject parsed = QJsonDocument::fromJson(m_copied.constFirst().toUtf8()).object();
        const QJsonObject expected{
            {u"mcpServers"_s,
             QJsonObject{{u"orvane"_s, QJsonObject{{u"type"_s, u"stdio"_s},
                                                   {u"command"_s, IntegrationsSettingsModel::mcpBridgePath()},
                                                   {u"args"_s, QJsonArray()}}}}}};
        QCOMPARE(parsed, expected);
        QVERIFY(IntegrationsSettingsModel::mcpBridgePath().endsWith(u"/share/orvane/orvane-mcp-bridge"_s));
        // Key order is lost in parsing, so it is checked on the raw text: "args" comes before
        // "type".
        QVERIFY(m_copied.constFirst().indexOf(u"\"args\""_s) < m_copied.constFirst().indexOf(u"\"type\""_s));

        QCOMPARE(tab->copiedMCPConfigKind(), QVariant(u"Claude Desktop"_s));
        QVERIFY(tab->copiedHint(u"Claude Desktop"_s).contains(u"~/.config/Claude/claude_desktop_config.json"_s));
        // The confirmation's delay has to be waiting on the clock first; time advanced before that
        // would not count towards it.
        QTRY_COMPARE(m_clock->sleeperCount(), 1);
        m_clock->advance(std::chrono::milliseconds(1999));
        // Lets pending events run, so a confirmation that ended too early would be noticed in the
        // next comparison.
        QTest::qWait(0);
        QCOMPARE(tab->copiedMCPConfigKind(), QVariant(u"Claude Desktop"_s));
        // 1999 ms and this one make the full 2000. The kind then becomes an invalid QVariant,
        // meaning that no snippet is marked as copied.
        m_clock->advance(std::chrono::milliseconds(1));
        QTRY_VERIFY(!tab->copiedMCPConfigKind().isValid());
    }
};

ORVANE_TEST_CLASS(IntegrationsSettingsTests)
#include "IntegrationsSettingsTests.moc"
