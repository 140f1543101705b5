#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneIntegration/System/RemindersManager.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

namespace orvane {
class DateProvider;
namespace net {
class ContinuousClock;
}
} // namespace orvane

namespace orvane::ui {

// The open reminders of the desktop's task lists, in place of the message
// list while "Tasks" is selected: the lists and their rows, the new-task
// field, add and complete, each followed by a reload. Everything comes from
// and goes to the reminders manager it is handed (without one it is shut
// out, as without access); the panel keeps nothing of its own
// beyond what it shows, and a new panel starts from nothing and loads again.
class TasksPanelModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // Each list as {list, tasks: [{id, title, dueText, isOverdue, notes,
    // isCompleted}]}, in the order shown.
    Q_PROPERTY(QVariantList groups READ groupsVariant NOTIFY remindersChanged)
    Q_PROPERTY(int reminderCount READ reminderCount NOTIFY remindersChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString newTaskTitle READ newTaskTitle WRITE setNewTaskTitle NOTIFY newTaskTitleChanged)
    Q_PROPERTY(bool showNewTaskField READ showNewTaskField WRITE setShowNewTaskField NOTIFY showNewTaskFieldChanged)
    Q_PROPERTY(bool accessDenied READ accessDenied NOTIFY accessDeniedChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY newTaskTitleChanged)
    // What the content shows: "access", "loading", "list" or "empty".
    Q_PROPERTY(QString content READ content NOTIFY contentChanged)

public:
    static constexpr std::chrono::seconds loadTimeout{30};

    explicit TasksPanelModel(QObject *parent = nullptr);
    ~TasksPanelModel() override;

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services) { m_remindersManager = services.reminders; }

    // Tests move time by hand; the panel itself uses the system's clocks.
    void setClock(std::shared_ptr<net::ContinuousClock> clock);
    void setDateProvider(std::shared_ptr<const DateProvider> dates);

    const QList<ReminderResult> &reminders() const { return m_reminders; }
    int reminderCount() const { return int(m_reminders.size()); }
    bool isLoading() const { return m_isLoading; }
    QString newTaskTitle() const { return m_newTaskTitle; }
    void setNewTaskTitle(const QString &title);
    bool showNewTaskField() const { return m_showNewTaskField; }
    void setShowNewTaskField(bool show);
    bool accessDenied() const { return m_accessDenied; }
    bool canAdd() const { return !trimmedTitle(m_newTaskTitle).isEmpty(); }
    QString content() const;

    struct Group {
        QString list;
        QList<ReminderResult> tasks;
    };
    // Lists by title, rows by title within each (a stable sort), both by
    // Unicode scalar values after canonical composition: case first, no
    // locale, so "Work" comes before "home".
    static QList<Group> groupedReminders(const QList<ReminderResult> &reminders);
    QVariantList groupsVariant() const;
    // The title without the blanks and tabs at either end; line breaks stay.
    static QString trimmedTitle(const QString &title);
    // The due day in the locale's short form, never the time.
    static QString dueDateText(const QDateTime &dueDate);

    // The content's load: the access check, then the fetch raced against
    // the time-out. Runs when the panel comes on screen.
    Q_INVOKABLE void loadReminders();
    // The header's "plus": shows or hides the field, keeping its text.
    Q_INVOKABLE void toggleNewTaskField();
    // "Add" and Return in the field.
    Q_INVOKABLE void addNewTask();
    // A row's button: marks the reminder done, then reloads.
    Q_INVOKABLE void completeTask(const QString &reminderID);

Q_SIGNALS:
    void remindersChanged();
    void isLoadingChanged();
    void newTaskTitleChanged();
    void showNewTaskFieldChanged();
    void accessDeniedChanged();
    void contentChanged();
    // A load applied its outcome (or stopped at the access check).
    void loadFinished();
    // An add ended; `created` is false when the store refused it.
    void addFinished(bool created);

private:
    enum class LoadOutcomeKind { success, denied, timedOut };
    struct LoadOutcome {
        LoadOutcomeKind kind = LoadOutcomeKind::timedOut;
        QList<ReminderResult> reminders;
    };

    orvane::Task<> load();
    orvane::Task<> add(QString title, QString typed);
    orvane::Task<> complete(QString reminderID);
    static orvane::Task<> fetchChild(std::shared_ptr<RemindersManager> reminders, AsyncResult<LoadOutcome> first,
                                     AsyncResult<LoadOutcome> fetched);
    static orvane::Task<> timerChild(std::shared_ptr<net::ContinuousClock> clock, CancellationToken token,
                                     AsyncResult<LoadOutcome> first);
    void setLoading(bool loading);
    void setAccessDenied(bool denied);
    // Tells the view when what the content shows has changed.
    void updateContent();

    std::shared_ptr<net::ContinuousClock> m_clock;
    std::shared_ptr<RemindersManager> m_remindersManager;
    std::shared_ptr<const DateProvider> m_dates;
    // Cancelled when the panel goes: its timers end with it.
    CancellationToken m_lifetime;
    QList<ReminderResult> m_reminders;
    bool m_isLoading = false;
    QString m_newTaskTitle;
    bool m_showNewTaskField = false;
    bool m_accessDenied = false;
    QString m_content;
};

} // namespace orvane::ui
