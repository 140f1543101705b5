/*
 * Loads reminders into a test calendar store, draws the tasks panel or one of its rows in a
 * captured window, and checks both the pixels of the frame and the properties of the QML items. A
 * panel test sets up the environment, the calendars, the access and the reminders first and then
 * calls show(), which builds the view and waits for its load to end. Texts, order and colours are
 * read from the items, while the question whether something was really drawn goes to a grabbed
 * frame. The completed row needs no store: it is drawn alone from a literal result object.
 */
#include "../../OrvaneIntegrationTests/Calendar/CalendarTestSupport.h"

#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestWaits.h"
#include "ViewCapture.h"

#include "OrvaneIntegration/System/RemindersManager.h"
#include "OrvaneUI/Companions/TasksPanelModel.h"

#include <QAccessible>
#include <QFont>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace orvane::ui;
using namespace Qt::StringLiterals;

namespace {

// Builds a reminder from the values the tests vary; a due date or notes left out stay nullopt,
// which makes an undated row or one without notes.
StoredReminder task(QString id, QString title, QString list, std::optional<QDateTime> due = std::nullopt,
                    std::optional<QString> notes = std::nullopt)
{
    // The braces fill the members in order, with the due date and the notes before the list, so
    // this order differs from the parameters'.
    return {std::move(id), std::move(title), std::move(due), std::move(notes), std::move(list), false, 0};
}

} // namespace

// The tasks panel as the main window shows it for "Tasks": two lists with
// the new-task row, the access screen, "No Tasks", and a completed row.
class TasksPanelScreenshotTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ViewCapture> show()
    {
        // A new RemindersManager goes into each capture, so a second call in the same test starts
        // from the access and reminders set by then.
        auto capture = std::make_unique<ViewCapture>(R"(
            import QtQuick
            import Orvane.Companions
            TasksPanelView {}
        )", QSize(420, 560), QVariantMap(), ViewServices{.reminders = std::make_shared<RemindersManager>()});
        // A view that failed to load has no model to wait for; the capture is still returned so
        // that the caller can print its errors().
        if (!capture->root())
            return capture;
        // The spy can be made only once the view has its model. A load that does not end within
        // kWaitMs is not reported here: the result is dropped and the callers' own checks decide.
        auto *model = capture->root()->property("model").value<TasksPanelModel *>();
        QSignalSpy finished(model, &TasksPanelModel::loadFinished);
        [[maybe_unused]] const bool ended = finished.size() > 0 || finished.wait(kWaitMs);
        return capture;
    }
    static TasksPanelModel *modelOf(const ViewCapture &capture)
    {
        // Reads through root() without a check, so call it after the test has verified that the
        // root exists.
        return capture.root()->property("model").value<TasksPanelModel *>();
    }

private Q_SLOTS:
    void twoListsAndTheNewTaskRow()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        calendars.allow();
        // One reading of the clock serves both due dates. The parcel is due a minute after it and
        // the invoice a minute before, which leaves the parcel a minute to stay in the future
        // while the panel loads and draws.
        const QDateTime now = QDateTime::currentDateTime();
        QStringList tenLines;
        // Ten lines are well over the two that a row may show, so the line count checked at the
        // end proves that the notes are cut.
        for (int line = 1; line <= 10; ++line)
            tenLines.append(u"Line %1 of the notes, long enough to be seen"_s.arg(line));
        calendars.store->insertReminder(task(u"1"_s, u"Post the parcel"_s, u"home"_s, now.addSecs(60),
                                             tenLines.join(u'\n')));
        calendars.store->insertReminder(task(u"2"_s, u"Pay the invoice"_s, u"Work"_s, now.addSecs(-60)));
        calendars.store->insertReminder(task(u"3"_s, u"Book the room"_s, u"Work"_s));
        const auto capture = show();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        TasksPanelModel *model = modelOf(*capture);
        QCOMPARE(model->content(), u"list"_s);
        // The field is opened and filled through the model rather than by clicks. QML may create
        // or show it later, so the wait tests for a null item before asking whether it is visible.
        model->toggleNewTaskField();
        model->setNewTaskTitle(u"Buy milk"_s);
        QTRY_VERIFY(capture->item(u"tasks.newTaskField"_s) && capture->item(u"tasks.newTaskField"_s)->isVisible());

        const QImage frame = capture->grab(u"tasks-two-lists"_s);
        QString failure;
        QVERIFY2(capture->allShown(frame, {u"tasks.title"_s, u"tasks.addButton"_s, u"tasks.newTaskField"_s,
                                           u"tasks.addNewTask"_s},
                                   &failure),
                 qPrintable(failure));
        QStringList sections;
        for (QQuickItem *section : capture->items(u"tasks.section"_s)) {
            sections.append(section->property("text").toString());
            QVERIFY2(ViewCapture::isShown(section, frame, &failure), qPrintable(failure));
        }
        // "Work" comes before "home" although "home" was inserted first. That is the order of the
        // character codes, W being 87 and h 104; an order that ignores case would put "home"
        // first.
        QCOMPARE(sections, (QStringList{u"Work"_s, u"home"_s}));
        QStringList titles;
        for (QQuickItem *title : capture->items(u"tasks.row.title"_s))
            titles.append(title->property("text").toString());
        // Rows follow their sections, and inside "Work" the undated task precedes the overdue one,
        // although it was inserted after it.
        QCOMPARE(titles, (QStringList{u"Book the room"_s, u"Pay the invoice"_s, u"Post the parcel"_s}));

        // The due days: the passed one in red, the coming one in grey; the
        // undated row has none.
        QList<QQuickItem *> dues;
        // A row without a due date may still own a hidden label, so the labels are filtered by
        // visibility before they are counted. In row order dues[0] is then the invoice and dues[1]
        // the parcel.
        for (QQuickItem *due : capture->items(u"tasks.row.due"_s)) {
            if (due->isVisible())
                dues.append(due);
        }
        QCOMPARE(dues.size(), 2);
        QCOMPARE(dues[0]->property("color").value<QColor>(), QColor(u"#ff3b30"_s));
        QVERIFY(dues[1]->property("color").value<QColor>() != QColor(u"#ff3b30"_s));
        // The absence of a colon shows that the label gives a day without a time of day.
        QVERIFY(!dues[0]->property("text").toString().contains(u':'));
        // Tasks 2 and 3 have no notes, so hidden labels are skipped and the limit is checked on
        // the parcel's.
        for (QQuickItem *notes : capture->items(u"tasks.row.notes"_s)) {
            if (notes->isVisible())
                QCOMPARE(notes->property("lineCount").toInt(), 2);
        }
    }

    void theAccessScreenAndNoTasks()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        // Access is refused before show(), because the panel picks its screen from the access it
        // finds while loading.
        PersonalDataAccess::setAccess(PersonalDataStore::reminders, false);
        auto capture = show();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        QImage frame = capture->grab(u"tasks-access-required"_s);
        QString failure;
        QVERIFY2(capture->allShown(frame, {u"tasks.accessRequired"_s, u"tasks.addButton"_s}, &failure),
                 qPrintable(failure));
        // A hidden progress item shows that the panel has left its loading state and settled on
        // the access screen.
        QVERIFY(!capture->item(u"tasks.progress"_s)->isVisible());

        // Nothing was inserted in this test, so with access granted the load succeeds and returns
        // no tasks, which is a different screen from the refusal above.
        calendars.allow();
        capture = show();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        frame = capture->grab(u"tasks-none"_s);
        QVERIFY2(capture->allShown(frame, {u"tasks.empty"_s}, &failure), qPrintable(failure));
    }

    void aCompletedRowStillCompletes()
    {
        // The Rectangle counts the row's complete signal, which lets the test see a click without
        // a model or a store behind the row.
        auto capture = std::make_unique<ViewCapture>(R"(
            import QtQuick
            import Orvane.Companions
            Rectangle {
                property int completions: 0
                color: "white"
                TaskRowView {
                    objectName: "row"
                    x: 12; y: 12; width: 300
                    result: ({ id: "r1", title: "Water the plants", dueText: "", isOverdue: false,
                               notes: "", isCompleted: true })
                    onComplete: parent.completions++
                }
            }
        )", QSize(324, 60));
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        const QImage frame = capture->grab(u"tasks-completed-row"_s);
        QQuickItem *button = capture->item(u"tasks.row.complete"_s);
        QQuickItem *title = capture->item(u"tasks.row.title"_s);
        QString failure;
        QVERIFY2(ViewCapture::isShown(button, frame, &failure), qPrintable(failure));
        QVERIFY(title->property("font").value<QFont>().strikeOut());
        // For a completed task the button's accessible name announces the reverse action, though a
        // click raises the same complete signal.
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), u"Mark incomplete"_s);
        // The centre is mapped from the button's own coordinates to the scene's, because the mouse
        // event is sent to the window.
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(&capture->window(), Qt::LeftButton, {}, centre.toPoint());
        QTRY_COMPARE(capture->root()->property("completions").toInt(), 1);
    }
};

ORVANE_TEST_CLASS(TasksPanelScreenshotTests)
#include "TasksPanelScreenshotTests.moc"
