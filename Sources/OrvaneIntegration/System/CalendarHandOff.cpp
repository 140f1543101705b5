// The hand-off of events to other calendar applications.
#include "OrvaneIntegration/System/CalendarManager.h"

#include "OrvaneCore/Desktop/InstalledApplications.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/PersonalData/EventStore.h"

#include <QLocale>
#include <QRegularExpression>

namespace orvane {

ORVANE_LOG_CATEGORY(lcCalendarHandOff, "Calendar")

namespace externalcalendarapp {

// availableApps() offers the apps in this order, and fromRawValue() searches this list, so an app
// missing here can be neither offered nor read back.
QList<ExternalCalendarApp> allCases()
{
    return {ExternalCalendarApp::appleCalendar, ExternalCalendarApp::googleCalendar,
            ExternalCalendarApp::fantastical,   ExternalCalendarApp::busyCal,
            ExternalCalendarApp::outlookCalendar, ExternalCalendarApp::notionCalendar};
}

// fromRawValue() compares against these texts, so changing one makes text written with the old one
// unreadable.
QString rawValue(ExternalCalendarApp app)
{
    switch (app) {
    case ExternalCalendarApp::appleCalendar:
        return QStringLiteral("apple_calendar");
    case ExternalCalendarApp::googleCalendar:
        return QStringLiteral("google_calendar");
    case ExternalCalendarApp::fantastical:
        return QStringLiteral("fantastical");
    case ExternalCalendarApp::busyCal:
        return QStringLiteral("busycal");
    case ExternalCalendarApp::outlookCalendar:
        return QStringLiteral("outlook_calendar");
    case ExternalCalendarApp::notionCalendar:
        // The last case leaves the switch for the return below, which gives the function a value
        // on every path. Without a default label, compilers can warn when a new app is not
        // handled.
        break;
    }
    return QStringLiteral("notion_calendar");
}

std::optional<ExternalCalendarApp> fromRawValue(const QString &text)
{
    for (ExternalCalendarApp app : allCases()) {
        // The match is exact and minds case: "busycal" is found, "BusyCal" is not and gives
        // nullopt.
        if (rawValue(app) == text)
            return app;
    }
    return std::nullopt;
}

// For people to read: it also fills the "not installed" log line and error. rawValue() is the one
// to store or compare.
QString displayName(ExternalCalendarApp app)
{
    switch (app) {
    case ExternalCalendarApp::appleCalendar:
        return QStringLiteral("System Calendar");
    case ExternalCalendarApp::googleCalendar:
        return QStringLiteral("Google Calendar");
    case ExternalCalendarApp::fantastical:
        return QStringLiteral("Fantastical");
    case ExternalCalendarApp::busyCal:
        return QStringLiteral("BusyCal");
    case ExternalCalendarApp::outlookCalendar:
        return QStringLiteral("Outlook Calendar");
    case ExternalCalendarApp::notionCalendar:
        break;
    }
    return QStringLiteral("Notion Calendar");
}

bool usesEventKit(ExternalCalendarApp app)
{
    return app == ExternalCalendarApp::appleCalendar || app == ExternalCalendarApp::fantastical
           || app == ExternalCalendarApp::busyCal;
}

QStringList desktopIDs(ExternalCalendarApp app)
{
    // Fantastical, BusyCal, Outlook and Notion Calendar publish no Linux
    // application; the system calendar is whatever opens text/calendar.
    if (app == ExternalCalendarApp::appleCalendar) {
        // Asked on every call, so a changed default application is picked up. Without a default
        // the list is empty, as for the apps that have no Linux form.
        if (std::optional<QString> id = InstalledApplications::shared()->defaultForContentType(QStringLiteral("text/calendar")))
            return {*id};
    }
    return {};
}

bool isAvailable(ExternalCalendarApp app)
{
    // Google Calendar is opened as a web page, so no application has to be installed for it.
    if (app == ExternalCalendarApp::googleCalendar)
        return true;
    // Events go to the system calendar through the desktop's calendar
    // store, so it is there while the store answers, whether or not some
    // application opens text/calendar.
    if (app == ExternalCalendarApp::appleCalendar) {
        // A missing or unavailable store does not settle the matter: an application that opens
        // text/calendar is still enough, which the last line checks.
        if (const std::shared_ptr<EventStore> store = EventStore::shared(); store && store->isAvailable())
            return true;
    }
    return InstalledApplications::shared()->firstInstalled(desktopIDs(app)).has_value();
}

} // namespace externalcalendarapp

namespace {

// Used for both the start page and the event links, so that they cannot drift apart.
const QString googleHost = QStringLiteral("calendar.google.com");

} // namespace

QList<ExternalCalendarApp> CalendarManager::availableApps() const
{
    QList<ExternalCalendarApp> apps;
    for (ExternalCalendarApp app : externalcalendarapp::allCases()) {
        // Tested afresh on each call, since applications and the calendar store can come and go
        // while the program runs.
        if (externalcalendarapp::isAvailable(app))
            apps.append(app);
    }
    return apps;
}

void CalendarManager::openInExternalApp(ExternalCalendarApp app)
{
    if (app == ExternalCalendarApp::googleCalendar) {
        (void)LinkHandler::openSafe(QUrl(QStringLiteral("https://") + googleHost + QLatin1Char('/')));
        return;
    }
    const std::optional<QString> id =
        InstalledApplications::shared()->firstInstalled(externalcalendarapp::desktopIDs(app));
    // The system calendar can count as available through its store alone, so an app that was
    // offered may still have nothing to launch. That ends in a log line; the caller is not told.
    if (!id) {
        qCCritical(lcCalendarHandOff, "%s not installed", qUtf8Printable(externalcalendarapp::displayName(app)));
        return;
    }
    (void)InstalledApplications::shared()->openURLs(*id, {});
}

QUrl CalendarManager::googleCalendarLink(const QString &title, const QDateTime &startDate, const QDateTime &endDate,
                                         bool isAllDay, const std::optional<QString> &location,
                                         const std::optional<QString> &notes)
{
    // An all-day event is its local calendar days: in UTC, east of
    // Greenwich, the day before.
    const QLocale c = QLocale::c();
    // Midnight on 1 March 2025 at UTC+2 gives 20250301 for an all-day event, where UTC would give
    // 28 February. A timed event at 09:30 on that day gives 20250301T073000Z. The C locale keeps
    // the digits plain whatever the user's language.
    const auto format = [&](const QDateTime &time) {
        return isAllDay ? c.toString(time.toLocalTime().date(), QStringLiteral("yyyyMMdd"))
                        : c.toString(time.toUTC(), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    };
    // The title is free text and has to be encoded, or an "&" in it would begin a new parameter.
    // The dates hold only digits, "T" and "Z" and go in as they are.
    QString link = QStringLiteral("https://") + googleHost + QStringLiteral("/calendar/render?action=TEMPLATE&text=")
                   + LinkHandler::encodedQueryValue(title) + QStringLiteral("&dates=") + format(startDate)
                   + QLatin1Char('/') + format(endDate);
    // An absent location adds no parameter, while an empty one adds the parameter without a value.
    // The notes below work the same way.
    if (location)
        link += QStringLiteral("&location=") + LinkHandler::encodedQueryValue(*location);
    if (notes)
        link += QStringLiteral("&details=") + LinkHandler::encodedQueryValue(*notes);
    // Strict parsing makes a malformed link invalid instead of repairing it, which is what
    // createEventInApp() tests before opening it.
    return QUrl(link, QUrl::StrictMode);
}

QString CalendarManager::fantasticalSentence(const QString &title, const QDateTime &startDate,
                                             const std::optional<QString> &location)
{
    // Gives, for example, "Lunch on 2025-03-01 12:30", in local time and with the same digits in
    // every language.
    QString sentence = title + QStringLiteral(" on ")
                       + QLocale::c().toString(startDate.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"));
    if (location) {
        QString cleaned = *location;
        // The location ends at the first character that has a meaning of its own in a URL: "Room
        // 4?floor=2" becomes "Room 4". Without such a character the index is -1 and the text stays
        // whole.
        const qsizetype cut = cleaned.indexOf(QRegularExpression(QStringLiteral("[&?#]")));
        if (cut >= 0)
            cleaned.truncate(cut);
        // A location such as "#12" is cut down to nothing; the sentence then ends after the time,
        // with no dangling " at ".
        if (!cleaned.isEmpty())
            sentence += QStringLiteral(" at ") + cleaned;
    }
    return sentence;
}

orvane::Task<std::optional<QString>>
CalendarManager::createEventInApp(ExternalCalendarApp app, QString title, QDateTime startDate, QDateTime endDate,
                                  bool isAllDay, std::optional<QString> location, std::optional<QString> notes,
                                  std::optional<QUrl> url, QStringList attendeeEmails,
                                  std::optional<QString> calendarIdentifier)
{
    (void)attendeeEmails;
    // The event is only offered on a web page for the user to save, so there is no identifier to
    // return. The link carries neither `url` nor the chosen calendar.
    if (app == ExternalCalendarApp::googleCalendar) {
        const QUrl link = googleCalendarLink(title, startDate, endDate, isAllDay, location, notes);
        if (link.isValid()) {
            (void)LinkHandler::openSafe(link);
            qCInfo(lcCalendarHandOff, "Opened Google Calendar event: %s", qUtf8Printable(privateValue(title)));
        }
        co_return std::nullopt;
    }
    if (app == ExternalCalendarApp::fantastical) {
        // No Linux form of Fantastical takes the parse link; saying so beats
        // a silent return the caller would read as success.
        throw CalendarError::appNotInstalled(externalcalendarapp::displayName(app));
    }
    // Every other app ends up in the desktop's calendar store, whichever was chosen. The result is
    // the stored event's identifier, and the errors saveEvent() throws pass through to the caller.
    co_return co_await saveEvent(std::move(title), std::move(startDate), std::move(endDate), isAllDay,
                                 std::move(location), std::move(notes), std::move(url),
                                 std::move(calendarIdentifier));
}

} // namespace orvane
