#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestWaits.h"
#include "ZoneGuard.h"
#include "ProcessStores.h"

#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneUI/Companions/SnoozePopoverModel.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace orvane::test;
using namespace orvane::ui;
using namespace Qt::StringLiterals;

namespace {

// A clock the test moves by hand.
class MovableDateProvider final : public DateProvider {
public:
    explicit MovableDateProvider(QDateTime now) : moment(std::move(now)) {}
    QDateTime now() const override { return moment; }
    QDateTime moment;
};

QStringList rowIDs(const SnoozePopoverModel &model)
{
    QStringList ids;
    for (const QVariant &row : model.rows())
        ids.append(row.toMap().value(u"id"_s).toString());
    return ids;
}

QVariantMap rowOf(const SnoozePopoverModel &model, const QString &id)
{
    for (const QVariant &row : model.rows()) {
        if (row.toMap().value(u"id"_s) == id)
            return row.toMap();
    }
    return {};
}

} // namespace

// The snooze popover's rows and choices for one message, at moments frozen
// in Berlin, written to the encrypted database through the repository.
class SnoozePopoverModelTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<ZoneGuard> m_zone;

    std::unique_ptr<SnoozePopoverModel> popoverAt(const QString &moment, const QString &messageID = u"m1"_s)
    {
        auto model = std::make_unique<SnoozePopoverModel>();
        model->useServices({.repository = &test::processRepository()});
        model->setDateProvider(std::make_shared<FixedDateProvider>(wallClock(moment)));
        model->setMessageID(messageID);
        return model;
    }

    std::optional<QDateTime> storedUntil() { return db->stored(u"m1"_s).snoozedUntil; }

protected:
    void setUpClass() override { m_zone = std::make_unique<ZoneGuard>("Europe/Berlin"); }
    void tearDownClass() override { m_zone.reset(); }
    void seed() override
    {
        db->addAccount(u"acct"_s);
        db->insert(makeMessage(u"m1"_s, u"acct"_s));
    }

private Q_SLOTS:
    // Wednesday 14 January 2026 unless the row says otherwise.
    void rowsShowTheirMoments_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("shown");
        QTest::newRow("later today at 10:00 is five") << u"2026-01-14 10:00"_s << u"Later Today"_s << u"5:00 PM"_s;
        QTest::newRow("later today at 16:00 is three hours on")
            << u"2026-01-14 16:00"_s << u"Later Today"_s << u"7:00 PM"_s;
        QTest::newRow("later today at 20:59 is the day's last minute")
            << u"2026-01-14 20:59"_s << u"Later Today"_s << u"11:59 PM"_s;
        QTest::newRow("tonight a minute before eight") << u"2026-01-14 19:59"_s << u"Tonight"_s << u"8:00 PM"_s;
        QTest::newRow("tomorrow names its weekday") << u"2026-01-14 10:00"_s << u"Tomorrow Morning"_s
                                                    << u"Thu, 8:00 AM"_s;
        QTest::newRow("next week on a Monday before eight is that day")
            << u"2026-01-19 07:00"_s << u"Next Week"_s << u"Jan 19, 8:00 AM"_s;
        QTest::newRow("next week on a Wednesday") << u"2026-01-14 10:00"_s << u"Next Week"_s << u"Jan 19, 8:00 AM"_s;
        QTest::newRow("next month is its first day") << u"2026-01-14 10:00"_s << u"Next Month"_s
                                                     << u"Feb 1, 8:00 AM"_s;
    }
    void rowsShowTheirMoments()
    {
        QFETCH(QString, now);
        QFETCH(QString, preset);
        QFETCH(QString, shown);
        const auto model = popoverAt(now);
        const QVariantMap row = rowOf(*model, preset);
        QCOMPARE(row.value(u"timeText"_s).toString(), shown);
        QCOMPARE(row.value(u"accessibleName"_s).toString(), u"Snooze: %1, %2"_s.arg(preset, shown));
    }

    // Through the day the rows offer only moments still to come, each under
    // a name that says when: from eight in the evening there is no
    // "Tonight" left, and from nine no "Later Today".
    void presetsOfferedThroughTheDay_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QStringList>("offered");
        const QString later = u"Later Today"_s, tonight = u"Tonight"_s, tomorrow = u"Tomorrow Morning"_s,
                      week = u"Next Week"_s, month = u"Next Month"_s;
        QTest::newRow("early morning") << u"2026-01-14 06:30"_s << QStringList{later, tonight, tomorrow, week, month};
        QTest::newRow("noon") << u"2026-01-14 12:00"_s << QStringList{later, tonight, tomorrow, week, month};
        QTest::newRow("half past five: later today runs past eight")
            << u"2026-01-14 17:30"_s << QStringList{tonight, later, tomorrow, week, month};
        QTest::newRow("a minute before eight") << u"2026-01-14 19:59"_s
                                               << QStringList{tonight, later, tomorrow, week, month};
        QTest::newRow("eight") << u"2026-01-14 20:00"_s << QStringList{later, tomorrow, week, month};
        // From nine, three hours on is tomorrow: "Later Today" would not be today.
        QTest::newRow("nine") << u"2026-01-14 21:00"_s << QStringList{tomorrow, week, month};
        QTest::newRow("half past ten") << u"2026-01-14 22:30"_s << QStringList{tomorrow, week, month};
        QTest::newRow("a minute before midnight") << u"2026-01-14 23:59"_s << QStringList{tomorrow, week, month};
    }
    void presetsOfferedThroughTheDay()
    {
        QFETCH(QString, now);
        QFETCH(QStringList, offered);
        const auto model = popoverAt(now);
        QCOMPARE(rowIDs(*model), offered);
        const QDateTime moment = wallClock(now);
        for (const QString &id : offered) {
            bool found = false;
            for (SnoozePreset preset : allSnoozePresets())
                if (snoozePresetID(preset) == id) {
                    found = true;
                    QVERIFY2(targetDate(preset, moment) > moment, qPrintable(id));
                }
            QVERIFY(found);
        }
    }

    // A row drawn before eight and clicked after it stores nothing; the
    // rows then show what is left.
    void tonightClickedAfterEightStoresNothing()
    {
        auto clock = std::make_shared<MovableDateProvider>(wallClock(u"2026-01-14 19:59"_s));
        SnoozePopoverModel model;
        model.useServices({.repository = &test::processRepository()});
        model.setDateProvider(clock);
        model.setMessageID(u"m1"_s);
        QVERIFY(rowIDs(model).contains(u"Tonight"_s));
        clock->moment = wallClock(u"2026-01-14 20:01"_s);
        model.choose(u"Tonight"_s);
        QVERIFY(!model.isSnoozing());
        QVERIFY(!rowIDs(model).contains(u"Tonight"_s));
        QVERIFY(drainDetachedTasks());
        QCOMPARE(storedUntil(), std::nullopt);
    }

    // The rows in menu order with their symbols; the custom row apart, with
    // its own sentence and no time.
    void rowsAndTheCustomRow()
    {
        const auto model = popoverAt(u"2026-01-14 10:00"_s);
        QStringList titles, icons;
        for (const QVariant &row : model->rows()) {
            titles.append(row.toMap().value(u"title"_s).toString());
            icons.append(row.toMap().value(u"icon"_s).toString());
        }
        QCOMPARE(titles, (QStringList{u"Later Today"_s, u"Tonight"_s, u"Tomorrow Morning"_s, u"Next Week"_s,
                                      u"Next Month"_s}));
        QCOMPARE(icons, (QStringList{u"clock.fill"_s, u"moon.fill"_s, u"sunrise.fill"_s, u"calendar"_s,
                                     u"calendar.badge.clock"_s}));
        QCOMPARE(rowOf(*model, u"Tonight"_s).value(u"accessibleName"_s).toString(), u"Snooze: Tonight, 8:00 PM"_s);
        QCOMPARE(model->customRow().value(u"title"_s).toString(), u"Pick Date & Time..."_s);
        QCOMPARE(model->customRow().value(u"accessibleName"_s).toString(), u"Pick a custom date"_s);
        QCOMPARE(SnoozePopoverModel::accessibleName(SnoozePreset::nextWeek, {}), u"Next Week"_s);

        // Days before the 1st, when next Monday is later: the rows follow time.
        QStringList lateInMonth;
        for (const QVariant &row : popoverAt(u"2026-12-29 10:00"_s)->rows())
            lateInMonth.append(row.toMap().value(u"title"_s).toString());
        QCOMPARE(lateInMonth, (QStringList{u"Later Today"_s, u"Tonight"_s, u"Tomorrow Morning"_s, u"Next Month"_s,
                                           u"Next Week"_s}));
    }

    // A row stores the moment it stands for when clicked, disabled while the
    // write runs.
    void aRowStoresItsMoment_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("until");
        QTest::newRow("later today") << u"Later Today"_s << u"2026-01-14 16:00"_s << u"2026-01-14 19:00"_s;
        QTest::newRow("tonight") << u"Tonight"_s << u"2026-01-14 19:30"_s << u"2026-01-14 20:00"_s;
        QTest::newRow("next month") << u"Next Month"_s << u"2026-01-14 10:00"_s << u"2026-02-01 08:00"_s;
    }
    void aRowStoresItsMoment()
    {
        QFETCH(QString, preset);
        QFETCH(QString, now);
        QFETCH(QString, until);
        const auto model = popoverAt(now);
        QSignalSpy snoozed(model.get(), &SnoozePopoverModel::snoozed);
        QList<bool> snoozing;
        connect(model.get(), &SnoozePopoverModel::isSnoozingChanged, this,
                [&] { snoozing.append(model->isSnoozing()); });

        model->choose(preset);
        // A second choice during the write is no choice. (The write may be
        // done already: the writer thread can finish it before the choice's
        // own code awaits it.)
        if (model->isSnoozing())
            model->choose(u"Next Week"_s);
        QTRY_COMPARE(snoozed.size(), 1);
        QCOMPARE(snoozing, (QList<bool>{true, false}));
        QCOMPARE(snoozed.at(0).at(0).toString(), u"m1"_s);
        QCOMPARE(storedUntil(), std::optional<QDateTime>(wallClock(until)));
        QVERIFY(drainDetachedTasks());
        QCOMPARE(storedUntil(), std::optional<QDateTime>(wallClock(until)));
    }

    // The picker opens at tomorrow 09:00, keeps what was picked through
    // Cancel, stores it on Snooze; a new opening starts from the default.
    void customPicker()
    {
        const auto model = popoverAt(u"2026-01-14 22:30"_s);
        QCOMPARE(model->customDate(), wallClock(u"2026-01-15 09:00"_s));
        QCOMPARE(model->pickerMinimum(), wallClock(u"2026-01-14 22:30"_s));
        model->choose(u"Pick Date & Time..."_s);
        QVERIFY(model->showCustomPicker());
        QVERIFY(!model->isSnoozing());

        const QDateTime picked = wallClock(u"2026-03-02 14:45"_s);
        model->setCustomDate(picked);
        model->cancelCustomPicker();
        QVERIFY(!model->showCustomPicker());
        model->choose(u"Pick Date & Time..."_s);
        QCOMPARE(model->customDate(), picked);

        QSignalSpy snoozed(model.get(), &SnoozePopoverModel::snoozed);
        model->snoozeCustom();
        QTRY_COMPARE(snoozed.size(), 1);
        QCOMPARE(storedUntil(), std::optional<QDateTime>(picked));

        model->begin();
        QVERIFY(!model->showCustomPicker());
        QCOMPARE(model->customDate(), wallClock(u"2026-01-15 09:00"_s));
    }

    // A picked moment that is not after now would wake at once: refused with
    // its reason, nothing written, and the next pick clears the reason.
    void aPassedMomentIsRefusedWithItsReason()
    {
        const auto model = popoverAt(u"2026-01-14 22:30"_s);
        model->choose(u"Pick Date & Time..."_s);
        for (const QString &moment : {u"2026-01-14 22:30"_s, u"2026-01-14 20:00"_s}) {
            model->setCustomDate(wallClock(moment));
            model->snoozeCustom();
            QVERIFY(!model->isSnoozing());
            QCOMPARE(model->customError(),
                     u"Jan 14, %1 PM has passed. Pick a later time."_s.arg(moment.endsWith(u"22:30"_s) ? u"10:30"_s
                                                                                                      : u"8:00"_s));
        }
        model->refuseTypedTime(u"minute"_s);
        QCOMPARE(model->customError(), u"Type the minute as a number from 0 to 59."_s);
        model->refuseTypedTime(u"hour"_s);
        QCOMPARE(model->customError(), u"Type the hour as a number from 0 to 23."_s);
        QVERIFY(drainDetachedTasks());
        QCOMPARE(storedUntil(), std::nullopt);

        QSignalSpy snoozed(model.get(), &SnoozePopoverModel::snoozed);
        model->setCustomDate(wallClock(u"2026-01-14 22:31"_s));
        QVERIFY(model->customError().isEmpty());
        model->snoozeCustom();
        QTRY_COMPARE(snoozed.size(), 1);
        QCOMPARE(storedUntil(), std::optional<QDateTime>(wallClock(u"2026-01-14 22:31"_s)));
    }

    // A refused write leaves the popover open and enabled with one log
    // line; the next choice goes through.
    void aFailedWriteStaysOpen()
    {
        db->execute(u"CREATE TRIGGER refuse_snooze BEFORE UPDATE OF snoozedUntil ON messages "
                    u"BEGIN SELECT RAISE(ABORT, 'snooze refused'); END"_s);
        const auto model = popoverAt(u"2026-01-14 10:00"_s);
        QSignalSpy snoozed(model.get(), &SnoozePopoverModel::snoozed);
        QSignalSpy failed(model.get(), &SnoozePopoverModel::snoozeFailed);
        LogRecorder log;
        model->choose(u"Tomorrow Morning"_s);
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(!model->isSnoozing());
        QCOMPARE(snoozed.size(), 0);
        QCOMPARE(log.countIn(u"com.orvane.app.SnoozePopover"_s, u"Unhandled error in SnoozePopover: "_s), 1);
        QCOMPARE(log.count(u"Unhandled error in SnoozePopover: "_s, QtCriticalMsg), 1);
        QCOMPARE(storedUntil(), std::nullopt);

        db->execute(u"DROP TRIGGER refuse_snooze"_s);
        model->choose(u"Tomorrow Morning"_s);
        QTRY_COMPARE(snoozed.size(), 1);
        QCOMPARE(storedUntil(), std::optional<QDateTime>(wallClock(u"2026-01-15 08:00"_s)));
        QCOMPARE(failed.size(), 1);
    }

    // Without one selected message nothing is written, whatever is chosen.
    void noMessageWritesNothing()
    {
        const auto model = popoverAt(u"2026-01-14 10:00"_s, QString());
        model->choose(u"Tonight"_s);
        model->snoozeCustom();
        QVERIFY(!model->isSnoozing());
        QVERIFY(drainDetachedTasks());
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE snoozedUntil IS NOT NULL"_s), 0);
    }
};

ORVANE_TEST_CLASS(SnoozePopoverModelTests)
#include "SnoozePopoverModelTests.moc"
