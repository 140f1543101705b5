#include "SchedulingFixture.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Scheduling/EmailNotificationDispatcher.h"

#include <QSet>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

MessageEnvelope dispatchedMail(const QString &from, std::optional<QString> name = std::nullopt,
                     std::optional<QString> subject = u"Hello"_s, std::optional<QString> thread = std::nullopt,
                     std::optional<QString> snippet = std::nullopt)
{
    MessageEnvelope envelope;
    envelope.id = from + subject.value_or(QString());
    envelope.fromAddress = from;
    envelope.fromName = std::move(name);
    envelope.subject = std::move(subject);
    envelope.threadID = std::move(thread);
    envelope.snippet = std::move(snippet);
    return envelope;
}

void applySettings(const QVariantMap &settings)
{
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        UserDefaults::standard().set(it.key(), it.value());
}

} // namespace

// Which new mail is notified, and how it is grouped and worded.
class NotificationDispatcherTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SchedulingDatabase> db;
    TestClock clock;

    void handle(EmailNotificationDispatcher &dispatcher, QList<MessageEnvelope> messages,
                std::optional<QString> email = u"me@example.org"_s)
    {
        awaitTask(dispatcher.handleNewMessages(u"acc"_s, std::move(email), std::move(messages)));
    }

private Q_SLOTS:
    void initTestCase() { db = std::make_unique<SchedulingDatabase>(); }
    void cleanupTestCase() { db.reset(); }
    void init()
    {
        TestEnvironment::clearStandardSettings();
        db->wipe();
    }

    void quietHours_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("notified");

        const QVariantMap night{{u"quietHoursEnabled"_s, true}, {u"quietHoursStart"_s, 22}, {u"quietHoursEnd"_s, 7}};
        const QVariantMap office{{u"quietHoursEnabled"_s, true}, {u"quietHoursStart"_s, 9}, {u"quietHoursEnd"_s, 17}};
        const QVariantMap allDay{{u"quietHoursEnabled"_s, true}, {u"quietHoursStart"_s, 9}, {u"quietHoursEnd"_s, 9}};
        QTest::newRow("22-7 at 23:30") << night << u"2026-01-14 23:30"_s << false;
        QTest::newRow("22-7 at 06:59") << night << u"2026-01-14 06:59"_s << false;
        QTest::newRow("22-7 at 07:00") << night << u"2026-01-14 07:00"_s << true;
        QTest::newRow("22-7 at 21:59") << night << u"2026-01-14 21:59"_s << true;
        QTest::newRow("9-17 at 08:59") << office << u"2026-01-14 08:59"_s << true;
        QTest::newRow("9-17 at 09:00") << office << u"2026-01-14 09:00"_s << false;
        QTest::newRow("9-17 at 16:59") << office << u"2026-01-14 16:59"_s << false;
        QTest::newRow("9-17 at 17:00") << office << u"2026-01-14 17:00"_s << true;
        QTest::newRow("equal bounds are quiet all day") << allDay << u"2026-01-14 03:00"_s << false;
        QTest::newRow("fallbacks 22-7 when only enabled")
            << QVariantMap{{u"quietHoursEnabled"_s, true}} << u"2026-01-14 23:30"_s << false;
        QTest::newRow("switched off") << QVariantMap{{u"quietHoursStart"_s, 22}} << u"2026-01-14 23:30"_s << true;
    }

    void quietHours()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(QString, at);
        QFETCH(bool, notified);
        ZoneGuard zone("Europe/Berlin");
        applySettings(settings);
        clock.current = localTime(at);
        DispatcherScope recorder;
        EmailNotificationDispatcher dispatcher(test::processRepository().workflow(), clock);
        handle(dispatcher, {dispatchedMail(u"someone@example.net"_s)});
        QCOMPARE(recorder->count(u"deliver"_s), notified ? 1 : 0);
        // Nothing to show asks for no permission either.
        QCOMPARE(recorder->count(u"authorize"_s), notified ? 1 : 0);
    }

    void filters_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<double>("score"); // what the scorer answers; negative: no scorer
        QTest::addColumn<bool>("prioritySender");
        QTest::addColumn<bool>("notified");

        const QVariantMap quiet{{u"quietHoursEnabled"_s, true}, {u"quietHoursStart"_s, 9}, {u"quietHoursEnd"_s, 9}};
        QVariantMap vip = quiet;
        vip.insert(u"notifications.vipSenders"_s, QStringList{u"Boss@Example.NET"_s});
        QVariantMap smart{{u"orvane.feature.smart_notifications"_s, true}};
        QVariantMap smartQuiet = quiet;
        smartQuiet.insert(u"orvane.feature.smart_notifications"_s, true);
        QVariantMap smartVip = vip;
        smartVip.insert(u"orvane.feature.smart_notifications"_s, true);

        QTest::newRow("master switch off") << QVariantMap{{u"notificationsEnabled"_s, false}} << -1.0 << false << false;
        QTest::newRow("account switch off")
            << QVariantMap{{u"notifications.account.acc.enabled"_s, false}} << -1.0 << false << false;
        QTest::newRow("mistyped master switch counts as on")
            << QVariantMap{{u"notificationsEnabled"_s, u"no"_s}} << -1.0 << false << true;
        QTest::newRow("VIP in another letter case during quiet hours") << vip << -1.0 << false << true;
        QTest::newRow("VIP in smart mode whatever the score") << smartVip << 0.0 << false << true;
        QTest::newRow("priority sender during quiet hours") << quiet << -1.0 << true << true;
        QTest::newRow("smart score at the default threshold") << smart << 0.6 << false << true;
        QTest::newRow("smart score below the default threshold") << smart << 0.59 << false << false;
        QTest::newRow("smart score high during quiet hours") << smartQuiet << 0.9 << false << true;
        QTest::newRow("smart with its own threshold")
            << QVariantMap{{u"orvane.feature.smart_notifications"_s, true},
                           {u"notifications.smartPriorityThreshold"_s, 0.5}}
            << 0.6 << false << true;
        QTest::newRow("smart mode without a scorer keeps quiet hours") << smartQuiet << -1.0 << false << false;
    }

    void filters()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(double, score);
        QFETCH(bool, prioritySender);
        QFETCH(bool, notified);
        applySettings(settings);
        if (prioritySender)
            db->execute(u"INSERT INTO priority_senders (id, email, addedAt) VALUES ('p', 'BOSS@example.net', '2026-01-01 00:00:00.000')"_s);
        DispatcherScope recorder;
        EmailNotificationDispatcher dispatcher(test::processRepository().workflow(), clock);
        if (score >= 0)
            dispatcher.setPriorityScorer([score](MessageEnvelope) -> orvane::Task<double> { co_return score; });
        handle(dispatcher, {dispatchedMail(u"boss@example.net"_s)});
        QCOMPARE(recorder->count(u"deliver"_s), notified ? 1 : 0);
        QCOMPARE(recorder->count(u"authorize"_s), notified ? 1 : 0);
    }

    void droppedMessagesAreLeftOutOfTheBatch()
    {
        applySettings({{u"notifications.vipSenders"_s, QStringList{u"vip@example.net"_s}},
                       {u"quietHoursEnabled"_s, true}, {u"quietHoursStart"_s, 0}, {u"quietHoursEnd"_s, 0}});
        DispatcherScope recorder;
        EmailNotificationDispatcher dispatcher(test::processRepository().workflow(), clock);
        handle(dispatcher, {dispatchedMail(u"other@example.net"_s), dispatchedMail(u"vip@example.net"_s, std::nullopt, u"Kept"_s)});
        const auto shown = recorder->delivered();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].body, u"Kept"_s);
    }

    void grouping_data()
    {
        QTest::addColumn<QString>("grouping");
        QTest::addColumn<std::optional<QString>>("accountEmail");
        QTest::addColumn<QList<MessageEnvelope>>("messages");
        QTest::addColumn<QStringList>("shown"); // "title|body", in any order

        const QList<MessageEnvelope> threeFromTwo{
            dispatchedMail(u"ann@example.net"_s, u"Ann"_s, u"First"_s),
            dispatchedMail(u"bob@example.net"_s, std::nullopt, u"Second"_s, std::nullopt, u"preview"_s),
            dispatchedMail(u"ann@example.net"_s, u"Ann B."_s, u"Third"_s),
        };
        QTest::newRow("by sender") << u"sender"_s << std::optional<QString>() << threeFromTwo
                                   << QStringList{u"Ann|2 new messages"_s, u"bob@example.net|Second\npreview"_s};
        QTest::newRow("by sender: letter case makes another sender")
            << u"sender"_s << std::optional<QString>()
            << QList<MessageEnvelope>{dispatchedMail(u"a@x.net"_s), dispatchedMail(u"A@x.net"_s)}
            << QStringList{u"a@x.net|Hello"_s, u"A@x.net|Hello"_s};
        QTest::newRow("one per message") << u"none"_s << std::optional<QString>() << threeFromTwo
                                         << QStringList{u"Ann|First"_s, u"bob@example.net|Second\npreview"_s,
                                                        u"Ann B.|Third"_s};
        QTest::newRow("by account without an address")
            << u"account"_s << std::optional<QString>() << threeFromTwo << QStringList{u"Orv|3 new messages"_s};
        QTest::newRow("by account with an empty address")
            << u"account"_s << std::optional<QString>(u""_s) << threeFromTwo << QStringList{u"|3 new messages"_s};
        QTest::newRow("unknown grouping is by account")
            << u"weekly"_s << std::optional<QString>(u"me@example.org"_s) << threeFromTwo
            << QStringList{u"me@example.org|3 new messages"_s};
        // One sender's mail is titled with that sender, as the user knows them.
        QTest::newRow("by account, one message: the sender's name")
            << u"account"_s << std::optional<QString>(u"me@example.org"_s)
            << QList<MessageEnvelope>{dispatchedMail(u"ann@example.net"_s, u"Ann"_s, u"First"_s)}
            << QStringList{u"Ann|First"_s};
        QTest::newRow("by account, one sender without a name: the address")
            << u"account"_s << std::optional<QString>(u"me@example.org"_s)
            << QList<MessageEnvelope>{dispatchedMail(u"bob@example.net"_s, std::nullopt, u"Second"_s),
                                      dispatchedMail(u"bob@example.net"_s, std::nullopt, u"Third"_s)}
            << QStringList{u"bob@example.net|2 new messages"_s};
        // A blank name or subject names nothing: the title falls back as for none.
        QTest::newRow("blank names and subjects")
            << u"none"_s << std::optional<QString>()
            << QList<MessageEnvelope>{dispatchedMail(u"a@x.net"_s, u""_s, u"One"_s),
                                      dispatchedMail(u"b@x.net"_s, u"  "_s, u"Two"_s)}
            << QStringList{u"a@x.net|One"_s, u"b@x.net|Two"_s};
        QTest::newRow("by sender, a blank name") << u"sender"_s << std::optional<QString>()
                                                << QList<MessageEnvelope>{dispatchedMail(u"a@x.net"_s, u""_s, u"One"_s)}
                                                << QStringList{u"a@x.net|One"_s};
        QTest::newRow("by account, one sender with a blank name")
            << u"account"_s << std::optional<QString>(u"me@example.org"_s)
            << QList<MessageEnvelope>{dispatchedMail(u"a@x.net"_s, u""_s, u"One"_s)} << QStringList{u"a@x.net|One"_s};
        QTest::newRow("by thread, a blank subject")
            << u"thread"_s << std::optional<QString>()
            << QList<MessageEnvelope>{dispatchedMail(u"a@x.net"_s, {}, u" "_s, u"t1"_s)}
            << QStringList{u"New thread|(No subject)"_s};
        QTest::newRow("by thread")
            << u"thread"_s << std::optional<QString>()
            << QList<MessageEnvelope>{dispatchedMail(u"a@x.net"_s, {}, u"Plans"_s, u"t1"_s),
                                      dispatchedMail(u"b@x.net"_s, {}, u"Re: Plans"_s, u"t1"_s),
                                      dispatchedMail(u"c@x.net"_s, {}, std::nullopt, std::nullopt),
                                      dispatchedMail(u"d@x.net"_s, {}, u"Loose"_s, std::nullopt)}
            << QStringList{u"Plans|2 new messages"_s, u"New thread|2 new messages"_s};
        // A new message's preview comes from its raw body's first octets:
        // MIME structure and encoded data in it are not shown.
        QTest::newRow("a preview of raw MIME")
            << u"none"_s << std::optional<QString>()
            << QList<MessageEnvelope>{dispatchedMail(u"a@x.net"_s, {}, u"Report"_s, std::nullopt,
                                                     u"MIME-Version: 1.0 aWprbG1uYWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXo="_s),
                                      dispatchedMail(u"b@x.net"_s, {}, u"Notes"_s, std::nullopt,
                                                     u"--b1\nContent-Type: text/plain\nSee you at ten."_s)}
            << QStringList{u"a@x.net|Report"_s, u"b@x.net|Notes\nSee you at ten."_s};
        QTest::newRow("no subject, empty snippet")
            << u"none"_s << std::optional<QString>()
            << QList<MessageEnvelope>{dispatchedMail(u"a@x.net"_s, {}, std::nullopt), dispatchedMail(u"b@x.net"_s, {}, u""_s),
                                      dispatchedMail(u"c@x.net"_s, {}, u"Hi"_s, std::nullopt, u""_s)}
            << QStringList{u"a@x.net|(No subject)"_s, u"b@x.net|(No subject)"_s, u"c@x.net|Hi\n"_s};
    }

    void grouping()
    {
        QFETCH(QString, grouping);
        QFETCH(std::optional<QString>, accountEmail);
        QFETCH(QList<MessageEnvelope>, messages);
        QFETCH(QStringList, shown);
        applySettings({{u"notificationGrouping"_s, grouping}});
        DispatcherScope recorder;
        EmailNotificationDispatcher dispatcher(test::processRepository().workflow(), clock);
        handle(dispatcher, messages, accountEmail);

        QStringList got;
        QSet<QString> identifiers;
        for (const NotificationEnvelope &envelope : recorder->delivered()) {
            got.append(envelope.title + u'|' + envelope.body);
            QVERIFY(envelope.identifier.startsWith(u"mail-"_s));
            QCOMPARE(envelope.identifier.size(), 5 + 36);
            identifiers.insert(envelope.identifier);
            QCOMPARE(envelope.userInfo, (QMap<QString, QString>{{u"accountID"_s, u"acc"_s}}));
            QCOMPARE(envelope.deliverAfterSeconds, std::nullopt);
            QCOMPARE(envelope.categoryIdentifier, std::nullopt);
        }
        QCOMPARE(identifiers.size(), got.size());
        got.sort();
        shown.sort();
        QCOMPARE(got, shown);
    }

    void sound_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<bool>("withSound");
        QTest::newRow("both absent") << QVariantMap{} << true;
        QTest::newRow("global off") << QVariantMap{{u"orvane.pref.notificationSound"_s, false}} << false;
        QTest::newRow("account off") << QVariantMap{{u"notifications.account.acc.sound"_s, false}} << false;
        QTest::newRow("another account off") << QVariantMap{{u"notifications.account.other.sound"_s, false}} << true;
    }

    void sound()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(bool, withSound);
        applySettings(settings);
        DispatcherScope recorder;
        EmailNotificationDispatcher dispatcher(test::processRepository().workflow(), clock);
        handle(dispatcher, {dispatchedMail(u"a@x.net"_s)});
        QCOMPARE(recorder->delivered().at(0).withSound, withSound);
    }
};

ORVANE_TEST_CLASS(NotificationDispatcherTests)
#include "NotificationDispatcherTests.moc"
