#include "OrvaneUI/Companions/TasksPanelModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneCore/Text/Trim.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QVariantMap>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvane::ui {

namespace {

QList<uint> scalarKey(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C).toUcs4();
}

bool scalarLess(const QList<uint> &left, const QList<uint> &right)
{
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

} // namespace

TasksPanelModel::TasksPanelModel(QObject *parent)
    : QObject(parent), m_clock(net::ContinuousClock::system()), m_content(content())
{
}

TasksPanelModel::~TasksPanelModel()
{
    m_lifetime.cancel();
}

void TasksPanelModel::setClock(std::shared_ptr<net::ContinuousClock> clock)
{
    m_clock = clock ? std::move(clock) : net::ContinuousClock::system();
}

void TasksPanelModel::setDateProvider(std::shared_ptr<const DateProvider> dates)
{
    m_dates = std::move(dates);
    emit remindersChanged();
}

void TasksPanelModel::setNewTaskTitle(const QString &title)
{
    if (title == m_newTaskTitle)
        return;
    m_newTaskTitle = title;
    emit newTaskTitleChanged();
}

void TasksPanelModel::setShowNewTaskField(bool show)
{
    if (show == m_showNewTaskField)
        return;
    m_showNewTaskField = show;
    emit showNewTaskFieldChanged();
    updateContent();
}

void TasksPanelModel::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
    updateContent();
}

void TasksPanelModel::setAccessDenied(bool denied)
{
    if (denied == m_accessDenied)
        return;
    m_accessDenied = denied;
    emit accessDeniedChanged();
    updateContent();
}

QString TasksPanelModel::content() const
{
    if (m_accessDenied)
        return u"access"_s;
    if (m_isLoading)
        return u"loading"_s;
    if (!m_reminders.isEmpty() || m_showNewTaskField)
        return u"list"_s;
    return u"empty"_s;
}

void TasksPanelModel::updateContent()
{
    const QString now = content();
    if (now == m_content)
        return;
    m_content = now;
    emit contentChanged();
}

QList<TasksPanelModel::Group> TasksPanelModel::groupedReminders(const QList<ReminderResult> &reminders)
{
    QList<Group> groups;
    QHash<QString, qsizetype> index;
    for (const ReminderResult &reminder : reminders) {
        auto found = index.constFind(reminder.listTitle);
        if (found == index.constEnd()) {
            found = index.insert(reminder.listTitle, groups.size());
            groups.append({reminder.listTitle, {}});
        }
        groups[*found].tasks.append(reminder);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group &left, const Group &right) {
        return scalarLess(scalarKey(left.list), scalarKey(right.list));
    });
    for (Group &group : groups) {
        // Equal titles keep the order the store gave them in.
        std::stable_sort(group.tasks.begin(), group.tasks.end(), [](const ReminderResult &left, const ReminderResult &right) {
            return scalarLess(scalarKey(left.title), scalarKey(right.title));
        });
    }
    return groups;
}

QVariantList TasksPanelModel::groupsVariant() const
{
    const QDateTime now = m_dates ? m_dates->now() : QDateTime::currentDateTime();
    QVariantList groups;
    for (const Group &group : groupedReminders(m_reminders)) {
        QVariantList tasks;
        for (const ReminderResult &task : group.tasks) {
            tasks.append(QVariantMap{
                {u"id"_s, task.id},
                {u"title"_s, task.title},
                {u"dueText"_s, task.dueDate ? dueDateText(*task.dueDate) : QString()},
                {u"isOverdue"_s, task.dueDate && *task.dueDate < now},
                {u"notes"_s, task.notes.value_or(QString())},
                {u"isCompleted"_s, task.isCompleted},
            });
        }
        groups.append(QVariantMap{{u"list"_s, group.list}, {u"tasks"_s, tasks}});
    }
    return groups;
}

QString TasksPanelModel::trimmedTitle(const QString &title)
{
    return text::trimmedBy(title, text::isHorizontalBlank);
}

QString TasksPanelModel::dueDateText(const QDateTime &dueDate)
{
    return QLocale().toString(dueDate.toLocalTime().date(), QLocale::ShortFormat);
}

void TasksPanelModel::loadReminders()
{
    detach(load(), u"tasks panel: load"_s);
}

void TasksPanelModel::toggleNewTaskField()
{
    setShowNewTaskField(!m_showNewTaskField);
}

void TasksPanelModel::addNewTask()
{
    const QString title = trimmedTitle(m_newTaskTitle);
    if (title.isEmpty())
        return;
    const QString typed = m_newTaskTitle;
    setNewTaskTitle(QString());
    setShowNewTaskField(false);
    // Not tied to the panel: a reminder being made is made.
    detach(add(title, typed), u"tasks panel: add"_s);
}

void TasksPanelModel::completeTask(const QString &reminderID)
{
    detach(complete(reminderID), u"tasks panel: complete"_s);
}

orvane::Task<> TasksPanelModel::fetchChild(std::shared_ptr<RemindersManager> reminders,
                                           AsyncResult<LoadOutcome> first, AsyncResult<LoadOutcome> fetched)
{
    LoadOutcome outcome;
    try {
        if (co_await reminders->requestAccess())
            outcome = {LoadOutcomeKind::success, co_await reminders->fetchIncompleteReminders()};
        else
            outcome.kind = LoadOutcomeKind::denied;
    } catch (...) {
        // No answer at all: as if the time ran out.
        outcome.kind = LoadOutcomeKind::timedOut;
    }
    first.setValue(outcome);
    fetched.setValue(std::move(outcome));
}

orvane::Task<> TasksPanelModel::timerChild(std::shared_ptr<net::ContinuousClock> clock, CancellationToken token,
                                           AsyncResult<LoadOutcome> first)
{
    try {
        co_await clock->sleep(loadTimeout, token);
    } catch (const CancellationError &) {
    }
    first.setValue(LoadOutcome{});
}

orvane::Task<> TasksPanelModel::load()
{
    const QPointer<TasksPanelModel> self(this);
    const std::shared_ptr<RemindersManager> reminders = m_remindersManager;
    const int status = reminders ? reminders->authorizationStatus() : PersonalDataAccess::denied;
    if (status == PersonalDataAccess::restricted || status == PersonalDataAccess::denied) {
        // Nothing is asked or fetched; the list keeps what it had.
        setAccessDenied(true);
        setLoading(false);
        emit loadFinished();
        co_return;
    }
    setLoading(true);
    setAccessDenied(false);

    AsyncResult<LoadOutcome> first;
    AsyncResult<LoadOutcome> fetched;
    const CancellationToken timer;
    m_lifetime.onCancel([timer] { timer.cancel(); });
    detach(fetchChild(reminders, first, fetched), u"tasks panel: fetch"_s);
    detach(timerChild(m_clock, timer, first), u"tasks panel: time-out"_s);
    const LoadOutcome winner = co_await first;
    timer.cancel();
    // The fetch's calls do not stop for the timer, so the progress stays
    // until it has answered. Its answer is what counts even after the
    // time-out: a consent given late still shows the list, and dropping it
    // would read as a refusal the user never gave. The timer decides only
    // when the fetch brought no answer at all.
    LoadOutcome outcome = co_await fetched;
    if (outcome.kind == LoadOutcomeKind::timedOut)
        outcome = winner;
    if (!self)
        co_return;
    if (outcome.kind == LoadOutcomeKind::success) {
        self->m_reminders = std::move(outcome.reminders);
        emit self->remindersChanged();
    } else {
        self->setAccessDenied(true);
    }
    self->setLoading(false);
    self->updateContent();
    emit self->loadFinished();
}

orvane::Task<> TasksPanelModel::add(QString title, QString typed)
{
    const QPointer<TasksPanelModel> self(this);
    const std::shared_ptr<RemindersManager> reminders = m_remindersManager;
    bool created = false;
    try {
        if (reminders) {
            co_await reminders->createReminder(title, std::nullopt, std::nullopt, std::nullopt, 0);
            created = true;
        }
    } catch (...) {
        created = false;
    }
    if (!self)
        co_return;
    if (!created) {
        // The field was cleared before the store answered; a refusal gives
        // the text back rather than losing what the user typed.
        if (self->m_newTaskTitle.isEmpty())
            self->setNewTaskTitle(typed);
        self->setShowNewTaskField(true);
    }
    emit self->addFinished(created);
    co_await self->load();
}

orvane::Task<> TasksPanelModel::complete(QString reminderID)
{
    const QPointer<TasksPanelModel> self(this);
    if (const std::shared_ptr<RemindersManager> reminders = m_remindersManager)
        co_await reminders->complete(reminderID);
    if (self)
        co_await self->load();
}

} // namespace orvane::ui
