/*
 * Runs FollowUpEngine's scan over real message rows with the clock fixed just after a daylight
 * saving change. A sent message is listed when its date lies strictly between a 90-day bound and a
 * cutoff set by the reminder days, and when neither a reply header nor a later thread message from
 * someone else answers it. The helpers build messages that differ in just these respects. The
 * reminder days and the enabled switch live in UserDefaults, which outlasts a single engine, so
 * seed() clears them. The remaining tests cover the limit of fifty, the contents of an item,
 * dismissal and a failed scan.
 */
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ZoneGuard.h"

#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/SenderLists/FollowUpEngine.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// Lets a QTest data column carry a list of messages. The macro specialises a Qt template and so
// has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<orvane::Message>)

namespace {

// 12:00 in Berlin, the day after the clocks went forward: three calendar
// days back is 71 hours back.
const QDateTime scanTime = QDateTime::fromString(u"2026-03-30T10:00:00.000Z"_s, Qt::ISODateWithMs);
// 12:00 in Berlin on 27 March, when the offset was still one hour: three calendar days before
// scanTime, at the same local time.
const QDateTime cutoff = QDateTime::fromString(u"2026-03-27T11:00:00.000Z"_s, Qt::ISODateWithMs);
// 90 calendar days before scanTime, again at 12:00 local time.
const QDateTime oldest = QDateTime::fromString(u"2025-12-30T11:00:00.000Z"_s, Qt::ISODateWithMs);

Message sent(const QString &id, const QDateTime &date, std::optional<QString> thread = std::nullopt)
{
    Message m = makeMessage(id, u"acct"_s, date);
    m.fromAddress = u"me@example.org"_s;
    m.folderPath = u"Sent"_s;
    m.messageIDRfc5322 = u"<"_s + id + u"@example.org>"_s;
    m.threadID = std::move(thread);
    m.subject = u"About "_s + id;
    m.toAddresses = {u"you@example.net"_s};
    return m;
}

// Lies in INBOX, so the scan never lists it as sent mail; it can only serve as an answer. The
// sender is free, which allows a later message from the user's own address.
Message received(const QString &id, const QDateTime &date, const QString &from, std::optional<QString> thread,
                 std::optional<QString> inReplyTo = std::nullopt)
{
    Message m = makeMessage(id, u"acct"_s, date);
    m.fromAddress = from;
    m.folderPath = u"INBOX"_s;
    m.threadID = std::move(thread);
    m.inReplyTo = std::move(inReplyTo);
    return m;
}

// The folder is not a sent folder, so only the label can mark the message as sent.
Message labelled(const QString &id, const QDateTime &date, const QString &label)
{
    Message m = sent(id, date);
    m.folderPath = u"[Gmail]/All Mail"_s;
    m.labels = {u"INBOX"_s, label};
    return m;
}

// Keeps the engine's order, so comparing the ids also checks that the newest message comes first.
QStringList idsListed(const FollowUpEngine &engine)
{
    QStringList ids;
    for (const FollowUpEngine::FollowUpItem &item : engine.pendingFollowUps())
        ids.append(item.id);
    return ids;
}

} // namespace

// The follow-up scan with a fixed clock in a zone with daylight saving time,
// over the real messages table.
class FollowUpEngineTests : public RepositoryTestCase {
    Q_OBJECT

    ZoneGuard m_zone{"Europe/Berlin"};
    std::shared_ptr<FixedDateProvider> m_clock = std::make_shared<FixedDateProvider>(scanTime);

    void setDays(qint64 days) { UserDefaults::standard().set(FollowUpEngine::reminderDaysKey(), days); }

protected:
    // Removing both keys brings back the defaults, which the tests that never call setDays()
    // depend on.
    void seed() override
    {
        db->addAccount(u"acct"_s);
        UserDefaults::standard().remove(FollowUpEngine::reminderDaysKey());
        UserDefaults::standard().remove(FollowUpEngine::enabledKey());
    }

private Q_SLOTS:
    void whatIsListed_data()
    {
        QTest::addColumn<qint64>("days");
        QTest::addColumn<QList<Message>>("messages");
        QTest::addColumn<QStringList>("listed");

        const QDateTime hourAgo = scanTime.addSecs(-3600);
        // With 0 days the cutoff is the scan time itself, so mail an hour old counts. The message
        // of 91 days ago is past the bound, and the one in INBOX is not sent mail.
        QTest::newRow("0 days: all unanswered sent mail of 90 days")
            << qint64(0)
            << QList<Message>{sent(u"hour"_s, hourAgo), sent(u"d89"_s, scanTime.addDays(-89)),
                              sent(u"d91"_s, scanTime.addDays(-91)), received(u"in"_s, hourAgo, u"a@x"_s, {})}
            << QStringList{u"hour"_s, u"d89"_s};
        // The cutoff falls on the 90-day bound, which leaves no room between the two.
        QTest::newRow("90 days: none") << qint64(90) << QList<Message>{sent(u"d10"_s, scanTime.addDays(-10))}
                                       << QStringList();
        // The third message is 71.5 hours old. It is before the cutoff 71 hours back and is
        // listed; a cutoff of three times 24 hours would leave it out.
        QTest::newRow("the cutoff counts local calendar days and is out")
            << qint64(3)
            << QList<Message>{sent(u"at"_s, cutoff), sent(u"before"_s, cutoff.addMSecs(-1)),
                              sent(u"72h"_s, scanTime.addSecs(-72 * 3600 + 1800))}
            << QStringList{u"before"_s, u"72h"_s};
        QTest::newRow("the 90-day bound is out")
            << qint64(3) << QList<Message>{sent(u"at"_s, oldest), sent(u"after"_s, oldest.addMSecs(1))}
            << QStringList{u"after"_s};
        // Minus two days puts the cutoff two days ahead, so a message dated tomorrow is still
        // before it.
        QTest::newRow("negative days reach past now")
            << qint64(-2) << QList<Message>{sent(u"tomorrow"_s, scanTime.addDays(1)), sent(u"d3"_s, scanTime.addDays(-3))}
            << QStringList{u"tomorrow"_s, u"d3"_s};
        // Negating this value would overflow a qint64, so the setting has to be limited before any
        // date arithmetic.
        QTest::newRow("the lowest integer is held to a bound")
            << std::numeric_limits<qint64>::min() << QList<Message>{sent(u"d1"_s, scanTime.addDays(-1))}
            << QStringList{u"d1"_s};
        // Neither message answers m: one is later but from the same sender, the other is from
        // someone else but a day older than m.
        QTest::newRow("a later message of the thread from the same sender is no answer")
            << qint64(3)
            << QList<Message>{sent(u"m"_s, scanTime.addDays(-10), u"T"_s),
                              received(u"again"_s, scanTime.addDays(-5), u"me@example.org"_s, u"T"_s),
                              received(u"earlier"_s, scanTime.addDays(-11), u"you@example.net"_s, u"T"_s)}
            << QStringList{u"m"_s};
        QTest::newRow("a later message of the thread from someone else answers")
            << qint64(3)
            << QList<Message>{sent(u"m"_s, scanTime.addDays(-10), u"T"_s),
                              received(u"reply"_s, scanTime.addDays(-5), u"you@example.net"_s, u"T"_s)}
            << QStringList();
        // The reply header is enough by itself: this message comes from the user's own address, is
        // ten days older than m and has no thread.
        QTest::newRow("In-Reply-To answers whoever and whenever")
            << qint64(3)
            << QList<Message>{sent(u"m"_s, scanTime.addDays(-10)),
                              received(u"r"_s, scanTime.addDays(-20), u"me@example.org"_s, {}, u"<m@example.org>"_s)}
            << QStringList();
        // "UNSENT" contains the word but is not listed, so the label is compared as a whole and
        // only its case is ignored.
        QTest::newRow("the SENT label in any case, a sent folder in any case")
            << qint64(3)
            << QList<Message>{labelled(u"upper"_s, scanTime.addDays(-4), u"SENT"_s),
                              labelled(u"lower"_s, scanTime.addDays(-5), u"sent"_s),
                              labelled(u"other"_s, scanTime.addDays(-6), u"UNSENT"_s),
                              [] {
                                  Message m = sent(u"folder"_s, scanTime.addDays(-7));
                                  m.folderPath = u"[Gmail]/sent Mail"_s;
                                  return m;
                              }()}
            << QStringList{u"upper"_s, u"lower"_s, u"folder"_s};
    }

    void whatIsListed()
    {
        QFETCH(qint64, days);
        QFETCH(QList<Message>, messages);
        QFETCH(QStringList, listed);
        // The rows and the setting are in place before the engine exists, and nothing is listed
        // until the scan has been awaited.
        db->insertAll(messages);
        setDays(days);
        FollowUpEngine engine(DatabaseManager::shared(), m_clock);
        awaitTask(engine.scanForFollowUps());
        QCOMPARE(idsListed(engine), listed);
    }

    void theFiftyNewestAndWhatEachItemHolds()
    {
        QList<Message> messages;
        // Messages m00 to m50 lie one minute apart, with m00 the newest at exactly four days. The
        // limit drops just the oldest, m50, so m49 ends the list.
        for (int i = 0; i < 51; ++i)
            messages.append(sent(u"m%1"_s.arg(i, 2, 10, QLatin1Char('0')), scanTime.addDays(-4).addSecs(-i * 60)));
        messages[0].subject = std::nullopt;
        messages[1].subject = u""_s;
        messages[2].toAddresses = {u"a@x.org"_s, u"b@y.org"_s};
        db->insertAll(messages);
        FollowUpEngine engine(DatabaseManager::shared(), m_clock);
        LogRecorder log;
        awaitTask(engine.scanForFollowUps());
        QCOMPARE(engine.pendingFollowUps().size(), 50);
        QCOMPARE(idsListed(engine).constLast(), u"m49"_s);
        const FollowUpEngine::FollowUpItem &first = engine.pendingFollowUps().at(0);
        // Only a missing subject gets the placeholder; the empty subject of the next message stays
        // empty.
        QCOMPARE(first.subject, u"(No Subject)"_s);
        QCOMPARE(first.sentDate, scanTime.addDays(-4));
        QCOMPARE(first.daysSincesSent, 4);
        QCOMPARE(engine.pendingFollowUps().at(1).subject, u""_s);
        // With several recipients the item holds the JSON array as text, not a single address.
        QCOMPARE(engine.pendingFollowUps().at(2).recipient, u"[\"a@x.org\",\"b@y.org\"]"_s);
        QCOMPARE(log.count(u"Follow-up scan: 50 unanswered messages found"_s, QtInfoMsg), 1);

        // Dismissing hides until the next scan; switched off, a scan keeps the list.
        QSignalSpy changed(&engine, &FollowUpEngine::pendingFollowUpsChanged);
        engine.dismiss(u"m00"_s);
        engine.dismiss(u"absent"_s);
        // Dismissing an id that is not listed still sends the signal, but removes nothing: two
        // signals, one item fewer.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(engine.pendingFollowUps().size(), 49);
        engine.setEnabled(false);
        awaitTask(engine.scanForFollowUps());
        // A scan that ran would have brought m00 back, so 49 shows that it was skipped and did not
        // clear the list either.
        QCOMPARE(engine.pendingFollowUps().size(), 49);
        engine.setEnabled(true);
        awaitTask(engine.scanForFollowUps());
        // The dismissal is not stored, so the next scan that runs lists m00 again at the head.
        QCOMPARE(idsListed(engine).constFirst(), u"m00"_s);
    }

    void aFailedScanKeepsTheList()
    {
        db->insert(sent(u"m"_s, scanTime.addDays(-4)));
        FollowUpEngine engine(DatabaseManager::shared(), m_clock);
        awaitTask(engine.scanForFollowUps());
        QCOMPARE(idsListed(engine), QStringList{u"m"_s});
        // The scan needs this column to look for replies, so renaming it makes the query fail
        // while the rows stay.
        db->execute(u"ALTER TABLE messages RENAME COLUMN inReplyTo TO inReplyToAside"_s);
        LogRecorder log;
        awaitTask(engine.scanForFollowUps());
        // Restored before the checks, because a failed QCOMPARE returns at once and would leave
        // the column renamed.
        db->execute(u"ALTER TABLE messages RENAME COLUMN inReplyToAside TO inReplyTo"_s);
        QCOMPARE(log.count(u"Follow-up scan failed: "_s, QtCriticalMsg), 1);
        QCOMPARE(idsListed(engine), QStringList{u"m"_s});
    }
};

ORVANE_TEST_CLASS(FollowUpEngineTests)
#include "FollowUpEngineTests.moc"
