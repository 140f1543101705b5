#include "SchedulingFixture.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "SettingsEngines.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneDomain/SenderLists/BlockedSenderManager.h"
#include "OrvaneUI/Settings/ScreenerTabModel.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

using Decision = ScreenerEntry::ScreenerDecision;

} // namespace

// The Screener tab's list as the stored queue fills it: rows of one sender
// on several accounts, in another letter case, decided or not.
class ScreenerTabTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SchedulingDatabase> db;
    std::shared_ptr<AutomationEngine> rules;
    std::shared_ptr<BlockedSenderManager> blocked;

    void held(const QString &messageID, const QString &accountID, const QString &from, const QString &subject)
    {
        Message message = schedulingMessage(messageID, subject);
        message.accountID = accountID;
        message.fromAddress = from;
        message.screenerStatus = ScreenerStatus::pending;
        db->insert(message);
    }
    void queued(const QString &id, const QString &accountID, const QString &sender, const QString &firstMessageID,
                const QDateTime &receivedAt, const QString &decision)
    {
        db->execute(u"INSERT INTO screener_queue (id, senderEmail, senderName, accountID, firstMessageID, receivedAt, "
                    "decision) VALUES (?, ?, NULL, ?, ?, ?, ?)"_s,
                    {id, sender, accountID, firstMessageID, receivedAt, decision});
    }

private Q_SLOTS:
    void initTestCase() { db = std::make_unique<SchedulingDatabase>(); }
    void cleanupTestCase() { db.reset(); }
    void init()
    {
        TestEnvironment::clearStandardSettings();
        db->wipe();
        db->execute(u"DELETE FROM blocked_senders"_s);
        Account second{.id = u"acc2"_s, .email = u"b@example.org"_s, .displayName = u"b"_s,
                       .provider = EmailProvider::imap, .imapHost = u"imap.example.org"_s, .imapPort = 993,
                       .smtpHost = u"smtp.example.org"_s, .smtpPort = 587};
        awaitTask(DatabaseManager::shared().write([second](DatabaseConnection &db) { records::insert(db, second); }));
        rules = std::make_shared<AutomationEngine>();
        blocked = std::make_shared<BlockedSenderManager>(DatabaseManager::shared());
    }

    // One sender on two accounts, each row and message spelling its address
    // in another case (capitals beyond A to Z too): one entry, all its mail.
    void oneEntryPerSenderFromTheStoredRows_data()
    {
        QTest::addColumn<QStringList>("spellings"); // m1, m2, q1, q2
        QTest::addColumn<QString>("folded");
        QTest::addColumn<QString>("initial");
        QTest::newRow("ASCII") << QStringList{u"Ann@Shop.example"_s, u"ann@shop.example"_s, u"Ann@Shop.example"_s,
                                              u"ann@shop.example"_s}
                               << u"ann@shop.example"_s << u"A"_s;
        QTest::newRow("beyond ASCII") << QStringList{u"\u00D8ystein@Fjord.example"_s, u"\u00F8ystein@fjord.example"_s,
                                                     u"\u00F8ystein@fjord.example"_s, u"\u00D8YSTEIN@fjord.example"_s}
                                      << u"\u00F8ystein@fjord.example"_s << u"\u00D8"_s;
    }

    void oneEntryPerSenderFromTheStoredRows()
    {
        QFETCH(QStringList, spellings);
        QFETCH(QString, folded);
        QFETCH(QString, initial);
        const QDateTime early = QDateTime::currentDateTimeUtc().addDays(-2);
        held(u"m1"_s, u"acc"_s, spellings[0], u"Your order"_s);
        held(u"m2"_s, u"acc2"_s, spellings[1], u"Your parcel"_s);
        queued(u"q1"_s, u"acc"_s, spellings[2], u"m1"_s, early, u"pending"_s);
        queued(u"q2"_s, u"acc2"_s, spellings[3], u"m2"_s, early.addSecs(60), u"pending"_s);
        // Approved on one account, newly waiting on another: it asks again.
        held(u"m3"_s, u"acc"_s, u"bob@x.org"_s, u"Hi"_s);
        queued(u"q3"_s, u"acc"_s, u"bob@x.org"_s, u"m3"_s, early, u"approved"_s);
        queued(u"q4"_s, u"acc2"_s, u"bob@x.org"_s, QString(), early.addSecs(30), u"pending"_s);
        // Rejected: blocked only while its address is in the store.
        queued(u"q5"_s, u"acc"_s, u"carl@club.example"_s, QString(), early, u"rejected"_s);
        queued(u"q6"_s, u"acc"_s, u"dora@club.example"_s, QString(), early, u"rejected"_s);
        awaitTask(blocked->block(u"carl@club.example"_s, BlockedSenderManager::EntryType::address, std::nullopt));
        queued(u"q7"_s, u"acc"_s, u"erin@example.net"_s, QString(), early, u"approved"_s);

        ScreenerTabModel tab(UserDefaults::standard());
        tab.useServices(test::withSettingsEngines({.automationEngine = rules, .blockedSenders = blocked}));
        awaitTask(tab.loadEntries());
        QHash<QString, ScreenerEntry> bySender;
        for (const ScreenerEntry &entry : tab.pendingEntries())
            bySender.insert(entry.senderEmail, entry);
        QCOMPARE(bySender.size(), 5);
        const ScreenerEntry ann = bySender.value(folded);
        QCOMPARE(ann.messageCount, 2);
        QCOMPARE(ann.id, u"q1"_s);
        QCOMPARE(ann.sampleSubject, std::optional(u"Your order"_s));
        QCOMPARE(ann.firstMessageDate, early);
        QCOMPARE(bySender.value(u"bob@x.org"_s).decision, std::nullopt);
        QCOMPARE(bySender.value(u"carl@club.example"_s).decision, std::optional(Decision::block));
        QCOMPARE(bySender.value(u"dora@club.example"_s).decision, std::optional(Decision::reject));
        QCOMPARE(bySender.value(u"erin@example.net"_s).decision, std::optional(Decision::approve));

        // The row shows the count of two and the name's place taken by the address.
        const QModelIndex row = tab.entriesModel()->match(tab.entriesModel()->index(0, 0),
                                                          ScreenerEntriesModel::SenderEmailRole, folded)
                                    .value(0);
        QCOMPARE(row.data(ScreenerEntriesModel::MessageCountRole).toInt(), 2);
        QCOMPARE(row.data(ScreenerEntriesModel::TitleRole).toString(), folded);
        QCOMPARE(row.data(ScreenerEntriesModel::InitialRole).toString(), initial);
        QCOMPARE(tab.filteredEntries().size(), 2);
        tab.setFilterIndex(int(ScreenerFilter::blocked));
        QCOMPARE(tab.filteredEntries().size(), 2);
        // The engine learned the same: the approved sender is let through.
        MessageEnvelope fromErin;
        fromErin.fromAddress = u"erin@example.net"_s;
        QVERIFY(rules->screenMessage(fromErin) == AutomationEngine::ScreenerVerdict::allowed);
    }

    void anEmptyQueueShowsEachFiltersMessageBesideTheCounts()
    {
        queued(u"q1"_s, u"acc"_s, u"x@example.net"_s, QString(), QDateTime::currentDateTimeUtc(), u"approved"_s);
        ScreenerTabModel tab(UserDefaults::standard());
        tab.useServices(test::withSettingsEngines({.automationEngine = rules, .blockedSenders = blocked}));
        awaitTask(tab.loadStats());
        QCOMPARE(tab.approvedCount(), 1);
        QCOMPARE(tab.visibleCount(), 0);
        QCOMPARE(tab.emptyMessage(), u"No senders waiting for review.\nNew unknown senders will appear here."_s);
        tab.setFilterIndex(int(ScreenerFilter::blocked));
        QCOMPARE(tab.emptyMessage(), u"No blocked senders.\nBlock senders to auto-junk their messages."_s);
        QCOMPARE(tab.emptySymbol(), u"xmark.circle"_s);
        QVERIFY(!tab.gatekeeperAlwaysOn());
        tab.setGatekeeperAlwaysOn(true);
        QCOMPARE(UserDefaults::standard().boolValue(u"orvane.feature.gatekeeper_always_on"_s), std::optional(true));
        QCOMPARE(ScreenerTabModel::avatarColor(u"shop.example"_s), ScreenerTabModel::avatarColor(u"shop.example"_s));
    }
};

ORVANE_TEST_CLASS(ScreenerTabTests)

#include "ScreenerTabTests.moc"
