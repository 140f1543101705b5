#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class EventStore;
struct StoredEvent;

// The calendar applications an event can go to; "apple_calendar" is the
// desktop's default application for text/calendar.
enum class ExternalCalendarApp { appleCalendar, googleCalendar, fantastical, busyCal, outlookCalendar, notionCalendar };

namespace externalcalendarapp {
QList<ExternalCalendarApp> allCases();
QString rawValue(ExternalCalendarApp app);
// Exactly one of the raw values, letter case included.
std::optional<ExternalCalendarApp> fromRawValue(const QString &text);
QString displayName(ExternalCalendarApp app);
// True for the apps that read the desktop's calendars.
bool usesEventKit(ExternalCalendarApp app);
// The desktop entries that stand for the app; empty where Linux has none.
QStringList desktopIDs(ExternalCalendarApp app);
// Google Calendar always; the others while their application is there.
bool isAvailable(ExternalCalendarApp app);
} // namespace externalcalendarapp

// One calendar event as the views show it.
struct CalendarEventResult {
    QString id;
    QString title;
    QDateTime startDate;
    QDateTime endDate;
    std::optional<QString> location;
    std::optional<QString> notes;
    QString calendarTitle;
    std::optional<QString> calendarColor;
    bool isAllDay = false;
    std::optional<QUrl> meetingURL;
    QStringList attendeeEmails;
};

struct CalendarChoice {
    QString id;
    QString title;
};

class CalendarError : public OrvaneError {
public:
    enum class Kind { notAuthorized, appNotInstalled, endsBeforeStart };
    static CalendarError notAuthorized() { return CalendarError(Kind::notAuthorized, {}); }
    // An end earlier than the start: no calendar can hold such an event.
    static CalendarError endsBeforeStart() { return CalendarError(Kind::endsBeforeStart, {}); }
    // "<name> not installed": the hand-off has no application to go to.
    static CalendarError appNotInstalled(QString name) { return CalendarError(Kind::appNotInstalled, std::move(name)); }
    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    CalendarError(Kind kind, QString name) : m_kind(kind), m_name(std::move(name)) {}
    Kind m_kind;
    QString m_name;
};

// The gateway to the desktop's calendars (the installed EventStore) behind
// the personal-data gate: access, the events of a range, new events and the
// calendars to choose from. Reads never prompt: without access they answer
// empty. The composition root makes the program's one. Main thread; the
// store's blocking calls run on the pool.
class CalendarManager {
public:
    // PersonalDataAccess's status numbers, under the names callers use.
    static constexpr int notDetermined = 0;
    static constexpr int restricted = 1;
    static constexpr int denied = 2;
    static constexpr int fullAccess = 3;
    static constexpr int writeOnly = 4;

    CalendarManager();
    virtual ~CalendarManager() = default;
    CalendarManager(const CalendarManager &) = delete;
    CalendarManager &operator=(const CalendarManager &) = delete;

    // The gate's answer for the calendars, read anew on every call.
    virtual int authorizationStatus() const;
    // True when the program may use the calendars; a false answer has set
    // lastError(). Never throws.
    virtual orvane::Task<bool> requestAccess();
    // The last failed request's sentence for the user; never cleared.
    virtual std::optional<QString> lastError() const { return m_lastError; }
    // Shows the dialog that holds the gate's switches.
    void openCalendarPrivacySettings();
    // The desktop program installs what shows the dialog.
    static void setPrivacySettingsOpener(std::function<void()> opener);

    // The events of every calendar in the range, in the store's order; empty
    // without access or when the store fails.
    orvane::Task<QList<CalendarEventResult>> fetchEvents(QDateTime from, QDateTime to);
    // Today's local calendar day (23 or 25 hours across a clock change).
    orvane::Task<QList<CalendarEventResult>> fetchTodayEvents();
    // From now to the same time seven calendar days on.
    orvane::Task<QList<CalendarEventResult>> fetchUpcomingEvents();
    // Saves the event into the named calendar, else the default one, and
    // answers its identifier. The attendees are not stored. Throws
    // CalendarError without access and the store's error when it refuses.
    orvane::Task<QString> createEvent(QString title, QDateTime startDate, QDateTime endDate,
                                      std::optional<QString> location, std::optional<QString> notes,
                                      QStringList attendeeEmails = {}, std::optional<QUrl> meetingURL = std::nullopt,
                                      std::optional<QString> calendarIdentifier = std::nullopt);
    // Every event calendar, without an access check.
    QList<CalendarChoice> availableCalendars() const;

    QList<ExternalCalendarApp> availableApps() const;
    // Brings the app (or Google Calendar's page) to the front; logs when it
    // is not installed.
    void openInExternalApp(ExternalCalendarApp app);
    // The Google Calendar template link; all-day dates are the local days.
    static QUrl googleCalendarLink(const QString &title, const QDateTime &startDate, const QDateTime &endDate,
                                   bool isAllDay, const std::optional<QString> &location,
                                   const std::optional<QString> &notes);
    // Fantastical's parse sentence ("Lunch on 2025-03-10 12:30 at Cafe Rio").
    static QString fantasticalSentence(const QString &title, const QDateTime &startDate,
                                       const std::optional<QString> &location);

    // The new event's identifier from the desktop's calendars, none for
    // Google Calendar. Throws when the event cannot be made, and
    // CalendarError::appNotInstalled for an app that is not there.
    virtual orvane::Task<std::optional<QString>>
    createEventInApp(ExternalCalendarApp app, QString title, QDateTime startDate, QDateTime endDate, bool isAllDay,
                     std::optional<QString> location, std::optional<QString> notes, std::optional<QUrl> url,
                     QStringList attendeeEmails, std::optional<QString> calendarIdentifier);

    static CalendarEventResult mapEvent(const StoredEvent &event);
    // The day that holds `now`, from local midnight to the next.
    static std::pair<QDateTime, QDateTime> dayRange(const QDateTime &now);

private:
    // The store the platform installed.
    static std::shared_ptr<EventStore> store();

    orvane::Task<QString> saveEvent(QString title, QDateTime startDate, QDateTime endDate, bool isAllDay,
                                    std::optional<QString> location, std::optional<QString> notes,
                                    std::optional<QUrl> meetingURL, std::optional<QString> calendarIdentifier);

    std::optional<QString> m_lastError;
};

} // namespace orvane
