#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "IntegrationFakes.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "Orvane/IntegrationBootstrap.h"
#include "Orvane/UserNotificationDispatcher.h"
#include "OrvaneCore/Foundation/AppPresenceLock.h"
#include "OrvaneCore/Foundation/FileLock.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Detection/ExtractedCalendarEvent.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace orvane;
using test::IntegrationRecord;

namespace {

// Every message in order, the default log's included, while it lives.
class OrderedLog {
public:
    OrderedLog()
    {
        s_messages.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("com.orvane.app.*=true\ndefault.info=true"));
        m_previous = qInstallMessageHandler(&OrderedLog::handler);
    }
    ~OrderedLog()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList messages() const { return s_messages; }
    QStringList traces() const { return s_messages.filter(QRegularExpression(QStringLiteral("^BOOTSTRAP-TRACE: "))); }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message) { s_messages.append(message); }
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

MessageEnvelope envelope(QString id, std::optional<QString> subject, std::optional<QString> snippet,
                         std::optional<QString> name, QString address)
{
    MessageEnvelope result;
    result.id = std::move(id);
    result.subject = std::move(subject);
    result.snippet = std::move(snippet);
    result.fromName = std::move(name);
    result.fromAddress = std::move(address);
    result.date = QDateTime(QDate(2026, 3, 2), QTime(8, 15), Qt::UTC);
    return result;
}

struct OtherLink final : OpenableMeetingLink {};

} // namespace

class IntegrationBootstrapTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;
    std::shared_ptr<IntegrationRecord> m_record;
    std::unique_ptr<IntegrationBootstrap> m_integrations;

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_record = std::make_shared<IntegrationRecord>();
        m_integrations = std::make_unique<IntegrationBootstrap>(test::recordingServices(m_record));
    }

    void cleanup()
    {
        m_integrations.reset();
        m_env.reset();
    }

    void theSearchHooksHandTheIndexerEveryEnvelopeAndId()
    {
        AppState state{test::desktopAccountManager(), test::processStore(), m_integrations->platformHooks()};
        QVERIFY(!m_integrations->hasSpotlightIndexer());

        ORV_AWAIT(state.spotlightIndexHandler()(
            QStringLiteral("acc"), {envelope(QStringLiteral("M1"), QStringLiteral("Hi"), QStringLiteral("Snip"),
                                             QStringLiteral("Ann"), QStringLiteral("ann@example.org")),
                                    envelope(QStringLiteral("M2"), std::nullopt, std::nullopt, std::nullopt,
                                             QStringLiteral("bob@example.org"))}));
        QVERIFY(m_integrations->hasSpotlightIndexer());
        const QDateTime date(QDate(2026, 3, 2), QTime(8, 15), Qt::UTC);
        QCOMPARE(m_record->indexed,
                 (QList<QList<SpotlightMessage>>{
                     {{"M1", "Hi", "Snip", "Ann", "ann@example.org", date, "acc"},
                      {"M2", "", "", "", "bob@example.org", date, "acc"}}}));

        // Empty lists still reach the indexer.
        ORV_AWAIT(state.spotlightIndexHandler()(QStringLiteral("acc"), {}));
        ORV_AWAIT(state.spotlightRemoveHandler()({}));
        ORV_AWAIT(state.spotlightRemoveHandler()({QStringLiteral("M2"), QStringLiteral("M1")}));
        QCOMPARE(m_record->indexed.size(), 2);
        QCOMPARE(m_record->removed, (QList<QStringList>{{}, {"M2", "M1"}}));
    }

    void theCalendarHookAsksOnlyWithoutAccessAndFillsTheTimes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("grants");
        QTest::addColumn<bool>("isAllDay");
        QTest::addColumn<bool>("hasEnd");
        QTest::addColumn<int>("expectedRequests");
        QTest::addColumn<qint64>("expectedLength");

        QTest::newRow("full access, timed with an end") << 3 << true << false << true << 0 << qint64(1800);
        QTest::newRow("full access, timed without an end lasts an hour") << 3 << true << false << false << 0
                                                                        << qint64(3600);
        QTest::newRow("all-day ends at its start") << 3 << true << true << true << 0 << qint64(0);
        QTest::newRow("not determined, then granted") << 0 << true << false << true << 1 << qint64(1800);
    }

    void theCalendarHookAsksOnlyWithoutAccessAndFillsTheTimes()
    {
        QFETCH(int, status);
        QFETCH(bool, grants);
        QFETCH(bool, isAllDay);
        QFETCH(bool, hasEnd);
        QFETCH(int, expectedRequests);
        QFETCH(qint64, expectedLength);
        auto calendar = std::make_shared<test::FakeCalendarManager>(m_record);
        calendar->status = status;
        calendar->grants = grants;
        m_integrations = std::make_unique<IntegrationBootstrap>(test::recordingServices(m_record, calendar));
        AppState state{test::desktopAccountManager(), test::processStore(), m_integrations->platformHooks()};

        const QDateTime start(QDate(2026, 4, 1), QTime(10, 0), Qt::UTC);
        ExtractedCalendarEvent event;
        event.title = QStringLiteral("Review");
        event.startDate = start;
        if (hasEnd)
            event.endDate = start.addSecs(1800);
        event.isAllDay = isAllDay;
        event.location = QStringLiteral("Room 4");
        const CalendarAddResult result = ORV_AWAIT(state.addToCalendarHandler()(event));

        QCOMPARE(result.kind, CalendarAddResult::Kind::success);
        QCOMPARE(m_record->accessRequests, expectedRequests);
        QCOMPARE(m_record->events.size(), 1);
        const IntegrationRecord::Event made = m_record->events.constFirst();
        QCOMPARE(made.title, QStringLiteral("Review"));
        QCOMPARE(made.start, start);
        QCOMPARE(made.start.secsTo(made.end), expectedLength);
        QCOMPARE(made.isAllDay, isAllDay);
        QCOMPARE(made.location, std::optional<QString>(QStringLiteral("Room 4")));
        QCOMPARE(made.url, std::optional<QUrl>());
    }

    void theCalendarHookReportsRefusalsAndFailures()
    {
        auto calendar = std::make_shared<test::FakeCalendarManager>(m_record);
        calendar->status = CalendarManager::denied;
        calendar->grants = false;
        m_integrations = std::make_unique<IntegrationBootstrap>(test::recordingServices(m_record, calendar));
        AppState state{test::desktopAccountManager(), test::processStore(), m_integrations->platformHooks()};
        ExtractedCalendarEvent event;
        event.title = QStringLiteral("Lunch");

        CalendarAddResult result = ORV_AWAIT(state.addToCalendarHandler()(event));
        QCOMPARE(result.kind, CalendarAddResult::Kind::accessDenied);
        QCOMPARE(result.message, QStringLiteral("Calendar access denied"));
        calendar->refusal = QStringLiteral("Calendar access was denied.");
        result = ORV_AWAIT(state.addToCalendarHandler()(event));
        QCOMPARE(result.message, QStringLiteral("Calendar access was denied."));
        QVERIFY(m_record->events.isEmpty());

        // Without a start: from now, for an hour.
        calendar->status = CalendarManager::fullAccess;
        const QDateTime before = QDateTime::currentDateTime();
        result = ORV_AWAIT(state.addToCalendarHandler()(event));
        QCOMPARE(result.kind, CalendarAddResult::Kind::success);
        QVERIFY(m_record->events.constFirst().start >= before);
        QCOMPARE(m_record->events.constFirst().start.secsTo(m_record->events.constFirst().end), 3600);

        test::LogRecorder log;
        calendar->createFailure = QStringLiteral("No default calendar");
        result = ORV_AWAIT(state.addToCalendarHandler()(event));
        QCOMPARE(result.kind, CalendarAddResult::Kind::failed);
        QCOMPARE(result.message, QStringLiteral("No default calendar"));
        QCOMPARE(log.count(QStringLiteral("Calendar add failed: No default calendar"), QtCriticalMsg), 1);
    }

    void theMeetingAndSenderHooksReachTheirServices()
    {
        AppState state{test::desktopAccountManager(), test::processStore(), m_integrations->platformHooks()};
        test::LogRecorder log;

        DetectedMeetingLink link;
        link.provider = MeetingProvider::googleMeet;
        link.url = QUrl(QStringLiteral("https://meet.example.org/abc"));
        state.openMeetingLinkHandler()(link);
        state.openMeetingLinkHandler()(OtherLink());
        QCOMPARE(m_record->openedMeetings, QStringList{QStringLiteral("https://meet.example.org/abc")});
        QCOMPARE(log.count(QStringLiteral("openMeetingLinkHandler received unknown link type"), QtCriticalMsg), 1);

        const QList<NewSender> senders{{QStringLiteral("Ann"), QStringLiteral("ann@example.org")},
                                       {QStringLiteral("Ann"), QStringLiteral("ann@example.org")}};
        ORV_AWAIT(state.newSendersHandler()(senders));
        QCOMPARE(m_record->senders, QList<QList<NewSender>>{senders});
    }

    void aFailedRESTStartStillStartsTheWebSocketServerWithAStoredToken()
    {
        UserDefaults &defaults = UserDefaults::standard();
        defaults.set(QStringLiteral("mcpServerBoundPort"), 7892);
        defaults.set(QStringLiteral("mcpServerError"), QStringLiteral("stale"));
        OrderedLog log;

        ORV_AWAIT(m_integrations->startServers());

        QCOMPARE(log.traces(),
                 QStringList({"BOOTSTRAP-TRACE: IntegrationBootstrap.startServers ENTER",
                              "BOOTSTRAP-TRACE: about to instantiate RESTServer()",
                              "BOOTSTRAP-TRACE: RESTServer() instantiated — about to await rest.start()",
                              "BOOTSTRAP-TRACE: REST start threw", "BOOTSTRAP-TRACE: about to resolve WS token",
                              "BOOTSTRAP-TRACE: WS token resolved — about to await ws.start()",
                              "BOOTSTRAP-TRACE: ws.start() returned", "BOOTSTRAP-TRACE: startServers EXIT"}));
        const QStringList messages = log.messages();
        const qsizetype restFailed = messages.indexOf(QStringLiteral("REST server failed: Address already in use"));
        const qsizetype wsStarted = messages.indexOf(QStringLiteral("WebSocket server started on port 7891"));
        QVERIFY(restFailed >= 0);
        QVERIFY(wsStarted > restFailed);
        QVERIFY(!m_integrations->hasRESTServer());
        QVERIFY(m_integrations->hasWebSocketServer());

        QCOMPARE(m_record->webSocketTokens.size(), 1);
        const QString token = m_record->webSocketTokens.constFirst();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"))
                     .match(token)
                     .hasMatch(),
                 qPrintable(token));
        for (const QString &message : messages)
            QVERIFY2(!message.contains(token), "a token reached the log");

        QCOMPARE(defaults.boolValue(QStringLiteral("mcpServerEnabled")), std::optional<bool>(true));
        QVERIFY(!defaults.hasStoredValue(QStringLiteral("mcpServerBoundPort")));
        QVERIFY(!defaults.hasStoredValue(QStringLiteral("mcpServerError")));

        // The next start: the same token, and a user's "off" stays off.
        defaults.set(QStringLiteral("mcpServerEnabled"), false);
        defaults.set(QStringLiteral("mcpServerError"), QStringLiteral("stale again"));
        ORV_AWAIT(m_integrations->startServers());
        QCOMPARE(m_record->webSocketTokens, (QStringList{token, token}));
        QCOMPARE(m_record->restStarts, 2);
        QCOMPARE(defaults.boolValue(QStringLiteral("mcpServerEnabled")), std::optional<bool>(false));
        QVERIFY(!defaults.hasStoredValue(QStringLiteral("mcpServerError")));
    }

    void thePortFileGoesAtQuitOnlyWhenNoAgentRuns()
    {
        const QString path = *IntegrationBootstrap::mcpPortFileURL();
        QCOMPARE(path, m_env->dataHome() + QStringLiteral("/Orvane/mcp-port"));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        const auto writePortFile = [&path] {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("7892\n") == 5;
        };
        QVERIFY(writePortFile());

        {
            // The agent's single-instance lock, held as a running agent holds it.
            FileLock agent(AppPresenceLock::agentLockFilePath(), std::chrono::milliseconds(0));
            IntegrationBootstrap::removeMCPPortFile();
            QVERIFY(QFileInfo::exists(path));
        }
        IntegrationBootstrap::removeMCPPortFile();
        QVERIFY(!QFileInfo::exists(path));

        // Nothing to remove: nothing logged.
        test::LogRecorder log;
        IntegrationBootstrap::removeMCPPortFile();
        QCOMPARE(log.count(QStringLiteral("MCP port file")), 0);
    }

    void withoutASessionBusTheRegistryKeepsItsNoOpDispatcher()
    {
        // The only use of the session bus in this process: it is never reached.
        m_env->setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_env->root().toUtf8() + "/no-such-bus");
        OrvaneNotificationCenterDelegate delegate;
        QVERIFY(!UserNotificationDispatcher::installIfSessionBus(&delegate, DatabaseManager::shared()));
        QVERIFY(dynamic_cast<NoOpNotificationDispatcher *>(NotificationDispatchRegistry::current().get()));
    }
};

ORVANE_TEST_CLASS(IntegrationBootstrapTests)
#include "IntegrationBootstrapTests.moc"
