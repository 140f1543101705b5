#include "OrvaneIntegration/System/RemindersManager.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/PersonalData/EventStore.h"
#include "OrvaneCore/PersonalData/PersonalDataAccess.h"

namespace orvane {

ORVANE_LOG_CATEGORY(lcReminders, "Reminders")

QString RemindersError::description() const
{
    switch (m_kind) {
    case Kind::notAuthorized:
        break;
    }
    return QStringLiteral("Reminders access not authorized");
}

RemindersManager::RemindersManager() = default;

std::shared_ptr<RemindersManager> RemindersManager::shared()
{
    static const std::shared_ptr<RemindersManager> instance(new RemindersManager);
    return instance;
}

int RemindersManager::authorizationStatus() const
{
    return PersonalDataAccess::authorizationStatus(PersonalDataStore::reminders, EventStore::shared()->isAvailable());
}

orvane::Task<bool> RemindersManager::requestAccess()
{
    try {
        const bool granted = co_await PersonalDataAccess::requestAccess(PersonalDataStore::reminders);
        qCInfo(lcReminders, "Reminders access %s", granted ? "granted" : "denied");
        co_return granted;
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        qCCritical(lcReminders, "Reminders access request failed: %s", qUtf8Printable(description));
        m_lastError = description;
    }
    co_return false;
}

orvane::Task<QList<ReminderResult>> RemindersManager::fetchIncompleteReminders()
{
    if (authorizationStatus() != PersonalDataAccess::authorized)
        co_return QList<ReminderResult>();
    co_return co_await runOnPool([source = EventStore::shared()] {
        QList<ReminderResult> results;
        try {
            for (const StoredReminder &stored : source->reminders(false)) {
                results.append({stored.identifier, stored.title.value_or(QStringLiteral("Untitled")), stored.dueDate,
                                stored.notes, stored.listTitle, stored.isCompleted, stored.priority});
            }
        } catch (...) {
            qCCritical(lcReminders, "Reminders could not be read: %s",
                       qUtf8Printable(errorDescription(std::current_exception())));
        }
        return results;
    });
}

orvane::Task<QString> RemindersManager::createReminder(QString title, std::optional<QDateTime> dueDate,
                                                       std::optional<QString> notes,
                                                       std::optional<QString> listIdentifier, int priority)
{
    if (authorizationStatus() != PersonalDataAccess::authorized)
        throw RemindersError::notAuthorized();
    NewStoredReminder reminder{title, dueDate, notes, priority};
    const QString identifier = co_await runOnPool([source = EventStore::shared(), reminder, listIdentifier] {
        return source->saveReminder(reminder, listIdentifier);
    });
    qCInfo(lcReminders, "Created reminder: %s", qUtf8Printable(title));
    co_return identifier;
}

orvane::Task<QString> RemindersManager::createReminderFromEmail(QString subject, QString sender, QString messageID,
                                                                std::optional<QDateTime> dueDate)
{
    co_return co_await createReminder(QStringLiteral("Follow up: ") + subject, dueDate,
                                      QStringLiteral("From: ") + sender + QStringLiteral("\nMessage ID: ") + messageID);
}

orvane::Task<> RemindersManager::complete(QString reminderID)
{
    if (authorizationStatus() != PersonalDataAccess::authorized)
        co_return;
    // A refused change used to vanish without a trace; the caller still
    // sees a normal return, and the log says what happened.
    co_await runOnPool([source = EventStore::shared(), reminderID] {
        try {
            source->completeReminder(reminderID);
        } catch (...) {
            qCCritical(lcReminders, "Failed to complete reminder: %s",
                       qUtf8Printable(errorDescription(std::current_exception())));
        }
    });
}

QList<CalendarChoice> RemindersManager::availableLists() const
{
    QList<CalendarChoice> choices;
    try {
        for (const StoredCalendar &list : EventStore::shared()->reminderLists())
            choices.append({list.identifier, list.title});
    } catch (...) {
        qCCritical(lcReminders, "Task lists could not be listed: %s",
                   qUtf8Printable(errorDescription(std::current_exception())));
    }
    return choices;
}

} // namespace orvane
