#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {
MailAnalytics &mailAnalytics()
{
    return test::processRepository().analytics();
}

QDateTime utc(int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute), Qt::UTC);
}
} // namespace

class MailAnalyticsTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        db->addAccount(u"a"_s);
        db->addAccount(u"b"_s);
    }

private Q_SLOTS:
    void dailyCountsAndTopSenders()
    {
        auto message = [](const QString &id, const QString &account, const QDateTime &date, const QString &from,
                          bool trashed = false) {
            Message m = makeMessage(id, account, date);
            m.fromAddress = from;
            m.fromName = id;
            m.isTrashed = trashed;
            return m;
        };
        db->insertAll({message(u"atFrom"_s, u"a"_s, utc(1, 0), u"x@e"_s),
                       message(u"lateEvening"_s, u"a"_s, utc(1, 22, 30), u"x@e"_s),
                       message(u"trashed"_s, u"a"_s, utc(1, 23), u"z@e"_s, true),
                       message(u"atTo"_s, u"b"_s, utc(3, 12), u"y@e"_s),
                       message(u"afterTo"_s, u"a"_s, utc(5, 12), u"x@e"_s)});
        const QDateTime from = utc(1, 0);
        const QDateTime to = utc(3, 12);

        auto days = [](const QList<DailyCount> &list) {
            QStringList out;
            for (const DailyCount &d : list)
                out.append(d.date + u'=' + QString::number(d.count));
            return out;
        };
        QCOMPARE(days(awaitTask(mailAnalytics().dailyCounts(from, to, std::nullopt))),
                 (QStringList{"2024-03-01=3", "2024-03-03=1"}));
        // The trash-free series are bounded at both ends as well.
        QCOMPARE(days(awaitTask(mailAnalytics().dailyCountsExcludingTrash(from, to, std::nullopt))),
                 (QStringList{"2024-03-01=2", "2024-03-03=1"}));
        QCOMPARE(days(awaitTask(mailAnalytics().dailyCounts(from, to, u"b"_s))), QStringList{"2024-03-03=1"});
        QVERIFY(awaitTask(mailAnalytics().dailyCounts(from, to, QString())).isEmpty());

        const auto senders = awaitTask(mailAnalytics().topSenders(from, to, std::nullopt));
        QCOMPARE(senders.size(), 3);
        QCOMPARE(senders[0].address, u"x@e"_s);
        QCOMPARE(senders[0].count, qint64(2));
        QVERIFY(senders[0].name);
        const auto untrashed = awaitTask(mailAnalytics().topSendersExcludingTrash(from, to, std::nullopt, 1));
        QCOMPARE(untrashed.size(), 1);
        QCOMPARE(untrashed[0].count, qint64(2));
        QVERIFY(awaitTask(mailAnalytics().topSenders(from, to, std::nullopt, 0)).isEmpty());
        QCOMPARE(awaitTask(mailAnalytics().topSenders(from, to, std::nullopt, -1)).size(), 3);
    }

    void responseBucketsAndReadRates()
    {
        auto read = [](const QString &id, const QDateTime &date, int minutesLater, bool isRead = true) {
            Message m = makeMessage(id, u"a"_s, date);
            m.isRead = isRead;
            m.updatedAt = date.addSecs(60 * minutesLater);
            return m;
        };
        db->insertAll({read(u"quick"_s, utc(2, 8), 30), read(u"hours"_s, utc(2, 9), 120), read(u"days"_s, utc(2, 10), 1800),
                       read(u"unread"_s, utc(2, 11), 30, false), read(u"unchanged"_s, utc(2, 12), 0),
                       read(u"later"_s, utc(9, 12), 30)});
        QStringList buckets;
        for (const ResponseTimeBucket &b : awaitTask(mailAnalytics().fetchResponseTimeBuckets(utc(1, 0), utc(3, 0), std::nullopt)))
            buckets.append(b.label + u'=' + QString::number(b.count));
        QCOMPARE(buckets, (QStringList{"< 1h=1", "1-4h=1", "> 24h=1"}));

        // A message read on the hour after its arrival is in the bucket that
        // starts there: one hour is not "< 1h".
        Message justUnderAnHour = read(u"justUnderAnHour"_s, utc(4, 7, 30), 60);
        justUnderAnHour.updatedAt = justUnderAnHour.updatedAt.addMSecs(-1);
        db->insertAll({read(u"hour"_s, utc(4, 0, 30), 60), read(u"fourHours"_s, utc(4, 1, 30), 240),
                       read(u"twelveHours"_s, utc(4, 2, 30), 720), read(u"day"_s, utc(4, 6, 30), 1440),
                       justUnderAnHour});
        buckets.clear();
        for (const ResponseTimeBucket &b : awaitTask(mailAnalytics().fetchResponseTimeBuckets(utc(4, 0), utc(5, 0), std::nullopt)))
            buckets.append(b.label + u'=' + QString::number(b.count));
        QCOMPARE(buckets, (QStringList{"< 1h=1", "1-4h=1", "4-12h=1", "12-24h=1", "> 24h=1"}));

        const auto rates = awaitTask(mailAnalytics().fetchReadRates(utc(1, 0), utc(3, 0), std::nullopt));
        QCOMPARE(rates.size(), 1);
        QCOMPARE(rates[0].date, u"2024-03-02"_s);
        QCOMPARE(rates[0].rate, 0.8);
    }
};

ORVANE_TEST_CLASS(MailAnalyticsTests)
#include "MailAnalyticsTests.moc"
