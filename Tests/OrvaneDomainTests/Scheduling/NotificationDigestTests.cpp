/*
 * Follows the mail digest from its fire time and body text to the single summary left pending.
 * Static helpers are tested through tables; the other tests set a schedule in user defaults,
 * install a recording dispatcher and then feed batches at chosen local times. Each batch uses a
 * new dispatcher object, so totals are carried from one to the next through the stored settings.
 * Those settings are process-wide and are emptied before each test, while database and time zone
 * stay for the whole class.
 */
#include "SchedulingFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Scheduling/EmailNotificationDispatcher.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

using Dispatcher = EmailNotificationDispatcher;
// Makes the enum usable as a test data column and in QFETCH. The macro has to stand at global
// scope, outside the namespaces.
Q_DECLARE_METATYPE(orvane::EmailNotificationDispatcher::DigestSchedule)

namespace {

// No subject and an empty subject are different inputs: the digest skips the first but keeps a
// line for the second.
MessageEnvelope mail(std::optional<QString> subject)
{
    MessageEnvelope envelope;
    envelope.fromAddress = u"someone@example.net"_s;
    envelope.subject = std::move(subject);
    return envelope;
}

QList<MessageEnvelope> mails(const QStringList &subjects)
{
    QList<MessageEnvelope> list;
    for (const QString &subject : subjects)
        list.append(mail(subject));
    return list;
}

UserDefaults &settings()
{
    return UserDefaults::standard();
}

} // namespace

// The running digest in user defaults and its one pending summary.
class NotificationDigestTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SchedulingDatabase> db;
    // The expected offsets, +01:00 in winter and +02:00 in summer, hold only while this zone is in
    // force.
    std::unique_ptr<ZoneGuard> zone;
    TestClock clock;

    // Moves the shared clock before building the dispatcher, so the batch is handled at the given
    // local time. A null email means that no address is known, which is not the same as an empty
    // one.
    void batch(const QString &at, QList<MessageEnvelope> messages, const QString &account = u"acc"_s,
               std::optional<QString> email = u"me@example.org"_s)
    {
        clock.current = localTime(at);
        Dispatcher dispatcher(processRepository().workflow(), clock);
        awaitTask(dispatcher.handleNewMessages(account, std::move(email), std::move(messages)));
    }

    static NotificationEnvelope lastSummary(const RecordingDispatcher &recorder)
    {
        const auto shown = recorder.delivered();
        // back() on an empty list is undefined, so a missing summary becomes an exception. QVERIFY
        // cannot be used here because it returns without a value.
        if (shown.empty())
            throw std::runtime_error("no summary delivered");
        return shown.back();
    }

private Q_SLOTS:
    void initTestCase()
    {
        db = std::make_unique<SchedulingDatabase>();
        zone = std::make_unique<ZoneGuard>("Europe/Berlin");
    }
    void cleanupTestCase()
    {
        zone.reset();
        db.reset();
    }
    // A leftover schedule or pending count would make the next test continue an old digest.
    void init()
    {
        for (const QString &key : settings().storedKeys())
            settings().remove(key);
    }

    void fireTimes_data()
    {
        QTest::addColumn<Dispatcher::DigestSchedule>("schedule");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("expected"); // an instant with its offset; empty for none
        using S = Dispatcher::DigestSchedule;
        QTest::newRow("morning before nine") << S::morning << u"2026-01-14 08:00"_s << u"2026-01-14T09:00:00+01:00"_s;
        // The fire time must lie strictly after now, so exactly 09:00:00 already belongs to the
        // next day.
        QTest::newRow("morning at nine is the next day")
            << S::morning << u"2026-01-14 09:00:00"_s << u"2026-01-15T09:00:00+01:00"_s;
        QTest::newRow("morning after nine") << S::morning << u"2026-01-14 10:00"_s << u"2026-01-15T09:00:00+01:00"_s;
        // Clocks jump from 02:00 to 03:00 that night. Nine o'clock is still meant as wall time, so
        // it comes six and a half real hours after 01:30.
        QTest::newRow("morning on the spring change day")
            << S::morning << u"2026-03-29 01:30"_s << u"2026-03-29T09:00:00+02:00"_s;
        QTest::newRow("morning and evening at noon")
            << S::morningEvening << u"2026-01-14 12:00"_s << u"2026-01-14T18:00:00+01:00"_s;
        QTest::newRow("morning and evening at eight at night")
            << S::morningEvening << u"2026-01-14 20:00"_s << u"2026-01-15T09:00:00+01:00"_s;
        // 02:30 occurs twice that night. One real hour after 01:30+02:00 is the first of them,
        // still at +02:00; the second would be two hours away.
        QTest::newRow("hourly across the autumn change counts real time")
            << S::hourly << u"2026-10-25 01:30"_s << u"2026-10-25T02:30:00+02:00"_s;
        QTest::newRow("every four hours") << S::everyFourHours << u"2026-01-14 22:00"_s << u"2026-01-15T02:00:00+01:00"_s;
        QTest::newRow("off") << S::off << u"2026-01-14 22:00"_s << QString();
    }

    void fireTimes()
    {
        QFETCH(Dispatcher::DigestSchedule, schedule);
        QFETCH(QString, now);
        QFETCH(QString, expected);
        const auto fire = Dispatcher::nextDigestDate(schedule, localTime(now));
        if (expected.isEmpty()) {
            QCOMPARE(fire, std::nullopt);
            return;
        }
        QVERIFY(fire);
        // QDateTime equality compares instants, so the result may be in local time while the
        // expected value carries a fixed offset.
        QVERIFY2(*fire == QDateTime::fromString(expected, Qt::ISODate), qPrintable(fire->toString(Qt::ISODate)));
    }

    void bodyLines_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QVariantMap>("counts");
        QTest::addColumn<QVariantMap>("emails");
        QTest::addColumn<QStringList>("subjects");
        QTest::addColumn<QString>("expected");
        // A total of 0 replaces the counting sentence with a plain heading, but the subjects still
        // follow.
        QTest::newRow("nothing counted") << qint64(0) << QVariantMap{} << QVariantMap{}
                                         << QStringList{u"A"_s, u"B"_s} << u"New mail digest\nA\nB"_s;
        QTest::newRow("one message of a known account")
            << qint64(1) << QVariantMap{{u"a"_s, 1}} << QVariantMap{{u"a"_s, u"me@x.org"_s}}
            << QStringList{u"Hi"_s} << u"1 new message for me@x.org.\nHi"_s;
        QTest::newRow("two accounts, one without an address")
            << qint64(7) << QVariantMap{{u"a"_s, 4}, {u"b"_s, 3}, {u"c"_s, 0}}
            << QVariantMap{{u"a"_s, u"me@x.org"_s}} << QStringList{}
            << u"7 new messages across 2 accounts (account: 3, me@x.org: 4)."_s;
        // The word "account" stands in only when the map has no entry; an entry with an empty
        // address is used as it is.
        QTest::newRow("an empty address stays empty in a label")
            << qint64(2) << QVariantMap{{u"a"_s, 1}, {u"b"_s, 1}} << QVariantMap{{u"a"_s, u""_s}} << QStringList{}
            << u"2 new messages across 2 accounts (: 1, account: 1)."_s;
        QTest::newRow("one account without an address")
            << qint64(3) << QVariantMap{{u"a"_s, 3}} << QVariantMap{} << QStringList{} << u"3 new messages."_s;
    }

    void bodyLines()
    {
        QFETCH(qint64, total);
        QFETCH(QVariantMap, counts);
        QFETCH(QVariantMap, emails);
        QFETCH(QStringList, subjects);
        QFETCH(QString, expected);
        // The columns hold QVariantMap, so both maps are converted to the typed ones that
        // digestBodyLine takes.
        QMap<QString, qint64> countMap;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            countMap.insert(it.key(), it.value().toLongLong());
        QMap<QString, QString> emailMap;
        for (auto it = emails.cbegin(); it != emails.cend(); ++it)
            emailMap.insert(it.key(), it.value().toString());
        QCOMPARE(Dispatcher::digestBodyLine(total, countMap, emailMap, subjects), expected);
    }

    void firstBatchSchedulesOneSummary()
    {
        settings().set(u"digestSchedule"_s, u"morning"_s);
        DispatcherScope recorder;
        batch(u"2026-01-14 08:59:30"_s, {mail(u"Lunch?"_s)});

        // Authorisation, then the pending summary replaced by the new one.
        QCOMPARE(recorder->calls.size(), size_t(3));
        QCOMPARE(recorder->calls[0].operation, u"authorize"_s);
        QCOMPARE(recorder->calls[1].operation, u"removePending"_s);
        QCOMPARE(recorder->calls[1].identifiers, QStringList{u"mail-digest"_s});
        const NotificationEnvelope summary = lastSummary(*recorder);
        QCOMPARE(summary.identifier, u"mail-digest"_s);
        QCOMPARE(summary.title, u"Orv Digest"_s);
        QCOMPARE(summary.body, u"1 new message for me@example.org.\nLunch?"_s);
        QCOMPARE(summary.userInfo, (QMap<QString, QString>{{u"accountID"_s, u"acc"_s}, {u"digest"_s, u"true"_s}}));
        // Thirty seconds away is raised to the one-minute floor.
        QCOMPARE(summary.deliverAfterSeconds, std::optional<double>(60));
        QVERIFY(summary.withSound);
        // The stored time follows the raised delay: 08:59:30 plus 60 seconds is 09:00:30, not the
        // scheduled 09:00:00. It is kept as UTC text with milliseconds.
        QCOMPARE(settings().stringValue(Dispatcher::digestExpectedDeliveryAtKey),
                 std::optional<QString>(localTime(u"2026-01-14 09:00:30"_s).toUTC().toString(Qt::ISODateWithMs)));
        QCOMPARE(settings().integerValue(Dispatcher::digestPendingCountKey), std::optional<qint64>(1));
    }

    void laterBatchesReplaceThePendingSummary()
    {
        settings().set(u"digestSchedule"_s, u"hourly"_s);
        settings().set(u"notifications.account.acc.sound"_s, false); // not for the digest
        DispatcherScope recorder;
        batch(u"2026-01-14 10:00"_s, {mail(u"One"_s)});
        // Still before the 11:00 due time, so this batch adds to the first one. The mail without a
        // subject raises the count to 3 but adds no line.
        batch(u"2026-01-14 10:30"_s, {mail(u"Two"_s), mail(std::nullopt)});

        QCOMPARE(recorder->count(u"removePending"_s), 2);
        QCOMPARE(recorder->count(u"deliver"_s), 2);
        const NotificationEnvelope summary = lastSummary(*recorder);
        QCOMPARE(summary.body, u"3 new messages for me@example.org.\nOne\nTwo"_s);
        QCOMPARE(summary.deliverAfterSeconds, std::optional<double>(3600));
        QVERIFY(summary.withSound);
        // The hour is counted again from the latest batch: 10:30 gives 11:30, so the earlier 11:00
        // is given up.
        QCOMPARE(settings().stringValue(Dispatcher::digestNextFireDateKey),
                 std::optional<QString>(localTime(u"2026-01-14 11:30"_s).toUTC().toString(Qt::ISODateWithMs)));
    }

    void totalsAcrossAccountsAndSubjectCap()
    {
        settings().set(u"digestSchedule"_s, u"4h"_s);
        DispatcherScope recorder;
        batch(u"2026-01-14 10:00"_s, mails({u"s1"_s, u"s2"_s, u"s3"_s}), u"a"_s, u"a@x.org"_s);
        batch(u"2026-01-14 10:05"_s, mails({u"s4"_s, u""_s, u"s6"_s}), u"b"_s, std::nullopt);
        batch(u"2026-01-14 10:10"_s, mails({u"s7"_s, u"s8"_s}), u"a"_s, u""_s);

        // Five subjects are kept in order of arrival. The empty one takes the fifth place, so s6,
        // s7 and s8 are left out although they count towards the 8. It also explains the line
        // break that ends the body.
        QCOMPARE(settings().stringArrayValue(Dispatcher::digestPendingSubjectsKey),
                 std::optional<QStringList>({u"s1"_s, u"s2"_s, u"s3"_s, u"s4"_s, u""_s}));
        QCOMPARE(lastSummary(*recorder).body,
                 u"8 new messages across 2 accounts (a@x.org: 5, account: 3).\ns1\ns2\ns3\ns4\n"_s);
    }

    void batchAfterTheDueTimeStartsANewDigest()
    {
        settings().set(u"digestSchedule"_s, u"morning"_s);
        DispatcherScope recorder;
        batch(u"2026-01-14 08:00"_s, mails({u"old1"_s, u"old2"_s}));
        // Reaching the due time exactly is enough to drop the two old mails, and the next nine
        // o'clock is then a full 24 hours away.
        batch(u"2026-01-14 09:00"_s, mails({u"new"_s}), u"other"_s, std::nullopt);
        QCOMPARE(settings().integerValue(Dispatcher::digestPendingCountKey), std::optional<qint64>(1));
        QCOMPARE(lastSummary(*recorder).body, u"1 new message.\nnew"_s);
        QCOMPARE(lastSummary(*recorder).deliverAfterSeconds, std::optional<double>(24 * 3600));
    }

    void resetKeepsOnlyTheFireDate()
    {
        settings().set(u"digestSchedule"_s, u"morning"_s);
        DispatcherScope recorder;
        batch(u"2026-01-14 08:00"_s, mails({u"x"_s}));
        Dispatcher::resetDigestAccumulatorsAfterDelivery();
        // These keys describe the digest just delivered and must all go, or its mails would be
        // counted again. The next fire date is not part of that tally and stays.
        for (const QString &key : {Dispatcher::digestPendingCountKey, Dispatcher::digestPendingSubjectsKey,
                                   Dispatcher::digestCountsByAccountKey, Dispatcher::digestEmailsByAccountKey,
                                   Dispatcher::digestExpectedDeliveryAtKey})
            QVERIFY2(!settings().hasStoredValue(key), qPrintable(key));
        QVERIFY(settings().hasStoredValue(Dispatcher::digestNextFireDateKey));
    }

    void unknownScheduleNotifiesAtOnce()
    {
        // A value that matches no schedule behaves like no digest: the mail is announced directly
        // and nothing is accumulated.
        settings().set(u"digestSchedule"_s, u"weekly"_s);
        DispatcherScope recorder;
        batch(u"2026-01-14 08:00"_s, mails({u"x"_s}));
        QCOMPARE(recorder->count(u"removePending"_s), 0);
        QVERIFY(lastSummary(*recorder).identifier.startsWith(u"mail-"_s));
        // Needed besides the prefix check, since mail-digest starts with "mail-" as well.
        QVERIFY(lastSummary(*recorder).identifier != u"mail-digest"_s);
        QVERIFY(!settings().hasStoredValue(Dispatcher::digestPendingCountKey));
    }
};

ORVANE_TEST_CLASS(NotificationDigestTests)
#include "NotificationDigestTests.moc"
