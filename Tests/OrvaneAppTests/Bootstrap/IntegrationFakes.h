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
#include <QStringList>

#include <memory>
#include <optional>

namespace orvane::test {

// What the fake services were asked, shared by the fakes of one test.
struct IntegrationRecord {
    QList<QList<SpotlightMessage>> indexed;
    QList<QStringList> removed;
    int accessRequests = 0;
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
    QStringList webSocketTokens;
    int restStarts = 0;
};

class FakeSearchIndexer final : public SearchIndexer {
public:
    explicit FakeSearchIndexer(std::shared_ptr<IntegrationRecord> record) : m_record(std::move(record)) {}
    orvane::Task<> indexMessages(QList<SpotlightMessage> messages) override
    {
        m_record->indexed.append(messages);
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

class FakeCalendarManager final : public CalendarManager {
public:
    explicit FakeCalendarManager(std::shared_ptr<IntegrationRecord> record) : m_record(std::move(record)) {}
    int status = fullAccess;
    bool grants = true;
    std::optional<QString> refusal;
    std::optional<QString> createFailure;

    int authorizationStatus() const override { return status; }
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
    void openMeeting(const DetectedMeetingLink &link) override { m_record->openedMeetings.append(link.url.toString()); }

private:
    std::shared_ptr<IntegrationRecord> m_record;
};

// A REST server whose start fails as a taken port would make it.
class FailingRESTServer final : public RESTServer {
public:
    explicit FailingRESTServer(std::shared_ptr<IntegrationRecord> record) : m_record(std::move(record)) {}
    orvane::Task<> start() override
    {
        ++m_record->restStarts;
        throw GenericError(QStringLiteral("Address already in use"));
        co_return;
    }

private:
    std::shared_ptr<IntegrationRecord> m_record;
};

class RecordingWebSocketServer final : public WebSocketServer {
public:
    explicit RecordingWebSocketServer(std::shared_ptr<IntegrationRecord> record) : m_record(std::move(record)) {}
    orvane::Task<> start(QString apiToken) override
    {
        m_record->webSocketTokens.append(apiToken);
        co_return;
    }

private:
    std::shared_ptr<IntegrationRecord> m_record;
};

// Services that record into `record`: the REST start fails, the WebSocket
// one succeeds.
inline IntegrationBootstrap::Services recordingServices(const std::shared_ptr<IntegrationRecord> &record,
                                                        std::shared_ptr<FakeCalendarManager> calendar = {})
{
    if (!calendar)
        calendar = std::make_shared<FakeCalendarManager>(record);
    return {[record] { return std::make_unique<FailingRESTServer>(record); },
            [record] { return std::make_unique<RecordingWebSocketServer>(record); },
            [record] { return std::make_shared<FakeSearchIndexer>(record); },
            calendar,
            std::make_shared<FakeContactsManager>(record),
            std::make_shared<FakeMeetingLinkDetector>(record)};
}

} // namespace orvane::test
