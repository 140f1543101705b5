/*
 * Holds the fields of the calendar's event sheet and saves them as a new event through a
 * replaceable create function. An opening call fills the fields and raises the presentation
 * number, QML edits them through the setters, and startSave launches the save coroutine. The save
 * remembers the number it began with and compares it after the wait, so its outcome reaches only
 * the opening it belongs to.
 */
#include "OrvaneUI/Calendar/CalendarEventDetailModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneIntegration/System/CalendarManager.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace orvane::ui {

CalendarEventDetailModel::CalendarEventDetailModel(QObject *parent) : CalendarEventDetailModel(CreateEvent(), parent)
{
    // Set only here, so useServices may replace the create function of a model built by QML but
    // leaves one passed in by a caller alone.
    m_usesViewEngines = true;
}

CalendarEventDetailModel::CalendarEventDetailModel(CreateEvent createEvent, QObject *parent)
    : QObject(parent), m_createEvent(std::move(createEvent))
{
    m_startDate = QDateTime::currentDateTime();
    m_endDate = m_startDate.addSecs(3600);
}

void CalendarEventDetailModel::useServices(const ViewServices &services)
{
    if (!m_usesViewEngines)
        return;
    // Cleared first, so services without a calendar also remove a function set by an earlier call.
    m_createEvent = nullptr;
    if (const std::shared_ptr<CalendarManager> calendar = services.calendar) {
        // The shared pointer is captured by value, so the calendar manager lives as long as a copy
        // of this function does.
        m_createEvent = [calendar](QString title, QDateTime start, QDateTime end, std::optional<QString> location,
                                   std::optional<QString> notes) {
            return calendar->createEvent(title, start, end, location, notes);
        };
    }
}

void CalendarEventDetailModel::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT fieldsChanged();
    // canSave depends on the title and is announced by this signal; the other fields do not affect
    // it.
    Q_EMIT stateChanged();
}

void CalendarEventDetailModel::setStartDate(const QDateTime &date)
{
    if (date == m_startDate)
        return;
    m_startDate = date;
    Q_EMIT fieldsChanged();
}

void CalendarEventDetailModel::setEndDate(const QDateTime &date)
{
    if (date == m_endDate)
        return;
    m_endDate = date;
    Q_EMIT fieldsChanged();
}

void CalendarEventDetailModel::setLocation(const QString &location)
{
    if (location == m_location)
        return;
    m_location = location;
    Q_EMIT fieldsChanged();
}

void CalendarEventDetailModel::setNotes(const QString &notes)
{
    if (notes == m_notes)
        return;
    m_notes = notes;
    Q_EMIT fieldsChanged();
}

void CalendarEventDetailModel::openNew(const QDateTime &date)
{
    ++m_presentation;
    m_eventTitle.reset();
    m_title.clear();
    m_location.clear();
    // The day is taken in local time: 22:30 UTC on 3 May, opened in a zone two hours ahead, is
    // already 4 May, so the event starts at 09:00 on the 4th.
    m_notes.clear();
    // 09:00 of that day, or the next time that exists across a clock change.
    const QDateTime nine(date.toLocalTime().date(), QTime(9, 0));
    m_startDate = nine.isValid() ? nine : date;
    m_endDate = m_startDate.addSecs(3600);
    m_isSaving = false;
    m_saveError.reset();
    Q_EMIT fieldsChanged();
    Q_EMIT stateChanged();
}

void CalendarEventDetailModel::openEvent(const QVariantMap &event)
{
    ++m_presentation;
    // Kept apart from the editable title, so the heading goes on showing the stored name while the
    // user types.
    m_eventTitle = event.value(u"title"_s).toString();
    m_title = *m_eventTitle;
    // A missing key yields an invalid date here and an empty string in the text fields.
    m_startDate = event.value(u"startDate"_s).toDateTime();
    m_endDate = event.value(u"endDate"_s).toDateTime();
    m_location = event.value(u"location"_s).toString();
    m_notes = event.value(u"notes"_s).toString();
    m_isSaving = false;
    m_saveError.reset();
    Q_EMIT fieldsChanged();
    Q_EMIT stateChanged();
}

void CalendarEventDetailModel::startSave()
{
    // Blocks an empty title and a second save during the first. save does not repeat this test, so
    // a direct caller has to make it.
    if (!canSave())
        return;
    detach(save(), u"CalendarEventDetailModel.save"_s);
}

orvane::Task<> CalendarEventDetailModel::save()
{
    if (!m_createEvent)
        co_return;
    QPointer<CalendarEventDetailModel> self(this);
    const quint64 presentation = m_presentation;
    m_isSaving = true;
    Q_EMIT stateChanged();
    // A copy in the coroutine's frame, so the function and the manager it holds survive the wait
    // even if the model goes or gets other services.
    const CreateEvent createEvent = m_createEvent;
    // The title goes as typed, blanks and all.
    const QString title = m_title;
    const std::optional<QString> location = m_location.isEmpty() ? std::nullopt : std::optional(m_location);
    const std::optional<QString> notes = m_notes.isEmpty() ? std::nullopt : std::optional(m_notes);
    std::optional<QString> failure;
    try {
        (void)co_await createEvent(title, m_startDate, m_endDate, location, notes);
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    // The pointer is tested first, because the number may be read only from a living model. A save
    // begun at presentation 3 is dropped here once openNew has made it 4.
    if (!self || presentation != m_presentation)
        co_return;
    if (!failure) {
        // isSaving stays true on success, which keeps canSave false until the next opening resets
        // it.
        Q_EMIT closeRequested();
        co_return;
    }
    m_saveError = failure;
    m_isSaving = false;
    Q_EMIT stateChanged();
}

} // namespace orvane::ui
