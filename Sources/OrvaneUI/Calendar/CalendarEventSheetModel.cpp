/*
 * Turns an event extracted from a message into an editable sheet and adds it to the calendar app
 * the user picks. Presenting fills the fields and clears the choices, appearing then restores the
 * stored choices and loads the calendars if access allows, and saving checks app and access before
 * it creates the event. The two coroutines can be overtaken by a new presentation while they wait,
 * so they compare presentation numbers before they write to the model again. Calendar, clock and
 * current time are reached through a set of replaceable functions.
 */
#include "OrvaneUI/Calendar/CalendarEventSheetModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Detection/CalendarEventExtractor.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"
#include "OrvaneUI/Support/HexColor.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace orvane::ui {

// Two categories, because extracting an event from a message logs apart from the sheet's own
// saving.
ORVANE_LOG_CATEGORY(lcCalendarEventSheet, "CalendarEventSheet")
ORVANE_LOG_CATEGORY(lcAddToCalendarButton, "AddToCalendarButton")

const QString CalendarEventSheetModel::preferredAppKey = prefkeys::calendarPreferredApp;
const QString CalendarEventSheetModel::defaultCalendarIDKey = prefkeys::calendarDefaultCalendarID;

namespace {

// How long the success text stays on show before the sheet asks to close.
constexpr auto closeDelay = std::chrono::milliseconds(800);

} // namespace

// Builds the functions the model works through. Those that need a calendar are set together or not
// at all, and save relies on this: it tests only createEventInApp before it calls the others.
CalendarEventSheetModel::Services CalendarEventSheetModel::Services::over(std::shared_ptr<CalendarManager> calendar)
{
    Services services{
        .isAvailable = [](ExternalCalendarApp app) { return externalcalendarapp::isAvailable(app); },
        .clock = net::ContinuousClock::system(),
        .now = [] { return QDateTime::currentDateTime(); },
    };
    // The calendar functions stay empty here, so whoever calls one must first know that it is set.
    if (!calendar)
        return services;
    // Each of these functions holds its own shared pointer, so a copy of the services is enough to
    // keep the manager alive.
    services.authorizationStatus = [calendar] { return calendar->authorizationStatus(); };
    services.requestAccess = [calendar] { return calendar->requestAccess(); };
    services.availableCalendars = [calendar] { return calendar->availableCalendars(); };
    services.lastError = [calendar] { return calendar->lastError(); };
    services.createEventInApp = [calendar](ExternalCalendarApp app, QString title, QDateTime start, QDateTime end,
                                           bool allDay, std::optional<QString> location,
                                           std::optional<QString> notes, std::optional<QUrl> url,
                                           QStringList attendees, std::optional<QString> calendarID) {
        return calendar->createEventInApp(app, title, start, end, allDay, location, notes, url, attendees,
                                          calendarID);
    };
    return services;
}

CalendarEventSheetModel::CalendarEventSheetModel(QObject *parent)
    : CalendarEventSheetModel(Services::over(nullptr), parent)
{
    // Marks a model built without services of its own; only such a model takes them from
    // useServices, which leaves passed-in ones in place.
    m_usesViewEngines = true;
}

void CalendarEventSheetModel::useServices(const ViewServices &services)
{
    if (m_usesViewEngines)
        m_services = Services::over(services.calendar);
}

CalendarEventSheetModel::CalendarEventSheetModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    // Starts from a blank event so the fields are never unset. present asks the services for the
    // time, so they must be initialized before this call.
    present(ExtractedCalendarEvent{});
}

CalendarEventSheetModel::~CalendarEventSheetModel() = default;

QColor CalendarEventSheetModel::accentColor()
{
    // Orange stands in if the constant does not parse as a color.
    return colorFromHex(AppConstants::Colors::goldHex()).value_or(QColor(u"orange"_s));
}

void CalendarEventSheetModel::present(const ExtractedCalendarEvent &event)
{
    // Raised before anything else changes, so a save or appear still waiting for the previous
    // event sees that it is out of date.
    ++m_presentation;
    // Read once, so an event with neither start nor end gets an exact hour: at 10:00 it runs from
    // 10:00 to 11:00.
    const QDateTime now = m_services.now ? m_services.now() : QDateTime::currentDateTime();
    m_title = event.title;
    m_startDate = event.startDate.value_or(now);
    // Without an end the hour runs from now, not from the start.
    m_endDate = event.endDate.value_or(now.addSecs(3600));
    m_isAllDay = event.isAllDay;
    m_location = event.location.value_or(QString());
    m_notes = event.notes.value_or(QString());
    m_urlString = event.url ? event.url->toString() : QString();
    m_sourceEmail = event.sourceEmail;
    m_attendees = event.attendees;
    // The choices belong to one presentation; appear fills them again and therefore has to run
    // after present.
    m_selectedCalendarApp.clear();
    m_selectedCalendarID.clear();
    m_availableCalendars.clear();
    m_isSaving = false;
    m_saveResult.reset();
    Q_EMIT fieldsChanged();
    Q_EMIT choiceChanged();
    Q_EMIT stateChanged();
}

ExtractedCalendarEvent CalendarEventSheetModel::extractFromMessage(const QString &subject, const QString &bodyHTML,
                                                                   const QString &fromEmail,
                                                                   const QStringList &toEmails,
                                                                   const QStringList &ccEmails,
                                                                   const QDateTime &emailDate)
{
    ExtractedCalendarEvent event = CalendarEventExtractor::extract(subject, std::nullopt, bodyHTML, fromEmail,
                                                                   toEmails, ccEmails, emailDate);
    // The title comes from the user's mail, so it goes into the log only through privateValue.
    qCInfo(lcAddToCalendarButton, "Extracted calendar event: %s", qUtf8Printable(privateValue(event.title)));
    return event;
}

void CalendarEventSheetModel::presentFromMessage(const QString &subject, const QString &bodyHTML,
                                                 const QString &fromEmail, const QStringList &toEmails,
                                                 const QStringList &ccEmails, const QDateTime &emailDate)
{
    present(extractFromMessage(subject, bodyHTML, fromEmail, toEmails, ccEmails, emailDate));
}

void CalendarEventSheetModel::startAppearing()
{
    detach(appear(), u"CalendarEventSheetModel.appear"_s);
}

orvane::Task<> CalendarEventSheetModel::appear()
{
    QPointer<CalendarEventSheetModel> self(this);
    const quint64 presentation = m_presentation;
    UserDefaults &defaults = UserDefaults::standard();
    // The stored choices are published before the access question, so the pickers can show them
    // while the user is still deciding.
    m_selectedCalendarApp = defaults.stringForKey(preferredAppKey, u"apple_calendar"_s);
    m_selectedCalendarID = defaults.stringForKey(defaultCalendarIDKey);
    Q_EMIT choiceChanged();
    // Without a calendar the status counts as denied, which ends the method below with an empty
    // calendar list.
    const int status = m_services.authorizationStatus ? m_services.authorizationStatus() : CalendarManager::denied;
    if (status == CalendarManager::notDetermined) {
        // A local copy, so the function outlives the wait even if the model or its services do
        // not.
        const auto requestAccess = m_services.requestAccess;
        const bool granted = requestAccess ? co_await requestAccess() : false;
        if (!self || presentation != m_presentation || !granted)
            co_return;
    } else if (status != CalendarManager::fullAccess) {
        // Access already decided against is not asked for again here; the sheet stays usable
        // without a list of calendars.
        co_return;
    }
    m_availableCalendars = m_services.availableCalendars ? m_services.availableCalendars() : QList<CalendarChoice>();
    Q_EMIT choiceChanged();
}

void CalendarEventSheetModel::startSave()
{
    // save does not ask canSave itself, so a direct caller has to do it first.
    if (!canSave())
        return;
    detach(save(), u"CalendarEventSheetModel.save"_s);
}

// Ends a save whose sheet stays open. The success path does not use it, because there isSaving
// must stay true until the sheet closes.
void CalendarEventSheetModel::finish(std::optional<SaveResult> result)
{
    m_saveResult = std::move(result);
    m_isSaving = false;
    Q_EMIT stateChanged();
}

orvane::Task<> CalendarEventSheetModel::save()
{
    QPointer<CalendarEventSheetModel> self(this);
    const quint64 presentation = m_presentation;
    // True while the model lives and still shows the event this save began with. The pointer comes
    // first, since the number cannot be read from a model that is gone.
    const auto current = [&] { return self && presentation == m_presentation; };
    m_isSaving = true;
    Q_EMIT stateChanged();

    const std::optional<ExternalCalendarApp> app = externalcalendarapp::fromRawValue(m_selectedCalendarApp);
    // Covers a sheet saved before appear restored a choice, as well as a stored value that names
    // no known app.
    if (!app) {
        finish(SaveResult{false, u"No calendar app selected."_s});
        co_return;
    }
    // Copied into the coroutine's frame, so the functions, the manager they hold and the clock
    // last through every wait below.
    const Services services = m_services;
    // Without a calendar manager there is no way to the calendars.
    if (!services.createEventInApp) {
        finish(SaveResult{false, u"Calendar access denied."_s});
        co_return;
    }
    // Only apps that go through EventKit need calendar access; for the others the question is
    // skipped.
    if (externalcalendarapp::usesEventKit(*app) && services.authorizationStatus() != CalendarManager::fullAccess) {
        const bool granted = co_await services.requestAccess();
        if (!current())
            co_return;
        if (!granted) {
            finish(SaveResult{false, services.lastError().value_or(u"Calendar access denied."_s)});
            co_return;
        }
        // Access has just been granted, so the list that appear could not load becomes available
        // now.
        m_availableCalendars = services.availableCalendars();
        Q_EMIT choiceChanged();
    }

    // Both choices are copied before the wait, because they are stored afterwards even when the
    // model is gone.
    const QString chosenApp = m_selectedCalendarApp;
    const QString chosenCalendar = m_selectedCalendarID;
    // A link needs a scheme: "meet/abc" parses as a relative address without one, so the event is
    // created without a link and no error is shown.
    const QUrl url(m_urlString, QUrl::StrictMode);
    const std::optional<QUrl> link =
        m_urlString.isEmpty() || !url.isValid() || url.scheme().isEmpty() ? std::nullopt : std::optional(url);
    // An all-day event gets its start as its end too: with 09:00 and 10:00 in the fields, 09:00 is
    // passed twice. Empty texts go as absent values, and an empty calendar ID leaves the choice of
    // calendar open.
    try {
        (void)co_await services.createEventInApp(
            *app, m_title, m_startDate, m_isAllDay ? m_startDate : m_endDate, m_isAllDay,
            m_location.isEmpty() ? std::nullopt : std::optional(m_location),
            m_notes.isEmpty() ? std::nullopt : std::optional(m_notes), link, m_attendees,
            chosenCalendar.isEmpty() ? std::nullopt : std::optional(chosenCalendar));
    } catch (...) {
        // The failure is logged even if the sheet has moved on, but only a current sheet shows it.
        const QString description = errorDescription(std::current_exception());
        qCCritical(lcCalendarEventSheet, "Unhandled error in CalendarEventSheet: %s", qUtf8Printable(description));
        if (current())
            finish(SaveResult{false, description});
        co_return;
    }

    // The choice is kept even when the sheet has closed meanwhile.
    UserDefaults &defaults = UserDefaults::standard();
    defaults.set(preferredAppKey, chosenApp);
    // The empty ID is the "Default" row; it leaves the stored calendar as it was.
    if (!chosenCalendar.isEmpty())
        defaults.set(defaultCalendarIDKey, chosenCalendar);
    if (!current())
        co_return;
    // Set without finish, so the success text appears while isSaving still holds during the delay.
    m_saveResult = SaveResult{true, u"Event added to "_s + externalcalendarapp::displayName(*app)};
    Q_EMIT stateChanged();
    try {
        co_await services.clock->sleep(closeDelay);
    } catch (const std::exception &) {
        // A cancelled wait closes at once.
    }
    // Asked again after the delay: a sheet presented for another event within those 800
    // milliseconds must not be closed by this save.
    if (!current())
        co_return;
    Q_EMIT closeRequested();
    m_isSaving = false;
    Q_EMIT stateChanged();
}

void CalendarEventSheetModel::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT fieldsChanged();
    // The title also announces the state, which the setters of the other fields do not.
    Q_EMIT stateChanged();
}

void CalendarEventSheetModel::setStartDate(const QDateTime &date)
{
    if (date == m_startDate)
        return;
    m_startDate = date;
    Q_EMIT fieldsChanged();
}

void CalendarEventSheetModel::setEndDate(const QDateTime &date)
{
    if (date == m_endDate)
        return;
    m_endDate = date;
    Q_EMIT fieldsChanged();
}

void CalendarEventSheetModel::setIsAllDay(bool allDay)
{
    if (allDay == m_isAllDay)
        return;
    // The dates stay untouched. save replaces the end only in what it passes on, so switching
    // all-day off brings the chosen end back.
    m_isAllDay = allDay;
    Q_EMIT fieldsChanged();
}

void CalendarEventSheetModel::setLocation(const QString &location)
{
    if (location == m_location)
        return;
    m_location = location;
    Q_EMIT fieldsChanged();
}

void CalendarEventSheetModel::setNotes(const QString &notes)
{
    if (notes == m_notes)
        return;
    m_notes = notes;
    Q_EMIT fieldsChanged();
}

void CalendarEventSheetModel::setUrlString(const QString &url)
{
    if (url == m_urlString)
        return;
    // Kept as typed, even when it is no valid link; save decides whether it can be used.
    m_urlString = url;
    Q_EMIT fieldsChanged();
}

void CalendarEventSheetModel::setSelectedCalendarApp(const QString &app)
{
    if (app == m_selectedCalendarApp)
        return;
    // Any text is accepted; the places that use it parse it again and treat an unknown value as no
    // app.
    m_selectedCalendarApp = app;
    Q_EMIT choiceChanged();
}

void CalendarEventSheetModel::setSelectedCalendarID(const QString &id)
{
    if (id == m_selectedCalendarID)
        return;
    m_selectedCalendarID = id;
    Q_EMIT choiceChanged();
}

QVariantList CalendarEventSheetModel::apps() const
{
    QVariantList list;
    // Without an availability function every app is offered, in the order of allCases.
    for (ExternalCalendarApp app : externalcalendarapp::allCases())
        if (!m_services.isAvailable || m_services.isAvailable(app))
            list.append(QVariantMap{{u"rawValue"_s, externalcalendarapp::rawValue(app)},
                                    {u"displayName"_s, externalcalendarapp::displayName(app)}});
    return list;
}

QVariantList CalendarEventSheetModel::calendarChoices() const
{
    // The first row has an empty ID, which save passes on as no calendar, so two loaded calendars
    // make three rows.
    QVariantList list{QVariantMap{{u"id"_s, QString()}, {u"title"_s, u"Default"_s}}};
    for (const CalendarChoice &calendar : m_availableCalendars)
        list.append(QVariantMap{{u"id"_s, calendar.id}, {u"title"_s, calendar.title}});
    return list;
}

bool CalendarEventSheetModel::showsSpecificCalendar() const
{
    const auto app = externalcalendarapp::fromRawValue(m_selectedCalendarApp);
    // The list stays empty until access is granted, so the picker is hidden until then, and for
    // apps outside EventKit.
    return app && externalcalendarapp::usesEventKit(*app) && !m_availableCalendars.isEmpty();
}

bool CalendarEventSheetModel::showsGoogleNote() const
{
    // Compares an optional with a value, so an unknown or empty choice simply gives false.
    return externalcalendarapp::fromRawValue(m_selectedCalendarApp) == ExternalCalendarApp::googleCalendar;
}

QString CalendarEventSheetModel::attendeesTitle() const
{
    // Three attendees give "Attendees (3)", and an empty list gives "Attendees (0)".
    return u"Attendees ("_s + QString::number(m_attendees.size()) + u")"_s;
}

} // namespace orvane::ui
