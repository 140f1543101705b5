/*
 * Renders the calendar panel, its day view and the event sheet from small inline QML windows,
 * grabs images of them and requires the named items to be visible in those images. One in-memory
 * event store, filled and installed in initTestCase and withdrawn in cleanupTestCase, serves the
 * whole class, so no test adds events of its own. Each test builds its own ViewCapture, drives the
 * view through its model or its QML properties, and waits with QTRY checks until the state has
 * settled before it grabs a frame.
 */
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"
#include "ProcessStores.h"

#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneCore/PersonalData/EventStore.h"
#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/Calendar/CalendarEventSheetModel.h"
#include "OrvaneUI/Calendar/CalendarPanelModel.h"

#include <QQuickItem>
#include <QTest>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::ViewCapture;
using namespace Qt::StringLiterals;

namespace {

const QByteArray panelWindow = R"(
    import QtQuick
    import Orvane.Calendar
    CalendarPanel {}
)";

// panelModel is a required property, so the window can only be created when the caller hands a
// model in with the initial properties, as daySuggestions does. The test keeps that model and can
// wait on it directly.
const QByteArray dayWindow = R"(
    import QtQuick
    import Orvane.Calendar
    Rectangle {
        color: "white"
        required property CalendarPanelModel panelModel
        CalendarEventDetailSheet { id: sheet }
        CalendarDayView { anchors.fill: parent; panel: panelModel; detailSheet: sheet }
    }
)";

const QByteArray sheetWindow = R"(
    import QtQuick
    import QtQuick.Controls
    import Orvane.Calendar
    Rectangle {
        color: "#f4f4f6"
        property alias sheet: sheet
        CalendarEventSheet { id: sheet }
    }
)";

// The id doubles as the title, so one string serves both to insert an event and to find its item,
// such as calendarWeekView.event.Design review. The calendar is given by title and names one of
// the two that initTestCase adds.
StoredEvent stored(QString id, QDateTime start, QDateTime end, QString calendar = u"Work"_s)
{
    StoredEvent e;
    e.identifier = id;
    e.title = id;
    e.startDate = start;
    e.endDate = end;
    e.calendarTitle = calendar;
    return e;
}

// Drops allShown's result and hands back the reason it wrote. Callers compare that with an empty
// string, so a failing comparison prints the reason instead of a bare false.
QString failureOf(ViewCapture &capture, const QImage &frame, const QStringList &names)
{
    QString failure;
    capture.allShown(frame, names, &failure);
    return failure;
}

} // namespace

// The calendar panel's three layouts over the desktop's calendars, and the
// sheet that hands an event from mail to Google Calendar.
class CalendarScreenshotTests : public QObject {
    Q_OBJECT

    orvane::test::TestEnvironment m_environment;
    std::shared_ptr<InMemoryEventStore> m_store = std::make_shared<InMemoryEventStore>();
    QDate m_today = QDate::currentDate();

private Q_SLOTS:
    void initTestCase()
    {
        UserDefaults::resetSharedForTesting();
        PersonalDataAccess::setAccess(PersonalDataStore::calendars, true);
        m_store->addCalendar({u"work"_s, u"Work"_s});
        m_store->addCalendar({u"home"_s, u"Home"_s});
        // Two overlapping this morning, and seven on one day of the month.
        m_store->insert(stored(u"Design review"_s, QDateTime(m_today, QTime(8, 30)), QDateTime(m_today, QTime(9, 30))));
        m_store->insert(stored(u"Coffee with Ann"_s, QDateTime(m_today, QTime(9, 0)), QDateTime(m_today, QTime(9, 45)),
                               u"Home"_s));
        // The crowded day must be in the current month but must not be today, because today's
        // count is checked as exactly 2. It is the 15th, or the 14th when today is the 15th.
        const QDate busy = m_today.day() == 15 ? m_today.addDays(-1) : QDate(m_today.year(), m_today.month(), 15);
        for (int i = 0; i < 7; ++i)
            m_store->insert(stored(u"Slot %1"_s.arg(i + 1), QDateTime(busy, QTime(9 + i, 0)),
                                   QDateTime(busy, QTime(9 + i, 30))));
        EventStore::install(m_store);
    }
    void cleanupTestCase() { EventStore::install(nullptr); }

    void weekMonthAndDay()
    {
        ViewCapture capture(
            panelWindow, QSize(1200, 800), {},
            {.repository = &test::processRepository(), .calendar = std::make_shared<CalendarManager>()});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        auto *panel = capture.root()->property("model").value<CalendarPanelModel *>();
        QVERIFY(panel);
        // At least two, not exactly two: the crowded day can fall in the same week as today, which
        // then brings its seven events in as well.
        QTRY_VERIFY(panel->filteredEvents().size() >= 2);
        QCOMPARE(panel->calendars().size(), 2);

        QTRY_VERIFY(capture.item(u"calendarWeekView"_s));
        QQuickItem *week = capture.item(u"calendarWeekView"_s);
        QTRY_COMPARE(week->property("contentY").toDouble(), 412.0);
        QImage frame = capture.grab(u"calendar-week"_s);
        QCOMPARE(failureOf(capture, frame,
                           {u"calendarPanel.title"_s, u"calendarPanel.miniMonth"_s,
                            u"calendarWeekView.event.Design review"_s, u"calendarWeekView.event.Coffee with Ann"_s}),
                 QString());

        panel->setMode(u"Month"_s);
        QTRY_VERIFY(capture.item(u"calendarMonthView"_s));
        // Both days lie in this month, so the count is exact: 2 for today plus 7 for the crowded
        // day.
        QTRY_COMPARE(panel->filteredEvents().size(), 9);
        const QList<QQuickItem *> more = capture.items(u"calendarMonthView.more."_s);
        QQuickItem *plusFive = nullptr;
        // The crowded day has seven events, so "+5" means that two of them are drawn. The item is
        // picked by its text because only the prefix of its name is used here; if no label reads
        // "+5", plusFive stays null and the check after the loop fails.
        for (QQuickItem *item : more)
            if (item->property("text").toString() == u"+5"_s)
                plusFive = item;
        QVERIFY(plusFive);
        frame = capture.grab(u"calendar-month"_s);
        QString why;
        QVERIFY2(ViewCapture::isShown(plusFive, frame, &why), qPrintable(why));

        // Tapping a day also switches the panel to the day view, so no setMode call is needed.
        panel->tapDay(m_today.startOfDay());
        QTRY_VERIFY(capture.item(u"calendarDayView"_s));
        QTRY_COMPARE(panel->dayEvents()->rowCount(), 2);
        frame = capture.grab(u"calendar-day"_s);
        QCOMPARE(failureOf(capture, frame, {u"calendarDayView.event.Design review"_s}), QString());
    }

    // The day's mail under the grid: one suggestion per message.
    void daySuggestions()
    {
        CalendarPanelModel::Services services =
            CalendarPanelModel::Services::over(std::make_shared<CalendarManager>(), &test::processRepository());
        // Replaces the fetch of the day's mail by two fixed messages, both dated 8:15 on the day
        // asked for, whose texts each name a time. The lambda is a coroutine: it captures nothing
        // and takes its arguments by value, so nothing it uses can go away before it runs.
        services.fetchMessagesForDate = [](QDateTime day, QStringList) -> Task<QList<Message>> {
            QList<Message> messages;
            for (const auto &[subject, body] : {std::pair(u"Lunch with Ann"_s, u"Lunch at 12:30 today"_s),
                                                std::pair(u"Budget review"_s, u"Review at 3pm in Room 4"_s)}) {
                Message m;
                m.subject = subject;
                m.bodyText = body;
                m.fromAddress = u"ann@example.com"_s;
                m.date = QDateTime(day.date(), QTime(8, 15));
                messages.append(m);
            }
            co_return messages;
        };
        CalendarPanelModel model(services);
        model.setMode(u"Day"_s);
        QTRY_COMPARE(model.dayEvents()->rowCount(), 2);
        // The model is declared before the capture and so is destroyed after it; the window holds
        // only a pointer to it.
        ViewCapture capture(dayWindow, QSize(900, 700), {{u"panelModel"_s, QVariant::fromValue(&model)}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        QTRY_COMPARE(model.suggestions()->rowCount(), 2);
        QQuickItem *day = capture.item(u"calendarDayView"_s);
        QVERIFY(day);
        // The offset set next is computed once from contentHeight, so the content must first have
        // grown past 1404; scrolled earlier, the view could stop short of the suggestions at the
        // bottom.
        QTRY_VERIFY(day->property("contentHeight").toDouble() > 1344 + 60);
        day->setProperty("contentY", day->property("contentHeight").toDouble() - day->height());
        const QImage frame = capture.grab(u"calendar-day-suggestions"_s);
        QCOMPARE(failureOf(capture, frame, {u"calendarDayView.suggestions"_s, u"calendarDayView.add.0"_s,
                                            u"calendarDayView.add.1"_s}),
                 QString());
    }

    void newEventSheetWithTheGoogleNote()
    {
        UserDefaults::standard().set(CalendarEventSheetModel::preferredAppKey, u"google_calendar"_s);
        ViewCapture capture(sheetWindow, QSize(900, 800), {}, {.calendar = std::make_shared<CalendarManager>()});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        auto *sheet = capture.root()->property("sheet").value<QObject *>();
        QVERIFY(sheet);
        // Untyped parameters of a QML function are QVariants to the meta-object system, so each
        // argument is wrapped as one; with plain types the call would not match the function.
        QMetaObject::invokeMethod(sheet, "presentFromMessage", Q_ARG(QVariant, u"Quarterly planning"_s),
                                  Q_ARG(QVariant, u"<p>Location: <b>Room 4</b></p><p>Friday at 3pm</p>"_s),
                                  Q_ARG(QVariant, u"ann@example.com"_s), Q_ARG(QVariant, QStringList{u"me@x"_s}),
                                  Q_ARG(QVariant, QStringList()), Q_ARG(QVariant, QDateTime::currentDateTime()));
        QTRY_COMPARE(sheet->property("opacity").toDouble(), 1.0);
        QTRY_VERIFY(capture.item(u"calendarEventSheet.googleNote"_s) == nullptr
                    || capture.item(u"calendarEventSheet.googleNote"_s)->isVisible());
        const QImage frame = capture.grab(u"calendar-new-event-sheet"_s);
        QCOMPARE(failureOf(capture, frame,
                           {u"calendarEventSheet.title"_s, u"calendarEventSheet.location"_s,
                            u"calendarEventSheet.googleNote"_s, u"calendarEventSheet.add"_s,
                            u"calendarEventSheet.source"_s}),
                 QString());
    }

    // An invitation to thousands lists its first attendees and scrolls to
    // the rest, making only the lines near view; the sheet's buttons stay.
    void aLongAttendeeListScrollsWithinTheSheet()
    {
        ViewCapture capture(sheetWindow, QSize(900, 800), {}, {.calendar = std::make_shared<CalendarManager>()});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        auto *sheet = capture.root()->property("sheet").value<QObject *>();
        QVERIFY(sheet);
        QStringList invited;
        for (int i = 0; i < 20000; ++i)
            invited.append(u"p%1@example.org"_s.arg(i, 5, 10, QLatin1Char('0')));
        QMetaObject::invokeMethod(sheet, "presentFromMessage", Q_ARG(QVariant, u"All hands"_s),
                                  Q_ARG(QVariant, u"<p>Friday at 3pm</p>"_s), Q_ARG(QVariant, u"ann@example.com"_s),
                                  Q_ARG(QVariant, invited), Q_ARG(QVariant, QStringList()),
                                  Q_ARG(QVariant, QDateTime::currentDateTime()));
        QTRY_COMPARE(sheet->property("opacity").toDouble(), 1.0);
        QQuickItem *toggle = nullptr;
        QTRY_VERIFY((toggle = capture.root()->findChild<QQuickItem *>(u"calendarEventSheet.attendees"_s))
                    && toggle->isVisible());
        QVERIFY(QMetaObject::invokeMethod(toggle, "clicked"));
        auto *list = capture.root()->findChild<QQuickItem *>(u"calendarEventSheet.attendeeList"_s);
        QVERIFY(list);
        QTRY_VERIFY(list->isVisible() && list->property("count").toInt() > 20000);
        const qreal line = list->property("lineHeight").toReal();
        QVERIFY(line > 0);
        // The list shows between 7 and 8 lines, with up to 4 extra per line in the upper bound:
        // for a line of 20 the height must lie between 140 and 192.
        QTRY_VERIFY2(list->height() >= 7 * line, qPrintable(QString::number(list->height()) + u" "_s + QString::number(line)));
        QVERIFY2(list->height() <= 8 * (line + 4), qPrintable(QString::number(list->height())));
        // Counts the line items that exist at this moment, so a list that made one for every
        // attendee would give over 20000 and fail the limit of 100, which is checked before and
        // after the jump to the end.
        const auto made = [&] {
            return capture.root()->findChildren<QQuickItem *>(u"calendarEventSheet.attendee"_s).size();
        };
        QVERIFY2(made() < 100, qPrintable(QString::number(made())));
        QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
        QTRY_VERIFY(list->property("atYEnd").toBool());
        QVERIFY2(made() < 100, qPrintable(QString::number(made())));
        // The sheet scrolled down to the list, as a user scrolls to it.
        QQuickItem *scroller = list->parentItem();
        // Starts at the parent because the list is itself a flickable and would otherwise match.
        // If no ancestor is one, the loop ends with null and the check below fails.
        while (scroller && !scroller->inherits("QQuickFlickable"))
            scroller = scroller->parentItem();
        QVERIFY(scroller);
        scroller->setProperty("contentY", scroller->property("contentHeight").toReal() - scroller->height());
        const QImage frame = capture.grab(u"calendar-sheet-many-attendees"_s);
        QCOMPARE(failureOf(capture, frame, {u"calendarEventSheet.attendeeList"_s, u"calendarEventSheet.add"_s}),
                 QString());
    }
};

ORVANE_TEST_CLASS(CalendarScreenshotTests)
#include "CalendarScreenshotTests.moc"
