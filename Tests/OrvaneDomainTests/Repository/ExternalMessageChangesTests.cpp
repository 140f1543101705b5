#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Repository/ExternalMessageChanges.h"
#include "OrvaneDomain/Repository/MessageChanges.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// A notice as the tests compare it.
struct Notice {
    QStringList ids;
    QStringList columns;
    QStringList stored;

    bool operator==(const Notice &) const = default;
};

char *toString(const Notice &notice)
{
    return qstrdup(qPrintable(u"ids [%1] columns [%2] stored [%3]"_s.arg(
        notice.ids.join(u','), notice.columns.size() > 5 ? u"every column"_s : notice.columns.join(u','),
        notice.stored.join(u','))));
}

} // namespace

// What other writers of the store change reaches this process's feed; what
// this process's own pool writes does not come twice.
class ExternalMessageChangesTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<MessageChanges> m_changes;
    std::unique_ptr<ExternalMessageChanges> m_watcher;
    QList<MessageChange> m_notices;

protected:
    void seed() override
    {
        db->addAccount(u"acc1"_s);
        for (const char *id : {"m1", "m2", "m3"})
            db->insert(makeMessage(QLatin1String(id), u"acc1"_s));
        watch();
    }

    // Each test's feed and watcher, from the end of the log as seeded.
    void watch()
    {
        m_changes = std::make_unique<MessageChanges>();
        m_watcher = std::make_unique<ExternalMessageChanges>(DatabaseManager::shared(), *m_changes);
        m_notices.clear();
        QObject::connect(m_changes.get(), &MessageChanges::changed, m_changes.get(),
                         [this](const MessageChange &change) { m_notices.append(change); });
        // The first look finds where the log ends: nothing before it is told.
        awaitTask(m_watcher->poll());
    }

    // Another process's connection to the store: no pool of this one.
    std::unique_ptr<DatabaseConnection> elsewhere()
    {
        return DatabaseConnection::open(DatabaseManager::shared().databasePath(),
                                        DatabaseManager::databaseConfiguration(repositoryTestKey()));
    }

    QList<Notice> notices() const
    {
        QList<Notice> seen;
        for (const MessageChange &change : m_notices) {
            if (!change.fromElsewhere || change.moves || change.fromServer)
                return {{{u"<not marked as from elsewhere>"_s}, {}, {}}};
            seen.append({change.ids, change.columns, change.stored});
        }
        return seen;
    }

private Q_SLOTS:
    void cleanup()
    {
        m_watcher.reset();
        m_changes.reset();
    }

    void anotherWritersRowsAreToldAndOurOwnAreNot()
    {
        // This process's own write tells its feed itself.
        db->execute(u"UPDATE messages SET isStarred = 1 WHERE id = 'm3'"_s);
        const std::unique_ptr<DatabaseConnection> other = elsewhere();
        Message arriving = makeMessage(u"m4"_s, u"acc1"_s);
        records::insert(*other, arriving);
        other->execute(u"UPDATE messages SET isRead = 1 WHERE id IN ('m1', 'm2')"_s);
        other->execute(u"UPDATE messages SET isRead = 1, labels = '[\"x\"]' WHERE id = 'm1'"_s);
        other->execute(u"DELETE FROM messages WHERE id = 'm3'"_s);
        // A row stored and deleted again between two looks.
        records::insert(*other, makeMessage(u"m5"_s, u"acc1"_s));
        other->execute(u"DELETE FROM messages WHERE id = 'm5'"_s);
        awaitTask(m_watcher->poll());

        const QStringList every = m_notices.isEmpty() ? QStringList() : m_notices.constFirst().columns;
        QVERIFY(every.contains(u"isRead"_s) && every.contains(u"folderPath"_s));
        QCOMPARE(notices(), (QList<Notice>{{{u"m4"_s, u"m3"_s, u"m5"_s}, every, {u"m4"_s}},
                                           {{u"m2"_s}, {u"isRead"_s}, {}},
                                           {{u"m1"_s}, {u"isRead"_s, u"labels"_s}, {}}}));

        // Nothing new: nothing told.
        m_notices.clear();
        awaitTask(m_watcher->poll());
        QCOMPARE(notices(), QList<Notice>());
    }

    // When the entries after the last one read are gone (pruned, or the log
    // begun again), the rows cannot be named: the views are asked to read
    // everything again.
    void lostEntriesAskForEverythingAgain()
    {
        QSignalSpy lost(m_watcher.get(), &ExternalMessageChanges::changesLost);
        const std::unique_ptr<DatabaseConnection> other = elsewhere();
        other->execute(u"UPDATE messages SET isRead = 1 WHERE id = 'm1'"_s);
        other->execute(u"UPDATE messages SET isRead = 1 WHERE id = 'm2'"_s);
        other->execute(u"DELETE FROM message_change_log WHERE seq = (SELECT max(seq) FROM message_change_log "
                       "WHERE messageID = 'm1' AND kind = 1)"_s);
        awaitTask(m_watcher->poll());
        QCOMPARE(lost.count(), 1);
        QCOMPARE(notices(), (QList<Notice>{{{u"m2"_s}, {u"isRead"_s}, {}}}));

        m_notices.clear();
        other->execute(u"DELETE FROM message_change_log"_s);
        other->execute(u"UPDATE messages SET isStarred = 1 WHERE id = 'm2'"_s);
        awaitTask(m_watcher->poll());
        QCOMPARE(lost.count(), 2);
        QCOMPARE(notices(), QList<Notice>());
        // From there on, as before.
        other->execute(u"UPDATE messages SET isStarred = 1 WHERE id = 'm1'"_s);
        awaitTask(m_watcher->poll());
        QCOMPARE(notices(), (QList<Notice>{{{u"m1"_s}, {u"isStarred"_s}, {}}}));
        QCOMPARE(lost.count(), 2);
    }

    // A look reads the store only once something was committed since the
    // last look read the log to its end, by this process or another: a look
    // a few times a second on a reader kept every reader of the pool from
    // idling, and none of them gave its page cache back.
    void aLookReadsOnlyOnceSomethingWasCommitted()
    {
        const int reads = m_watcher->storeReads();
        for (int i = 0; i < 3; ++i)
            awaitTask(m_watcher->poll());
        QCOMPARE(m_watcher->storeReads(), reads);

        db->execute(u"UPDATE messages SET isStarred = 1 WHERE id = 'm3'"_s);
        awaitTask(m_watcher->poll());
        awaitTask(m_watcher->poll());
        QCOMPARE(m_watcher->storeReads(), reads + 1);
        QCOMPARE(notices(), QList<Notice>());

        const std::unique_ptr<DatabaseConnection> other = elsewhere();
        other->execute(u"UPDATE messages SET isPinned = 1 WHERE id = 'm2'"_s);
        awaitTask(m_watcher->poll());
        awaitTask(m_watcher->poll());
        QCOMPARE(m_watcher->storeReads(), reads + 2);
        QCOMPARE(notices(), (QList<Notice>{{{u"m2"_s}, {u"isPinned"_s}, {}}}));
    }

    // Started, it looks on its own a few times a second.
    void aStartedWatcherLooksByItself()
    {
        m_watcher->start();
        QVERIFY(m_watcher->isStarted());
        const std::unique_ptr<DatabaseConnection> other = elsewhere();
        other->execute(u"UPDATE messages SET isStarred = 1 WHERE id = 'm2'"_s);
        QTRY_COMPARE(notices(), (QList<Notice>{{{u"m2"_s}, {u"isStarred"_s}, {}}}));
        m_watcher->stop();
    }
};

ORVANE_TEST_CLASS(ExternalMessageChangesTests)
#include "ExternalMessageChangesTests.moc"
