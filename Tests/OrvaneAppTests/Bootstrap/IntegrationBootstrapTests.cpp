/*
 * Drives IntegrationBootstrap from outside and checks what reaches a set of recording fakes. Each
 * test starts with a fresh environment, record and bootstrap; the calendar tests swap in a second
 * bootstrap whose fake calendar they can steer. The hook tests build an AppState from
 * platformHooks(), call one of its handlers and then read the shared IntegrationRecord. The server
 * tests change UserDefaults instead and poll LocalServerStatus, because the servers follow the
 * settings only once the event loop runs. The remaining tests cover the MCP port file and the
 * notification dispatcher, which involve no fake.
 */
#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "IntegrationFakes.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "Orvane/IntegrationBootstrap.h"
#include "Orvane/UserNotificationDispatcher.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/AppPresenceLock.h"
#include "OrvaneCore/Foundation/FileLock.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Detection/ExtractedCalendarEvent.h"
#include "OrvaneIntegration/Servers/LocalServerStatus.h"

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
    // A Qt message handler is a plain function with no object to reach, so the messages sit in a
    // static list. It is emptied here, or lines of an earlier instance would show up in this one.
    OrderedLog()
    {
        s_messages.clear();
        // Messages of a disabled category never reach a handler, so the categories the tests read
        // are switched on before the handler goes in.
        QLoggingCategory::setFilterRules(QStringLiteral("com.orvane.app.*=true\ndefault.info=true"));
        m_previous = qInstallMessageHandler(&OrderedLog::handler);
    }
    ~OrderedLog()
    {
        // The handler found at construction goes back, so instances have to end in the reverse
        // order of their creation.
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList messages() const { return s_messages; }
    // The pattern is anchored, so a message that merely mentions the prefix further on is left
    // out. The prefix stays in the result.
    QStringList traces() const { return s_messages.filter(QRegularExpression(QStringLiteral("^BOOTSTRAP-TRACE: "))); }

private:
    // Level and category are dropped, and nothing is passed on to the previous handler: while this
    // is installed, messages go to the list alone.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message) { s_messages.append(message); }
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

// Absent optionals stay absent here, so a test can see how the hook fills them in. The fixed UTC
// date lets whole messages be compared by value.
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

// An openable link that is not a DetectedMeetingLink, for the branch that turns unknown types
// away.
struct OtherLink final : OpenableMeetingLink {};

// A file that cannot be opened reads as "<missing>", so a failed comparison tells an absent port
// file from an empty one.
QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// QTest runs init() and cleanup() around every slot and every data row, so no case sees what
// another one recorded.
class IntegrationBootstrapTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;
    // The fakes own the record too, so it can still be read after the bootstrap is gone.
    std::shared_ptr<IntegrationRecord> m_record;
    std::unique_ptr<IntegrationBootstrap> m_integrations;

private Q_SLOTS:
    void init()
    {
        // The environment comes first because the port files the bootstrap handles resolve under
        // its dataHome().
        m_env = std::make_unique<test::TestEnvironment>();
        m_record = std::make_shared<IntegrationRecord>();
        m_integrations = std::make_unique<IntegrationBootstrap>(test::recordingServices(m_record));
    }

    void cleanup()
    {
        // Destroying the bootstrap removes port files, so it goes while the environment that holds
        // them still exists. After a test that has already reset it, this does nothing.
        m_integrations.reset();
        m_env.reset();
    }

    void theSearchHooksHandTheIndexerEveryEnvelopeAndId()
    {
        AppState state{test::desktopAccountManager(), test::processStore(), m_integrations->platformHooks()};
        // Building the state and its hooks must not make the indexer yet; the first indexing call
        // does, as the check after it shows.
        QVERIFY(!m_integrations->hasSpotlightIndexer());

        ORV_AWAIT(state.spotlightIndexHandler()(
            QStringLiteral("acc"), {envelope(QStringLiteral("M1"), QStringLiteral("Hi"), QStringLiteral("Snip"),
                                             QStringLiteral("Ann"), QStringLiteral("ann@example.org")),
                                    envelope(QStringLiteral("M2"), std::nullopt, std::nullopt, std::nullopt,
                                             QStringLiteral("bob@example.org"))}));
        QVERIFY(m_integrations->hasSpotlightIndexer());
        const QDateTime date(QDate(2026, 3, 2), QTime(8, 15), Qt::UTC);
        // One handler call gives one inner list. The three absent fields of M2 arrive as empty
        // strings, the date is unchanged, and the account id is added to each message.
        QCOMPARE(m_record->indexed,
                 (QList<QList<SpotlightMessage>>{
                     {{"M1", "Hi", "Snip", "Ann", "ann@example.org", date, "acc"},
                      {"M2", "", "", "", "bob@example.org", date, "acc"}}}));

        // Empty lists still reach the indexer.
        ORV_AWAIT(state.spotlightIndexHandler()(QStringLiteral("acc"), {}));
        ORV_AWAIT(state.spotlightRemoveHandler()({}));
        // The ids are given out of order, so a hook that sorted them would fail the comparison
        // below.
        ORV_AWAIT(state.spotlightRemoveHandler()({QStringLiteral("M2"), QStringLiteral("M1")}));
        // This counts calls, not messages: one with two envelopes and one with none. The two
        // removals add nothing to it.
        QCOMPARE(m_record->indexed.size(), 2);
        QCOMPARE(m_record->removed, (QList<QStringList>{{}, {"M2", "M1"}}));
    }

    // The status column holds raw authorizationStatus() values, and the row names say what they
    // mean. The expected length is the number of seconds from the made event's start to its end.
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
        // This row has an end 1800 seconds after the start and still expects 0: for an all-day
        // event the given end is ignored.
        QTest::newRow("all-day ends at its start") << 3 << true << true << true << 0 << qint64(0);
        // The one row that expects an access request. The fake's status stays 0 after the grant,
        // so the hook has to go by the answer to the request.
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
        // The test keeps its own handle on the calendar to set its answers; the fake still writes
        // to the record that init() made.
        auto calendar = std::make_shared<test::FakeCalendarManager>(m_record);
        calendar->status = status;
        calendar->grants = grants;
        // This replaces the bootstrap from init(), so it has to come before platformHooks() is
        // called: hooks of the old one would lead to the other calendar.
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
        // With an end the event runs from 10:00 to 10:30, which is 1800 seconds; without one it is
        // given 3600.
        QCOMPARE(made.start.secsTo(made.end), expectedLength);
        QCOMPARE(made.isAllDay, isAllDay);
        QCOMPARE(made.location, std::optional<QString>(QStringLiteral("Room 4")));
        QCOMPARE(made.url, std::optional<QUrl>());
    }

    // One calendar goes through four situations in turn: refused without a reason, refused with
    // one, allowed, and failing to create. The fake reads its fields at each call, so the same
    // state and hook serve them all.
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
        // No refusal text is set yet, so lastError() is empty and the hook falls back on its own
        // wording.
        QCOMPARE(result.kind, CalendarAddResult::Kind::accessDenied);
        QCOMPARE(result.message, QStringLiteral("Calendar access denied"));
        // The fake copies this text to lastError() only inside requestAccess(). Its arrival in the
        // result shows that the hook asks for access even when the status is already denied.
        calendar->refusal = QStringLiteral("Calendar access was denied.");
        result = ORV_AWAIT(state.addToCalendarHandler()(event));
        QCOMPARE(result.message, QStringLiteral("Calendar access was denied."));
        QVERIFY(m_record->events.isEmpty());

        // Without a start: from now, for an hour.
        calendar->status = CalendarManager::fullAccess;
        // The hook uses the real clock, so the start can only be bounded from below, by a time
        // taken before the call.
        const QDateTime before = QDateTime::currentDateTime();
        result = ORV_AWAIT(state.addToCalendarHandler()(event));
        QCOMPARE(result.kind, CalendarAddResult::Kind::success);
        QVERIFY(m_record->events.constFirst().start >= before);
        QCOMPARE(m_record->events.constFirst().start.secsTo(m_record->events.constFirst().end), 3600);

        test::LogRecorder log;
        // This makes createEventInApp() throw. The hook has to turn the exception into a failed
        // result with the same text and log it once, not let it reach the caller.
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
        // The handler accepts the base type, so this call compiles; it must leave openedMeetings
        // at one entry and log a single critical message.
        state.openMeetingLinkHandler()(OtherLink());
        QCOMPARE(m_record->openedMeetings, QStringList{QStringLiteral("https://meet.example.org/abc")});
        QCOMPARE(log.count(QStringLiteral("openMeetingLinkHandler received unknown link type"), QtCriticalMsg), 1);

        // The same sender appears twice on purpose: the hook passes the list on whole, in one
        // call, without merging duplicates.
        const QList<NewSender> senders{{QStringLiteral("Ann"), QStringLiteral("ann@example.org")},
                                       {QStringLiteral("Ann"), QStringLiteral("ann@example.org")}};
        ORV_AWAIT(state.newSendersHandler()(senders));
        QCOMPARE(m_record->senders, QList<QList<NewSender>>{senders});
    }

    // Both servers are off until their switches are on; then each listens
    // on its port, tells it in a file only the user can read, moves when
    // the port changes and stops when its switch goes off.
    void theServersRunOnlyAsTheirSwitchesSay()
    {
        UserDefaults &defaults = UserDefaults::standard();
        // Values left over from an earlier run. startServers() has to drop both, which the
        // hasStoredValue() checks below confirm.
        defaults.set(QStringLiteral("mcpServerBoundPort"), 7892);
        defaults.set(QStringLiteral("mcpServerError"), QStringLiteral("stale"));
        // The reference belongs to the bootstrap, so it must not be used after the reset at the
        // end of this test.
        const LocalServerStatus &status = m_integrations->serverStatus();
        // Both paths are copied now because the files are looked for again after the bootstrap is
        // destroyed.
        const QString restFile = *IntegrationBootstrap::restPortFilePath();
        const QString wsFile = *IntegrationBootstrap::webSocketPortFilePath();
        QCOMPARE(restFile, m_env->dataHome() + QStringLiteral("/Orvane/api-port"));
        // Left by a run that crashed: the ports they name are anyone's now.
        AppPaths::writeFileAtomically(restFile, "7890\n");
        AppPaths::writeFileAtomically(wsFile, "7891\n");
        {
            OrderedLog log;
            ORV_AWAIT(m_integrations->startServers());
            // The whole list is compared, so with both switches off no other trace may come
            // between entry and exit.
            QCOMPARE(log.traces(), QStringList({"BOOTSTRAP-TRACE: IntegrationBootstrap.startServers ENTER",
                                                "BOOTSTRAP-TRACE: startServers EXIT"}));
        }
        QCOMPARE(m_record->serverCalls, QStringList());
        // The values are the switch, the port asked for, the port in use and the message. A port
        // in use of 0 means that the server is not listening.
        QCOMPARE(status.rest(), (LocalServerStatus::Server{false, 7890, 0, QString()}));
        QCOMPARE(status.webSocket(), (LocalServerStatus::Server{false, 7891, 0, QString()}));
        QVERIFY(!QFileInfo::exists(restFile));
        QVERIFY(!QFileInfo::exists(wsFile));
        QCOMPARE(defaults.boolValue(QStringLiteral("mcpServerEnabled")), std::optional<bool>(true));
        QVERIFY(!defaults.hasStoredValue(QStringLiteral("mcpServerBoundPort")));
        QVERIFY(!defaults.hasStoredValue(QStringLiteral("mcpServerError")));

        // Switched on in the settings: the servers follow.
        defaults.set(QStringLiteral("restAPIEnabled"), true);
        QTRY_COMPARE(status.rest().port, quint16(7890));
        // Only the status is waited for, so the file must already be written when the status shows
        // the port.
        QCOMPARE(fileContents(restFile), QByteArray("7890\n"));
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        // Masking leaves the owner's bits out of the comparison: any permission for group or
        // others fails it, whatever the owner has.
        QCOMPARE(QFileInfo(restFile).permissions() & others, QFileDevice::Permissions());
        defaults.set(QStringLiteral("webSocketEnabled"), true);
        // The port changes right after the switch, before the event loop runs. The calls listed
        // below hold "ws start 7990" and no start on 7891, so both changes must end in one start.
        defaults.set(QStringLiteral("webSocketPort"), 7990);
        QTRY_COMPARE(status.webSocket().port, quint16(7990));
        QCOMPARE(fileContents(wsFile), QByteArray("7990\n"));
        QVERIFY(m_integrations->hasRESTServer());
        QVERIFY(m_integrations->hasWebSocketServer());
        QCOMPARE(m_record->webSocketTokens.size(), 1);
        const QString token = m_record->webSocketTokens.constFirst();
        // The token has to be a random UUID in upper case without braces: the third group begins
        // with 4 and the fourth with 8, 9, A or B.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"))
                     .match(token)
                     .hasMatch(),
                 qPrintable(token));

        // A new port moves the server; the switch off stops it.
        defaults.set(QStringLiteral("apiPort"), 7995);
        QTRY_COMPARE(status.rest().port, quint16(7995));
        QCOMPARE(fileContents(restFile), QByteArray("7995\n"));
        defaults.set(QStringLiteral("webSocketEnabled"), false);
        QTRY_COMPARE(status.webSocket(), (LocalServerStatus::Server{false, 7990, 0, QString()}));
        QVERIFY(!QFileInfo::exists(wsFile));
        QVERIFY(!m_integrations->hasWebSocketServer());
        // Both servers write to one list, so it also fixes the order: the REST server stops on
        // 7890 before it starts on 7995.
        QCOMPARE(m_record->serverCalls, QStringList({"rest start 7890", "ws start 7990", "rest stop",
                                                     "rest start 7995", "ws stop"}));
        // The next start of the WebSocket server has the same token.
        defaults.set(QStringLiteral("webSocketEnabled"), true);
        QTRY_COMPARE(status.webSocket().port, quint16(7990));
        QCOMPARE(m_record->webSocketTokens, (QStringList{token, token}));

        // The program's end takes the files with the servers.
        m_integrations.reset();
        // Both servers were running just before, so both files existed. There is no waiting here:
        // the destructor itself has to remove them.
        QVERIFY(!QFileInfo::exists(restFile));
        QVERIFY(!QFileInfo::exists(wsFile));
    }

    // Another program on a server's port does not keep the API off: it
    // listens on a free port, which its file and the status tell; a port
    // that is none, or no free port at all, leaves it off with the reason.
    void aTakenPortGivesWayToAFreeOne()
    {
        UserDefaults &defaults = UserDefaults::standard();
        defaults.set(QStringLiteral("restAPIEnabled"), true);
        defaults.set(QStringLiteral("webSocketEnabled"), true);
        // 70000 does not fit a quint16 and would wrap to 4464, so the range has to be checked on
        // the wider number. The calls at the end show no start for it.
        defaults.set(QStringLiteral("webSocketPort"), 70000);
        // The start on 7890 throws, the next one asks for port 0, and the record's freePort
        // answers with 50001.
        m_record->takenPorts = {7890};
        OrderedLog log;
        ORV_AWAIT(m_integrations->startServers());
        const LocalServerStatus &status = m_integrations->serverStatus();
        QCOMPARE(status.rest(),
                 (LocalServerStatus::Server{true, 7890, 50001,
                                            "Port 7890 could not be used (Address already in use); listening on "
                                            "port 50001 instead"}));
        QCOMPARE(fileContents(*IntegrationBootstrap::restPortFilePath()), QByteArray("50001\n"));
        // The failed first attempt is logged even though the server ends up running.
        QVERIFY(log.messages().contains(QStringLiteral("REST server failed: Address already in use")));
        QVERIFY(log.messages().contains(QStringLiteral("REST server started on port 50001")));
        QCOMPARE(status.webSocket(),
                 (LocalServerStatus::Server{true, 70000, 0, "Port 70000 is not a port: choose one from 1 to 65535"}));
        QVERIFY(!m_integrations->hasWebSocketServer());

        // The fakes look at the taken ports only when they start, so the REST server already on
        // 50001 is not disturbed. With 0 in the set the fallback fails as well.
        m_record->takenPorts = {7891, 0};
        defaults.set(QStringLiteral("webSocketPort"), 7891);
        QTRY_COMPARE(status.webSocket(),
                     (LocalServerStatus::Server{true, 7891, 0, "Port 7891 could not be used: Address already in use"}));
        QVERIFY(!m_integrations->hasWebSocketServer());
        QVERIFY(!QFileInfo::exists(*IntegrationBootstrap::webSocketPortFilePath()));
        // The change of the WebSocket port leads to a new attempt without its switch being
        // touched, and it does not restart the REST server.
        QCOMPARE(m_record->serverCalls, QStringList({"rest start 7890", "rest start 0", "ws start 7891", "ws start 0"}));
    }

    void thePortFileGoesAtQuitOnlyWhenNoAgentRuns()
    {
        const QString path = *IntegrationBootstrap::mcpPortFileURL();
        QCOMPARE(path, m_env->dataHome() + QStringLiteral("/Orvane/mcp-port"));
        // QFile does not create directories, so the parent has to exist before the port file can
        // be written.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // The number and its line break are 5 bytes; a short write returns false. The file is
        // closed when the lambda ends, before anything looks for it.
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
        // The lock went with the scope above, so the same call now finds no agent and removes the
        // file.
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
        // The cast gives null for any other dispatcher, so this also fails if one was installed in
        // spite of the false result.
        QVERIFY(dynamic_cast<NoOpNotificationDispatcher *>(NotificationDispatchRegistry::current().get()));
    }
};

// A Q_OBJECT class defined in a .cpp file needs its generated .moc included after the class, as
// the next line does.
ORVANE_TEST_CLASS(IntegrationBootstrapTests)
#include "IntegrationBootstrapTests.moc"
