#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneIntegration/System/CalendarManager.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace orvane {

// One reminder as the tasks panel shows it.
struct ReminderResult {
    QString id;
    QString title;
    std::optional<QDateTime> dueDate;
    std::optional<QString> notes;
    QString listTitle;
    bool isCompleted = false;
    int priority = 0;
};

class RemindersError : public OrvaneError {
public:
    enum class Kind { notAuthorized };
    explicit RemindersError(Kind kind) : m_kind(kind) {}
    static RemindersError notAuthorized() { return RemindersError(Kind::notAuthorized); }
    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    Kind m_kind;
};

// The program's one gateway to the desktop's task lists (the installed
// EventStore) behind the personal-data gate. Reads never prompt: without
// access they answer empty. Main thread; the store's blocking calls run on
// the pool.
class RemindersManager {
public:
    RemindersManager();
    RemindersManager(const RemindersManager &) = delete;
    RemindersManager &operator=(const RemindersManager &) = delete;

    static std::shared_ptr<RemindersManager> shared();

    // PersonalDataAccess's status numbers for the reminders.
    int authorizationStatus() const;
    // True when access is granted; a failing request sets lastError().
    orvane::Task<bool> requestAccess();
    std::optional<QString> lastError() const { return m_lastError; }

    // The reminders not yet done, in the store's order.
    orvane::Task<QList<ReminderResult>> fetchIncompleteReminders();
    // Saves a reminder and answers its identifier; throws RemindersError
    // without access and the store's error when it refuses.
    orvane::Task<QString> createReminder(QString title, std::optional<QDateTime> dueDate = std::nullopt,
                                         std::optional<QString> notes = std::nullopt,
                                         std::optional<QString> listIdentifier = std::nullopt, int priority = 0);
    // "Follow up: <subject>", with the sender and the message id as notes.
    orvane::Task<QString> createReminderFromEmail(QString subject, QString sender, QString messageID,
                                                  std::optional<QDateTime> dueDate = std::nullopt);
    // Marks the reminder with exactly this id done. Never throws; a refused
    // change is logged.
    orvane::Task<> complete(QString reminderID);
    // Every task list, without an access check.
    QList<CalendarChoice> availableLists() const;

private:
    std::optional<QString> m_lastError;
};

} // namespace orvane
