/*
 * Fakes for the services an IntegrationBootstrap takes, which write what they are asked into one
 * shared IntegrationRecord. recordingServices() puts them together: the servers and the indexer
 * are made when the bootstrap calls their factories, while the calendar, contacts and link
 * detector exist from the start. The record works both ways, since tests read its lists afterwards
 * but also set takenPorts and freePort to decide how a server start ends.
 */
#pragma once

#include "Orvane/IntegrationBootstrap.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneIntegration/Servers/RESTServer.h"
#include "OrvaneIntegration/Servers/WebSocketServer.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "OrvaneIntegration/System/MeetingLinkDetector.h"
#include "OrvaneIntegration/System/SearchIndexer.h"

#include <QList>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

namespace orvane::test {

// What the fake services were asked, shared by the fakes of one test.
struct IntegrationRecord {
    // One outer entry per call, so a call with an empty list still leaves a trace.
    QList<QList<SpotlightMessage>> indexed;
    QList<QStringList> removed;
    int accessRequests = 0;
    // Filled by position in FakeCalendarManager::createEventInApp(), so the order of these fields
    // has to match the order there.
    struct Event {
        QString title;
        QDateTime start;
        QDateTime end;
        bool isAllDay;
        std::optional<QString> location;
        std::optional<QUrl> url;
    };
    QList<Event> events;
    QList<QList<NewSender>> senders;
    QStringList openedMeetings;
    // One entry per start, including a start that then fails, because the token is noted before
    // the port is tried.
    QStringList webSocketTokens;
    // Each server's starts and stops, in order: "rest start 7890",
    // "ws stop", ...
    QStringList serverCalls;
    // Ports another program holds; with 0 among them, no free port is left.
    QSet<int> takenPorts;
    // What a start on port 0 is given.
    quint16 freePort = 50001;
};

// A server that starts (or fails to, as a taken port would make it) as the
// record says, and records its starts and stops.
class FakeLocalServer {
public:
    // The port asked for is fixed here, so moving to another port takes a new server object.
    FakeLocalServer(std::shared_ptr<IntegrationRecord> record, QString name, quint16 port)
        : m_record(std::move(record)), m_name(std::move(name)), m_asked(port)
    {
    }

protected:
    // The call is recorded before the port is checked, so failed attempts appear in serverCalls
    // too. A taken port throws and leaves m_port as it was. Asked for 0 with freePort at 50001, it
    // records "rest start 0" and then reports 50001.
    void started()
    {
        m_record->serverCalls.append(m_name + QStringLiteral(" start ") + QString::number(m_asked));
        if (m_record->takenPorts.contains(m_asked))
            throw GenericError(QStringLiteral("Address already in use"));
        m_port = m_asked == 0 ? m_record->freePort : m_asked;
    }
    void stopped()
    {
        m_record->serverCalls.append(m_name + QStringLiteral(" stop"));
        m_port = 0;
    }

    std::shared_ptr<IntegrationRecord> m_record;
    QString m_name;
    quint16 m_asked = 0;
    // The port in use, 0 until a start succeeds and again after a stop.
    quint16 m_port = 0;
};

class FakeSearchIndexer final : public SearchIndexer {
public:
    explicit FakeSearchIndexer(std::shared_ptr<IntegrationRecord> record) : m_record(std::move(record)) {}
    orvane::Task<> indexMessages(QList<SpotlightMessage> messages) override
    {
        m_record->indexed.append(messages);
        // The co_return is what makes this a coroutine, as the Task return type needs; the body
        // itself waits for nothing.
        co_return;
    }
    orvane::Task<> removeMessages(QStringList ids) override
    {
        m_record->removed.append(ids);
        co_return;
    }

private:
    std::shared_ptr<IntegrationRecord> m_record;
};

// The public fields are read at each call, so a test can change them after the bootstrap has taken
// the calendar. Left alone, it has full access and creates every event.
class FakeCalendarManager final : public CalendarManager {
public:
    explicit FakeCalendarManager(std::shared_ptr<IntegrationRecord> record) : m_record(std::move(record)) {}
    int status = fullAccess;
    bool grants = true;
    std::optional<QString> refusal;
    std::optional<QString> createFailure;

    int authorizationStatus() const override { return status; }
    // A refusal copies `refusal` to lastError(), and an unset one clears it. A grant changes
    // neither lastError() nor the status.
    orvane::Task<bool> requestAccess() override
    {
        ++m_record->accessRequests;
        if (!grants)
            m_lastError = refusal;
        co_return grants;
    }
    std::optional<QString> lastError() const override { return m_lastError; }
    orvane::Task<std::optional<QString>> createEventInApp(ExternalCalendarApp, QString title, QDateTime start,
                                                          QDateTime end, bool isAllDay, std::optional<QString> location,
                                                          std::optional<QString>, std::optional<QUrl> url, QStringList,
                                                          std::optional<QString>) override
    {
        // The throw comes before the append, so a failed creation leaves no event in the record.
        if (createFailure)
            throw GenericError(*createFailure);
        m_record->events.append({title, start, end, isAllDay, location, url});
        co_return QStringLiteral("EVENT-1");
    }

private:
    std::shared_ptr<IntegrationRecord> m_record;
    std::optional<QString> m_lastError;
};

class FakeContactsManager final : public ContactsManager {
public:
    explicit FakeContactsManager(std::shared_ptr<IntegrationRecord> record) : m_record(std::move(record)) {}
    orvane::Task<> syncSendersToContacts(QList<NewSender> senders) override
    {
        m_record->senders.append(senders);
        co_return;
    }

private:
    std::shared_ptr<IntegrationRecord> m_record;
};

class FakeMeetingLinkDetector final : public MeetingLinkDetector {
public:
    explicit FakeMeetingLinkDetector(std::shared_ptr<IntegrationRecord> record) : m_record(std::move(record)) {}
    // Only the address is kept; the link's provider is not recorded.
    void openMeeting(const DetectedMeetingLink &link) override { m_record->openedMeetings.append(link.url.toString()); }

private:
    std::shared_ptr<IntegrationRecord> m_record;
};

// The FakeLocalServer base is private, so its helpers serve the overrides here and stay out of
// reach of users of the server.
class RecordingRESTServer final : public RESTServer, FakeLocalServer {
public:
    RecordingRESTServer(std::shared_ptr<IntegrationRecord> record, quint16 port)
        : FakeLocalServer(std::move(record), QStringLiteral("rest"), port)
    {
    }
    orvane::Task<> start() override
    {
        // An exception from started() leaves through the Task and reaches whoever awaits the
        // start.
        started();
        co_return;
    }
    orvane::Task<> stop() override
    {
        stopped();
        co_return;
    }
    quint16 port() const override { return m_port; }
};

class RecordingWebSocketServer final : public WebSocketServer, FakeLocalServer {
public:
    RecordingWebSocketServer(std::shared_ptr<IntegrationRecord> record, quint16 port)
        : FakeLocalServer(std::move(record), QStringLiteral("ws"), port)
    {
    }
    orvane::Task<> start(QString apiToken) override
    {
        m_record->webSocketTokens.append(apiToken);
        started();
        co_return;
    }
    orvane::Task<> stop() override
    {
        stopped();
        co_return;
    }
    quint16 port() const override { return m_port; }
    // Broadcasts are dropped without a record.
    void broadcast(WSEventType, QMap<QString, QString>, std::optional<QString>) override {}
};

// Services that record into `record`; the servers start unless their port
// is among the record's taken ones.
inline IntegrationBootstrap::Services recordingServices(const std::shared_ptr<IntegrationRecord> &record,
                                                        std::shared_ptr<FakeCalendarManager> calendar = {})
{
    // Without a calendar of its own a test gets one with full access; a test that needs other
    // answers passes one in and keeps its pointer.
    if (!calendar)
        calendar = std::make_shared<FakeCalendarManager>(record);
    // The order has to follow the members of Services. The lambdas hold copies of the shared
    // pointer, so the record lives as long as the factories do, and each server call makes a new
    // server for the given port.
    return {[record](quint16 port) { return std::make_unique<RecordingRESTServer>(record, port); },
            [record](quint16 port) { return std::make_unique<RecordingWebSocketServer>(record, port); },
            [record] { return std::make_shared<FakeSearchIndexer>(record); },
            calendar,
            std::make_shared<FakeContactsManager>(record),
            std::make_shared<FakeMeetingLinkDetector>(record)};
}

} // namespace orvane::test
