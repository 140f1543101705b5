#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestWaits.h"
#include "ViewCapture.h"
#include "ZoneGuard.h"
#include "ProcessStores.h"

#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneUI/Companions/SnoozePopoverModel.h"

#include <QQuickItem>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace orvane::ui;
using namespace Qt::StringLiterals;

// The snooze popover as the reading pane presents it, clicked and keyed
// like a user would, at a moment frozen in Berlin, writing to the encrypted
// database: the rows, the picker with Return and Escape, the fresh state of
// each opening, and nothing at all without a message.
class SnoozePopoverScreenshotTests : public QObject {
    Q_OBJECT

    std::unique_ptr<RepositoryDatabase> db;
    std::unique_ptr<ZoneGuard> m_zone;
    std::unique_ptr<ViewCapture> m_capture;
    QObject *m_popover = nullptr;

    SnoozePopoverModel *model() const { return m_popover->property("model").value<SnoozePopoverModel *>(); }
    bool isOpen() const { return m_popover->property("opened").toBool(); }
    // Popups draw on the window's overlay, outside the root's tree.
    QQuickItem *item(const QString &name) { return m_capture->windowItem(name); }

    // The popover for `messageID`, opened at 10:00 on Wednesday 14 January.
    bool open(const QString &messageID)
    {
        m_capture = std::make_unique<ViewCapture>(R"(
            import QtQuick
            import Orvane.Companions
            Item { SnoozePopover { x: 20; y: 20 } }
        )", QSize(440, 560), QVariantMap(), ViewServices{.repository = &test::processRepository()});
        if (!m_capture->root())
            return false;
        m_popover = m_capture->root()->findChild<QObject *>(u"snoozePopover"_s);
        m_popover->setProperty("messageID", messageID);
        model()->setDateProvider(std::make_shared<FixedDateProvider>(wallClock(u"2026-01-14 10:00"_s)));
        // Keys go to the active window only.
        m_capture->window().requestActivate();
        return QTest::qWaitForWindowActive(&m_capture->window()) && reopen();
    }
    bool reopen()
    {
        QMetaObject::invokeMethod(m_popover, "open");
        return QTest::qWaitFor([&] { return isOpen(); }, kWaitMs);
    }

    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target && target->isVisible(), qPrintable(name));
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&m_capture->window(), Qt::LeftButton, {}, centre.toPoint());
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_zone = std::make_unique<ZoneGuard>("Europe/Berlin");
        db = std::make_unique<RepositoryDatabase>();
    }
    void cleanupTestCase()
    {
        db.reset();
        m_zone.reset();
    }
    void init()
    {
        db->wipe();
        db->addAccount(u"acct"_s);
        db->insert(makeMessage(u"m1"_s, u"acct"_s));
    }
    void cleanup()
    {
        m_capture.reset();
        QVERIFY(drainDetachedTasks());
    }

    // Five rows with their times and the custom row; a click on one stores
    // its moment and closes the popover.
    void aRowSnoozesAndCloses()
    {
        QVERIFY2(open(u"m1"_s), m_capture ? qPrintable(m_capture->errors()) : "");
        const QImage frame = m_capture->grab(u"snooze-popover"_s);
        QString failure;
        QVERIFY2(m_capture->allShown(frame,
                                     {u"snoozePopover.row.later-today"_s, u"snoozePopover.row.tonight"_s,
                                      u"snoozePopover.row.tomorrow-morning"_s, u"snoozePopover.row.next-week"_s,
                                      u"snoozePopover.row.next-month"_s, u"snoozePopover.custom"_s},
                                     &failure),
                 qPrintable(failure));
        QVERIFY(!item(u"snoozePopover.picker"_s)->isVisible());

        click(u"snoozePopover.row.tonight"_s);
        QTRY_VERIFY(!isOpen());
        QCOMPARE(db->stored(u"m1"_s).snoozedUntil, std::optional<QDateTime>(wallClock(u"2026-01-14 20:00"_s)));
    }

    // The picker opens at tomorrow 09:00; Escape is its Cancel and keeps
    // the picked day, Return its Snooze; the next opening starts afresh and
    // Escape then closes the popover.
    void pickerWithItsKeys()
    {
        QVERIFY2(open(u"m1"_s), m_capture ? qPrintable(m_capture->errors()) : "");
        click(u"snoozePopover.custom"_s);
        QTRY_VERIFY(item(u"snoozePopover.picker"_s)->isVisible());
        QQuickItem *picker = item(u"snoozePopover.customDate"_s);
        QCOMPARE(picker->property("dateTime").toDateTime(), wallClock(u"2026-01-15 09:00"_s));
        // Days before the popover opened are not offered.
        QVERIFY(item(u"dateTimePicker.day.2026-1-13"_s)->property("past").toBool());
        QVERIFY(!item(u"dateTimePicker.day.2026-1-14"_s)->property("past").toBool());

        click(u"dateTimePicker.day.2026-1-20"_s);
        QCOMPARE(model()->customDate(), wallClock(u"2026-01-20 09:00"_s));
        m_capture->grab(u"snooze-popover-picker"_s);
        QTest::keyClick(&m_capture->window(), Qt::Key_Escape);
        QTRY_VERIFY(!item(u"snoozePopover.picker"_s)->isVisible());
        QVERIFY(isOpen());
        QVERIFY(item(u"snoozePopover.custom"_s)->isVisible());

        click(u"snoozePopover.custom"_s);
        QTRY_VERIFY(item(u"snoozePopover.picker"_s)->isVisible());
        QCOMPARE(picker->property("dateTime").toDateTime(), wallClock(u"2026-01-20 09:00"_s));
        QTest::keyClick(&m_capture->window(), Qt::Key_Return);
        QTRY_VERIFY(!isOpen());
        QCOMPARE(db->stored(u"m1"_s).snoozedUntil, std::optional<QDateTime>(wallClock(u"2026-01-20 09:00"_s)));

        QVERIFY(reopen());
        QVERIFY(!item(u"snoozePopover.picker"_s)->isVisible());
        QCOMPARE(model()->customDate(), wallClock(u"2026-01-15 09:00"_s));
        QTest::keyClick(&m_capture->window(), Qt::Key_Escape);
        QTRY_VERIFY(!isOpen());
    }

    // Hours and minutes typed into the picker's boxes, without Tab or
    // Return: a moment that has passed is refused in words and the popover
    // stays; a box without a number says so; a later time typed the same
    // way is taken by Snooze and by Return. The next opening starts afresh.
    void aTypedTimeIsTakenOrRefused()
    {
        QVERIFY2(open(u"m1"_s), m_capture ? qPrintable(m_capture->errors()) : "");
        click(u"snoozePopover.custom"_s);
        QTRY_VERIFY(item(u"snoozePopover.picker"_s)->isVisible());
        const auto typeInto = [&](const QString &box, const QString &text) {
            click(box);
            QTest::keyClick(&m_capture->window(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(&m_capture->window(), Qt::Key_Backspace);
            for (const QChar digit : text)
                QTest::keyClick(&m_capture->window(), Qt::Key(Qt::Key_0 + digit.digitValue()));
        };
        // Today at eight in the morning, two hours gone at ten.
        click(u"dateTimePicker.day.2026-1-14"_s);
        typeInto(u"dateTimePicker.hour"_s, u"8"_s);
        click(u"snoozePopover.snooze"_s);
        // Nothing is written for it (the picker does not move it to now).
        QVERIFY(drainDetachedTasks());
        QCOMPARE(db->stored(u"m1"_s).snoozedUntil, std::nullopt);
        QVERIFY(isOpen());
        QVERIFY(item(u"snoozePopover.customError"_s));
        QTRY_VERIFY(item(u"snoozePopover.customError"_s)->isVisible());
        QCOMPARE(item(u"snoozePopover.customError"_s)->property("text").toString(),
                 u"Jan 14, 8:00 AM has passed. Pick a later time."_s);
        QVERIFY(isOpen());
        QString failure;
        const QImage refused = m_capture->grab(u"snooze-popover-passed-time"_s);
        QVERIFY2(m_capture->allShown(refused, {u"snoozePopover.customError"_s, u"snoozePopover.snooze"_s}, &failure),
                 qPrintable(failure));

        typeInto(u"dateTimePicker.minute"_s, QString());
        click(u"snoozePopover.snooze"_s);
        QTRY_COMPARE(item(u"snoozePopover.customError"_s)->property("text").toString(),
                     u"Type the minute as a number from 0 to 59."_s);
        QVERIFY(isOpen());
        QVERIFY(!db->stored(u"m1"_s).snoozedUntil);

        typeInto(u"dateTimePicker.hour"_s, u"18"_s);
        typeInto(u"dateTimePicker.minute"_s, u"45"_s);
        QTest::keyClick(&m_capture->window(), Qt::Key_Return);
        QTRY_VERIFY(!isOpen());
        QCOMPARE(db->stored(u"m1"_s).snoozedUntil, std::optional<QDateTime>(wallClock(u"2026-01-14 18:45"_s)));

        QVERIFY(reopen());
        click(u"snoozePopover.custom"_s);
        QTRY_VERIFY(item(u"snoozePopover.picker"_s)->isVisible());
        QCOMPARE(item(u"snoozePopover.customDate"_s)->property("dateTime").toDateTime(),
                 wallClock(u"2026-01-15 09:00"_s));
        QVERIFY(!item(u"snoozePopover.customError"_s)->isVisible());
        typeInto(u"dateTimePicker.minute"_s, u"30"_s);
        click(u"snoozePopover.snooze"_s);
        QTRY_VERIFY(!isOpen());
        QCOMPARE(db->stored(u"m1"_s).snoozedUntil, std::optional<QDateTime>(wallClock(u"2026-01-15 09:30"_s)));
    }

    // Without one selected message the popover holds nothing to click.
    void emptyWithoutAMessage()
    {
        QVERIFY2(open(QString()), m_capture ? qPrintable(m_capture->errors()) : "");
        const QImage frame = m_capture->grab(u"snooze-popover-empty"_s);
        QVERIFY(!ViewCapture::isShown(item(u"snoozePopover.row.tonight"_s), frame));
        QCOMPARE(m_popover->property("width").toReal(), 0.0);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE snoozedUntil IS NOT NULL"_s), 0);
    }
};

ORVANE_TEST_CLASS(SnoozePopoverScreenshotTests)
#include "SnoozePopoverScreenshotTests.moc"
