#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// The date grids and the hour geometry the calendar layouts share. Local
// time throughout; every week starts on Sunday whatever the locale says, and
// days are counted by the calendar (addDays, startOfDay), never as 86,400 s,
// so a clock change keeps midnight where it is.
namespace orvane::ui::CalendarPanelHelpers {

// The 42 days (six weeks from the Sunday on or before the first of the
// month) of the month holding `date`, each at the start of its day.
QList<QDateTime> monthGridDays(const QDateTime &date);
// The seven days from the Sunday on or before `date`, at their starts.
QList<QDateTime> weekDays(const QDateTime &date);
// 0 to 23, the rows of an hour grid.
QList<int> hoursOfDay();

// "" for midnight, "9am", "12pm", "1pm".
QString hourLabel(int hour);
// The start's time of day on an hour grid: its date plays no part.
double topOffset(const QDateTime &start, double hourHeight);
// The duration on the grid, never less than half an hour (zero and negative
// durations too); not cut at midnight.
double eventHeight(const QDateTime &start, const QDateTime &end, double hourHeight);
// One of the seven bubble colours (blue, green, red, orange, purple, pink,
// teal) for an event id, the same for the whole run.
int colorIndex(const QString &id);

// The time of day in the locale's short format, to the minute (the C
// locale's short format carries seconds).
QString shortTime(const QDateTime &date);

// `date` moved by whole months; the day is clamped to the month's last.
QDateTime addMonths(const QDateTime &date, int months);

} // namespace orvane::ui::CalendarPanelHelpers
