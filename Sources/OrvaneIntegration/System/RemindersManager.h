#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneIntegration/System/CalendarManager.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QUrl>
#include <QString>

#include <memory>
#include <optional>

namespace orvane {

// The to-do applications a task can go to; "apple_reminders" stands for the
// desktop's own task lists.
enum class ExternalToDoApp { appleReminders, things, todoist, omniFocus, tickTick };

namespace externaltodoapp {
QList<ExternalToDoApp> allCases();
QString rawValue(ExternalToDoApp app);
// Exactly one of the raw values, letter case included.
std::optional<ExternalToDoApp> fromRawValue(const QString &text);
QString displayName(ExternalToDoApp app);
std::optional<QString> urlScheme(ExternalToDoApp app);
// The desktop entries that stand for the app; empty where Linux has none.
QStringList desktopIDs(ExternalToDoApp app);
// The schemes of the apps reached by link: the only ones ever opened.
const QSet<QString> &approvedURLSchemes();
} // namespace externaltodoapp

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

// The gateway to the desktop's task lists (the installed EventStore) behind
// the personal-data gate. Reads never prompt: without access they answer
// empty. Main thread; the store's blocking calls run on the pool.
class RemindersManager {
public:
    RemindersManager();
    RemindersManager(const RemindersManager &) = delete;
    RemindersManager &operator=(const RemindersManager &) = delete;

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

    QList<ExternalToDoApp> installedExternalApps() const;
    // Hands the task to the app's "add" link, or, for the system
    // reminders, saves it after returning. Silent either way; a link never
    // carries the due date.
    void createInExternalApp(ExternalToDoApp app, QString title, std::optional<QString> notes = std::nullopt,
                             std::optional<QDateTime> dueDate = std::nullopt);
    void openInExternalApp(ExternalToDoApp app);
    // "<scheme>://add?title=…[&notes=…]"; none for an app without a link.
    static std::optional<QUrl> addLink(ExternalToDoApp app, const QString &title, const std::optional<QString> &notes);

private:
    // The store the platform installed.
    static std::shared_ptr<EventStore> store();
    static int accessStatus();
    // createReminder() without the manager, for work that may outlive it.
    static orvane::Task<QString> saveReminder(QString title, std::optional<QDateTime> dueDate,
                                              std::optional<QString> notes, std::optional<QString> listIdentifier,
                                              int priority);

    std::optional<QString> m_lastError;
};

} // namespace orvane
