#include "PlatformDesktop/PersonalData/EdsEventStore.h"

#include "PlatformDesktop/PersonalData/EdsSupport.h"

#include "OrvaneCore/Logging/Log.h"

#include <QHash>
#include <QSet>
#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>
#include <QTimeZone>

// GLib's headers name a struct member "signals", which Qt defines away.
#undef signals
#include <libecal/libecal.h>
#define signals Q_SIGNALS

namespace orvane {

ORVANE_LOG_CATEGORY(lcEventStore, "EventStore")

using eds::takeError;

namespace {

std::optional<QString> optionalText(const char *value)
{
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

// The zone's offset from UTC at an instant, in seconds.
int offsetAt(ICalTimezone *zone, qint64 instant)
{
    ICalTime *utc = i_cal_time_new_from_timet_with_zone(time_t(instant), FALSE, i_cal_timezone_get_utc_timezone());
    const int offset = i_cal_timezone_get_utc_offset_of_utc_time(zone, utc, nullptr);
    g_object_unref(utc);
    return offset;
}

// A DATE is the local day's start; a floating time is local; any other
// time is the instant its zone names. Around a change of the zone's clocks
// it is read as iCalendar has it, where libical took the offset after the
// change: a wall time the clocks skip with the offset before the skip
// (02:30 on the night Berlin goes from 02:00 to 03:00 is 03:30, not
// 01:30), and one they show twice as the first of the two.
QDateTime toDateTime(ICalTime *time)
{
    const QDate date(i_cal_time_get_year(time), i_cal_time_get_month(time), i_cal_time_get_day(time));
    if (i_cal_time_is_date(time))
        return date.startOfDay();
    const QTime clock(i_cal_time_get_hour(time), i_cal_time_get_minute(time), i_cal_time_get_second(time));
    ICalTimezone *zone = i_cal_time_is_utc(time) ? i_cal_timezone_get_utc_timezone() : i_cal_time_get_timezone(time);
    if (!zone)
        return QDateTime(date, clock);
    qint64 instant = qint64(i_cal_time_as_timet_with_zone(time, zone));
    const qint64 wall = QDateTime(date, clock, QTimeZone::utc()).toSecsSinceEpoch();
    if (clock.isValid()) {
        const qint64 before = wall - offsetAt(zone, instant - 86400);
        const bool skipped = instant + offsetAt(zone, instant) != wall;
        const bool shownBefore = before < instant && before + offsetAt(zone, before) == wall;
        if (skipped || shownBefore)
            instant = before;
    }
    return QDateTime::fromSecsSinceEpoch(instant);
}

ICalTime *dateValue(const QDate &date)
{
    ICalTime *time = i_cal_time_new_null_time();
    i_cal_time_set_date(time, date.year(), date.month(), date.day());
    i_cal_time_set_is_date(time, TRUE);
    return time;
}

// Whether the zone's clocks showed the same wall time once before, in the
// hour they go back: such a time names the first of the two.
bool secondOfTwo(const QDateTime &instant, const QTimeZone &zone)
{
    const int shift = zone.offsetFromUtc(instant.addSecs(-86400)) - zone.offsetFromUtc(instant);
    if (shift <= 0)
        return false;
    return instant.addSecs(-shift).toTimeZone(zone).toString(Qt::ISODate).left(19)
        == instant.toTimeZone(zone).toString(Qt::ISODate).left(19);
}

// DTSTART or DTEND as the wall time in `zone` with its TZID, or in UTC
// without a zone, or when that wall time would name the hour before.
ICalProperty *zonedTime(ICalPropertyKind kind, const QDateTime &instant, ICalTimezone *zone)
{
    const char *tzid = zone ? i_cal_timezone_get_tzid(zone) : nullptr;
    const QTimeZone wallZone(zone ? QByteArray(i_cal_timezone_get_location(zone)) : QByteArray());
    if (!wallZone.isValid() || secondOfTwo(instant, wallZone))
        tzid = nullptr;
    const QDateTime wall = tzid ? instant.toTimeZone(wallZone) : instant.toUTC();
    ICalTime *time = i_cal_time_new_null_time();
    i_cal_time_set_date(time, wall.date().year(), wall.date().month(), wall.date().day());
    i_cal_time_set_time(time, wall.time().hour(), wall.time().minute(), wall.time().second());
    if (!tzid)
        i_cal_time_set_timezone(time, i_cal_timezone_get_utc_timezone());
    ICalProperty *property =
        kind == I_CAL_DTSTART_PROPERTY ? i_cal_property_new_dtstart(time) : i_cal_property_new_dtend(time);
    g_object_unref(time);
    if (tzid)
        i_cal_property_take_parameter(property, i_cal_parameter_new_tzid(tzid));
    return property;
}

QString utcText(ICalTime *time)
{
    const QDateTime instant = toDateTime(time).toUTC();
    return instant.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

// The zone the user's clock shows (TZ first, as Qt reads it), else the one
// EDS's settings name.
ICalTimezone *systemZone()
{
    const QByteArray id = QTimeZone::systemTimeZoneId();
    if (ICalTimezone *zone = id.isEmpty() ? nullptr : i_cal_timezone_get_builtin_timezone(id.constData()))
        return zone;
    return e_cal_util_get_system_timezone();
}

struct ComponentList {
    GSList *items = nullptr;
    ~ComponentList() { g_slist_free_full(items, g_object_unref); }
};

struct Instances {
    QString calendarTitle;
    QList<StoredEvent> events;
};

gboolean collectInstance(ICalComponent *component, ICalTime *start, ICalTime *end, gpointer data, GCancellable *,
                         GError **)
{
    auto *instances = static_cast<Instances *>(data);
    StoredEvent event;
    if (std::optional<QString> uid = optionalText(i_cal_component_get_uid(component))) {
        ICalTime *recurrence = i_cal_component_get_recurrenceid(component);
        const bool isOccurrence = e_cal_util_component_has_recurrences(component)
                                  || (recurrence && !i_cal_time_is_null_time(recurrence));
        if (recurrence)
            g_object_unref(recurrence);
        event.identifier = isOccurrence ? *uid + QLatin1Char('@') + utcText(start) : *uid;
    }
    event.title = optionalText(i_cal_component_get_summary(component));
    event.startDate = toDateTime(start);
    event.endDate = toDateTime(end);
    event.isAllDay = i_cal_time_is_date(start);
    event.location = optionalText(i_cal_component_get_location(component));
    event.notes = optionalText(i_cal_component_get_description(component));
    event.calendarTitle = instances->calendarTitle;
    if (ICalProperty *url = i_cal_component_get_first_property(component, I_CAL_URL_PROPERTY)) {
        event.url = QUrl(QString::fromUtf8(i_cal_property_get_url(url)));
        g_object_unref(url);
    }
    for (ICalProperty *attendee = i_cal_component_get_first_property(component, I_CAL_ATTENDEE_PROPERTY); attendee;
         attendee = i_cal_component_get_next_property(component, I_CAL_ATTENDEE_PROPERTY)) {
        event.attendeeURLs.append(QString::fromUtf8(i_cal_property_get_attendee(attendee)));
        g_object_unref(attendee);
    }
    instances->events.append(std::move(event));
    return TRUE;
}

int entries(GArray *values)
{
    int count = 0;
    if (!values)
        return 0;
    for (guint i = 0; i < values->len && g_array_index(values, gshort, i) != I_CAL_RECURRENCE_ARRAY_MAX; ++i)
        ++count;
    g_array_unref(values);
    return count;
}

// About how many times a rule repeats from `from` to `until`: its steps,
// times the times of day and weekdays its BY parts add to each.
double ruleSteps(ICalRecurrence *rule, qint64 from, qint64 until)
{
    double step = 86400;
    switch (i_cal_recurrence_get_freq(rule)) {
    case I_CAL_SECONDLY_RECURRENCE: step = 1; break;
    case I_CAL_MINUTELY_RECURRENCE: step = 60; break;
    case I_CAL_HOURLY_RECURRENCE: step = 3600; break;
    case I_CAL_WEEKLY_RECURRENCE: step = 7 * 86400.0; break;
    case I_CAL_MONTHLY_RECURRENCE: step = 28 * 86400.0; break;
    case I_CAL_YEARLY_RECURRENCE: step = 365 * 86400.0; break;
    default: break;
    }
    step *= std::max(1, int(i_cal_recurrence_get_interval(rule)));
    const double perStep = std::max(1, entries(i_cal_recurrence_get_by_second_array(rule)))
        * std::max(1, entries(i_cal_recurrence_get_by_minute_array(rule)))
        * std::max(1, entries(i_cal_recurrence_get_by_hour_array(rule)))
        * std::max(1, entries(i_cal_recurrence_get_by_day_array(rule)));
    return (std::max(0.0, double(until - from) / step) + 1) * perStep;
}

// What EDS can expand in a second or two: it works through every step of a
// rule from the event's start, and builds each occurrence in the range at
// many times the cost of a step. A rule repeating every second or minute
// with no end goes far past both, in the calendar service when it is asked
// which events fall in a range, and in the client when it expands them.
constexpr double mostSteps = 400000;
constexpr double mostOccurrences = 20000;

qint64 utcSeconds(ICalTime *time)
{
    ICalTimezone *zone = i_cal_time_get_timezone(time);
    return qint64(i_cal_time_as_timet_with_zone(time, zone ? zone : i_cal_timezone_get_utc_timezone()));
}

bool expandsBeyondReason(ICalComponent *component, qint64 rangeStart, qint64 rangeEnd)
{
    ICalTime *start = i_cal_component_get_dtstart(component);
    if (!start)
        return false;
    const bool dated = !i_cal_time_is_null_time(start);
    const qint64 from = dated ? utcSeconds(start) : rangeStart;
    g_object_unref(start);
    bool beyond = false;
    for (ICalProperty *property = i_cal_component_get_first_property(component, I_CAL_RRULE_PROPERTY); property;
         property = i_cal_component_get_next_property(component, I_CAL_RRULE_PROPERTY)) {
        if (ICalRecurrence *rule = i_cal_property_get_rrule(property)) {
            qint64 until = rangeEnd;
            ICalTime *end = i_cal_recurrence_get_until(rule);
            if (end && !i_cal_time_is_null_time(end))
                until = std::min(until, utcSeconds(end));
            if (end)
                g_object_unref(end);
            double steps = ruleSteps(rule, from, until);
            double inRange = ruleSteps(rule, std::max(from, rangeStart), until);
            if (const int count = i_cal_recurrence_get_count(rule); count > 0) {
                steps = std::min(steps, double(count));
                inRange = std::min(inRange, double(count));
            }
            beyond = beyond || steps > mostSteps || inRange > mostOccurrences;
            g_object_unref(rule);
        }
        g_object_unref(property);
    }
    return beyond;
}

bool hasRecurrenceID(ICalComponent *component)
{
    ICalTime *recurrence = i_cal_component_get_recurrenceid(component);
    const bool has = recurrence && !i_cal_time_is_null_time(recurrence);
    if (recurrence)
        g_object_unref(recurrence);
    return has;
}

} // namespace

struct EdsEventStore::Connection {
    QMutex mutex;
    ESourceRegistry *registry = nullptr;
    QHash<QString, ECalClient *> clients;

    ~Connection()
    {
        for (ECalClient *client : std::as_const(clients))
            g_object_unref(client);
        if (registry)
            g_object_unref(registry);
    }

    // Call with the mutex held; a failed connection is tried again later.
    ESourceRegistry *sources()
    {
        if (registry)
            return registry;
        GError *error = nullptr;
        registry = e_source_registry_new_sync(nullptr, &error);
        if (!registry)
            throw EventStoreError(takeError(error, "The calendars' source registry did not answer"));
        return registry;
    }

    ECalClient *client(ESource *source, ECalClientSourceType type = E_CAL_CLIENT_SOURCE_TYPE_EVENTS)
    {
        const QString uid = QString::fromUtf8(e_source_get_uid(source));
        if (ECalClient *known = clients.value(uid))
            return known;
        GError *error = nullptr;
        // (guint32)-1: do not wait for the calendar to report itself online.
        EClient *connected =
            e_cal_client_connect_sync(source, type, guint32(-1), nullptr, &error);
        if (!connected)
            throw EventStoreError(takeError(error, "The calendar could not be opened"));
        // A floating time is the user's wall clock; left to its default of
        // UTC, the client read it as UTC, and such an event showed off by
        // the zone's offset.
        if (ICalTimezone *zone = systemZone())
            e_cal_client_set_default_timezone(E_CAL_CLIENT(connected), zone);
        clients.insert(uid, E_CAL_CLIENT(connected));
        return E_CAL_CLIENT(connected);
    }

    // The calendar sources, in the registry's order, each with a reference.
    GList *calendarSources() { return e_source_registry_list_sources(sources(), E_SOURCE_EXTENSION_CALENDAR); }
    GList *taskSources() { return e_source_registry_list_sources(sources(), E_SOURCE_EXTENSION_TASK_LIST); }

    ECalClient *taskList(const std::optional<QString> &identifier)
    {
        ESource *source = nullptr;
        if (identifier) {
            source = e_source_registry_ref_source(sources(), identifier->toUtf8().constData());
            if (source && !e_source_has_extension(source, E_SOURCE_EXTENSION_TASK_LIST)) {
                g_object_unref(source);
                source = nullptr;
            }
        }
        if (!source)
            source = e_source_registry_ref_default_task_list(sources());
        if (!source)
            throw EventStoreError(QStringLiteral("There is no default task list."));
        try {
            ECalClient *found = client(source, E_CAL_CLIENT_SOURCE_TYPE_TASKS);
            g_object_unref(source);
            return found;
        } catch (...) {
            g_object_unref(source);
            throw;
        }
    }
};

EdsEventStore::EdsEventStore() : m_connection(std::make_unique<Connection>())
{
    eds::startSourcesServiceAsk();
}

EdsEventStore::~EdsEventStore() = default;

bool EdsEventStore::isAvailable() const
{
    return eds::sourcesServiceAnswers();
}

QList<StoredCalendar> EdsEventStore::eventCalendars() const
{
    QMutexLocker lock(&m_connection->mutex);
    QList<StoredCalendar> calendars;
    GList *list = m_connection->calendarSources();
    for (GList *item = list; item; item = item->next) {
        auto *source = E_SOURCE(item->data);
        calendars.append({QString::fromUtf8(e_source_get_uid(source)),
                          QString::fromUtf8(e_source_get_display_name(source))});
    }
    g_list_free_full(list, g_object_unref);
    return calendars;
}

QList<StoredEvent> EdsEventStore::events(const QDateTime &from, const QDateTime &to) const
{
    QMutexLocker lock(&m_connection->mutex);
    QList<StoredEvent> events;
    GList *list = m_connection->calendarSources();
    try {
        for (GList *item = list; item; item = item->next) {
            auto *source = E_SOURCE(item->data);
            Instances instances{QString::fromUtf8(e_source_get_display_name(source)), {}};
            ECalClient *client = m_connection->client(source);
            // Asked for the events in the range, the service expands every
            // repeating event to see whether it falls there, and on a rule
            // without end that repeats by the second it stopped answering
            // anyone. So it is asked for those in the range that do not
            // repeat and for all that do, and the repeating ones are
            // expanded here, each with its changed occurrences.
            const QByteArray query =
                QStringLiteral("(or (has-recurrences?) (occur-in-time-range? (make-time \"%1\") (make-time \"%2\")))")
                    .arg(from.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")),
                         to.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")))
                    .toUtf8();
            ComponentList found;
            GError *error = nullptr;
            if (!e_cal_client_get_object_list_sync(client, query.constData(), &found.items, nullptr, &error))
                throw EventStoreError(takeError(error, "The calendar could not be read"));
            QSet<QByteArray> repeating;
            for (GSList *entry = found.items; entry; entry = entry->next) {
                auto *component = static_cast<ICalComponent *>(entry->data);
                if (e_cal_util_component_has_recurrences(component) && !hasRecurrenceID(component))
                    repeating.insert(QByteArray(i_cal_component_get_uid(component)));
            }
            for (GSList *entry = found.items; entry; entry = entry->next) {
                auto *component = static_cast<ICalComponent *>(entry->data);
                // A changed occurrence comes with its event's expansion.
                if (hasRecurrenceID(component) && repeating.contains(QByteArray(i_cal_component_get_uid(component))))
                    continue;
                if (e_cal_util_component_has_recurrences(component)
                    && expandsBeyondReason(component, from.toSecsSinceEpoch(), to.toSecsSinceEpoch())) {
                    qCWarning(lcEventStore, "A calendar event repeats too often to be shown: %s",
                              i_cal_component_get_uid(component));
                    continue;
                }
                e_cal_client_generate_instances_for_object_sync(client, component, time_t(from.toSecsSinceEpoch()),
                                                                time_t(to.toSecsSinceEpoch()), nullptr,
                                                                collectInstance, &instances);
            }
            events.append(instances.events);
        }
    } catch (...) {
        g_list_free_full(list, g_object_unref);
        throw;
    }
    g_list_free_full(list, g_object_unref);
    return events;
}

QString EdsEventStore::saveEvent(const NewStoredEvent &event, const std::optional<QString> &calendarIdentifier)
{
    QMutexLocker lock(&m_connection->mutex);
    ESourceRegistry *registry = m_connection->sources();
    ESource *source = nullptr;
    if (calendarIdentifier) {
        source = e_source_registry_ref_source(registry, calendarIdentifier->toUtf8().constData());
        if (source && !e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR)) {
            g_object_unref(source);
            source = nullptr;
        }
    }
    if (!source)
        source = e_source_registry_ref_default_calendar(registry);
    if (!source)
        throw EventStoreError(QStringLiteral("There is no default calendar."));
    ECalClient *client = nullptr;
    try {
        client = m_connection->client(source);
    } catch (...) {
        g_object_unref(source);
        throw;
    }
    g_object_unref(source);

    ICalComponent *component = i_cal_component_new_vevent();
    gchar *uid = e_util_generate_uid();
    i_cal_component_set_uid(component, uid);
    g_free(uid);
    i_cal_component_set_summary(component, event.title.toUtf8().constData());
    ICalTimezone *zone = systemZone();
    if (event.isAllDay) {
        ICalTime *start = dateValue(event.startDate.toLocalTime().date());
        ICalTime *end = dateValue(event.endDate.toLocalTime().date().addDays(1));
        i_cal_component_set_dtstart(component, start);
        i_cal_component_set_dtend(component, end);
        g_object_unref(start);
        g_object_unref(end);
    } else {
        if (zone)
            e_cal_client_add_timezone_sync(client, zone, nullptr, nullptr);
        i_cal_component_take_property(component, zonedTime(I_CAL_DTSTART_PROPERTY, event.startDate, zone));
        i_cal_component_take_property(component, zonedTime(I_CAL_DTEND_PROPERTY, event.endDate, zone));
    }
    if (event.location)
        i_cal_component_set_location(component, event.location->toUtf8().constData());
    if (event.notes)
        i_cal_component_set_description(component, event.notes->toUtf8().constData());
    if (event.url)
        i_cal_component_take_property(component, i_cal_property_new_url(event.url->toString().toUtf8().constData()));

    GError *error = nullptr;
    gchar *savedUID = nullptr;
    const gboolean ok =
        e_cal_client_create_object_sync(client, component, E_CAL_OPERATION_FLAG_NONE, &savedUID, nullptr, &error);
    g_object_unref(component);
    if (!ok)
        throw EventStoreError(takeError(error, "The event could not be saved"));
    const QString identifier = QString::fromUtf8(savedUID);
    g_free(savedUID);
    return identifier;
}

namespace {

bool isDone(ICalComponent *task)
{
    if (i_cal_component_get_status(task) == I_CAL_STATUS_COMPLETED)
        return true;
    ICalProperty *completed = i_cal_component_get_first_property(task, I_CAL_COMPLETED_PROPERTY);
    if (completed)
        g_object_unref(completed);
    return completed != nullptr;
}

ICalTime *floatingMinute(const QDateTime &instant)
{
    const QDateTime local = instant.toLocalTime();
    ICalTime *time = i_cal_time_new_null_time();
    i_cal_time_set_date(time, local.date().year(), local.date().month(), local.date().day());
    i_cal_time_set_time(time, local.time().hour(), local.time().minute(), 0);
    return time;
}

} // namespace

QList<StoredCalendar> EdsEventStore::reminderLists() const
{
    QMutexLocker lock(&m_connection->mutex);
    QList<StoredCalendar> lists;
    GList *list = m_connection->taskSources();
    for (GList *item = list; item; item = item->next) {
        auto *source = E_SOURCE(item->data);
        lists.append({QString::fromUtf8(e_source_get_uid(source)), QString::fromUtf8(e_source_get_display_name(source))});
    }
    g_list_free_full(list, g_object_unref);
    return lists;
}

QList<StoredReminder> EdsEventStore::reminders(bool includeCompleted) const
{
    QMutexLocker lock(&m_connection->mutex);
    QList<StoredReminder> reminders;
    GList *list = m_connection->taskSources();
    try {
        for (GList *item = list; item; item = item->next) {
            auto *source = E_SOURCE(item->data);
            ComponentList tasks;
            GError *error = nullptr;
            if (!e_cal_client_get_object_list_sync(m_connection->client(source, E_CAL_CLIENT_SOURCE_TYPE_TASKS), "#t",
                                                   &tasks.items, nullptr, &error))
                throw EventStoreError(takeError(error, "The task list could not be read"));
            for (GSList *entry = tasks.items; entry; entry = entry->next) {
                auto *task = static_cast<ICalComponent *>(entry->data);
                StoredReminder reminder;
                reminder.isCompleted = isDone(task);
                if (reminder.isCompleted && !includeCompleted)
                    continue;
                reminder.identifier = QString::fromUtf8(i_cal_component_get_uid(task));
                reminder.title = optionalText(i_cal_component_get_summary(task));
                reminder.notes = optionalText(i_cal_component_get_description(task));
                reminder.listTitle = QString::fromUtf8(e_source_get_display_name(source));
                if (ICalProperty *priority = i_cal_component_get_first_property(task, I_CAL_PRIORITY_PROPERTY)) {
                    reminder.priority = i_cal_property_get_priority(priority);
                    g_object_unref(priority);
                }
                // A due time without a zone is read in the current one, so
                // the reminders this store writes show their due date.
                ICalTime *due = i_cal_component_get_due(task);
                if (due && !i_cal_time_is_null_time(due))
                    reminder.dueDate = toDateTime(due);
                if (due)
                    g_object_unref(due);
                reminders.append(std::move(reminder));
            }
        }
    } catch (...) {
        g_list_free_full(list, g_object_unref);
        throw;
    }
    g_list_free_full(list, g_object_unref);
    return reminders;
}

QString EdsEventStore::saveReminder(const NewStoredReminder &reminder, const std::optional<QString> &listIdentifier)
{
    QMutexLocker lock(&m_connection->mutex);
    ECalClient *client = m_connection->taskList(listIdentifier);
    ICalComponent *task = i_cal_component_new_vtodo();
    gchar *uid = e_util_generate_uid();
    i_cal_component_set_uid(task, uid);
    g_free(uid);
    i_cal_component_set_summary(task, reminder.title.toUtf8().constData());
    if (reminder.notes)
        i_cal_component_set_description(task, reminder.notes->toUtf8().constData());
    i_cal_component_take_property(task, i_cal_property_new_priority(reminder.priority));
    if (reminder.dueDate) {
        ICalTime *due = floatingMinute(*reminder.dueDate);
        i_cal_component_set_due(task, due);
        g_object_unref(due);
        ICalComponent *alarm = i_cal_component_new_valarm();
        i_cal_component_take_property(alarm, i_cal_property_new_action(I_CAL_ACTION_DISPLAY));
        i_cal_component_set_description(alarm, reminder.title.toUtf8().constData());
        const QByteArray instant = reminder.dueDate->toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
        ICalTrigger *trigger = i_cal_trigger_new_from_string(instant.constData());
        i_cal_component_take_property(alarm, i_cal_property_new_trigger(trigger));
        g_object_unref(trigger);
        i_cal_component_take_component(task, alarm);
    }
    GError *error = nullptr;
    gchar *savedUID = nullptr;
    const gboolean ok = e_cal_client_create_object_sync(client, task, E_CAL_OPERATION_FLAG_NONE, &savedUID, nullptr, &error);
    g_object_unref(task);
    if (!ok)
        throw EventStoreError(takeError(error, "The reminder could not be saved"));
    const QString identifier = QString::fromUtf8(savedUID);
    g_free(savedUID);
    return identifier;
}

bool EdsEventStore::completeReminder(const QString &identifier)
{
    QMutexLocker lock(&m_connection->mutex);
    GList *list = m_connection->taskSources();
    const QByteArray uid = identifier.toUtf8();
    bool found = false;
    try {
        for (GList *item = list; item && !found; item = item->next) {
            ECalClient *client = m_connection->client(E_SOURCE(item->data), E_CAL_CLIENT_SOURCE_TYPE_TASKS);
            ICalComponent *task = nullptr;
            // EDS finds a UID as stored, letter case included.
            if (!e_cal_client_get_object_sync(client, uid.constData(), nullptr, &task, nullptr, nullptr) || !task)
                continue;
            found = QString::fromUtf8(i_cal_component_get_uid(task)) == identifier;
            if (!found) {
                g_object_unref(task);
                continue;
            }
            i_cal_component_set_status(task, I_CAL_STATUS_COMPLETED);
            ICalTime *now = i_cal_time_new_current_with_zone(i_cal_timezone_get_utc_timezone());
            if (ICalProperty *old = i_cal_component_get_first_property(task, I_CAL_COMPLETED_PROPERTY)) {
                i_cal_component_remove_property(task, old);
                g_object_unref(old);
            }
            i_cal_component_take_property(task, i_cal_property_new_completed(now));
            g_object_unref(now);
            if (ICalProperty *old = i_cal_component_get_first_property(task, I_CAL_PERCENTCOMPLETE_PROPERTY)) {
                i_cal_component_remove_property(task, old);
                g_object_unref(old);
            }
            i_cal_component_take_property(task, i_cal_property_new_percentcomplete(100));
            GError *error = nullptr;
            const gboolean ok = e_cal_client_modify_object_sync(client, task, E_CAL_OBJ_MOD_THIS,
                                                                E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
            g_object_unref(task);
            if (!ok)
                throw EventStoreError(takeError(error, "The reminder could not be saved"));
        }
    } catch (...) {
        g_list_free_full(list, g_object_unref);
        throw;
    }
    g_list_free_full(list, g_object_unref);
    return found;
}

void EdsEventStore::saveNote(const QString &folderName, const QString &title, const QString &body)
{
    QMutexLocker lock(&m_connection->mutex);
    ESourceRegistry *registry = m_connection->sources();
    ESource *list = nullptr;
    GList *lists = e_source_registry_list_sources(registry, E_SOURCE_EXTENSION_MEMO_LIST);
    for (GList *item = lists; item && !list; item = item->next) {
        auto *source = E_SOURCE(item->data);
        if (QString::fromUtf8(e_source_get_display_name(source)).compare(folderName, Qt::CaseInsensitive) == 0)
            list = E_SOURCE(g_object_ref(source));
    }
    g_list_free_full(lists, g_object_unref);
    const bool made = !list;
    if (!list) {
        GError *error = nullptr;
        list = e_source_new(nullptr, nullptr, &error);
        if (!list)
            throw EventStoreError(takeError(error, "The memo list could not be made"));
        e_source_set_parent(list, "local-stub");
        e_source_set_display_name(list, folderName.toUtf8().constData());
        e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(list, E_SOURCE_EXTENSION_MEMO_LIST)),
                                          "local");
        if (!e_source_registry_commit_source_sync(registry, list, nullptr, &error)) {
            g_object_unref(list);
            throw EventStoreError(takeError(error, "The memo list could not be made"));
        }
    }
    ECalClient *client = nullptr;
    // The calendar service learns of a list just made from the registry
    // service a little later; until then it answers that there is no such
    // source. A new list is asked again for a few seconds.
    QDeadlineTimer patience(made ? 10000 : 0);
    for (;;) {
        try {
            client = m_connection->client(list, E_CAL_CLIENT_SOURCE_TYPE_MEMOS);
            break;
        } catch (...) {
            if (!patience.hasExpired()) {
                QThread::msleep(100);
                continue;
            }
            g_object_unref(list);
            throw;
        }
    }
    g_object_unref(list);
    ICalComponent *note = i_cal_component_new_vjournal();
    gchar *uid = e_util_generate_uid();
    i_cal_component_set_uid(note, uid);
    g_free(uid);
    i_cal_component_set_summary(note, title.toUtf8().constData());
    i_cal_component_set_description(note, body.toUtf8().constData());
    GError *error = nullptr;
    const gboolean ok = e_cal_client_create_object_sync(client, note, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr, &error);
    g_object_unref(note);
    if (!ok)
        throw EventStoreError(takeError(error, "The note could not be saved"));
}

void installDesktopEventStore()
{
    EventStore::install(std::make_shared<EdsEventStore>());
}

} // namespace orvane
