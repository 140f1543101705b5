/*
 * Checks how a stored message row becomes an outbox list entry, which label and colour the entry
 * shows for its status, and how policy and severity names are parsed. The entry tests start from
 * one minimal row, set the fields under test, pass it through OutboxItem::from and compare the
 * result. Labels are asked of the finished entry, not of the row.
 */
#include "TestRegistry.h"

#include "OrvaneDomain/Outbox/OutboxItem.h"
#include "OrvaneDomain/Outbox/PHIPAPolicy.h"
#include "ZoneGuard.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// Leaves status, subject and body text unset. itemFillsWhatTheRowLacks depends on that, because a
// default given here would hide the fallbacks it checks.
Message outgoingRow()
{
    Message row;
    row.id = u"M1"_s;
    row.accountID = u"acct"_s;
    row.fromAddress = u"me@example.org"_s;
    row.toAddresses = {u"a@example.org"_s, u"b@example.org"_s};
    row.date = QDateTime(QDate(2031, 3, 4), QTime(9, 30), Qt::UTC);
    return row;
}

} // namespace

// The outbox list entry and the policy values.
class OutboxValueTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void itemTakesTheRowsFields()
    {
        Message row = outgoingRow();
        row.outboxStatus = OutboxStatus::failed;
        row.subject = u"Quarterly"_s;
        row.snippet = u"the stored snippet is not used"_s;
        row.bodyText = u"Numbers attached."_s;
        row.sendFailureReason = u"Send failed: mailbox full"_s;
        const OutboxItem item = OutboxItem::from(row);
        QCOMPARE(item.id, u"M1"_s);
        QCOMPARE(item.accountID, u"acct"_s);
        QCOMPARE(item.to, row.toAddresses);
        QCOMPARE(item.subject, u"Quarterly"_s);
        // The snippet must come from the body text; an entry that copied the stored snippet would
        // fail here.
        QCOMPARE(item.snippet, u"Numbers attached."_s);
        QCOMPARE(item.date, row.date);
        QCOMPARE(toString(item.status), u"failed"_s);
        QCOMPARE(item.failureReason, row.sendFailureReason);
        QCOMPARE(item.statusLabel(), u"Failed"_s);
    }

    void itemFillsWhatTheRowLacks()
    {
        Message row = outgoingRow();
        OutboxItem item = OutboxItem::from(row);
        QCOMPARE(toString(item.status), u"pending"_s);
        QCOMPARE(item.statusLabel(), u"Queued"_s);
        QCOMPARE(item.statusColor(), u"gray"_s);
        QCOMPARE(item.subject, u"(No Subject)"_s);
        QCOMPARE(item.snippet, QString());

        // A subject set to an empty string differs from one never set: the unset one above becomes
        // (No Subject), the empty one stays empty. A plain emptiness test in the conversion would
        // merge the two.
        row.subject = QString();
        QCOMPARE(OutboxItem::from(row).subject, QString());
    }

    void snippetCountsUserPerceivedCharacters()
    {
        Message row = outgoingRow();
        row.bodyText = QString(300, u'x');
        QCOMPARE(OutboxItem::from(row).snippet, QString(120, u'x'));

        // Each accented letter is two code units; none is split.
        row.bodyText = u"e\u0301"_s.repeated(130);
        QCOMPARE(OutboxItem::from(row).snippet, u"e\u0301"_s.repeated(120));
    }

    // QTest fills this table first, then runs statusTexts once per row. Values are streamed in
    // column order and must have the column's exact type.
    void statusTexts_data()
    {
        QTest::addColumn<OutboxStatus>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("color");
        QTest::newRow("pending") << OutboxStatus::pending << u"Queued"_s << u"gray"_s;
        QTest::newRow("sending") << OutboxStatus::sending << u"Sending..."_s << u"blue"_s;
        QTest::newRow("delivering") << OutboxStatus::delivering << u"Delivering..."_s << u"blue"_s;
        QTest::newRow("sent") << OutboxStatus::sent << u"Sent"_s << u"green"_s;
        QTest::newRow("failed") << OutboxStatus::failed << u"Failed"_s << u"red"_s;
        // With no scheduled time in the row, the label is the bare word without a date.
        QTest::newRow("scheduled without a time") << OutboxStatus::scheduled << u"Scheduled"_s << u"orange"_s;
    }

    void statusTexts()
    {
        QFETCH(OutboxStatus, status);
        QFETCH(QString, label);
        QFETCH(QString, color);
        Message row = outgoingRow();
        row.outboxStatus = status;
        const OutboxItem item = OutboxItem::from(row);
        QCOMPARE(item.statusLabel(), label);
        QCOMPARE(item.statusColor(), color);
    }

    void scheduledLabelShowsTheSendTime()
    {
        Message row = outgoingRow();
        row.outboxStatus = OutboxStatus::scheduled;
        // Noon in mid-June lies in 2031 in every time zone, so the year check does not depend on
        // the machine's zone.
        row.scheduledSendAt = QDateTime(QDate(2031, 6, 15), QTime(12, 0), Qt::UTC);
        const QString label = OutboxItem::from(row).statusLabel();
        QVERIFY2(label.startsWith(u"Scheduled for "_s), qPrintable(label));
        // The date in the locale's abbreviated style always carries the year.
        QVERIFY2(label.contains(u"2031"_s), qPrintable(label));
    }

    // A laptop that moves to another zone while the program runs shows the
    // send time on the clock it now has, as every other date does.
    void sendTimeFollowsAZoneChange()
    {
        Message row = outgoingRow();
        row.outboxStatus = OutboxStatus::scheduled;
        // 16 June 01:30 in Berlin, 15 June 19:30 in New York.
        row.scheduledSendAt = QDateTime(QDate(2031, 6, 15), QTime(23, 30), Qt::UTC);
        // Built once, before either zone is set, so both labels come from the same stored instant.
        // A label text fixed at construction would name one day in both zones and fail one of the
        // two checks.
        const OutboxItem item = OutboxItem::from(row);
        {
            // The inner block ends this guard's life before the New York guard is created. Neither
            // the year 2031 nor the times 01:30 and 19:30 contain 15 or 16, so only the day can
            // decide the checks.
            test::ZoneGuard berlin("Europe/Berlin");
            const QString label = item.statusLabel();
            QVERIFY2(label.contains(u"16"_s) && !label.contains(u"15"_s), qPrintable(label));
        }
        test::ZoneGuard newYork("America/New_York");
        const QString label = item.statusLabel();
        QVERIFY2(label.contains(u"15"_s) && !label.contains(u"16"_s), qPrintable(label));
    }

    void policyAndSeverityTexts()
    {
        QVERIFY(fromString<PHIPAPolicy>(u"block") == PHIPAPolicy::block);
        QCOMPARE(toString(PHIPAPolicy::allow), u"allow"_s);
        // Names must match exactly: a capital letter, an empty string or a trailing space gives no
        // value.
        for (const QString &text : {u"Block"_s, u""_s, u"warn "_s})
            QVERIFY2(!fromString<PHIPAPolicy>(text), qPrintable(text));
        QVERIFY(fromString<PHIPAAlert::Severity>(u"blocking") == PHIPAAlert::Severity::blocking);
        QVERIFY(!fromString<PHIPAAlert::Severity>(u"Warning"));
    }
};

ORVANE_TEST_CLASS(OutboxValueTests)
#include "OutboxValueTests.moc"
