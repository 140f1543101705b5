#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Triage/SenderProfileBook.h"
#include "OrvaneDomain/Triage/TriageEngine.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// Sender profiles drawn from the stored mail before a batch is scored.
class SenderProfileBookTests : public RepositoryTestCase {
    Q_OBJECT

    FixedDateProvider m_clock{u"2026-03-01T12:00:00Z"_s};

    void seed() override { db->addAccount(u"acct"_s); }

    // A stored message from `from`, dated `date`, read or not.
    void store(const QString &id, const QString &from, const QDateTime &date, bool read)
    {
        Message message = makeMessage(id, u"acct"_s, date);
        message.fromAddress = from;
        message.messageIDRfc5322 = u"<"_s + id + u"@mail.test>"_s;
        message.isRead = read;
        db->insert(message);
    }

private Q_SLOTS:
    // The Date of a message is the sender's to write. A read message dated
    // years ahead made its sender's last interaction lie in the future, and
    // the recency it earned lifted every later message of that sender to
    // the highest importance.
    void aDateAheadOfTheClockCountsAsNow()
    {
        const QDateTime now = m_clock.now();
        store(u"S1"_s, u"Promo@Far.test"_s, now.addYears(70), true);
        store(u"S2"_s, u"friend@near.test"_s, now, true);
        const auto engine = std::make_shared<TriageEngine>(m_clock);
        SenderProfileBook book(engine, DatabaseManager::shared());
        MessageEnvelope promo;
        promo.id = u"N1"_s;
        promo.fromAddress = u"promo@far.test"_s;
        MessageEnvelope friendly = promo;
        friendly.id = u"N2"_s;
        friendly.fromAddress = u"friend@near.test"_s;
        awaitTask(book.refresh({promo, friendly}));
        const QHash<QString, SenderProfile> profiles = engine->allProfiles();
        QCOMPARE(profiles.value(u"promo@far.test"_s).lastInteractionDate, now);
        // One message, read, never answered, met now: 0.25 + 0.15 + 0.15,
        // as for the sender read today.
        QCOMPARE(profiles.value(u"promo@far.test"_s).importance(now),
                 profiles.value(u"friend@near.test"_s).importance(now));
        QVERIFY(qAbs(profiles.value(u"promo@far.test"_s).importance(now) - 0.55f) < 1e-6f);
    }

    // Scoring looks a sender up by the From address lower-cased as text, so
    // the stored mail must be matched by the same folding. The store's own
    // lower() folds ASCII letters only: a sender written with a capital
    // beyond ASCII was read from the store under another key, found no
    // history and no replies of the user, and was scored as a stranger.
    void aSenderIsKnownInEveryLetterCase_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("arriving");
        QTest::newRow("ascii capitals") << u"Friend@Near.test"_s << u"FRIEND@near.TEST"_s;
        QTest::newRow("capital beyond ascii") << u"\u00D8ystein@Firma.test"_s << u"\u00D8YSTEIN@firma.test"_s;
    }

    void aSenderIsKnownInEveryLetterCase()
    {
        QFETCH(QString, stored);
        QFETCH(QString, arriving);
        const QDateTime now = m_clock.now();
        store(u"S1"_s, stored, now.addDays(-2), true);
        Message reply = makeMessage(u"R1"_s, u"acct"_s, now.addDays(-1));
        reply.fromAddress = u"Me@Home.test"_s;
        reply.messageIDRfc5322 = u"<R1@mail.test>"_s;
        reply.inReplyTo = u"<S1@mail.test>"_s;
        db->insert(reply);
        const auto engine = std::make_shared<TriageEngine>(m_clock);
        SenderProfileBook book(engine, DatabaseManager::shared());
        book.setOwnerEmails({u"me@home.test"_s});
        MessageEnvelope arrival;
        arrival.id = u"N1"_s;
        arrival.fromAddress = arriving;
        awaitTask(book.refresh({arrival}));
        const QHash<QString, SenderProfile> profiles = engine->allProfiles();
        const QString key = arriving.toLower();
        QVERIFY2(profiles.contains(key), qPrintable(QStringList(profiles.keys()).join(u", "_s)));
        QCOMPARE(profiles.value(key).messageCount, 1);
        QCOMPARE(profiles.value(key).readCount, 1);
        QCOMPARE(profiles.value(key).repliedCount, 1);
        // Known, read and answered: above a stranger's 0.4.
        QVERIFY(engine->score(arrival).factors.senderImportance > 0.4f);
    }
};

ORVANE_TEST_CLASS(SenderProfileBookTests)
#include "SenderProfileBookTests.moc"
