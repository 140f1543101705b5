/*
 * Follows the reminders manager along its two ways out, the event store and the links for other
 * to-do apps. Tests that need the store open call allow(); those about refusal leave it out, or
 * make the prompt or the store fail. How a failure surfaces depends on the method: creating throws
 * RemindersError, requesting access returns false and keeps the text in lastError(), completing
 * logs it and returns, and fetching without access gives an empty list.
 */
#include "CalendarTestSupport.h"

#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneIntegration/System/RemindersManager.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;

class RemindersManagerTests : public QObject {
    Q_OBJECT

private slots:
    void withoutAccessNothingReachesTheStore()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        // Inserted into the store directly, past the manager, so that there is an open reminder
        // which the fetch could wrongly return and complete() could wrongly change.
        calendars.store->insertReminder({QStringLiteral("r1"), QStringLiteral("Pay"), {}, {}, QStringLiteral("Tasks"), false, 0});
        RemindersManager manager;

        QVERIFY(ORV_AWAIT(manager.fetchIncompleteReminders()).isEmpty());
        try {
            ORV_AWAIT(manager.createReminder(QStringLiteral("Pay")));
            QFAIL("saved without access");
        } catch (const RemindersError &error) {
            QCOMPARE(error.description(), QStringLiteral("Reminders access not authorized"));
        }
        // Without access this returns normally, so the flag is read from the store itself to show
        // that the reminder is still open.
        ORV_AWAIT(manager.complete(QStringLiteral("r1")));
        QVERIFY(!calendars.store->allReminders().first().isCompleted);
        // The one list set up by InstalledCalendars is offered even without access.
        QCOMPARE(manager.availableLists().size(), 1);
    }

    void aFailingRequestKeepsItsDescription()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        // This prompt fails instead of giving an answer, and its text has to arrive unchanged in
        // both lastError() and the log. The destructor of InstalledCalendars removes it again.
        PersonalDataAccess::installPrompt(std::make_shared<ScriptedPrompt>(ScriptedPrompt::Answer::fail));
        RemindersManager manager;
        LogRecorder log;
        QVERIFY(!ORV_AWAIT(manager.requestAccess()));
        QCOMPARE(manager.lastError(), QStringLiteral("The prompt could not be shown."));
        QCOMPARE(log.count(QStringLiteral("Reminders access request failed: The prompt could not be shown.")), 1);
    }

    void remindersMapAndAListThatIsNotThereMeansTheDefault()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        calendars.allow();
        // The three reminders differ in their titles: none, empty and given. A missing title is
        // read as "Untitled" and an empty one stays empty. The third is already completed, so only
        // two come back.
        calendars.store->insertReminder({QStringLiteral("r1"), std::nullopt, {}, {}, QStringLiteral("Tasks"), false, 1});
        calendars.store->insertReminder({QStringLiteral("r2"), QString(), {}, {}, QStringLiteral("Tasks"), false, 0});
        calendars.store->insertReminder({QStringLiteral("r3"), QStringLiteral("Done"), {}, {}, QStringLiteral("Tasks"), true, 0});
        RemindersManager manager;
        LogRecorder log;

        const QList<ReminderResult> open = ORV_AWAIT(manager.fetchIncompleteReminders());
        QCOMPARE(open.size(), 2);
        QCOMPARE(open.at(0).title, QStringLiteral("Untitled"));
        QCOMPARE(open.at(0).priority, 1);
        QCOMPARE(open.at(1).title, QString());

        // No list is called "gone", so the reminder goes to the default one. The store records
        // that list by its identifier "tasks", not by its title "Tasks".
        ORV_AWAIT(manager.createReminder(QStringLiteral("Call"), std::nullopt, std::nullopt, QStringLiteral("gone")));
        QCOMPARE(calendars.store->savedReminders().first().first, QStringLiteral("tasks"));
        QCOMPARE(log.count(QStringLiteral("Created reminder: <private>")), 1);
        QVERIFY(!log.contains(QStringLiteral("Call")));
    }

    void aRefusedCompletionIsLoggedAndReturnsNormally()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        calendars.allow();
        calendars.store->insertReminder({QStringLiteral("r1"), QStringLiteral("Pay"), {}, {}, QStringLiteral("Tasks"), false, 0});
        // Access is granted here, so it is the save that fails. The reminder must not be left
        // marked as completed when its change was refused.
        calendars.store->setSaveFailure(QStringLiteral("The list is read-only"));
        RemindersManager manager;
        LogRecorder log;
        ORV_AWAIT(manager.complete(QStringLiteral("r1")));
        QCOMPARE(log.count(QStringLiteral("Failed to complete reminder: The list is read-only"), QtCriticalMsg), 1);
        QVERIFY(!calendars.store->allReminders().first().isCompleted);
    }

    void theAddLinksCarryTitleAndNotesButNoDueDate_data()
    {
        QTest::addColumn<int>("app");
        QTest::addColumn<QString>("title");
        QTest::addColumn<std::optional<QString>>("notes");
        QTest::addColumn<QString>("expected");
        // An optional holding an empty string differs from an empty optional: this row expects
        // "&notes=" with nothing after it, the next one expects no notes parameter.
        QTest::newRow("todoist, reserved characters")
            << int(ExternalToDoApp::todoist) << QStringLiteral("a&b=c+d") << std::optional<QString>(QString())
            << QStringLiteral("todoist://add?title=a%26b%3Dc%2Bd&notes=");
        QTest::newRow("things, no notes") << int(ExternalToDoApp::things) << QStringLiteral("Call Ann")
                                          << std::optional<QString>() << QStringLiteral("things://add?title=Call%20Ann");
        QTest::newRow("ticktick, accent") << int(ExternalToDoApp::tickTick) << QStringLiteral("café")
                                          << std::optional<QString>(QStringLiteral("x y"))
                                          << QStringLiteral("ticktick://add?title=caf%C3%A9&notes=x%20y");
    }

    void theAddLinksCarryTitleAndNotesButNoDueDate()
    {
        QFETCH(int, app);
        QFETCH(QString, title);
        QFETCH(std::optional<QString>, notes);
        QFETCH(QString, expected);
        const std::optional<QUrl> link = RemindersManager::addLink(ExternalToDoApp(app), title, notes);
        QVERIFY(link);
        QCOMPARE(link->toString(QUrl::FullyEncoded), expected);
        // The system's reminders have no link, whatever the title and notes of the row are.
        QVERIFY(!RemindersManager::addLink(ExternalToDoApp::appleReminders, title, notes));
    }

    void theSystemRemindersGetTheTaskAfterTheCallReturns()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        calendars.allow();
        const QDateTime due(QDate(2025, 3, 10), QTime(9, 30));
        // Holding the saves makes the order certain: the manager is destroyed while the save is
        // still pending. Otherwise the task could finish inside the block, and the test would not
        // show that it outlives its manager.
        calendars.store->holdReminderSaves();
        {
            // The task the call leaves behind needs nothing of its manager.
            RemindersManager manager;
            manager.createInExternalApp(ExternalToDoApp::appleReminders, QStringLiteral("Pay"), QStringLiteral("rent"),
                                        due);
        }
        QVERIFY(calendars.store->savedReminders().isEmpty());
        calendars.store->releaseReminderSaves();
        // The released save finishes on its own time, so this keeps the event loop running until
        // the reminder appears or the wait times out.
        QTRY_COMPARE(calendars.store->savedReminders().size(), 1);
        // The task can still be running after the store has the reminder; draining it here keeps
        // it from going on while the store and the environment are torn down.
        QVERIFY(drainDetachedTasks());
        const auto [list, saved] = calendars.store->savedReminders().first();
        QCOMPARE(list, QStringLiteral("tasks"));
        QCOMPARE(saved.title, QStringLiteral("Pay"));
        QCOMPARE(saved.notes, QStringLiteral("rent"));
        // Unlike the add links, the stored reminder does carry the due date. No priority was
        // passed, and it is saved as 0.
        QCOMPARE(saved.dueDate, due);
        QCOMPARE(saved.priority, 0);
    }
};

ORVANE_TEST_CLASS(RemindersManagerTests)
#include "RemindersManagerTests.moc"
