#pragma once

#include "OrvaneCore/PersonalData/EventStore.h"

#include <memory>

namespace orvane {

// The desktop's calendars in Evolution Data Server (libecal). A calendar's
// id is its source UID and its title the display name; an event's id is its
// iCalendar UID, and an occurrence of a recurring event's the UID, "@" and
// its RECURRENCE-ID in UTC. Ranges are read as EDS expands them. New events
// keep the system zone, with the meeting link as URL; an all-day event
// stores DATE values, its DTEND the day after the end's date. Reminders are
// VTODOs in the task lists: DUE floating to the minute, one VALARM at the
// exact instant, done as STATUS:COMPLETED, COMPLETED and
// PERCENT-COMPLETE:100. Notes are VJOURNALs (SUMMARY, DESCRIPTION) in a
// memo list found by its name ignoring case, or a new local one. Its calls
// block and may come from any thread: one connection per calendar, made on
// first use, serves them one at a time.
class EdsEventStore final : public EventStore {
public:
    EdsEventStore();
    ~EdsEventStore() override;

    bool isAvailable() const override;
    QList<StoredCalendar> eventCalendars() const override;
    QList<StoredEvent> events(const QDateTime &from, const QDateTime &to) const override;
    QString saveEvent(const NewStoredEvent &event, const std::optional<QString> &calendarIdentifier) override;
    QList<StoredCalendar> reminderLists() const override;
    QList<StoredReminder> reminders(bool includeCompleted) const override;
    QString saveReminder(const NewStoredReminder &reminder, const std::optional<QString> &listIdentifier) override;
    bool completeReminder(const QString &identifier) override;
    void saveNote(const QString &folderName, const QString &title, const QString &body) override;

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

// The desktop program calls it once at start-up.
void installDesktopEventStore();

} // namespace orvane
