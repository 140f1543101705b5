/*
 * Reads and writes the desktop's task lists through the shared event store, and hands tasks to
 * other to-do applications by link or by launching them. Fetching, creating and completing check
 * access first and then run the store's call on the pool. Failure reaches the caller differently:
 * creating throws, while fetching and completing log a store error and return normally. A link is
 * built with the application's raw value as its scheme, checked against a fixed set of schemes,
 * and only then opened.
 */
#include "OrvaneIntegration/System/RemindersManager.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/InstalledApplications.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/PersonalData/EventStore.h"
#include "OrvaneCore/PersonalData/PersonalDataAccess.h"

namespace orvane {

ORVANE_LOG_CATEGORY(lcReminders, "Reminders")

QString RemindersError::description() const
{
    // With no default label, a compiler can warn when a new kind has no case; until it gets one it
    // would share the text below.
    switch (m_kind) {
    case Kind::notAuthorized:
        break;
    }
    return QStringLiteral("Reminders access not authorized");
}

RemindersManager::RemindersManager() = default;

std::shared_ptr<EventStore> RemindersManager::store()
{
    // Read on every call: the platform installs its store at start-up, and
    // a test may install another while a manager is alive.
    return EventStore::shared();
}

int RemindersManager::authorizationStatus() const
{
    return accessStatus();
}

// Needs no manager, which lets saveReminder() check access from a detached task. The store's
// availability is read on each call, so the answer follows whichever store is installed at that
// moment.
int RemindersManager::accessStatus()
{
    return PersonalDataAccess::authorizationStatus(PersonalDataStore::reminders, store()->isAvailable());
}

// False stands for both a denial and a failed request; only the failure writes `m_lastError`. That
// member is written after the co_await, so the manager must live until this task ends.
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
    // Without access the result is an empty list, which a caller cannot tell from having no tasks;
    // authorizationStatus() gives the difference.
    if (authorizationStatus() != PersonalDataAccess::authorized)
        co_return QList<ReminderResult>();
    co_return co_await runOnPool([source = store()] {
        QList<ReminderResult> results;
        // Caught inside the pool job, so a store failure ends in the log and the caller gets an
        // empty list instead of an exception.
        try {
            for (const StoredReminder &stored : source->reminders(false)) {
                // The values are given by position and must follow the field order of
                // ReminderResult. Only an absent title becomes "Untitled"; an empty one is kept.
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
    // Not a coroutine itself: it returns the task of saveReminder(), which uses no manager, so
    // that task does not depend on this object.
    return saveReminder(std::move(title), std::move(dueDate), std::move(notes), std::move(listIdentifier), priority);
}

orvane::Task<QString> RemindersManager::saveReminder(QString title, std::optional<QDateTime> dueDate,
                                                     std::optional<QString> notes,
                                                     std::optional<QString> listIdentifier, int priority)
{
    // Unlike fetching and completing, a save without access throws, because there is no identifier
    // to return.
    if (accessStatus() != PersonalDataAccess::authorized)
        throw RemindersError::notAuthorized();
    NewStoredReminder reminder{title, dueDate, notes, priority};
    // A store error is not caught here and goes on to whoever awaits the save. The job works on
    // its own copies, which leaves `title` usable for the log line below.
    const QString identifier = co_await runOnPool([source = store(), reminder, listIdentifier] {
        return source->saveReminder(reminder, listIdentifier);
    });
    qCInfo(lcReminders, "Created reminder: %s", qUtf8Printable(privateValue(title)));
    co_return identifier;
}

orvane::Task<QString> RemindersManager::createReminderFromEmail(QString subject, QString sender, QString messageID,
                                                                std::optional<QDateTime> dueDate)
{
    // The subject "Budget" gives the title "Follow up: Budget"; an empty subject leaves just the
    // prefix. The notes carry the sender and the message ID on separate lines.
    co_return co_await createReminder(QStringLiteral("Follow up: ") + subject, dueDate,
                                      QStringLiteral("From: ") + sender + QStringLiteral("\nMessage ID: ") + messageID);
}

orvane::Task<> RemindersManager::complete(QString reminderID)
{
    // Without access nothing is changed and nothing is logged.
    if (authorizationStatus() != PersonalDataAccess::authorized)
        co_return;
    // A refused change used to vanish without a trace; the caller still
    // sees a normal return, and the log says what happened.
    co_await runOnPool([source = store(), reminderID] {
        try {
            source->completeReminder(reminderID);
        } catch (...) {
            qCCritical(lcReminders, "Failed to complete reminder: %s",
                       qUtf8Printable(errorDescription(std::current_exception())));
        }
    });
}

// Asks the store on the calling thread, not on the pool, so the caller waits for it. If the store
// throws while being asked, the list comes back empty.
QList<CalendarChoice> RemindersManager::availableLists() const
{
    QList<CalendarChoice> choices;
    try {
        for (const StoredCalendar &list : store()->reminderLists())
            choices.append({list.identifier, list.title});
    } catch (...) {
        qCCritical(lcReminders, "Task lists could not be listed: %s",
                   qUtf8Printable(errorDescription(std::current_exception())));
    }
    return choices;
}

namespace externaltodoapp {

QList<ExternalToDoApp> allCases()
{
    return {ExternalToDoApp::appleReminders, ExternalToDoApp::things, ExternalToDoApp::todoist,
            ExternalToDoApp::omniFocus, ExternalToDoApp::tickTick};
}

// These values also serve as URL schemes through urlScheme(), so changing one changes the links
// that are built as well as what fromRawValue() accepts. They must stay lower case, since
// addLink() compares them with the scheme QUrl reports, which is lower-cased.
QString rawValue(ExternalToDoApp app)
{
    switch (app) {
    case ExternalToDoApp::appleReminders:
        return QStringLiteral("apple_reminders");
    case ExternalToDoApp::things:
        return QStringLiteral("things");
    case ExternalToDoApp::todoist:
        return QStringLiteral("todoist");
    case ExternalToDoApp::omniFocus:
        return QStringLiteral("omnifocus");
    case ExternalToDoApp::tickTick:
        break;
    }
    return QStringLiteral("ticktick");
}

std::optional<ExternalToDoApp> fromRawValue(const QString &text)
{
    for (ExternalToDoApp app : allCases()) {
        if (rawValue(app) == text)
            return app;
    }
    return std::nullopt;
}

QString displayName(ExternalToDoApp app)
{
    switch (app) {
    case ExternalToDoApp::appleReminders:
        return QStringLiteral("System Reminders");
    case ExternalToDoApp::things:
        return QStringLiteral("Things 3");
    case ExternalToDoApp::todoist:
        return QStringLiteral("Todoist");
    case ExternalToDoApp::omniFocus:
        return QStringLiteral("OmniFocus");
    case ExternalToDoApp::tickTick:
        break;
    }
    return QStringLiteral("TickTick");
}

// System reminders are written through the store and so have no scheme; any other app uses its raw
// value, as in "omnifocus".
std::optional<QString> urlScheme(ExternalToDoApp app)
{
    if (app == ExternalToDoApp::appleReminders)
        return std::nullopt;
    return rawValue(app);
}

QStringList desktopIDs(ExternalToDoApp app)
{
    // Things and OmniFocus publish no Linux application.
    switch (app) {
    case ExternalToDoApp::todoist:
        return {QStringLiteral("todoist.desktop"), QStringLiteral("com.todoist.Todoist.desktop")};
    case ExternalToDoApp::tickTick:
        return {QStringLiteral("ticktick.desktop")};
    // The default also covers any app added later: it gets an empty list without a compiler
    // warning.
    default:
        break;
    }
    return {};
}

const QSet<QString> &approvedURLSchemes()
{
    static const QSet<QString> schemes = [] {
        QSet<QString> found;
        for (ExternalToDoApp app : allCases()) {
            if (std::optional<QString> scheme = urlScheme(app))
                found.insert(*scheme);
        }
        return found;
    }();
    return schemes;
}

} // namespace externaltodoapp

QList<ExternalToDoApp> RemindersManager::installedExternalApps() const
{
    QList<ExternalToDoApp> installed;
    for (ExternalToDoApp app : externaltodoapp::allCases()) {
        // System reminders have no entry in desktopIDs(), so the store's availability decides for
        // them; the others count as installed when one of their desktop entries is found.
        const bool present = app == ExternalToDoApp::appleReminders
                                 ? store()->isAvailable()
                                 : InstalledApplications::shared()->firstInstalled(externaltodoapp::desktopIDs(app))
                                       .has_value();
        if (present)
            installed.append(app);
    }
    return installed;
}

std::optional<QUrl> RemindersManager::addLink(ExternalToDoApp app, const QString &title,
                                              const std::optional<QString> &notes)
{
    const std::optional<QString> scheme = externaltodoapp::urlScheme(app);
    if (!scheme || !externaltodoapp::approvedURLSchemes().contains(*scheme))
        return std::nullopt;
    QString text = *scheme + QStringLiteral("://add?title=") + LinkHandler::encodedQueryValue(title);
    // Absent notes leave the parameter out, whereas an empty string still adds "&notes=" with no
    // value.
    if (notes)
        text += QStringLiteral("&notes=") + LinkHandler::encodedQueryValue(*notes);
    // Strict mode rejects a malformed link; the default mode would try to repair it and could
    // yield an address other than the one built here.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != *scheme)
        return std::nullopt;
    return url;
}

void RemindersManager::createInExternalApp(ExternalToDoApp app, QString title, std::optional<QString> notes,
                                           std::optional<QDateTime> dueDate)
{
    // The lambda captures nothing and takes its values as parameters: a coroutine's parameters are
    // copied into its frame, while captures would vanish with the temporary lambda at its first
    // suspension.
    if (app == ExternalToDoApp::appleReminders) {
        // The save needs nothing of the manager, so the task may outlive it.
        detach(
            [](QString title, std::optional<QDateTime> dueDate, std::optional<QString> notes) -> orvane::Task<> {
                // Nobody awaits a detached task, so an exception from the access check or the
                // store has no caller to reach and ends here.
                try {
                    (void)co_await saveReminder(title, dueDate, notes, std::nullopt, 0);
                } catch (...) {
                }
            }(title, dueDate, notes),
            QStringLiteral("reminder hand-off"));
        return;
    }
    // The link carries title and notes only; the due date is used solely on the store path above.
    // When addLink() refuses, nothing is opened.
    if (const std::optional<QUrl> link = addLink(app, title, notes))
        (void)LinkHandler::openSafe(*link, externaltodoapp::approvedURLSchemes());
}

void RemindersManager::openInExternalApp(ExternalToDoApp app)
{
    // The desktop entries are tried in the order desktopIDs() lists them. When none is found, the
    // call returns without a log line.
    const std::optional<QString> id = InstalledApplications::shared()->firstInstalled(externaltodoapp::desktopIDs(app));
    if (id)
        (void)InstalledApplications::shared()->openURLs(*id, {});
}

} // namespace orvane
