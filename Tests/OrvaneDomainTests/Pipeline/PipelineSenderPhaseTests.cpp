#include "AppStateEngines.h"
#include "LogRecorder.h"
#include "RecordingEngines.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"

#include <QRegularExpression>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

using HeaderFields = QMap<QString, QString>;

namespace {

// A wall clock the test moves by hand; `onRead` runs whenever a phase reads it.
struct SettableDates final : DateProvider {
    QDateTime current = QDateTime(QDate(2026, 7, 1), QTime(12, 0, 30), Qt::UTC);
    std::function<void()> onRead;
    QDateTime now() const override
    {
        if (onRead)
            onRead();
        return current;
    }
};

MessageEnvelope senderEnvelope(const QString &id, const QString &from, std::optional<QString> name = std::nullopt,
                         std::optional<QString> subject = std::nullopt)
{
    MessageEnvelope e;
    e.id = id;
    e.fromAddress = from;
    e.fromName = std::move(name);
    e.subject = std::move(subject);
    return e;
}

const QStringList settingKeys{u"ai.emailScreener"_s,          u"orvane.feature.gatekeeper_always_on"_s,
                              u"orvane.vacation.enabled"_s,   u"orvane.vacation.startDate"_s,
                              u"orvane.vacation.endDate"_s,   u"orvane.vacation.message"_s,
                              u"orvane.vacation.periodID"_s,  u"orvane.coinrill.preinsertURL"_s};

const QRegularExpression upperUUID(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);

} // namespace

// The phases after the rules: contacts, subscriptions, receipts, the
// screener, the vacation reply and the hand-offs, over a real database with
// recording engines and outbox.
class PipelineSenderPhaseTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<AppState> m_state;
    // What the state's search-index and contacts hooks hand on to, when a
    // test sets them.
    AppState::SpotlightIndexHandler m_indexHook;
    AppState::NewSendersHandler m_sendersHook;
    RecordingEngines m_engines;
    FakeHeaderSource m_headers;
    std::shared_ptr<SettableDates> m_dates;

    QList<MessageEnvelope> stored(const QList<MessageEnvelope> &envelopes, const QString &accountID = u"acct"_s)
    {
        QList<Message> rows;
        for (const MessageEnvelope &e : envelopes) {
            Message message = makeMessage(e.id, accountID);
            message.fromAddress = e.fromAddress;
            message.fromName = e.fromName;
            message.subject = e.subject;
            rows.append(message);
        }
        db->insertAll(rows);
        return envelopes;
    }

    void run(const QList<MessageEnvelope> &batch, const QString &accountID = u"acct"_s)
    {
        awaitTask(m_state->processNewMessages(accountID, batch));
    }

    void addContact(const QString &email, qint64 count, std::optional<QString> name = std::nullopt)
    {
        db->execute(u"INSERT INTO contacts (id, email, name, firstSeenDate, lastSeenDate, messageCount, createdAt, "
                    "updatedAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"_s,
                    {email.toUpper(), email, name, daysAgo(30), daysAgo(30), count, daysAgo(30), daysAgo(30)});
    }

    void addQueueRow(const QString &sender, const QString &accountID, const QString &decision)
    {
        db->execute(u"INSERT INTO screener_queue (id, senderEmail, accountID, receivedAt, decision) "
                    "VALUES (?, ?, ?, '2026-01-01T00:00:00Z', ?)"_s,
                    {sender + accountID, sender, accountID, decision});
    }

    void switchVacationOn()
    {
        UserDefaults &defaults = UserDefaults::standard();
        defaults.set(u"orvane.vacation.enabled"_s, true);
        defaults.set(u"orvane.vacation.message"_s, u"Away until Monday."_s);
        defaults.set(u"orvane.vacation.periodID"_s, u"period-1"_s);
    }

protected:
    void seed() override
    {
        logging::setDebugLoggingEnabled(true);
        // Not tied to an account, so the fixture's wipe leaves these rows.
        db->execute(u"DELETE FROM vacation_replies"_s);
        const Account account = db->addAccount(u"acct"_s);
        db->addAccount(u"other"_s);
        m_engines = RecordingEngines();
        m_dates = std::make_shared<SettableDates>();
        m_indexHook = nullptr;
        m_sendersHook = nullptr;
        AppState::PlatformHooks hooks;
        hooks.spotlightIndex = [this](QString accountID, QList<MessageEnvelope> list) -> orvane::Task<> {
            if (const AppState::SpotlightIndexHandler hook = m_indexHook)
                co_await hook(std::move(accountID), std::move(list));
        };
        hooks.newSenders = [this](QList<NewSender> list) -> orvane::Task<> {
            if (const AppState::NewSendersHandler hook = m_sendersHook)
                co_await hook(std::move(list));
        };
        PipelineServices services;
        m_engines.install(services);
        m_headers = FakeHeaderSource();
        services.messageHeaders = m_headers.lookup();
        services.dates = m_dates;
        m_state = std::make_unique<AppState>(test::desktopAccountManager(), test::processStore(), std::move(hooks),
                                             test::withPipeline(std::move(services)));
        m_state->setAccounts({account});
        m_engines.blocked->blockedDomains = {u"blocked.example"_s};
        for (const QString &key : settingKeys)
            UserDefaults::standard().remove(key);
    }

private Q_SLOTS:
    void cleanup()
    {
        m_state.reset();
        logging::setDebugLoggingEnabled(false);
    }

    void everySenderOfTheBatchIsCountedOnce()
    {
        addContact(u"known@example.org"_s, 4);
        const QList<MessageEnvelope> batch = stored(
            {senderEnvelope(u"n1"_s, u"New@Example.com"_s, u"Newton"_s), senderEnvelope(u"n2"_s, u"new@example.com"_s, u"Other"_s),
             senderEnvelope(u"k1"_s, u"Known@Example.org"_s, u"Kim"_s), senderEnvelope(u"n3"_s, u"NEW@example.com"_s),
             senderEnvelope(u"b1"_s, u"x@blocked.example"_s), senderEnvelope(u"e1"_s, QString())});
        LogRecorder log;
        run(batch);

        const Row fresh = *db->row(u"SELECT * FROM contacts WHERE email = 'new@example.com'"_s);
        QCOMPARE(fresh.integer(u"messageCount"_s), 3);
        QCOMPARE(fresh.optionalText(u"name"_s), u"Newton"_s);
        QVERIFY(upperUUID.match(fresh.text(u"id"_s)).hasMatch());
        for (const QString &column : {u"firstSeenDate"_s, u"lastSeenDate"_s, u"createdAt"_s, u"updatedAt"_s})
            QCOMPARE(fresh.date(column), m_dates->current);

        // A known row gains one, keeps its missing name and first sighting.
        const Row known = *db->row(u"SELECT * FROM contacts WHERE email = 'known@example.org'"_s);
        QCOMPARE(known.integer(u"messageCount"_s), 5);
        QCOMPARE(known.optionalText(u"name"_s), std::nullopt);
        QCOMPARE(known.date(u"lastSeenDate"_s), m_dates->current);
        QCOMPARE(known.date(u"firstSeenDate"_s), daysAgo(30));

        // Blocked senders are counted; an empty address is not.
        QCOMPARE(db->integer(u"SELECT messageCount FROM contacts WHERE email = 'x@blocked.example'"_s), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM contacts"_s), 3);
        QVERIFY(log.matching(u"Contact extraction failed"_s).isEmpty());
    }

    // Mail the security scan flags vouches for no one: its sender is neither
    // made a contact nor counted up as one, while the rest of the batch is.
    void flaggedMailMakesNoContact()
    {
        addContact(u"known@example.org"_s, 4);
        m_engines.sentinel->threats.insert(u"p1"_s, {u"Possible Chase impersonation"_s});
        m_engines.sentinel->threats.insert(u"p2"_s, {u"Display name spoofing detected"_s});
        const QList<MessageEnvelope> batch =
            stored({senderEnvelope(u"p1"_s, u"alerts@chase-verify.example"_s, u"Chase"_s),
                    senderEnvelope(u"p2"_s, u"known@example.org"_s, u"Kim"_s),
                    senderEnvelope(u"ok"_s, u"friend@example.net"_s, u"Fran"_s)});
        run(batch);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM contacts WHERE email = 'alerts@chase-verify.example'"_s), 0);
        QCOMPARE(db->integer(u"SELECT messageCount FROM contacts WHERE email = 'known@example.org'"_s), 4);
        QCOMPARE(db->integer(u"SELECT messageCount FROM contacts WHERE email = 'friend@example.net'"_s), 1);
    }

    void trackerAndDetectorSeeOnlyTheWorkingList_data()
    {
        QTest::addColumn<QVariant>("endpoint"); // invalid: unset
        QTest::addColumn<int>("submitted");
        QTest::addColumn<QStringList>("failures");
        const QString good = u"https://receipts.example.test/in"_s;
        QTest::newRow("no endpoint") << QVariant() << 0 << QStringList();
        QTest::newRow("empty endpoint") << QVariant(QString()) << 0 << QStringList();
        QTest::newRow("endpoint") << QVariant(good) << 2 << QStringList();
        QTest::newRow("not a web address")
            << QVariant(u"ftp://receipts.example.test"_s) << 0
            << QStringList{u"Coinrill submission failed for Acme: Invalid Coinrill endpoint URL: ftp://receipts.example.test"_s,
                           u"Coinrill submission failed for Acme: Invalid Coinrill endpoint URL: ftp://receipts.example.test"_s};
        QTest::newRow("server error") << QVariant(u"https://down.example.test"_s) << 0
                                      << QStringList{u"Coinrill submission failed for Acme: Coinrill endpoint returned HTTP 500"_s,
                                                     u"Coinrill submission failed for Acme: Coinrill endpoint returned HTTP 500"_s};
    }
    void trackerAndDetectorSeeOnlyTheWorkingList()
    {
        QFETCH(QVariant, endpoint);
        QFETCH(int, submitted);
        QFETCH(QStringList, failures);
        if (endpoint.isValid())
            UserDefaults::standard().set(u"orvane.coinrill.preinsertURL"_s, endpoint);
        m_engines.receipts->failingEndpoint = u"https://down.example.test"_s;
        m_engines.muted->threadIDs = {u"quiet"_s};
        QList<MessageEnvelope> batch =
            stored({senderEnvelope(u"r1"_s, u"shop@acme.test"_s, {}, u"Receipt 1"_s),
                    senderEnvelope(u"b1"_s, u"x@blocked.example"_s, {}, u"Receipt 2"_s),
                    senderEnvelope(u"m1"_s, u"anna@example.org"_s), senderEnvelope(u"r2"_s, u"shop@acme.test"_s, {}, u"Receipt 3"_s)});
        batch[2].threadID = u"quiet"_s; // marked read in the database, unread in the envelope
        batch[3].isRead = true;
        LogRecorder log;
        run(batch);

        QCOMPARE(m_engines.subscriptions->calls.size(), 3);
        QStringList tracked;
        for (const RecordingSubscriptionTracker::Call &call : m_engines.subscriptions->calls) {
            tracked.append(call.messageID);
            QVERIFY(!call.hadBody);
            QCOMPARE(call.accountID, u"acct"_s);
        }
        QCOMPARE(tracked, (QStringList{u"r1"_s, u"m1"_s, u"r2"_s}));
        QCOMPARE(m_engines.subscriptions->calls[1].wasRead, false);
        QCOMPARE(m_engines.subscriptions->calls[2].wasRead, true);

        QCOMPARE(m_engines.receipts->checked, (QStringList{u"r1"_s, u"m1"_s, u"r2"_s}));
        QCOMPARE(log.count(u"Receipt detected: Acme EUR 12.5 from shop@acme.test"_s, QtInfoMsg), 2);
        QCOMPARE(m_engines.receipts->submitted.size(), submitted);
        QCOMPARE(log.matching(u"Coinrill submission failed"_s), failures);
    }

    void theScreenerSwitch_data()
    {
        QTest::addColumn<QVariant>("screener"); // "ai.emailScreener"; invalid: unset
        QTest::addColumn<QVariant>("alwaysOn");
        QTest::addColumn<bool>("held");
        const QVariant unset;
        QTest::newRow("both unset") << unset << unset << false;
        QTest::newRow("screener on") << QVariant(true) << unset << true;
        QTest::newRow("screener off") << QVariant(false) << unset << false;
        QTest::newRow("text true counts as off") << QVariant(u"true"_s) << unset << false;
        QTest::newRow("number counts as off") << QVariant(1) << unset << false;
        QTest::newRow("always-on flag") << QVariant(false) << QVariant(true) << true;
    }
    void theScreenerSwitch()
    {
        QFETCH(QVariant, screener);
        QFETCH(QVariant, alwaysOn);
        QFETCH(bool, held);
        if (screener.isValid())
            UserDefaults::standard().set(u"ai.emailScreener"_s, screener);
        if (alwaysOn.isValid())
            UserDefaults::standard().set(u"orvane.feature.gatekeeper_always_on"_s, alwaysOn);
        LogRecorder log;
        run(stored({senderEnvelope(u"p1"_s, u"stranger@example.test"_s, u"Stranger"_s)}));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM screener_queue"_s), held ? 1 : 0);
        QCOMPARE(db->stored(u"p1"_s).screenerStatus.has_value(), held);
        QCOMPARE(log.count(u"Screener:"_s), held ? 1 : 0);
    }

    void theScreenerHoldsFirstTimeSendersOnly()
    {
        UserDefaults::standard().set(u"ai.emailScreener"_s, true);
        addContact(u"seen@example.test"_s, 1);           // counted once before: now 2, known
        addContact(u"approved@example.test"_s, 0);       // approved on another account
        addQueueRow(u"approved@example.test"_s, u"other"_s, u"approved"_s);
        addQueueRow(u"rejected@example.test"_s, u"acct"_s, u"rejected"_s);
        addQueueRow(u"elsewhere@example.test"_s, u"other"_s, u"pending"_s);
        // Counted by an earlier version under its capital beyond A to Z: a
        // sender who wrote before all the same.
        addContact(u"\u00D8ystein@fjord.test"_s, 3);
        const QList<MessageEnvelope> batch = stored(
            {senderEnvelope(u"s1"_s, u"Stranger@Example.test"_s, u"Stranger"_s), senderEnvelope(u"t1"_s, u"twice@example.test"_s),
             senderEnvelope(u"t2"_s, u"twice@example.test"_s), senderEnvelope(u"k1"_s, u"seen@example.test"_s),
             senderEnvelope(u"a1"_s, u"Approved@example.test"_s), senderEnvelope(u"r1"_s, u"rejected@example.test"_s),
             senderEnvelope(u"e1"_s, u"elsewhere@example.test"_s), senderEnvelope(u"b1"_s, u"x@blocked.example"_s),
             senderEnvelope(u"o1"_s, u"acct@example.org"_s), senderEnvelope(u"k2"_s, u"\u00F8ystein@fjord.test"_s)});
        LogRecorder log;
        run(batch);

        QStringList pending;
        for (const Row &row : db->rows(u"SELECT id FROM messages WHERE screenerStatus = 'pending' ORDER BY id"_s))
            pending.append(row.text(u"id"_s));
        // Two messages of one new sender were both counted, so neither is
        // held; the account's own mail (o1) is never held.
        QCOMPARE(pending, (QStringList{u"e1"_s, u"r1"_s, u"s1"_s}));
        QCOMPARE(log.matching(u"Screener:"_s), QStringList{u"Screener: queued 3 message(s) from unknown senders"_s});

        const Row queued =
            *db->row(u"SELECT * FROM screener_queue WHERE senderEmail = 'stranger@example.test' AND accountID = 'acct'"_s);
        QCOMPARE(queued.optionalText(u"senderName"_s), u"Stranger"_s);
        QCOMPARE(queued.text(u"firstMessageID"_s), u"s1"_s);
        QCOMPARE(queued.text(u"decision"_s), u"pending"_s);
        QCOMPARE(queued.optionalText(u"decidedAt"_s), std::nullopt);
        QCOMPARE(queued.text(u"receivedAt"_s), u"2026-07-01T12:00:30Z"_s);
        QVERIFY(upperUUID.match(queued.text(u"id"_s)).hasMatch());
        // A rejected sender keeps its one row; one queued elsewhere gets one here.
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM screener_queue WHERE senderEmail = 'rejected@example.test'"_s), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM screener_queue WHERE senderEmail = 'elsewhere@example.test'"_s), 2);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM screener_queue"_s), 5);
    }

    // A sender the user turned away in the screener has new mail held again;
    // it is not announced. With the screener off nothing is held, and it is.
    void mailOfARejectedSenderIsAnnouncedOnlyWithTheScreenerOff_data()
    {
        QTest::addColumn<bool>("screener");
        QTest::addColumn<QStringList>("announced");
        QTest::newRow("screener on") << true << QStringList{u"s1"_s};
        QTest::newRow("screener off") << false << QStringList{u"r1"_s, u"s1"_s};
    }
    void mailOfARejectedSenderIsAnnouncedOnlyWithTheScreenerOff()
    {
        QFETCH(bool, screener);
        QFETCH(QStringList, announced);
        UserDefaults::standard().set(u"ai.emailScreener"_s, screener);
        // Rejected while it wrote to the other account: the decision is the
        // sender's, on every account.
        addQueueRow(u"rejected@example.test"_s, u"other"_s, u"rejected"_s);
        run(stored({senderEnvelope(u"r1"_s, u"Rejected@example.test"_s),
                    senderEnvelope(u"s1"_s, u"stranger@example.test"_s)}));
        QCOMPARE(m_engines.notifications.calls->size(), 1);
        QCOMPARE(m_engines.notifications.calls->first().ids, announced);
    }

    // The user approves a held sender while the screener is filing more of
    // their mail: the approval lands after the screener looked the sender up
    // and before it holds the mail. That mail is let through like any mail
    // of an approved sender, not held again behind a queue that no longer
    // asks for a decision.
    void aSenderApprovedWhileTheScreenerFilesTheirMailIsNotHeld()
    {
        UserDefaults::standard().set(u"ai.emailScreener"_s, true);
        // Held before, as this install's first look at them.
        addQueueRow(u"new@example.test"_s, u"acct"_s, u"pending"_s);
        stored({senderEnvelope(u"n1"_s, u"new@example.test"_s)});
        db->execute(u"UPDATE messages SET screenerStatus = 'pending' WHERE id = 'n1'"_s);

        // The screener reads the clock for its queue time between its look-up
        // and its write; the receipts phase, just before it, has seen the batch.
        std::optional<orvane::Task<>> approval;
        m_dates->onRead = [&] {
            if (!approval && !m_engines.receipts->checked.isEmpty())
                approval = m_state->approveScreenerSender(u"New@example.test"_s);
        };
        run(stored({senderEnvelope(u"n2"_s, u"new@example.test"_s)}));
        m_dates->onRead = nullptr;
        QVERIFY(approval);
        awaitTask(std::move(*approval));

        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM screener_queue WHERE decision = 'pending'"_s), 0);
        QCOMPARE(db->stored(u"n1"_s).screenerStatus, std::optional(ScreenerStatus::approved));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE screenerStatus = 'pending'"_s), 0);
    }

    // An address with a capital letter beyond A to Z (an internationalised
    // one) is the same sender in any case: the decision reaches its held mail.
    void aDecisionReachesTheHeldMailOfAnyCaseOfTheAddress_data()
    {
        QTest::addColumn<bool>("approve");
        QTest::addColumn<QString>("status");
        QTest::newRow("approve") << true << u"approved"_s;
        QTest::newRow("reject") << false << u"rejected"_s;
    }

    void aDecisionReachesTheHeldMailOfAnyCaseOfTheAddress()
    {
        QFETCH(bool, approve);
        QFETCH(QString, status);
        UserDefaults::standard().set(u"ai.emailScreener"_s, true);
        run(stored({senderEnvelope(u"u1"_s, u"ÄRGER@Example.test"_s)}));
        QCOMPARE(db->stored(u"u1"_s).screenerStatus, std::optional(ScreenerStatus::pending));
        const QString decided = u"Ärger@example.TEST"_s;
        awaitTask(approve ? m_state->approveScreenerSender(decided) : m_state->rejectScreenerSender(decided));
        QCOMPARE(db->row(u"SELECT decision FROM screener_queue"_s)->text(u"decision"_s), status);
        QCOMPARE(db->row(u"SELECT screenerStatus FROM messages WHERE id = 'u1'"_s)->text(u"screenerStatus"_s), status);
        QCOMPARE(db->stored(u"u1"_s).isTrashed, !approve);
    }

    void aFailingScreenerWriteLeavesNothingAndTheRestRuns()
    {
        UserDefaults::standard().set(u"ai.emailScreener"_s, true);
        switchVacationOn();
        db->execute(u"CREATE TRIGGER refuse BEFORE INSERT ON screener_queue WHEN NEW.senderEmail = 'second@example.test' "
                    "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"_s);
        QList<QList<MessageEnvelope>> handed;
        m_indexHook = [&handed](QString, QList<MessageEnvelope> list) -> orvane::Task<> {
            handed.append(list);
            co_return;
        };
        LogRecorder log;
        run(stored({senderEnvelope(u"p1"_s, u"first@example.test"_s), senderEnvelope(u"p2"_s, u"second@example.test"_s)}));
        db->execute(u"DROP TRIGGER refuse"_s);

        QCOMPARE(log.count(u"Screener check failed: "_s, QtCriticalMsg), 1);
        QVERIFY(log.contains(u"refused by the test"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM screener_queue"_s), 0);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE screenerStatus IS NOT NULL"_s), 0);
        QCOMPARE(m_engines.outbox->enqueued.size(), 2);
        QCOMPARE(handed.size(), 1);
    }

    // One sender per row over the recording outbox; "now" is 2026-07-01T12:00:30Z.
    void theVacationReply_data()
    {
        QTest::addColumn<QList<MessageEnvelope>>("batch");
        QTest::addColumn<QVariantMap>("settings"); // over the switched-on responder; invalid value: remove
        QTest::addColumn<std::optional<qint64>>("lastReplySecondsAgo");
        QTest::addColumn<QStringList>("recipients");
        QTest::addColumn<QString>("line");

        const QDateTime now(QDate(2026, 7, 1), QTime(12, 0, 30), Qt::UTC);
        const QList<MessageEnvelope> bob{senderEnvelope(u"p1"_s, u"Bob@Example.test"_s, {}, u"Hi"_s)};
        const QStringList toBob{u"Bob@Example.test"_s};
        const QString queued = u"Vacation: queued auto-reply to bob@example.test"_s;
        const std::optional<qint64> never;
        MessageEnvelope list = bob.first();
        list.listUnsubscribeHeader = u"<mailto:leave@list.test>"_s;

        QTest::newRow("one reply") << bob << QVariantMap() << never << toBob << queued;
        QTest::newRow("second message of the run")
            << QList<MessageEnvelope>{bob.first(), senderEnvelope(u"p2"_s, u"bob@example.test"_s, {}, u"Again"_s)}
            << QVariantMap() << never << toBob << queued;
        QTest::newRow("noreply") << QList<MessageEnvelope>{senderEnvelope(u"p1"_s, u"NoReply@shop.test"_s)} << QVariantMap()
                                 << never << QStringList() << QString();
        QTest::newRow("list mail") << QList<MessageEnvelope>{list} << QVariantMap() << never << QStringList()
                                   << QString();
        QTest::newRow("two addresses") << QList<MessageEnvelope>{senderEnvelope(u"p1"_s, u"a@x.test, b@y.test"_s)}
                                       << QVariantMap() << never << QStringList() << QString();
        QTest::newRow("own address") << QList<MessageEnvelope>{senderEnvelope(u"p1"_s, u"ACCT@example.org"_s)}
                                     << QVariantMap() << never << QStringList() << QString();
        QTest::newRow("replied just under a week ago") << bob << QVariantMap() << std::optional<qint64>(604799)
                                                       << QStringList() << QString();
        QTest::newRow("replied a week ago") << bob << QVariantMap() << std::optional<qint64>(604800) << toBob
                                            << queued;
        QTest::newRow("start is now") << bob << QVariantMap{{u"orvane.vacation.startDate"_s, now}} << never << toBob
                                      << queued;
        QTest::newRow("end is now") << bob << QVariantMap{{u"orvane.vacation.endDate"_s, now}} << never << toBob
                                    << queued;
        QTest::newRow("not started") << bob << QVariantMap{{u"orvane.vacation.startDate"_s, now.addSecs(1)}} << never
                                     << QStringList() << QString();
        QTest::newRow("over") << bob << QVariantMap{{u"orvane.vacation.endDate"_s, now.addSecs(-1)}} << never
                              << QStringList() << QString();
        QTest::newRow("start after end")
            << bob
            << QVariantMap{{u"orvane.vacation.startDate"_s, now.addDays(1)}, {u"orvane.vacation.endDate"_s, now.addDays(-1)}}
            << never << QStringList() << QString();
        QTest::newRow("dates stored as text are no dates")
            << bob
            << QVariantMap{{u"orvane.vacation.startDate"_s, u"2099-01-01T00:00:00Z"_s},
                           {u"orvane.vacation.endDate"_s, u"2000-01-01T00:00:00Z"_s}}
            << never << toBob << queued;
        QTest::newRow("switched off") << bob << QVariantMap{{u"orvane.vacation.enabled"_s, false}} << never
                                      << QStringList() << QString();
        QTest::newRow("no period")
            << bob << QVariantMap{{u"orvane.vacation.periodID"_s, QVariant()}} << never << QStringList()
            << u"Vacation: enabled but missing message or period ID — skipping"_s;
        QTest::newRow("empty message")
            << bob << QVariantMap{{u"orvane.vacation.message"_s, QString()}} << never << QStringList()
            << u"Vacation: enabled but missing message or period ID — skipping"_s;
        QTest::newRow("blank message is a message")
            << bob << QVariantMap{{u"orvane.vacation.message"_s, u"  "_s}} << never << toBob << queued;
    }
    void theVacationReply()
    {
        QFETCH(QList<MessageEnvelope>, batch);
        QFETCH(QVariantMap, settings);
        QFETCH(std::optional<qint64>, lastReplySecondsAgo);
        QFETCH(QStringList, recipients);
        QFETCH(QString, line);
        switchVacationOn();
        for (auto it = settings.begin(); it != settings.end(); ++it) {
            if (it.value().isValid())
                UserDefaults::standard().set(it.key(), it.value());
            else
                UserDefaults::standard().remove(it.key());
        }
        if (lastReplySecondsAgo)
            db->execute(u"INSERT INTO vacation_replies (id, senderEmail, repliedAt, vacationPeriodID, accountID) "
                        "VALUES ('old', 'bob@example.test', ?, 'period-0', 'acct')"_s,
                        {NewMessagePipeline::timestampText(m_dates->current.addSecs(-*lastReplySecondsAgo))});
        LogRecorder log;
        run(stored(batch));

        QStringList sentTo;
        for (const OutgoingMessage &reply : m_engines.outbox->enqueued)
            sentTo += reply.to;
        QCOMPARE(sentTo, recipients);
        QCOMPARE(log.matching(u"Vacation"_s), line.isEmpty() ? QStringList() : QStringList{line});
        const qint64 rows = db->integer(u"SELECT COUNT(*) FROM vacation_replies WHERE id != 'old'"_s);
        QCOMPARE(rows, qint64(recipients.size()));
        if (recipients.isEmpty())
            return;
        const OutgoingMessage reply = m_engines.outbox->enqueued.first();
        QCOMPARE(reply.accountID, u"acct"_s);
        QCOMPARE(reply.from, u"acct@example.org"_s);
        QCOMPARE(reply.fromName, std::nullopt);
        QCOMPARE(reply.subject, u"Re: Hi"_s);
        QCOMPARE(reply.bodyText, UserDefaults::standard().stringForKey(u"orvane.vacation.message"_s));
        QVERIFY(reply.cc.isEmpty() && reply.bcc.isEmpty() && !reply.bodyHTML && reply.draftAttachments.isEmpty());
        QVERIFY(!reply.isTrackingEnabled && !reply.requestReadReceipt && !reply.expiresAt && !reply.scheduledFor);
        const Row record = *db->row(u"SELECT * FROM vacation_replies WHERE id != 'old'"_s);
        QCOMPARE(record.text(u"senderEmail"_s), u"bob@example.test"_s);
        QCOMPARE(record.text(u"repliedAt"_s), u"2026-07-01T12:00:30Z"_s);
        QCOMPARE(record.text(u"vacationPeriodID"_s), u"period-1"_s);
        QCOMPARE(record.text(u"accountID"_s), u"acct"_s);
    }

    // The server's header fields decide last, read only for the messages
    // about to be answered: automatic, bulk and list mail, and a message
    // whose fields cannot be read, get no reply. A reply is threaded under
    // the message it answers and queued under its record's id.
    void theHeaderFieldsDecideLast_data()
    {
        QTest::addColumn<HeaderFields>("headers");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("answered");
        using Headers = HeaderFields;
        QTest::newRow("personal") << Headers{{u"from"_s, u"bob@example.test"_s}} << true << true;
        QTest::newRow("another responder's reply") << Headers{{u"auto-submitted"_s, u"auto-replied"_s}} << true << false;
        QTest::newRow("newsletter") << Headers{{u"precedence"_s, u"bulk"_s}, {u"list-id"_s, u"<news.shop.test>"_s}}
                                    << true << false;
        QTest::newRow("list mail without an unsubscribe field") << Headers{{u"List-Id"_s, u"<team.example.test>"_s}}
                                                                << true << false;
        QTest::newRow("fields unreadable") << Headers() << false << false;
    }
    void theHeaderFieldsDecideLast()
    {
        QFETCH(HeaderFields, headers);
        QFETCH(bool, readable);
        QFETCH(bool, answered);
        switchVacationOn();
        MessageEnvelope message = senderEnvelope(u"p1"_s, u"bob@example.test"_s, {}, u"Hi"_s);
        message.messageIDHeader = u"<m1@example.test>"_s;
        message.threadID = u"thread-1"_s;
        m_headers.headers->insert(u"p1"_s, headers);
        if (!readable)
            m_headers.unreadable->append(u"p1"_s);
        LogRecorder log;
        run(stored({message, senderEnvelope(u"p2"_s, u"noreply@shop.test"_s)}));

        // A sender the envelope already rules out costs no read.
        QCOMPARE(*m_headers.asked, QStringList{u"p1"_s});
        QCOMPARE(m_engines.outbox->enqueued.size(), answered ? 1 : 0);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM vacation_replies"_s), answered ? 1 : 0);
        QCOMPARE(log.count(u"Vacation: no auto-reply to bob@example.test: the message's header fields could not be read"_s,
                           QtWarningMsg),
                 readable ? 0 : 1);
        if (!answered)
            return;
        const OutgoingMessage reply = m_engines.outbox->enqueued.first();
        QCOMPARE(reply.inReplyTo, std::optional(u"<m1@example.test>"_s));
        QCOMPARE(reply.threadID, std::optional(u"thread-1"_s));
        QCOMPARE(reply.id, db->row(u"SELECT id FROM vacation_replies"_s)->optionalText(u"id"_s));
    }

    void aRefusedOrUnrecordableReplyIsNotKept()
    {
        switchVacationOn();
        // Refused by the outbox: the record goes again, so the next run retries.
        m_engines.outbox->accepts = false;
        LogRecorder log;
        run(stored({senderEnvelope(u"p1"_s, u"bob@example.test"_s)}));
        QCOMPARE(m_engines.outbox->enqueued.size(), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM vacation_replies"_s), 0);
        QVERIFY(log.matching(u"Vacation"_s).isEmpty());
        m_engines.outbox->accepts = true;
        run(stored({senderEnvelope(u"p2"_s, u"bob@example.test"_s)}));
        QCOMPARE(m_engines.outbox->enqueued.size(), 2);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM vacation_replies"_s), 1);

        // A record that cannot be written sends nothing; the next sender is still answered.
        db->execute(u"CREATE TRIGGER refuse BEFORE INSERT ON vacation_replies WHEN NEW.senderEmail = 'carl@example.test' "
                    "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"_s);
        log.clear();
        run(stored({senderEnvelope(u"p3"_s, u"Carl@example.test"_s), senderEnvelope(u"p4"_s, u"dora@example.test"_s)}));
        db->execute(u"DROP TRIGGER refuse"_s);
        QCOMPARE(log.count(u"Vacation auto-reply failed for carl@example.test: "_s, QtCriticalMsg), 1);
        QVERIFY(log.contains(u"refused by the test"_s));
        QCOMPARE(m_engines.outbox->enqueued.size(), 3);
        QCOMPARE(m_engines.outbox->enqueued.last().to, QStringList{u"dora@example.test"_s});

        // Another account's reply does not count here; with no account row nobody is answered.
        run(stored({senderEnvelope(u"q1"_s, u"bob@example.test"_s)}, u"other"_s), u"other"_s);
        QCOMPARE(m_engines.outbox->enqueued.last().accountID, u"other"_s);
        db->execute(u"DELETE FROM accounts WHERE id = 'other'"_s);
        run({senderEnvelope(u"q2"_s, u"erin@example.test"_s)}, u"other"_s);
        QCOMPARE(m_engines.outbox->enqueued.size(), 4);
    }

    void theHandOffsGetTheWorkingList()
    {
        QList<QPair<QString, QStringList>> indexed;
        m_indexHook = [&indexed](QString accountID, QList<MessageEnvelope> list) -> orvane::Task<> {
            indexed.append({accountID, idsOf(list)});
            co_return;
        };
        QList<QList<NewSender>> senders;
        m_sendersHook = [&senders](QList<NewSender> list) -> orvane::Task<> {
            senders.append(list);
            co_return;
        };
        run(stored({senderEnvelope(u"p1"_s, u"Anna@Example.test"_s, u"Anna"_s), senderEnvelope(u"p2"_s, u"bob@example.test"_s, u""_s),
                    senderEnvelope(u"b1"_s, u"x@blocked.example"_s, u"Pest"_s), senderEnvelope(u"p3"_s, u"carl@example.test"_s),
                    senderEnvelope(u"p4"_s, u"Anna@Example.test"_s, u"Anna"_s)}));
        QCOMPARE(indexed, (QList<QPair<QString, QStringList>>{{u"acct"_s, {u"p1"_s, u"p2"_s, u"p3"_s, u"p4"_s}}}));
        QTRY_COMPARE(senders.size(), 1);
        QCOMPARE(senders.first(), (QList<NewSender>{{u"Anna"_s, u"Anna@Example.test"_s}, {u"Anna"_s, u"Anna@Example.test"_s}}));

        // Everything blocked: the index still hears of the empty list, the address book of nothing.
        run(stored({senderEnvelope(u"b2"_s, u"y@blocked.example"_s, u"Pest"_s)}));
        QCOMPARE(indexed.size(), 2);
        QVERIFY(indexed.last().second.isEmpty());
        QCOMPARE(senders.size(), 1); // nothing started, so nothing to wait for
    }
};

ORVANE_TEST_CLASS(PipelineSenderPhaseTests)
#include "PipelineSenderPhaseTests.moc"
