/*
 * Holds the process-wide store for events, reminders and notes, and the in-memory store's reads
 * and writes. The slot starts with a store that has no calendars or lists and throws on other
 * requests, until install() replaces it. In the in-memory store a save picks its calendar or list,
 * records the request as it was given, and also adds a stored form that later reads return. Two
 * locks cover only the recorded event ranges and the recorded reminder saves with their hold
 * switch; events, reminders and memo lists are used without one.
 */
#include "OrvaneCore/PersonalData/EventStore.h"

#include <QMutex>
#include <QUuid>

namespace orvane {

namespace {

// Until the desktop program installs its store nothing answers, so every
// status reads as restricted.
class NoEventStore final : public EventStore {
public:
    bool isAvailable() const override { return false; }
    // Calendars and reminder lists read as empty here, while the other reads and the writes throw.
    QList<StoredCalendar> eventCalendars() const override { return {}; }
    QList<StoredEvent> events(const QDateTime &, const QDateTime &) const override
    {
        throw EventStoreError(QStringLiteral("No calendar is available."));
    }
    QString saveEvent(const NewStoredEvent &, const std::optional<QString> &) override
    {
        throw EventStoreError(QStringLiteral("No calendar is available."));
    }
    QList<StoredCalendar> reminderLists() const override { return {}; }
    QList<StoredReminder> reminders(bool) const override
    {
        throw EventStoreError(QStringLiteral("No task list is available."));
    }
    QString saveReminder(const NewStoredReminder &, const std::optional<QString> &) override
    {
        throw EventStoreError(QStringLiteral("No task list is available."));
    }
    bool completeReminder(const QString &) override
    {
        throw EventStoreError(QStringLiteral("No task list is available."));
    }
    void saveNote(const QString &, const QString &, const QString &) override
    {
        throw EventStoreError(QStringLiteral("No memo list is available."));
    }
};

struct EventStoreSlot {
    QMutex mutex;
    std::shared_ptr<EventStore> store = std::make_shared<NoEventStore>();
};

EventStoreSlot &eventStoreSlot()
{
    static EventStoreSlot instance;
    return instance;
}

} // namespace

std::shared_ptr<EventStore> EventStore::shared()
{
    QMutexLocker lock(&eventStoreSlot().mutex);
    return eventStoreSlot().store;
}

void EventStore::install(std::shared_ptr<EventStore> store)
{
    QMutexLocker lock(&eventStoreSlot().mutex);
    // A null store puts the refusing one back, so shared() does not answer null after it.
    eventStoreSlot().store = store ? std::move(store) : std::make_shared<NoEventStore>();
}

QList<std::pair<QDateTime, QDateTime>> InMemoryEventStore::ranges() const
{
    QMutexLocker lock(&m_rangesLock);
    return m_ranges;
}

QList<StoredEvent> InMemoryEventStore::events(const QDateTime &from, const QDateTime &to) const
{
    {
        // The lock is needed even in this const read, because each call adds its range to the
        // record. It ends before the search.
        QMutexLocker lock(&m_rangesLock);
        m_ranges.append({from, to});
    }
    QList<StoredEvent> found;
    for (const StoredEvent &event : m_events) {
        // Both bounds are strict, so an event that only touches the range is left out: one from
        // 9:00 to 10:00 is not found when `from` is 10:00, but is found when `from` is 9:59.
        if (event.startDate < to && event.endDate > from)
            found.append(event);
    }
    return found;
}

QString InMemoryEventStore::saveEvent(const NewStoredEvent &event, const std::optional<QString> &calendarIdentifier)
{
    if (m_saveFailure)
        throw EventStoreError(*m_saveFailure);
    if (m_calendars.isEmpty())
        throw EventStoreError(QStringLiteral("There is no default calendar."));
    // The first calendar serves as the default. It is used when no identifier is given and also
    // when the given one is unknown, so a wrong identifier does not fail the save.
    QString calendar = m_calendars.first().identifier;
    for (const StoredCalendar &known : std::as_const(m_calendars)) {
        if (calendarIdentifier && known.identifier == *calendarIdentifier)
            calendar = known.identifier;
    }
    // Both checks above come first, so a refused save leaves no record and no event.
    m_saved.append({calendar, event});
    const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    StoredEvent stored;
    stored.identifier = identifier;
    stored.title = event.title;
    stored.startDate = event.startDate;
    stored.endDate = event.endDate;
    stored.location = event.location;
    stored.notes = event.notes;
    stored.isAllDay = event.isAllDay;
    stored.url = event.url;
    for (const StoredCalendar &known : std::as_const(m_calendars)) {
        if (known.identifier == calendar)
            stored.calendarTitle = known.title;
    }
    m_events.append(stored);
    return identifier;
}

QList<std::pair<QString, NewStoredReminder>> InMemoryEventStore::savedReminders() const
{
    QMutexLocker locker(&m_reminderSaveLock);
    return m_savedReminders;
}

void InMemoryEventStore::holdReminderSaves()
{
    QMutexLocker locker(&m_reminderSaveLock);
    m_reminderSavesHeld = true;
}

void InMemoryEventStore::releaseReminderSaves()
{
    QMutexLocker locker(&m_reminderSaveLock);
    m_reminderSavesHeld = false;
    // Wakes every waiting save, since several threads may be held at once.
    m_reminderSavesReleased.wakeAll();
}

QList<StoredReminder> InMemoryEventStore::reminders(bool includeCompleted) const
{
    QList<StoredReminder> found;
    for (const StoredReminder &reminder : m_reminders) {
        if (includeCompleted || !reminder.isCompleted)
            found.append(reminder);
    }
    return found;
}

QString InMemoryEventStore::saveReminder(const NewStoredReminder &reminder, const std::optional<QString> &listIdentifier)
{
    // Checked before the wait below, so a save that is already held does not notice a failure set
    // later.
    if (m_saveFailure)
        throw EventStoreError(*m_saveFailure);
    if (m_lists.isEmpty())
        throw EventStoreError(QStringLiteral("There is no default task list."));
    StoredCalendar list = m_lists.first();
    for (const StoredCalendar &known : std::as_const(m_lists)) {
        if (listIdentifier && known.identifier == *listIdentifier)
            list = known;
    }
    {
        QMutexLocker locker(&m_reminderSaveLock);
        // The wait gives up the mutex while it sleeps, which lets releaseReminderSaves() and
        // savedReminders() get in. The loop tests the switch again after each wake, as saves may
        // have been held anew by then.
        while (m_reminderSavesHeld)
            m_reminderSavesReleased.wait(&m_reminderSaveLock);
        // Recorded only after the hold ends, so savedReminders() does not list a save that is
        // still waiting.
        m_savedReminders.append({list.identifier, reminder});
    }
    StoredReminder stored;
    stored.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    stored.title = reminder.title;
    if (reminder.dueDate) {
        const QDateTime local = reminder.dueDate->toLocalTime();
        // The stored due date is local time cut to the minute: 14:35:50 becomes 14:35:00. The
        // record above keeps the date as it was given.
        stored.dueDate = QDateTime(local.date(), QTime(local.time().hour(), local.time().minute()));
    }
    stored.notes = reminder.notes;
    stored.listTitle = list.title;
    stored.priority = reminder.priority;
    m_reminders.append(stored);
    return stored.identifier;
}

bool InMemoryEventStore::completeReminder(const QString &identifier)
{
    for (StoredReminder &reminder : m_reminders) {
        if (reminder.identifier != identifier)
            continue;
        // Tested only once the reminder is found, so an unknown identifier answers false even
        // while a failure is set.
        if (m_saveFailure)
            throw EventStoreError(*m_saveFailure);
        reminder.isCompleted = true;
        return true;
    }
    return false;
}

void InMemoryEventStore::saveNote(const QString &folderName, const QString &title, const QString &body)
{
    if (m_saveFailure)
        throw EventStoreError(*m_saveFailure);
    for (auto &[name, notes] : m_memoLists) {
        // Folder names match in any case, so notes for "Work" and "work" share one list, which
        // keeps the spelling it was created with. A name not met before starts a new list.
        if (name.compare(folderName, Qt::CaseInsensitive) == 0) {
            notes.append({title, body});
            return;
        }
    }
    m_memoLists.append({folderName, {Note{title, body}}});
}

} // namespace orvane
