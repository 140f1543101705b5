/*
 * Feeds a calendar panel with month, week and day layouts from one current date, one mode and one
 * list of loaded events. A change of date or mode redraws the rows from the events already held,
 * signals the change and then loads the new range; the answer replaces the events and redraws
 * again. Ticking calendars only filters the held events. Suggestions take a separate path:
 * messages for the current date are searched for events, and one can be added to the calendar by
 * its row. Calendar and messages are reached through Services functions that may be empty, so they
 * are tested before use.
 */
#include "OrvaneUI/Calendar/CalendarPanelModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/Detection/CalendarEventExtractor.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/Calendar/CalendarPanelHelpers.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace orvane::ui {

namespace helpers = CalendarPanelHelpers;

// What is missing stays an empty function: without a calendar there is no access, so loading stops
// early, and without a repository no messages are found. The functions share ownership of the
// calendar but hold the repository as a plain pointer, so it must outlive them.
CalendarPanelModel::Services CalendarPanelModel::Services::over(std::shared_ptr<CalendarManager> calendar,
                                                               MessageRepository *repository)
{
    Services services{.now = [] { return QDateTime::currentDateTime(); }};
    if (calendar) {
        services.requestAccess = [calendar] { return calendar->requestAccess(); };
        services.availableCalendars = [calendar] { return calendar->availableCalendars(); };
        services.fetchEvents = [calendar](QDateTime from, QDateTime to) { return calendar->fetchEvents(from, to); };
        services.createEvent = [calendar](QString title, QDateTime start, QDateTime end,
                                          std::optional<QString> location, std::optional<QString> notes) {
            return calendar->createEvent(title, start, end, location, notes);
        };
    }
    if (repository) {
        services.fetchMessagesForDate = [repository](QDateTime date, QStringList accountIDs) {
            return repository->threads().fetchMessagesForDate(date, accountIDs);
        };
    }
    return services;
}

// Starts with nothing but a clock; the flag then lets useServices swap in functions over the
// view's own calendar and repository.
CalendarPanelModel::CalendarPanelModel(QObject *parent) : CalendarPanelModel(Services::over(nullptr, nullptr), parent)
{
    m_usesViewEngines = true;
}

void CalendarPanelModel::useServices(const ViewServices &services)
{
    m_roster = services.accounts;
    if (m_usesViewEngines)
        m_services = Services::over(services.calendar, services.repository);
}

CalendarPanelModel::CalendarPanelModel(Services services, QObject *parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_miniMonth(new CalendarRowsModel({"date", "dayNumber", "isSelected", "isToday", "isCurrentMonth"}, this)),
      m_monthCells(new CalendarRowsModel({"date", "dayNumber", "isToday", "isCurrentMonth", "bubbles", "moreText"}, this)),
      m_weekColumns(new CalendarRowsModel({"date", "weekday", "dayNumber", "isToday", "bubbles"}, this)),
      m_dayEvents(new CalendarRowsModel({"eventID", "title", "timeText", "top", "height", "colorIndex", "startDate",
                                         "endDate", "location", "notes"},
                                        this)),
      m_suggestions(new CalendarRowsModel({"title", "timeText"}, this))
{
    // The date comes first, as rebuild lays out every grid around it. The row models exist by now,
    // so the view has its cells before any event is loaded.
    m_currentDate = now();
    rebuild();
}

CalendarPanelModel::~CalendarPanelModel() = default;

QDateTime CalendarPanelModel::now() const
{
    return m_services.now ? m_services.now() : QDateTime::currentDateTime();
}

QStringList CalendarPanelModel::modes()
{
    return {u"Month"_s, u"Week"_s, u"Day"_s};
}

QString CalendarPanelModel::modeName(Mode mode)
{
    switch (mode) {
    case Mode::month:
        return u"Month"_s;
    case Mode::day:
        return u"Day"_s;
    case Mode::week:
        break;
    }
    return u"Week"_s;
}

std::optional<CalendarPanelModel::Mode> CalendarPanelModel::modeFromName(const QString &name)
{
    if (name == u"Month"_s)
        return Mode::month;
    if (name == u"Week"_s)
        return Mode::week;
    if (name == u"Day"_s)
        return Mode::day;
    return std::nullopt;
}

void CalendarPanelModel::setMode(const QString &name)
{
    const std::optional<Mode> mode = modeFromName(name);
    // An unknown name or the mode already shown ends here, without signals or a load.
    if (!mode || *mode == m_mode)
        return;
    m_mode = *mode;
    // Rows first, signals second: whoever reacts to the signals then reads rows of the new mode.
    // The load comes last and draws once more when it answers.
    rebuild();
    Q_EMIT modeChanged();
    Q_EMIT headerTitleChanged();
    detach(loadEvents(), u"CalendarPanelModel.loadEvents"_s);
}

void CalendarPanelModel::setCurrentDate(const QDateTime &date)
{
    if (!date.isValid() || date == m_currentDate)
        return;
    m_currentDate = date;
    rebuild();
    Q_EMIT currentDateChanged();
    Q_EMIT headerTitleChanged();
    detach(loadEvents(), u"CalendarPanelModel.loadEvents"_s);
}

QString CalendarPanelModel::headerTitle() const
{
    const QDate day = m_currentDate.toLocalTime().date();
    switch (m_mode) {
    case Mode::month:
        return QLocale::system().toString(day, u"MMMM yyyy"_s);
    case Mode::day:
        return QLocale::system().toString(day, u"dddd, MMM d yyyy"_s);
    case Mode::week:
        break;
    }
    return QLocale::system().toString(day, u"MMM d"_s);
}

QString CalendarPanelModel::miniMonthTitle() const
{
    return QLocale::system().toString(m_currentDate.toLocalTime().date(), u"MMM yyyy"_s);
}

// A tick belongs to a title, not an id, so two calendars with the same title are ticked and
// unticked together.
QVariantList CalendarPanelModel::calendars() const
{
    QVariantList list;
    for (const CalendarChoice &calendar : m_availableCalendars)
        list.append(QVariantMap{{u"id"_s, calendar.id},
                                {u"title"_s, calendar.title},
                                {u"checked"_s, m_selectedTitles.contains(calendar.title)}});
    return list;
}

QStringList CalendarPanelModel::hourLabels()
{
    QStringList labels;
    for (int hour : helpers::hoursOfDay())
        labels.append(helpers::hourLabel(hour));
    return labels;
}

QStringList CalendarPanelModel::dayLabels()
{
    return {u"Sun"_s, u"Mon"_s, u"Tue"_s, u"Wed"_s, u"Thu"_s, u"Fri"_s, u"Sat"_s};
}

QList<CalendarEventResult> CalendarPanelModel::filteredEvents() const
{
    // No tick at all means no filter: the events of every calendar are shown.
    if (m_selectedTitles.isEmpty())
        return m_events;
    QList<CalendarEventResult> shown;
    for (const CalendarEventResult &event : m_events)
        if (m_selectedTitles.contains(event.calendarTitle))
            shown.append(event);
    return shown;
}

// The range runs from the first day shown to the start of the day after the last. When 1 May is a
// Wednesday, the month grid covers 28 April to 8 June and the end is 9 June, 00:00. Stepping by
// calendar day keeps the end right when the last day has 23 or 25 hours.
std::optional<std::pair<QDateTime, QDateTime>> CalendarPanelModel::loadRange() const
{
    QList<QDateTime> days;
    switch (m_mode) {
    case Mode::month:
        days = helpers::monthGridDays(m_currentDate);
        break;
    case Mode::week:
        days = helpers::weekDays(m_currentDate);
        break;
    case Mode::day:
        days = {m_currentDate.toLocalTime().date().startOfDay()};
        break;
    }
    if (days.isEmpty())
        return std::nullopt;
    const QDateTime end = days.last().date().addDays(1).startOfDay();
    if (!end.isValid())
        return std::nullopt;
    return std::pair{days.first(), end};
}

void CalendarPanelModel::start()
{
    detach(loadCalendarsAndEvents(), u"CalendarPanelModel.loadCalendarsAndEvents"_s);
}

orvane::Task<> CalendarPanelModel::loadCalendarsAndEvents()
{
    // The model can be destroyed while the request is pending, so self is tested after the wait,
    // before a member is touched.
    QPointer<CalendarPanelModel> self(this);
    // A copy kept in the coroutine, so the function and what it captures last through the wait
    // even if useServices replaces m_services.
    const auto requestAccess = m_services.requestAccess;
    const bool granted = requestAccess ? co_await requestAccess() : false;
    if (!self || !granted)
        co_return;
    m_availableCalendars = m_services.availableCalendars ? m_services.availableCalendars() : QList<CalendarChoice>();
    // Each run ticks every calendar again, dropping earlier choices. It happens before loadEvents,
    // whose rebuild filters by these titles.
    m_selectedTitles.clear();
    for (const CalendarChoice &calendar : std::as_const(m_availableCalendars))
        m_selectedTitles.insert(calendar.title);
    Q_EMIT calendarsChanged();
    co_await loadEvents();
}

orvane::Task<> CalendarPanelModel::loadEvents()
{
    const auto range = loadRange();
    if (!range || !m_services.fetchEvents)
        co_return;
    // Numbers this load. If load 5 is still waiting when load 6 starts, 5's answer no longer
    // matches the counter and is dropped, whichever arrives first.
    const quint64 generation = ++m_loadGeneration;
    QPointer<CalendarPanelModel> self(this);
    const auto fetchEvents = m_services.fetchEvents;
    QList<CalendarEventResult> events = co_await fetchEvents(range->first, range->second);
    // A later date or mode change asked for another range meanwhile.
    if (!self || generation != m_loadGeneration)
        co_return;
    // The new events replace the old list whole, and the rows are rebuilt before the signal, so
    // listeners find the two in agreement.
    m_events = std::move(events);
    rebuild();
    Q_EMIT eventsChanged();
}

void CalendarPanelModel::navigate(int steps)
{
    QDateTime moved;
    switch (m_mode) {
    case Mode::month:
        // The day before clamping is not remembered: 31 January goes to 28 February in a common
        // year, and the next step to 28 March.
        moved = helpers::addMonths(m_currentDate, steps);
        break;
    case Mode::week:
        // Widened before the multiplication, so a large step count cannot overflow int.
        moved = m_currentDate.addDays(7 * qint64(steps));
        break;
    case Mode::day:
        moved = m_currentDate.addDays(steps);
        break;
    }
    if (moved.isValid())
        setCurrentDate(moved);
}

void CalendarPanelModel::shiftMonth(int months)
{
    setCurrentDate(helpers::addMonths(m_currentDate, months));
}

void CalendarPanelModel::tapDay(const QDateTime &date)
{
    // Both values change before either load starts, so both ask for the
    // tapped day.
    const bool dateChanges = date.isValid() && date != m_currentDate;
    const bool modeChanges = m_mode != Mode::day;
    if (dateChanges)
        m_currentDate = date;
    m_mode = Mode::day;
    rebuild();
    if (dateChanges)
        Q_EMIT currentDateChanged();
    if (modeChanges)
        Q_EMIT modeChanged();
    Q_EMIT headerTitleChanged();
    // One load per changed value. With both changed, two loads ask for the same day, and the
    // counter in loadEvents lets only the later one's answer in; with neither changed, none runs.
    for (int load = 0; load < int(dateChanges) + int(modeChanges); ++load)
        detach(loadEvents(), u"CalendarPanelModel.loadEvents"_s);
}

void CalendarPanelModel::setCalendarSelected(const QString &title, bool selected)
{
    if (selected == m_selectedTitles.contains(title))
        return;
    if (selected)
        m_selectedTitles.insert(title);
    else
        m_selectedTitles.remove(title);
    // m_events holds the events of all calendars, ticked or not, so a redraw is enough and nothing
    // is fetched.
    rebuild();
    Q_EMIT calendarsChanged();
}

bool CalendarPanelModel::isToday(const QDate &day) const
{
    // Goes through now(), so a clock handed in with the services decides what today is.
    return day == now().toLocalTime().date();
}

// The hour height sets the scale, so an event gets its own geometry for each layout: at 60 per
// hour, 9:30 to 10:45 has top 570 and height 75. An absent location or absent notes become empty
// strings.
QVariantMap CalendarPanelModel::bubble(const CalendarEventResult &event, double hourHeight) const
{
    return {
        {u"eventID"_s, event.id},
        {u"title"_s, event.title},
        {u"timeText"_s, helpers::shortTime(event.startDate)},
        {u"top"_s, helpers::topOffset(event.startDate, hourHeight)},
        {u"height"_s, helpers::eventHeight(event.startDate, event.endDate, hourHeight)},
        {u"colorIndex"_s, helpers::colorIndex(event.id)},
        {u"startDate"_s, event.startDate},
        {u"endDate"_s, event.endDate},
        {u"location"_s, event.location.value_or(QString())},
        {u"notes"_s, event.notes.value_or(QString())},
    };
}

void CalendarPanelModel::rebuildMiniMonth()
{
    const QDate selected = m_currentDate.toLocalTime().date();
    QList<QVariantMap> cells;
    // Comparing month numbers alone is enough for isCurrentMonth: 42 days cannot reach the same
    // month of another year.
    for (const QDateTime &day : helpers::monthGridDays(m_currentDate))
        cells.append({{u"date"_s, day},
                      {u"dayNumber"_s, QLocale::system().toString(day.date().day())},
                      {u"isSelected"_s, day.date() == selected},
                      {u"isToday"_s, isToday(day.date())},
                      {u"isCurrentMonth"_s, day.date().month() == selected.month()}});
    m_miniMonth->setRows(std::move(cells));
}

// Every row model is set on each run, whatever the mode. Only the active layout's list is filled,
// so the other layouts receive an empty one and drop their old rows; the mini month is filled in
// all modes.
void CalendarPanelModel::rebuild()
{
    rebuildMiniMonth();
    const QList<CalendarEventResult> shown = filteredEvents();
    // An event belongs only to the local day it starts on: one from 23:00 to 02:00 appears on the
    // first day and not on the second.
    const auto onDay = [&shown](const QDate &day) {
        QList<CalendarEventResult> found;
        for (const CalendarEventResult &event : shown)
            if (event.startDate.toLocalTime().date() == day)
                found.append(event);
        return found;
    };
    const QDate current = m_currentDate.toLocalTime().date();

    QList<QVariantMap> cells;
    if (m_mode == Mode::month) {
        for (const QDateTime &day : helpers::monthGridDays(m_currentDate)) {
            const QList<CalendarEventResult> dayEvents = onDay(day.date());
            QVariantList bubbles;
            // Five events give two bubbles and "+3"; up to two leave moreText empty.
            for (qsizetype i = 0; i < std::min<qsizetype>(2, dayEvents.size()); ++i)
                bubbles.append(bubble(dayEvents.at(i), weekHourHeightValue));
            cells.append({{u"date"_s, day},
                          {u"dayNumber"_s, QString::number(day.date().day())},
                          {u"isToday"_s, isToday(day.date())},
                          {u"isCurrentMonth"_s, day.date().month() == current.month()},
                          {u"bubbles"_s, bubbles},
                          {u"moreText"_s, dayEvents.size() > 2 ? u"+"_s + QString::number(dayEvents.size() - 2)
                                                                : QString()}});
        }
    }
    m_monthCells->setRows(std::move(cells));

    QList<QVariantMap> columns;
    if (m_mode == Mode::week) {
        const QList<QDateTime> days = helpers::weekDays(m_currentDate);
        for (const QDateTime &day : days) {
            QVariantList bubbles;
            for (const CalendarEventResult &event : onDay(day.date()))
                bubbles.append(bubble(event, weekHourHeightValue));
            columns.append({{u"date"_s, day},
                            {u"weekday"_s, QLocale::system().toString(day.date(), u"ddd"_s)},
                            {u"dayNumber"_s, QString::number(day.date().day())},
                            {u"isToday"_s, isToday(day.date())},
                            {u"bubbles"_s, bubbles}});
        }
    }
    m_weekColumns->setRows(std::move(columns));

    // The day view draws every event it is given: the range is the day.
    QList<QVariantMap> dayRows;
    if (m_mode == Mode::day)
        for (const CalendarEventResult &event : shown)
            dayRows.append(bubble(event, dayHourHeightValue));
    m_dayEvents->setRows(std::move(dayRows));
}

void CalendarPanelModel::startSuggestions()
{
    detach(loadSuggestions(), u"CalendarPanelModel.loadSuggestions"_s);
}

orvane::Task<> CalendarPanelModel::loadSuggestions()
{
    QPointer<CalendarPanelModel> self(this);
    const QDateTime date = m_currentDate;
    QStringList accountIDs;
    if (m_roster)
        for (const Account &account : m_roster->accounts())
            accountIDs.append(account.id);
    QList<Message> messages;
    // A failed fetch leaves messages empty, and the code below then clears the earlier
    // suggestions.
    try {
        if (m_services.fetchMessagesForDate) {
            const auto fetch = m_services.fetchMessagesForDate;
            messages = co_await fetch(date, accountIDs);
        }
    } catch (const std::exception &) {
        // No suggestions then; the section hides.
    }
    if (!self)
        co_return;
    QList<ExtractedCalendarEvent> kept;
    for (const Message &message : std::as_const(messages)) {
        ExtractedCalendarEvent event = CalendarEventExtractor::extract(
            message.subject, message.bodyText, std::nullopt, message.fromAddress, {}, {}, message.date);
        // This test is what allows addSuggestion to read startDate without a check of its own.
        if (event.startDate)
            kept.append(std::move(event));
    }
    m_suggested = std::move(kept);
    // Rows follow m_suggested one for one, and a row number comes back through add as an index
    // into it, so the two must change together.
    rebuildSuggestions();
}

void CalendarPanelModel::rebuildSuggestions()
{
    QList<QVariantMap> rows;
    for (const ExtractedCalendarEvent &event : std::as_const(m_suggested))
        rows.append({{u"title"_s, event.title},
                     {u"timeText"_s, event.startDate ? helpers::shortTime(*event.startDate) : QString()}});
    m_suggestions->setRows(std::move(rows));
}

void CalendarPanelModel::add(int row)
{
    detach(addSuggestion(row), u"CalendarPanelModel.addSuggestion"_s);
}

orvane::Task<> CalendarPanelModel::addSuggestion(int row)
{
    if (row < 0 || row >= m_suggested.size() || !m_services.createEvent)
        co_return;
    // A copy, because loadSuggestions may replace m_suggested during the wait. No member is used
    // after the wait, so the model may be gone by then.
    const ExtractedCalendarEvent event = m_suggested.at(row);
    const QDateTime start = *event.startDate;
    // An event without an end gets one hour: a start at 14:00 ends at 15:00.
    const QDateTime end = event.endDate.value_or(start.addSecs(3600));
    const auto createEvent = m_services.createEvent;
    try {
        (void)co_await createEvent(event.title, start, end, event.location, event.notes);
    } catch (const std::exception &) {
        // "Add" says nothing either way; the row stays.
    }
}

} // namespace orvane::ui
