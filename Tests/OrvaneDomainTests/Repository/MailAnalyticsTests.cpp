#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include <QTest>

#include <cmath>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {
MessageRepository &repo()
{
    return MessageRepository::shared();
}

QDateTime utc(int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute), Qt::UTC);
}
} // namespace

class AnalyticsAndSuggestionTests : public QObject {
    Q_OBJECT
    std::unique_ptr<RepositoryDatabase> db;

private Q_SLOTS:
    void initTestCase() { db = std::make_unique<RepositoryDatabase>(); }
    void cleanupTestCase() { db.reset(); }
    void init()
    {
        db->wipe();
        db->addAccount(u"a"_s);
        db->addAccount(u"b"_s);
    }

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
        QCOMPARE(days(awaitTask(repo().dailyCounts(from, to, std::nullopt))),
                 (QStringList{"2024-03-01=3", "2024-03-03=1"}));
        // The trash-free series are bounded at both ends as well.
        QCOMPARE(days(awaitTask(repo().dailyCountsExcludingTrash(from, to, std::nullopt))),
                 (QStringList{"2024-03-01=2", "2024-03-03=1"}));
        QCOMPARE(days(awaitTask(repo().dailyCounts(from, to, u"b"_s))), QStringList{"2024-03-03=1"});
        QVERIFY(awaitTask(repo().dailyCounts(from, to, QString())).isEmpty());

        const auto senders = awaitTask(repo().topSenders(from, to, std::nullopt));
        QCOMPARE(senders.size(), 3);
        QCOMPARE(senders[0].address, u"x@e"_s);
        QCOMPARE(senders[0].count, qint64(2));
        QVERIFY(senders[0].name);
        const auto untrashed = awaitTask(repo().topSendersExcludingTrash(from, to, std::nullopt, 1));
        QCOMPARE(untrashed.size(), 1);
        QCOMPARE(untrashed[0].count, qint64(2));
        QVERIFY(awaitTask(repo().topSenders(from, to, std::nullopt, 0)).isEmpty());
        QCOMPARE(awaitTask(repo().topSenders(from, to, std::nullopt, -1)).size(), 3);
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
        for (const ResponseTimeBucket &b : awaitTask(repo().fetchResponseTimeBuckets(utc(1, 0), utc(3, 0), std::nullopt)))
            buckets.append(b.label + u'=' + QString::number(b.count));
        QCOMPARE(buckets, (QStringList{"< 1h=1", "1-4h=1", "> 24h=1"}));

        const auto rates = awaitTask(repo().fetchReadRates(utc(1, 0), utc(3, 0), std::nullopt));
        QCOMPARE(rates.size(), 1);
        QCOMPARE(rates[0].date, u"2024-03-02"_s);
        QCOMPARE(rates[0].rate, 0.8);
    }

    void recipientSuggestions()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto mail = [&](const QString &id, double daysAgo, const QString &from, const QString &name,
                        const QStringList &to, const QStringList &cc = {}, const QStringList &bcc = {}) {
            Message m = makeMessage(id, u"a"_s, now.addSecs(qint64(-daysAgo * 86400)));
            m.fromAddress = from;
            m.fromName = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
            m.toAddresses = to;
            m.ccAddresses = cc;
            m.bccAddresses = bcc;
            return m;
        };
        QList<Message> all{
            mail(u"m1"_s, 0, u"alice@corp.example"_s, u"Bob Smith"_s, {u"ALAN@corp.example"_s}),
            mail(u"m2"_s, 0, u"Alice@corp.example"_s, u"bob"_s, {}, {u"carol_x@else.example"_s}),
            mail(u"m3"_s, 95, u"ancient@corp.example"_s, u"Old"_s, {}),
            mail(u"m4"_s, 0, u"me@home.example"_s, QString(), {}, {}, {u"hidden@corp.example"_s}),
            mail(u"m5"_s, 0, u"percent%sign@x.example"_s, QString(), {}),
        };
        for (int i = 0; i < 9; ++i)
            all.append(mail(u"f%1"_s.arg(i), 30, u"frequent@corp.example"_s, QString(), {}));
        db->insertAll(all);

        auto emails = [](const QList<RecipientSuggestion> &list) {
            QStringList out;
            for (const RecipientSuggestion &s : list)
                out.append(s.email.toLower());
            return out;
        };
        QVERIFY(awaitTask(repo().recipientSuggestions(u" \n "_s, 8)).isEmpty());

        const auto corp = awaitTask(repo().recipientSuggestions(u"CORP"_s, 8));
        // Two fresh occurrences outrank nine a month old, which outrank one.
        QCOMPARE(emails(corp), (QStringList{"alice@corp.example", "frequent@corp.example", "alan@corp.example"}));
        QVERIFY(std::abs(corp[0].score - std::log(3.0)) < 1e-4);
        QVERIFY(std::abs(corp[1].score - std::log(10.0) * std::exp(-1.0)) < 1e-4);
        QCOMPARE(corp[0].displayName, std::optional<QString>(u"bob"_s));
        QCOMPARE(corp[2].displayName, std::nullopt);
        QVERIFY(corp[0].source == RecipientSuggestion::Source::recents);

        QCOMPARE(emails(awaitTask(repo().recipientSuggestions(u"smith"_s, 8))), QStringList{"alice@corp.example"});
        QCOMPARE(emails(awaitTask(repo().recipientSuggestions(u"_x"_s, 8))), QStringList{"carol_x@else.example"});
        QCOMPARE(emails(awaitTask(repo().recipientSuggestions(u"t%s"_s, 8))), QStringList{"percent%sign@x.example"});
        QVERIFY(awaitTask(repo().recipientSuggestions(u"hidden"_s, 8)).isEmpty());
        QVERIFY(awaitTask(repo().recipientSuggestions(u"ancient"_s, 8)).isEmpty());
        QCOMPARE(awaitTask(repo().recipientSuggestions(u"corp"_s, 1)).size(), 1);
        QVERIFY(awaitTask(repo().recipientSuggestions(u"corp"_s, 0)).isEmpty());
    }
};

ORVANE_TEST_CLASS(AnalyticsAndSuggestionTests)
#include "MailAnalyticsTests.moc"
