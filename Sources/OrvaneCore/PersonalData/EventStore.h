#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QWaitCondition>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace orvane {

// One event calendar of the desktop's store.
struct StoredCalendar {
    QString identifier;
    QString title;
};

// One event (or one occurrence of a recurring event) as the store hands it
// over. Identifier and title may be absent; start, end and calendar are
// always there.
struct StoredEvent {
    std::optional<QString> identifier;
    std::optional<QString> title;
    QDateTime startDate;
    QDateTime endDate;
    std::optional<QString> location;
    std::optional<QString> notes;
    QString calendarTitle;
    bool isAllDay = false;
    std::optional<QUrl> url;
    // Each attendee's address as the store writes it ("mailto:a@x").
    QStringList attendeeURLs;
};

// A new event. An all-day event keeps its start's and end's local dates.
struct NewStoredEvent {
    QString title;
    QDateTime startDate;
    QDateTime endDate;
    bool isAllDay = false;
    std::optional<QString> location;
    std::optional<QString> notes;
    std::optional<QUrl> url;
};

// One reminder (a task) as the store hands it over. A due time stored
// without a zone reads in the current zone.
struct StoredReminder {
    QString identifier;
    std::optional<QString> title;
    std::optional<QDateTime> dueDate;
    std::optional<QString> notes;
    QString listTitle;
    bool isCompleted = false;
    int priority = 0;
};

// A new reminder: due to the minute, in local time, with one alarm at the
// exact instant.
struct NewStoredReminder {
    QString title;
    std::optional<QDateTime> dueDate;
    std::optional<QString> notes;
    int priority = 0;
};

// The event store could not do what was asked.
class EventStoreError : public OrvaneError {
public:
    explicit EventStoreError(QString description) : m_description(std::move(description)) {}
    QString description() const override { return m_description; }

private:
    QString m_description;
};

// The desktop's calendars. Every call blocks until the store answered; reads
// and writes throw EventStoreError when the store cannot answer. The desktop
// program installs the real form at start-up; until then no store answers.
class EventStore {
public:
    virtual ~EventStore() = default;

    // Whether the store answers at all (its service is there to ask).
    virtual bool isAvailable() const = 0;
    // Every event calendar, in the store's order.
    virtual QList<StoredCalendar> eventCalendars() const = 0;
    // The events of every calendar that overlap [from, to), recurring events
    // expanded to their occurrences.
    virtual QList<StoredEvent> events(const QDateTime &from, const QDateTime &to) const = 0;
    // Saves into the calendar `calendarIdentifier` names, or into the default
    // calendar when it names none; answers the new event's identifier.
    virtual QString saveEvent(const NewStoredEvent &event, const std::optional<QString> &calendarIdentifier) = 0;

    // Every task list, in the store's order.
    virtual QList<StoredCalendar> reminderLists() const = 0;
    // The reminders of every list, the completed ones too when asked.
    virtual QList<StoredReminder> reminders(bool includeCompleted) const = 0;
    // Saves into the list `listIdentifier` names, else the default one.
    virtual QString saveReminder(const NewStoredReminder &reminder, const std::optional<QString> &listIdentifier) = 0;
    // Marks the reminder with exactly this identifier done; false when none
    // has it. Throws when the store refuses the change.
    virtual bool completeReminder(const QString &identifier) = 0;

    // Files a note (title and text) in the first memo list whose name is
    // `folderName` ignoring case, made first when there is none.
    virtual void saveNote(const QString &folderName, const QString &title, const QString &body) = 0;

    static std::shared_ptr<EventStore> shared();
    static void install(std::shared_ptr<EventStore> store);
};

// Calendars and task lists in memory, for tests: events as given (no
// recurrence), the first calendar and list the defaults, and a switch that
// makes every save fail.
class InMemoryEventStore final : public EventStore {
public:
    bool isAvailable() const override { return m_available; }
    QList<StoredCalendar> eventCalendars() const override { return m_calendars; }
    QList<StoredEvent> events(const QDateTime &from, const QDateTime &to) const override;
    QString saveEvent(const NewStoredEvent &event, const std::optional<QString> &calendarIdentifier) override;
    QList<StoredCalendar> reminderLists() const override { return m_lists; }
    QList<StoredReminder> reminders(bool includeCompleted) const override;
    QString saveReminder(const NewStoredReminder &reminder, const std::optional<QString> &listIdentifier) override;
    bool completeReminder(const QString &identifier) override;
    void saveNote(const QString &folderName, const QString &title, const QString &body) override;

    struct Note {
        QString title;
        QString body;
    };
    // The memo lists by name, in the order they were made, with their notes.
    QList<std::pair<QString, QList<Note>>> memoLists() const { return m_memoLists; }
    void addMemoList(const QString &name) { m_memoLists.append({name, {}}); }

    void addList(StoredCalendar list) { m_lists.append(std::move(list)); }
    void insertReminder(StoredReminder reminder) { m_reminders.append(std::move(reminder)); }
    // The saved reminders, each with the identifier of its list. Saves may
    // come from a worker thread while a test reads them.
    QList<std::pair<QString, NewStoredReminder>> savedReminders() const;
    // While held, saveReminder() waits (on its own thread) until released, so
    // a test can see what a caller does before the save has happened.
    void holdReminderSaves();
    void releaseReminderSaves();
    QList<StoredReminder> allReminders() const { return m_reminders; }

    void addCalendar(StoredCalendar calendar) { m_calendars.append(std::move(calendar)); }
    void insert(StoredEvent event) { m_events.append(std::move(event)); }
    void setAvailable(bool available) { m_available = available; }
    void setSaveFailure(std::optional<QString> description) { m_saveFailure = std::move(description); }
    // The saved events, each with the identifier of its calendar.
    QList<std::pair<QString, NewStoredEvent>> saved() const { return m_saved; }
    // The events() ranges asked for.
    QList<std::pair<QDateTime, QDateTime>> ranges() const;

private:
    bool m_available = true;
    QList<StoredCalendar> m_calendars;
    QList<StoredEvent> m_events;
    std::optional<QString> m_saveFailure;
    QList<std::pair<QString, NewStoredEvent>> m_saved;
    QList<StoredCalendar> m_lists;
    QList<StoredReminder> m_reminders;
    QList<std::pair<QString, NewStoredReminder>> m_savedReminders;
    mutable QMutex m_reminderSaveLock;
    QWaitCondition m_reminderSavesReleased;
    bool m_reminderSavesHeld = false;
    QList<std::pair<QString, QList<Note>>> m_memoLists;
    // events() runs on the pool, several at once.
    mutable QMutex m_rangesLock;
    mutable QList<std::pair<QDateTime, QDateTime>> m_ranges;
};

} // namespace orvane
