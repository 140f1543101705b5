/*
 * Drives TasksPanelModel without a view, over an in-memory reminder store, and checks what it
 * shows, when it asks for access and how it adds and completes tasks. Tests that load set up a
 * TestEnvironment, then InstalledCalendars with access or a prompt, and only then the Panel.
 * Panel::load() starts a load and waits for its end; the tests with an open consent question call
 * loadReminders directly instead. Panel records each content state in turn, so a test can compare
 * the whole path, such as loading then list. Its clock moves only when a test advances it.
 */
#include "../../OrvaneIntegrationTests/Calendar/CalendarTestSupport.h"

#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestWaits.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneUI/Companions/TasksPanelModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace orvane::ui;
using namespace Qt::StringLiterals;

namespace {

// The consent question left open until the test answers it.
class HeldPrompt final : public AccessPrompt {
public:
    // Counts the question before it suspends, so a test can wait for asked to reach 1 and know
    // that the load is now held up by answer. The load goes on once the test sets the value.
    orvane::Task<bool> ask(PersonalDataStore) override
    {
        ++asked;
        co_return co_await answer;
    }
    int asked = 0;
    AsyncResult<bool> answer;
};

StoredReminder reminder(QString id, QString title, QString list = u"Tasks"_s)
{
    return {std::move(id), std::move(title), std::nullopt, std::nullopt, std::move(list), false, 0};
}

// "list|title|id" for each row, in the order shown.
QStringList shownRows(const QList<TasksPanelModel::Group> &groups)
{
    QStringList rows;
    for (const TasksPanelModel::Group &group : groups) {
        for (const ReminderResult &task : group.tasks)
            rows.append(group.list + u'|' + task.title + u'|' + task.id);
    }
    return rows;
}

// The panel with a stand-in clock, its state recorded as it changes.
struct Panel {
    std::shared_ptr<net::ManualContinuousClock> clock = std::make_shared<net::ManualContinuousClock>();
    std::unique_ptr<TasksPanelModel> model = std::make_unique<TasksPanelModel>();
    QStringList contents;

    // Recording begins after the clock and services are set, so contents holds only changes that a
    // test causes. The connection captures this, so a Panel must stay where it was built; the test
    // that ends one early holds it by pointer.
    Panel()
    {
        model->setClock(clock);
        model->useServices({.reminders = std::make_shared<RemindersManager>()});
        QObject::connect(model.get(), &TasksPanelModel::contentChanged, model.get(),
                         [this] { contents.append(model->content()); });
    }
    bool load()
    {
        // The spy must exist before the load starts, because a load can finish before
        // loadReminders returns. wait() sees only signals that come later, hence the look at
        // size() first.
        QSignalSpy finished(model.get(), &TasksPanelModel::loadFinished);
        model->loadReminders();
        return finished.size() > 0 || finished.wait(kWaitMs);
    }
    QStringList titles() const
    {
        QStringList list;
        for (const ReminderResult &task : model->reminders())
            list.append(task.title);
        list.sort();
        return list;
    }
};

} // namespace

// The tasks panel's state over task lists in memory; the desktop's store
// itself is in CompanionsEds.
class TasksPanelModelTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listsAndRowsComeInScalarOrder_data()
    {
        QTest::addColumn<QStringList>("fetched");
        QTest::addColumn<QStringList>("shown");
        // Order goes by code point, not by locale: E (69), W (87), h (104).
        QTest::newRow("capitals before small letters")
            << QStringList{u"home|x|1"_s, u"Work|x|2"_s, u"Errands|x|3"_s}
            << QStringList{u"Errands|x|3"_s, u"Work|x|2"_s, u"home|x|1"_s};
        QTest::newRow("titles in one list") << QStringList{u"L|b|1"_s, u"L|B|2"_s, u"L|a|3"_s}
                                            << QStringList{u"L|B|2"_s, u"L|a|3"_s, u"L|b|1"_s};
        // Z (90) comes before a (97), and the two equal titles stay as fetched, id 2 before id 1,
        // so the sort has to be stable and must not fall back on the id.
        QTest::newRow("equal titles keep the fetch order") << QStringList{u"L|a|2"_s, u"L|Z|9"_s, u"L|a|1"_s}
                                                           << QStringList{u"L|Z|9"_s, u"L|a|2"_s, u"L|a|1"_s};
        // A decomposed é is the composed one, and both follow the alphabet.
        QTest::newRow("accents, composed or not") << QStringList{u"L|e\u0301|1"_s, u"L|z|2"_s, u"L|\u00e9|3"_s}
                                                  << QStringList{u"L|z|2"_s, u"L|e\u0301|1"_s, u"L|\u00e9|3"_s};
    }
    void listsAndRowsComeInScalarOrder()
    {
        QFETCH(QStringList, fetched);
        QFETCH(QStringList, shown);
        QList<ReminderResult> reminders;
        for (const QString &row : fetched) {
            const QStringList parts = row.split(u'|');
            reminders.append({parts[2], parts[1], std::nullopt, std::nullopt, parts[0], false, 0});
        }
        QCOMPARE(shownRows(TasksPanelModel::groupedReminders(reminders)), shown);
    }

    void aRefusedStatusShowsTheAccessScreenWithoutAsking()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        PersonalDataAccess::setAccess(PersonalDataStore::reminders, false);
        // Would say yes if asked, so an access screen together with a count of 0 shows that the
        // stored refusal alone decided.
        auto prompt = std::make_shared<ScriptedPrompt>(ScriptedPrompt::Answer::allow);
        PersonalDataAccess::installPrompt(prompt);
        Panel panel;
        QSignalSpy loading(panel.model.get(), &TasksPanelModel::isLoadingChanged);
        QVERIFY(panel.load());
        QCOMPARE(panel.model->content(), u"access"_s);
        QCOMPARE(panel.contents, QStringList{u"access"_s});
        QCOMPARE(loading.size(), 0);
        QCOMPARE(prompt->asked, 0);
        QCOMPARE(panel.clock->requestedSleeps().size(), 0);
    }

    // The answer decides, however long after the 30 seconds it comes.
    void aLateAnswerDecidesWhatIsShown_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("content");
        QTest::newRow("consent after 40 s shows the list") << true << u"list"_s;
        QTest::newRow("refusal after 40 s shows the access screen") << false << u"access"_s;
    }
    void aLateAnswerDecidesWhatIsShown()
    {
        QFETCH(bool, allowed);
        QFETCH(QString, content);
        TestEnvironment env;
        InstalledCalendars calendars;
        calendars.store->insertReminder(reminder(u"r1"_s, u"Pay rent"_s));
        auto prompt = std::make_shared<HeldPrompt>();
        PersonalDataAccess::installPrompt(prompt);
        Panel panel;
        QSignalSpy finished(panel.model.get(), &TasksPanelModel::loadFinished);
        panel.model->loadReminders();
        QCOMPARE(panel.model->content(), u"loading"_s);
        QTRY_COMPARE(prompt->asked, 1);
        QCOMPARE(panel.clock->requestedSleeps(), QList<net::ContinuousClock::Duration>{TasksPanelModel::loadTimeout});

        // 40 s lies past the load timeout, so its timer fires and its sleeper goes away. The event
        // loop is then run once more, so that anything the timeout set off would show up in the
        // checks: the panel must still be loading.
        panel.clock->advance(std::chrono::seconds(40));
        QTRY_COMPARE(panel.clock->sleeperCount(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(panel.model->content(), u"loading"_s);
        QCOMPARE(finished.size(), 0);

        prompt->answer.setValue(allowed);
        QVERIFY(finished.wait(kWaitMs));
        QCOMPARE(panel.model->content(), content);
        QCOMPARE(panel.titles(), allowed ? QStringList{u"Pay rent"_s} : QStringList());
        // Exactly two states: the timeout must not have put another one between them.
        QCOMPARE(panel.contents, (QStringList{u"loading"_s, content}));
    }

    void aPanelGoneBeforeTheAnswerDropsIt()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        auto prompt = std::make_shared<HeldPrompt>();
        PersonalDataAccess::installPrompt(prompt);
        auto panel = std::make_unique<Panel>();
        panel->model->loadReminders();
        QTRY_COMPARE(prompt->asked, 1);
        // Taken before the reset, since the Panel's own pointer goes with it.
        const auto clock = panel->clock;
        panel.reset();
        // The panel's timer ended with it; the late answer reaches nothing.
        QTRY_COMPARE(clock->sleeperCount(), 0);
        prompt->answer.setValue(true);
        // The load's coroutine outlives the panel while it awaits the answer, and must still run
        // to its end once the answer comes.
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }

    void theFieldAddsTheTrimmedTitle_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("created");
        QTest::newRow("three blanks") << u"   "_s << QString();
        QTest::newRow("blanks around") << u"  Buy milk  "_s << u"Buy milk"_s;
        QTest::newRow("tab and wide blanks") << u"\t\u00a0Call Ann\u2003"_s << u"Call Ann"_s;
    }
    void theFieldAddsTheTrimmedTitle()
    {
        QFETCH(QString, typed);
        QFETCH(QString, created);
        TestEnvironment env;
        InstalledCalendars calendars;
        calendars.allow();
        // A second list, so that the check for tasks below shows which list a new reminder goes
        // to.
        calendars.store->addList({u"errands"_s, u"Errands"_s});
        Panel panel;
        QVERIFY(panel.load());
        QCOMPARE(panel.model->content(), u"empty"_s);
        panel.model->toggleNewTaskField();
        panel.model->setNewTaskTitle(typed);
        QCOMPARE(panel.model->canAdd(), !created.isEmpty());

        // Holding saves opens a gap between addNewTask and the store's answer, in which the test
        // can see that the field is cleared at once. Both paths below release the hold.
        calendars.store->holdReminderSaves();
        QSignalSpy added(panel.model.get(), &TasksPanelModel::addFinished);
        panel.model->addNewTask();
        if (created.isEmpty()) {
            calendars.store->releaseReminderSaves();
            // Return with blanks only: the field stays open with its text.
            QCOMPARE(panel.model->newTaskTitle(), typed);
            QVERIFY(panel.model->showNewTaskField());
            QVERIFY(calendars.store->savedReminders().isEmpty());
            return;
        }
        // Closed and emptied before the store has the reminder.
        QCOMPARE(panel.model->newTaskTitle(), QString());
        QVERIFY(!panel.model->showNewTaskField());
        QVERIFY(calendars.store->savedReminders().isEmpty());
        calendars.store->releaseReminderSaves();
        QVERIFY(added.wait(kWaitMs));
        QCOMPARE(added.first().first().toBool(), true);
        const auto [list, saved] = calendars.store->savedReminders().first();
        QCOMPARE(list, u"tasks"_s);
        QCOMPARE(saved.title, created);
        QCOMPARE(saved.dueDate, std::nullopt);
        QCOMPARE(saved.notes, std::nullopt);
        QCOMPARE(saved.priority, 0);
        // The rows come from the reload that follows the add, so they may lag behind addFinished.
        QTRY_COMPARE(panel.titles(), QStringList{created});
        QCOMPARE(panel.model->content(), u"list"_s);
    }

    void aRefusedCreationPutsTheTitleBack()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        calendars.allow();
        calendars.store->setSaveFailure(u"The list is read-only"_s);
        Panel panel;
        QVERIFY(panel.load());
        panel.model->toggleNewTaskField();
        panel.model->setNewTaskTitle(u" Buy milk "_s);
        QSignalSpy added(panel.model.get(), &TasksPanelModel::addFinished);
        // Made after the first load, so a count of 1 is the reload alone.
        QSignalSpy loaded(panel.model.get(), &TasksPanelModel::loadFinished);
        panel.model->addNewTask();
        QVERIFY(added.size() > 0 || added.wait(kWaitMs));
        QCOMPARE(added.first().first().toBool(), false);
        // The text comes back as typed, with its blanks, not as a trimmed title.
        QCOMPARE(panel.model->newTaskTitle(), u" Buy milk "_s);
        QVERIFY(panel.model->showNewTaskField());
        // The reload still follows.
        QTRY_COMPARE(loaded.size(), 1);
        // The store holds no reminder, but an open field makes the content list instead of empty,
        // as the next test shows by toggling it.
        QCOMPARE(panel.model->content(), u"list"_s);
    }

    void thePlusKeepsTheTypedText()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        calendars.allow();
        Panel panel;
        QVERIFY(panel.load());
        panel.model->toggleNewTaskField();
        QCOMPARE(panel.model->content(), u"list"_s);
        panel.model->setNewTaskTitle(u"Draft"_s);
        panel.model->toggleNewTaskField();
        QCOMPARE(panel.model->content(), u"empty"_s);
        panel.model->toggleNewTaskField();
        QCOMPARE(panel.model->newTaskTitle(), u"Draft"_s);
    }

    void completingReloadsThroughTheProgress()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        calendars.allow();
        calendars.store->insertReminder(reminder(u"r1"_s, u"Pay rent"_s));
        calendars.store->insertReminder(reminder(u"r2"_s, u"Call Ann"_s));
        Panel panel;
        QVERIFY(panel.load());
        // Drops the states of the first load, so that only those of the completion are compared.
        panel.contents.clear();
        QSignalSpy loaded(panel.model.get(), &TasksPanelModel::loadFinished);
        panel.model->completeTask(u"r1"_s);
        QVERIFY(loaded.size() > 0 || loaded.wait(kWaitMs));
        QCOMPARE(panel.contents, (QStringList{u"loading"_s, u"list"_s}));
        QCOMPARE(panel.titles(), QStringList{u"Call Ann"_s});
        // The completed task leaves the panel but stays in the store, where it is first because it
        // was inserted first.
        QVERIFY(calendars.store->allReminders().first().isCompleted);
    }

    void rowsShowTheDueDayAndWhetherItHasPassed()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        calendars.allow();
        const QDateTime now = QDateTime::currentDateTime();
        StoredReminder past = reminder(u"r1"_s, u"a past"_s);
        past.dueDate = now.addSecs(-60);
        StoredReminder future = reminder(u"r2"_s, u"b future"_s);
        future.dueDate = now.addSecs(60);
        future.notes = u"one\ntwo\nthree"_s;
        calendars.store->insertReminder(past);
        calendars.store->insertReminder(future);
        calendars.store->insertReminder(reminder(u"r3"_s, u"c undated"_s));
        Panel panel;
        // Fixes now at the value the due dates were built from; with the real clock a slow run
        // could pass the 60 seconds and make the future task overdue.
        panel.model->setDateProvider(std::make_shared<FixedDateProvider>(now));
        QVERIFY(panel.load());
        // All three are in the list Tasks, so the first group holds them; titles beginning with a,
        // b and c fix the row order.
        const QVariantList rows = panel.model->groupsVariant().first().toMap().value(u"tasks"_s).toList();
        QCOMPARE(rows.size(), 3);
        // Taken from the due date and not from now, because 60 seconds earlier can be yesterday
        // just after midnight.
        const QString day = QLocale().toString(past.dueDate->date(), QLocale::ShortFormat);
        QCOMPARE(rows[0].toMap().value(u"dueText"_s).toString(), day);
        QVERIFY(rows[0].toMap().value(u"isOverdue"_s).toBool());
        QVERIFY(!rows[1].toMap().value(u"isOverdue"_s).toBool());
        QCOMPARE(rows[1].toMap().value(u"notes"_s).toString(), u"one\ntwo\nthree"_s);
        QCOMPARE(rows[2].toMap().value(u"dueText"_s).toString(), QString());
        QVERIFY(!day.contains(u':'));
    }
};

ORVANE_TEST_CLASS(TasksPanelModelTests)
#include "TasksPanelModelTests.moc"
