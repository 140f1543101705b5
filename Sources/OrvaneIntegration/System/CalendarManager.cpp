/*
 * Reads and saves calendar events through the desktop's EventStore, after checking on each call
 * that access is granted. Fetching answers with an empty list when access is lacking, while saving
 * throws, so that a lost event does not go unnoticed. Event reads and saves run on a thread pool
 * with their own shared pointer to the store; listing the calendars runs on the calling thread. A
 * failed access request leaves a sentence for the user in m_lastError.
 */
#include "OrvaneIntegration/System/CalendarManager.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/PersonalData/EventStore.h"
#include "OrvaneCore/PersonalData/PersonalDataAccess.h"

#include <QMutex>
#include <QUuid>

namespace orvane {

ORVANE_LOG_CATEGORY(lcCalendar, "Calendar")

namespace {

// For access refused before the request; the next sentence is for a request that was turned down
// just now.
const QString deniedSentence =
    QStringLiteral("Calendar access was denied. Please enable it under Settings > Integrations > Calendar.");
const QString notGrantedSentence =
    QStringLiteral("Calendar access was not granted. Please enable it under Settings > Integrations > Calendar.");

struct Opener {
    QMutex mutex;
    std::function<void()> open;
};

Opener &opener()
{
    // Made on first use, so it exists whatever the order in which other static objects are set up,
    // and the language makes sure that threads arriving together get one instance.
    static Opener instance;
    return instance;
}

} // namespace

QString CalendarError::description() const
{
    switch (m_kind) {
    case Kind::appNotInstalled:
        // This is the one kind whose sentence uses m_name, the display name given to
        // appNotInstalled().
        return m_name + QStringLiteral(" not installed");
    case Kind::endsBeforeStart:
        return QStringLiteral("The event ends before it starts.");
    case Kind::notAuthorized:
        break;
    }
    return QStringLiteral("Calendar access not authorized");
}

CalendarManager::CalendarManager() = default;

std::shared_ptr<EventStore> CalendarManager::store()
{
    // Read on every call: the platform installs its store at start-up, and
    // a test may install another while a manager is alive.
    return EventStore::shared();
}

int CalendarManager::authorizationStatus() const
{
    // A store has to be installed before this is called, as its availability is part of the
    // answer.
    return PersonalDataAccess::authorizationStatus(PersonalDataStore::calendars, store()->isAvailable());
}

orvane::Task<bool> CalendarManager::requestAccess()
{
    const int status = authorizationStatus();
    qCInfo(lcCalendar, "Calendar authorization status before request: %d", status);
    if (status == fullAccess)
        co_return true;
    // An earlier refusal is not put to the user again; the sentence points to the settings
    // instead.
    if (status == denied || status == restricted) {
        m_lastError = deniedSentence;
        qCCritical(lcCalendar, "Calendar access previously denied or restricted (status=%ld)", long(status));
        co_return false;
    }
    // A request that throws is treated as a refusal: the caller gets false, and the reason goes to
    // the log and into m_lastError.
    try {
        const bool granted = co_await PersonalDataAccess::requestAccess(PersonalDataStore::calendars);
        qCInfo(lcCalendar, "Calendar access request result: %s", granted ? "granted" : "denied");
        if (!granted)
            m_lastError = notGrantedSentence;
        co_return granted;
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        qCCritical(lcCalendar, "Calendar access request threw: %s", qUtf8Printable(description));
        m_lastError = QStringLiteral("Calendar access failed: ") + description;
    }
    co_return false;
}

void CalendarManager::setPrivacySettingsOpener(std::function<void()> open)
{
    QMutexLocker lock(&opener().mutex);
    opener().open = std::move(open);
}

void CalendarManager::openCalendarPrivacySettings()
{
    std::function<void()> open;
    {
        // The function is copied under the lock and called after its release. An opener that calls
        // setPrivacySettingsOpener() would otherwise wait for ever on a mutex its own thread
        // holds.
        QMutexLocker lock(&opener().mutex);
        open = opener().open;
    }
    // Without an opener the call does nothing.
    if (open)
        open();
}

CalendarEventResult CalendarManager::mapEvent(const StoredEvent &event)
{
    CalendarEventResult result;
    // An event without an identifier gets a new random one on each mapping, so such an id differs
    // between two fetches and cannot be used to find the event again.
    result.id = event.identifier.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // Only an absent title is replaced; an empty one stays empty.
    result.title = event.title.value_or(QStringLiteral("Untitled"));
    result.startDate = event.startDate;
    result.endDate = event.endDate;
    result.location = event.location;
    result.notes = event.notes;
    result.calendarTitle = event.calendarTitle;
    result.isAllDay = event.isAllDay;
    result.meetingURL = event.url;
    // Taken by value because remove() edits the text in place. An attendee URL without the prefix
    // is added unchanged.
    for (QString address : event.attendeeURLs)
        result.attendeeEmails.append(address.remove(QStringLiteral("mailto:")));
    return result;
}

orvane::Task<QList<CalendarEventResult>> CalendarManager::fetchEvents(QDateTime from, QDateTime to)
{
    // No access and no events look the same to the caller; authorizationStatus() tells them apart.
    if (authorizationStatus() != fullAccess)
        co_return QList<CalendarEventResult>();
    // The store is fetched before the work moves to the pool, and the captured pointer keeps it
    // alive even if another is installed meanwhile. The work does not use the manager itself.
    co_return co_await runOnPool([source = store(), from, to] {
        QList<CalendarEventResult> results;
        try {
            const QList<StoredEvent> events = source->events(from, to);
            for (const StoredEvent &event : events)
                results.append(mapEvent(event));
        } catch (...) {
            // The failure stays in the log. The caller gets the events mapped so far, which is
            // none if the read itself failed.
            qCCritical(lcCalendar, "Calendar events could not be read: %s",
                       qUtf8Printable(errorDescription(std::current_exception())));
        }
        return results;
    });
}

std::pair<QDateTime, QDateTime> CalendarManager::dayRange(const QDateTime &now)
{
    const QDate today = now.toLocalTime().date();
    // The end is the start of the next local day, not 24 hours later, so a day on which the clocks
    // change keeps its true length of 23 or 25 hours. 15:20 on 1 March gives 1 March 00:00 to 2
    // March 00:00.
    return {today.startOfDay(), today.addDays(1).startOfDay()};
}

orvane::Task<QList<CalendarEventResult>> CalendarManager::fetchTodayEvents()
{
    const auto [start, end] = dayRange(QDateTime::currentDateTime());
    co_return co_await fetchEvents(start, end);
}

orvane::Task<QList<CalendarEventResult>> CalendarManager::fetchUpcomingEvents()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Seven calendar days, not 168 hours: the range ends at the same local time a week on, also
    // across a clock change.
    co_return co_await fetchEvents(now, now.addDays(7));
}

orvane::Task<QString> CalendarManager::createEvent(QString title, QDateTime startDate, QDateTime endDate,
                                                   std::optional<QString> location, std::optional<QString> notes,
                                                   QStringList attendeeEmails, std::optional<QUrl> meetingURL,
                                                   std::optional<QString> calendarIdentifier)
{
    // Attendees are taken and not stored: the event is saved without them.
    (void)attendeeEmails;
    // Events made this way are timed; all-day events come through createEventInApp(), which passes
    // its own flag.
    co_return co_await saveEvent(std::move(title), std::move(startDate), std::move(endDate), false,
                                 std::move(location), std::move(notes), std::move(meetingURL),
                                 std::move(calendarIdentifier));
}

orvane::Task<QString> CalendarManager::saveEvent(QString title, QDateTime startDate, QDateTime endDate,
                                                 bool isAllDay, std::optional<QString> location,
                                                 std::optional<QString> notes, std::optional<QUrl> meetingURL,
                                                 std::optional<QString> calendarIdentifier)
{
    if (authorizationStatus() != fullAccess)
        throw CalendarError::notAuthorized();
    // The store takes an end before the start as it comes and writes an event
    // no calendar can show as meant: it came back as lasting no time at all,
    // the chosen end lost, while the save said it had worked.
    if (endDate < startDate)
        throw CalendarError::endsBeforeStart();
    // Built only after both checks, so a refused event does not reach the store. Equal start and
    // end pass. The title is copied, not moved, because the log line below still needs it.
    NewStoredEvent event{title, startDate, endDate, isAllDay, location, notes, meetingURL};
    // An empty identifier means that no calendar was chosen, so the store is given none instead of
    // a name to look up.
    if (calendarIdentifier && calendarIdentifier->isEmpty())
        calendarIdentifier.reset();
    // No catch here: a store failure must reach the caller, who would otherwise take the event as
    // saved.
    const QString identifier = co_await runOnPool(
        [source = store(), event, calendarIdentifier] { return source->saveEvent(event, calendarIdentifier); });
    qCInfo(lcCalendar, "Created calendar event: %s", qUtf8Printable(privateValue(title)));
    co_return identifier;
}

QList<CalendarChoice> CalendarManager::availableCalendars() const
{
    // A store failure is logged and ends the list early, so an empty list can also mean that the
    // calendars could not be read.
    QList<CalendarChoice> choices;
    try {
        for (const StoredCalendar &calendar : store()->eventCalendars())
            choices.append({calendar.identifier, calendar.title});
    } catch (...) {
        qCCritical(lcCalendar, "Calendars could not be listed: %s",
                   qUtf8Printable(errorDescription(std::current_exception())));
    }
    return choices;
}

} // namespace orvane
