#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneData/Cache/AttachmentCache.h"
#include "OrvaneData/Records/RecordSupport.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {
MessageStateStore &messageStateStore()
{
    return test::processRepository().state();
}
} // namespace

class MessageStateTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        db->addAccount(u"a"_s);
    }

private Q_SLOTS:
    // Each repository tells its own writes: a write through a repository over
    // a second store is heard on that repository's feed alone, and a write
    // through the process's repository is not heard on the second's.
    void eachRepositoryTellsItsWritesOnItsOwnFeed()
    {
        const auto other = std::make_shared<DatabaseManager>();
        other->configureForTesting(db->root() + u"/other.sqlite"_s, repositoryTestKey());
        awaitTask(other->initialize());
        awaitTask(other->write([](DatabaseConnection &connection) {
            records::insert(connection, Account{.id = u"a"_s, .email = u"a@example.org"_s, .displayName = u"a"_s,
                                                .provider = EmailProvider::imap});
            records::insert(connection, makeMessage(u"elsewhere"_s, u"a"_s));
        }));
        db->insert(makeMessage(u"here"_s, u"a"_s));
        {
            MessageRepository second(*other, test::processAttachmentCache(), AppLifecycle::shared());
            MessageRepository &process = test::processRepository();
            QSignalSpy heardThere(&second.changes(), &MessageChanges::messagesChanged);
            QSignalSpy heardHere(&process.changes(), &MessageChanges::messagesChanged);

            awaitTask(second.state().markRead(u"elsewhere"_s));
            QCOMPARE(heardThere.size(), 1);
            QCOMPARE(heardThere.first().at(0).toStringList(), QStringList{u"elsewhere"_s});
            QVERIFY(heardThere.first().at(1).toStringList().contains(u"isRead"_s));
            QCOMPARE(heardHere.size(), 0);

            awaitTask(process.state().markRead(u"here"_s));
            QCOMPARE(heardHere.size(), 1);
            QCOMPARE(heardHere.first().at(0).toStringList(), QStringList{u"here"_s});
            QCOMPARE(heardThere.size(), 1);
        }
        QVERIFY(db->stored(u"here"_s).isRead);
        other->close();
    }

    void togglesInvertTheStoredValueAndStamp()
    {
        db->insert(makeMessage(u"m"_s, u"a"_s, baseTime().addDays(-1)));
        awaitTask(messageStateStore().toggleRead(u"m"_s));
        awaitTask(messageStateStore().setStarred(u"m"_s, true));
        awaitTask(messageStateStore().togglePinned(u"m"_s));
        Message m = db->stored(u"m"_s);
        QVERIFY(m.isRead && m.isStarred && m.isPinned);
        QVERIFY(m.updatedAt > baseTime().addDays(-1));
        // The star is set, not turned: asked for twice, it stays.
        awaitTask(messageStateStore().setStarred(u"m"_s, true));
        QVERIFY(db->stored(u"m"_s).isStarred);
        awaitTask(messageStateStore().setStarred(u"m"_s, false));
        QVERIFY(!db->stored(u"m"_s).isStarred);
        awaitTask(messageStateStore().toggleRead(u"m"_s));
        awaitTask(messageStateStore().markRead(u"m"_s));
        awaitTask(messageStateStore().markRead(u"m"_s));
        QVERIFY(db->stored(u"m"_s).isRead);
        // An id that names nothing is no failure.
        awaitTask(messageStateStore().toggleRead(u"missing"_s));
        awaitTask(messageStateStore().trash(u"missing"_s));
    }

    void trashArchiveSpamAndSnoozeLeaveInboxAndLabels()
    {
        Message m = makeMessage(u"m"_s, u"a"_s);
        m.isInbox = true;
        m.labels = {u"INBOX"_s};
        m.folderPath = u"INBOX"_s;
        db->insert(m);
        const QDateTime until = baseTime().addDays(2);
        awaitTask(messageStateStore().snooze(u"m"_s, until));
        awaitTask(messageStateStore().trash(u"m"_s));
        awaitTask(messageStateStore().archive(u"m"_s));
        Message stored = db->stored(u"m"_s);
        QVERIFY(stored.isTrashed && stored.isArchived && stored.isInbox);
        QCOMPARE(stored.snoozedUntil, std::optional<QDateTime>(until));
        QCOMPARE(stored.labels, QStringList{u"INBOX"_s});
        awaitTask(messageStateStore().markSpam(u"m"_s));
        stored = db->stored(u"m"_s);
        QCOMPARE(stored.folderPath, std::optional<QString>(u"SPAM"_s));
        QVERIFY(stored.isInbox);
    }

    void movesSetTheInboxFlagFromTheWholeName_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("inbox");
        QTest::newRow("lower-case inbox") << "inbox" << true;
        QTest::newRow("INBOX") << "INBOX" << true;
        QTest::newRow("below the inbox") << "INBOX/Receipts" << false;
        QTest::newRow("archive") << "Archive" << false;
    }

    void movesSetTheInboxFlagFromTheWholeName()
    {
        QFETCH(QString, folder);
        QFETCH(bool, inbox);
        Message m = makeMessage(u"m"_s, u"a"_s);
        m.labels = {u"Work"_s};
        m.isInbox = !inbox;
        db->insert(m);
        awaitTask(messageStateStore().moveToFolder(u"m"_s, folder));
        const Message stored = db->stored(u"m"_s);
        QCOMPARE(stored.folderPath, std::optional<QString>(folder));
        QCOMPARE(stored.isInbox, inbox);
        QCOMPARE(stored.labels, QStringList{u"Work"_s});
    }

    void bulkMoveChunksInOneTransaction()
    {
        QList<Message> messages;
        QStringList ids;
        for (int i = 0; i < 1801; ++i) {
            messages.append(makeMessage(u"m%1"_s.arg(i), u"a"_s));
            ids.append(messages.last().id);
        }
        db->insertAll(messages);
        awaitTask(messageStateStore().bulkMoveToFolder(ids, u"inbox"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'inbox' AND isInbox = 1"_s),
                 qint64(1801));
        QCOMPARE(db->integer(u"SELECT COUNT(DISTINCT updatedAt) FROM messages"_s), qint64(1));

        // A failure in the last chunk leaves the earlier chunks unmoved too.
        db->execute(u"CREATE TRIGGER refuse_archive BEFORE UPDATE OF folderPath ON messages "
                    "WHEN NEW.id = 'm1800' AND NEW.folderPath = 'Archive' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
        bool failed = false;
        try {
            awaitTask(messageStateStore().bulkMoveToFolder(ids, u"Archive"_s));
        } catch (const std::exception &) {
            failed = true;
        }
        db->execute(u"DROP TRIGGER refuse_archive"_s);
        QVERIFY(failed);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Archive'"_s), qint64(0));
        awaitTask(messageStateStore().bulkMoveToFolder({}, u"Archive"_s));
    }

    void labelsAreStoredAsTheRecordsStoreThem()
    {
        db->insert(makeMessage(u"m"_s, u"a"_s));
        awaitTask(messageStateStore().updateLabels(u"m"_s, {u"inBox"_s, u"Work/Urgent"_s, u"Work/Urgent"_s}));
        Message stored = db->stored(u"m"_s);
        QCOMPARE(stored.labels, (QStringList{u"inBox"_s, u"Work/Urgent"_s, u"Work/Urgent"_s}));
        QVERIFY(stored.isInbox);
        QCOMPARE(db->row(u"SELECT labels FROM messages WHERE id = 'm'"_s)->text(u"labels"_s),
                 uR"(["inBox","Work\/Urgent","Work\/Urgent"])"_s);
        awaitTask(messageStateStore().updateLabels(u"m"_s, {}));
        stored = db->stored(u"m"_s);
        QVERIFY(stored.labels.isEmpty());
        QVERIFY(!stored.isInbox);
    }

    void removeLabelIsExactAndKeepsTheInboxFlag()
    {
        Message m = makeMessage(u"m"_s, u"a"_s);
        m.labels = {u"INBOX"_s, u"Work"_s, u"Work"_s};
        m.isInbox = true;
        db->insert(m);
        awaitTask(messageStateStore().removeLabel(u"m"_s, u"work"_s));
        QCOMPARE(db->stored(u"m"_s).labels, (QStringList{u"INBOX"_s, u"Work"_s, u"Work"_s}));
        awaitTask(messageStateStore().removeLabel(u"m"_s, u"Work"_s));
        awaitTask(messageStateStore().removeLabel(u"m"_s, u"INBOX"_s));
        const Message stored = db->stored(u"m"_s);
        QVERIFY(stored.labels.isEmpty());
        QVERIFY(stored.isInbox);
        awaitTask(messageStateStore().removeLabel(u"missing"_s, u"INBOX"_s));
    }

    void setAsideAndReturnToInbox()
    {
        Message m = makeMessage(u"m"_s, u"a"_s);
        m.labels = {u"inbox"_s, u"set_aside"_s};
        m.isInbox = true;
        m.isTrashed = true;
        m.isArchived = true;
        m.folderPath = u"Archive"_s;
        db->insert(m);

        awaitTask(messageStateStore().setAside(u"m"_s));
        awaitTask(messageStateStore().setAside(u"m"_s));
        Message stored = db->stored(u"m"_s);
        QCOMPARE(stored.labels, (QStringList{u"set_aside"_s, u"SET_ASIDE"_s}));
        QVERIFY(!stored.isInbox);

        awaitTask(messageStateStore().returnSetAsideToInbox(u"m"_s));
        stored = db->stored(u"m"_s);
        QCOMPARE(stored.labels, QStringList{u"INBOX"_s});
        QVERIFY(stored.isInbox && !stored.isTrashed && !stored.isArchived);
        QCOMPARE(stored.folderPath, std::optional<QString>(u"Archive"_s));

        awaitTask(messageStateStore().setAside(u"missing"_s));
        awaitTask(messageStateStore().returnSetAsideToInbox(u"missing"_s));
    }

    void setAsideDoesNotUndoAConcurrentChange()
    {
        Message m = makeMessage(u"m"_s, u"a"_s);
        m.labels = {u"INBOX"_s};
        db->insert(m);
        // Start both without awaiting either: the star must survive the
        // whole-row write of set aside, whichever commits first.
        auto setAside = messageStateStore().setAside(u"m"_s);
        auto star = messageStateStore().setStarred(u"m"_s, true);
        awaitTask(std::move(setAside));
        awaitTask(std::move(star));
        const Message stored = db->stored(u"m"_s);
        QVERIFY(stored.isStarred);
        QCOMPARE(stored.labels, QStringList{u"SET_ASIDE"_s});
    }

    void spamWithLabelRewrite()
    {
        Message m = makeMessage(u"m"_s, u"a"_s);
        m.labels = {u"INBOX"_s, u"Work"_s};
        m.isInbox = true;
        Message mixed = makeMessage(u"mixed"_s, u"a"_s);
        mixed.labels = {u"Inbox"_s};
        mixed.isInbox = true;
        db->insertAll({m, mixed});
        awaitTask(messageStateStore().markSpamWithLabelRewrite(u"m"_s));
        awaitTask(messageStateStore().markSpamWithLabelRewrite(u"mixed"_s));
        Message stored = db->stored(u"m"_s);
        QCOMPARE(stored.labels, (QStringList{u"SPAM"_s, u"Work"_s}));
        QCOMPARE(stored.folderPath, std::optional<QString>(u"SPAM"_s));
        QVERIFY(!stored.isInbox);
        QCOMPARE(stored.updatedAt, baseTime());
        stored = db->stored(u"mixed"_s);
        QCOMPARE(stored.labels, QStringList{u"Inbox"_s});
        QVERIFY(!stored.isInbox);
    }

    void markDoneClearsInboxOnlyWhenDone()
    {
        Message inbox = makeMessage(u"inbox"_s, u"a"_s);
        inbox.isInbox = true;
        db->insertAll({inbox, makeMessage(u"outside"_s, u"a"_s)});
        awaitTask(messageStateStore().markDone(u"inbox"_s));
        awaitTask(messageStateStore().markDone(u"outside"_s, false));
        QVERIFY(db->stored(u"inbox"_s).isDone);
        QVERIFY(!db->stored(u"inbox"_s).isInbox);
        QVERIFY(!db->stored(u"outside"_s).isDone);
        QVERIFY(!db->stored(u"outside"_s).isInbox);
        awaitTask(messageStateStore().markDone(u"inbox"_s, false));
        QVERIFY(!db->stored(u"inbox"_s).isInbox);
    }

    void flagsAndTheirCounts()
    {
        Message trashed = makeMessage(u"trashed"_s, u"a"_s);
        trashed.isTrashed = true;
        db->insertAll({makeMessage(u"m1"_s, u"a"_s), makeMessage(u"m2"_s, u"a"_s), trashed});
        awaitTask(messageStateStore().setFlag(u"m1"_s, FlagColor::red));
        awaitTask(messageStateStore().setFlag(u"m2"_s, FlagColor::red));
        awaitTask(messageStateStore().setFlag(u"trashed"_s, FlagColor::blue));
        db->execute(u"UPDATE messages SET flagColor = 'teal' WHERE id = 'm2'"_s);
        QCOMPARE(awaitTask(messageStateStore().fetchFlagCounts()), (QHash<QString, qint64>{{u"red"_s, 1}, {u"teal"_s, 1}}));
        awaitTask(messageStateStore().setFlag(u"m1"_s, std::nullopt));
        QCOMPARE(db->stored(u"m1"_s).flagColor, std::nullopt);
        QCOMPARE(awaitTask(messageStateStore().fetchFlagCounts()), (QHash<QString, qint64>{{u"teal"_s, 1}}));

        QCOMPARE(toString(FlagColor::purple), u"purple"_s);
        QCOMPARE(displayName(FlagColor::red), u"Home"_s);
        QCOMPARE(colorHex(FlagColor::purple), u"#805AD5"_s);
        QCOMPARE(fromString<FlagColor>(u"Red"_s), std::nullopt);
        QCOMPARE(allCases<FlagColor>().size(), size_t(6));
    }

    void muteAndUnmuteAThread()
    {
        Message one = makeMessage(u"one"_s, u"a"_s);
        one.threadID = u"t"_s;
        Message two = makeMessage(u"two"_s, u"a"_s);
        two.threadID = u"t"_s;
        db->insertAll({one, two, makeMessage(u"other"_s, u"a"_s)});
        awaitTask(messageStateStore().muteThread(u"t"_s));
        const QDateTime firstMute = db->row(u"SELECT mutedAt FROM muted_threads WHERE threadID = 't'"_s)->date(u"mutedAt"_s);
        // A second mute at a later time must keep the first stamp.
        QTRY_VERIFY(RecordClock::now() > firstMute);
        awaitTask(messageStateStore().muteThread(u"t"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM muted_threads"_s), qint64(1));
        QCOMPARE(db->row(u"SELECT mutedAt FROM muted_threads"_s)->date(u"mutedAt"_s), firstMute);
        QVERIFY(db->stored(u"one"_s).isMuted && db->stored(u"two"_s).isMuted && !db->stored(u"other"_s).isMuted);
        awaitTask(messageStateStore().unmuteThread(u"t"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM muted_threads"_s), qint64(0));
        QVERIFY(!db->stored(u"one"_s).isMuted);
        awaitTask(messageStateStore().unmuteThread(u"never"_s));
    }

    void expiredMessagesMoveToTheTrash()
    {
        const QDateTime now = baseTime();
        auto expiring = [&](const QString &id, std::optional<QDateTime> expiresAt,
                            std::optional<QDateTime> expirationDate, std::optional<OutboxStatus> outbox = {}) {
            Message m = makeMessage(id, u"a"_s);
            m.expiresAt = expiresAt;
            m.expirationDate = expirationDate;
            m.outboxStatus = outbox;
            return m;
        };
        Message alreadyTrashed = expiring(u"alreadyTrashed"_s, now.addDays(-1), {});
        alreadyTrashed.isTrashed = true;
        db->insertAll({
            expiring(u"laterExpiresAt"_s, now.addSecs(60), now.addDays(-1)),
            expiring(u"oldExpirationDate"_s, {}, now.addDays(-1)),
            expiring(u"exactlyNow"_s, now, {}),
            expiring(u"pending"_s, now.addDays(-1), {}, OutboxStatus::pending),
            expiring(u"failed"_s, now.addDays(-1), {}, OutboxStatus::failed),
            expiring(u"sent"_s, now.addDays(-1), {}, OutboxStatus::sent),
            expiring(u"never"_s, {}, {}),
            alreadyTrashed,
        });
        QCOMPARE(awaitTask(messageStateStore().moveExpiredMessagesToTrash(now)), qint64(3));
        const auto moved = [&](const QString &id) {
            const Message m = db->stored(id);
            return m.isTrashed && m.folderPath == u"Trash"_s;
        };
        QVERIFY(moved(u"oldExpirationDate"_s) && moved(u"exactlyNow"_s) && moved(u"sent"_s));
        QCOMPARE(db->stored(u"sent"_s).outboxStatus, std::nullopt);
        QVERIFY(!moved(u"laterExpiresAt"_s) && !moved(u"pending"_s) && !moved(u"failed"_s) && !moved(u"never"_s));
        QCOMPARE(awaitTask(messageStateStore().moveExpiredMessagesToTrash(now)), qint64(0));
    }
};

ORVANE_TEST_CLASS(MessageStateTests)
#include "MessageStateTests.moc"
