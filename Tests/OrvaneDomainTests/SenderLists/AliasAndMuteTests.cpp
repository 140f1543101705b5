/*
 * Checks how AliasManager and ThreadMuteManager keep their in-memory state in step with the
 * email_aliases and muted_threads tables. The tests build a manager over the shared database, wait
 * for its asynchronous calls with awaitTask(), then compare what it holds with SQL results or with
 * a second manager that loads the same rows. Failures are provoked with a foreign key, a trigger
 * or a renamed table and are seen through lastError() and LogRecorder. In both managers the text
 * of an earlier failure outlives a later success, so lastError() tells of the last failure, not of
 * the last call.
 */
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/SenderLists/AliasManager.h"
#include "OrvaneDomain/SenderLists/ThreadMuteManager.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

using EmailAlias = AliasManager::EmailAlias;

// Fills EmailAlias by position: id, account, address, display name, default flag, reply-to. The
// account is the one seed() creates, so a test that needs another account spells out the whole
// aggregate.
EmailAlias alias(const QString &id, const QString &address, bool isDefault = false)
{
    return {id, u"acct"_s, address, std::nullopt, isDefault, std::nullopt};
}

QStringList addresses(const QList<EmailAlias> &list)
{
    QStringList out;
    for (const EmailAlias &a : list)
        out.append(a.id + u' ' + a.address);
    return out;
}

class SteppingClock final : public DateProvider {
public:
    // A test moves time by assigning here, since it shares the object with the manager through a
    // shared_ptr.
    mutable QDateTime current = baseTime();
    QDateTime now() const override { return current; }
};

} // namespace

// Send aliases and muted threads over the real tables.
class AliasAndMuteTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    // An alias refers to its account by foreign key, so without this row the adds made through
    // alias() would be refused.
    void seed() override { db->addAccount(u"acct"_s); }

private Q_SLOTS:
    void senderChoicesLeadWithThePrimaryAddressUnlessAnAliasIsIt()
    {
        AliasManager manager(DatabaseManager::shared());
        awaitTask(manager.loadAliases());
        QVERIFY(manager.aliasesByAccount().isEmpty());
        // With nothing stored for the account, the manager makes up one default entry from the
        // primary address, capitals kept as given.
        const QList<EmailAlias> only = manager.aliases(u"acct"_s, u"Me@Example.org"_s);
        QCOMPARE(only.size(), 1);
        QCOMPARE(only.front().address, u"Me@Example.org"_s);
        QCOMPARE(only.front().accountID, u"acct"_s);
        QVERIFY(only.front().isDefault);
        QCOMPARE(only.front().displayName, std::nullopt);
        QCOMPARE(only.front().replyTo, std::nullopt);
        // The made-up entry's id differs between these two calls, so it cannot serve to recognise
        // the primary address again.
        QVERIFY(manager.aliases(u"acct"_s, u"me@example.org"_s).front().id != only.front().id);

        // Two defaults both lead after a load; an alias differing from the
        // primary address only in case is the primary.
        awaitTask(manager.addAlias(alias(u"A"_s, u"other@example.org"_s)));
        awaitTask(manager.addAlias(alias(u"B"_s, u"ME@example.org"_s, true)));
        awaitTask(manager.addAlias(alias(u"C"_s, u"sales@example.org"_s, true)));
        AliasManager loaded(DatabaseManager::shared());
        awaitTask(loaded.loadAliases());
        // B is the primary address once case is ignored, so no fourth entry is made up and the
        // choices equal the stored list. B and C precede A although A was added first; the order
        // between the two defaults is left open.
        const QList<EmailAlias> choices = loaded.aliases(u"acct"_s, u"me@example.org"_s);
        QCOMPARE(choices, loaded.aliasesByAccount().value(u"acct"_s));
        QCOMPARE(choices.size(), 3);
        QVERIFY(choices.at(0).isDefault && choices.at(1).isDefault);
        QCOMPARE(choices.at(2).id, u"A"_s);
    }

    void anAddReplacesTheRowOfItsAddressInMemoryToo()
    {
        AliasManager manager(DatabaseManager::shared());
        awaitTask(manager.addAlias(alias(u"OLD"_s, u"sales@example.org"_s)));
        // Same address, new id: the row is replaced, not joined by a second one, and the entry for
        // OLD must leave the list as well.
        awaitTask(manager.addAlias({u"NEW"_s, u"acct"_s, u"sales@example.org"_s, u"Sales"_s, false, u"r@example.org"_s}));
        QCOMPARE(addresses(manager.aliasesByAccount().value(u"acct"_s)), QStringList{u"NEW sales@example.org"_s});
        AliasManager loaded(DatabaseManager::shared());
        awaitTask(loaded.loadAliases());
        // Comparing the whole maps also covers the display name and reply-to, which addresses()
        // leaves out.
        QCOMPARE(loaded.aliasesByAccount(), manager.aliasesByAccount());

        // The same id under a new address replaces it as well.
        awaitTask(manager.addAlias(alias(u"NEW"_s, u"shop@example.org"_s)));
        QCOMPARE(addresses(manager.aliasesByAccount().value(u"acct"_s)), QStringList{u"NEW shop@example.org"_s});
    }

    void anUnknownAccountIsRefusedAndTheTextStays()
    {
        AliasManager manager(DatabaseManager::shared());
        QSignalSpy changed(&manager, &AliasManager::aliasesByAccountChanged);
        LogRecorder log;
        awaitTask(manager.addAlias({u"X"_s, u"nobody"_s, u"x@example.org"_s, std::nullopt, false, std::nullopt}));
        QCOMPARE(log.count(u"Failed to save alias: "_s, QtCriticalMsg), 1);
        // The refusal comes from the database itself: no account "nobody" exists, so the foreign
        // key fails and its message reaches lastError().
        QVERIFY(manager.lastError() && manager.lastError()->contains(u"FOREIGN KEY"_s, Qt::CaseInsensitive));
        QVERIFY(manager.aliasesByAccount().isEmpty());
        // The list changes only once the row is stored, so a refused add sends no signal.
        QCOMPARE(changed.count(), 0);

        const std::optional<QString> refused = manager.lastError();
        awaitTask(manager.addAlias(alias(u"Y"_s, u"y@example.org"_s)));
        QCOMPARE(log.count(u"Alias added: "_s, QtInfoMsg), 1);
        QCOMPARE(manager.lastError(), refused);
    }

    void removeDeletesByIdAndLeavesTheNamedList()
    {
        db->addAccount(u"other"_s);
        AliasManager manager(DatabaseManager::shared());
        awaitTask(manager.addAlias(alias(u"A"_s, u"a@example.org"_s)));
        QSignalSpy changed(&manager, &AliasManager::aliasesByAccountChanged);
        // Removing an id that matches no row still counts as a success: the signal is sent and the
        // list keeps its one entry.
        awaitTask(manager.removeAlias(u"unknown"_s, u"acct"_s));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(manager.aliasesByAccount().value(u"acct"_s).size(), 1);

        // The wrong account: the row goes, the entry stays until the next load.
        awaitTask(manager.removeAlias(u"A"_s, u"other"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM email_aliases"_s), 0);
        QCOMPARE(manager.aliasesByAccount().value(u"acct"_s).size(), 1);
        // The row is already gone, yet this call succeeds and clears the stale entry. The account
        // keeps its key with an empty list, so contains() does not tell whether an account has
        // aliases.
        awaitTask(manager.removeAlias(u"A"_s, u"acct"_s));
        QVERIFY(manager.aliasesByAccount().contains(u"acct"_s));
        QVERIFY(manager.aliasesByAccount().value(u"acct"_s).isEmpty());
        QCOMPARE(manager.lastError(), std::nullopt);
    }

    void mutedThreadsCompareExactlyAndKeepTheirFirstTime()
    {
        auto clock = std::make_shared<SteppingClock>();
        ThreadMuteManager manager(DatabaseManager::shared(), clock);
        LogRecorder log;
        // The empty string is an id like any other and can be muted; a missing id is never taken
        // for it.
        awaitTask(manager.muteThread(u""_s));
        QVERIFY(!manager.isMuted(std::nullopt));
        QVERIFY(manager.isMuted(u""_s));

        awaitTask(manager.muteThread(u"Thread-1"_s));
        // The clock moves a day between the two mutes, so a second mute that overwrote the row
        // would show in mutedAt.
        clock->current = baseTime().addDays(1);
        awaitTask(manager.muteThread(u"Thread-1"_s));
        // Three calls, three log lines: the repeated mute is logged too, although it adds no row.
        QCOMPARE(log.count(u"Muted thread: "_s, QtInfoMsg), 3);
        QVERIFY(manager.isMuted(u"Thread-1"_s));
        QVERIFY(!manager.isMuted(u"thread-1"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM muted_threads WHERE threadID = 'Thread-1'"_s), 1);
        QCOMPARE(db->row(u"SELECT mutedAt FROM muted_threads WHERE threadID = 'Thread-1'"_s)->date(u"mutedAt"_s),
                 baseTime());

        awaitTask(manager.unmuteThread(u"never-muted"_s));
        awaitTask(manager.unmuteThread(u"Thread-1"_s));
        QVERIFY(!manager.isMuted(u"Thread-1"_s));
        QCOMPARE(manager.lastError(), std::nullopt);
    }

    void theSetFollowsTheTableOnlyAtALoad()
    {
        db->execute(u"INSERT INTO muted_threads (threadID, mutedAt) VALUES ('t1', ?)"_s, {baseTime()});
        ThreadMuteManager manager(DatabaseManager::shared());
        awaitTask(manager.loadMutedThreads());
        QVERIFY(manager.isMuted(u"t1"_s));
        // Written behind the manager's back, so isMuted() cannot know of t2 until the next load.
        db->execute(u"INSERT INTO muted_threads (threadID, mutedAt) VALUES ('t2', ?)"_s, {baseTime()});
        QVERIFY(!manager.isMuted(u"t2"_s));

        db->execute(u"CREATE TRIGGER refuse BEFORE INSERT ON muted_threads "
                    "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"_s);
        LogRecorder log;
        awaitTask(manager.muteThread(u"t3"_s));
        db->execute(u"DROP TRIGGER refuse"_s);
        QCOMPARE(log.count(u"Failed to mute thread: "_s, QtCriticalMsg), 1);
        QVERIFY(!manager.isMuted(u"t3"_s));
        QVERIFY(manager.lastError() && manager.lastError()->contains(u"refused by the test"_s));
        // The insert now works and mutes t3, but the text of the refused attempt stays in
        // lastError().
        awaitTask(manager.muteThread(u"t3"_s));
        QVERIFY(manager.lastError()->contains(u"refused by the test"_s));

        // Renaming the table makes the load fail without losing its rows. The name is put back
        // before the checks, because a failed QCOMPARE leaves the test at once.
        db->execute(u"ALTER TABLE muted_threads RENAME TO muted_aside"_s);
        awaitTask(manager.loadMutedThreads());
        db->execute(u"ALTER TABLE muted_aside RENAME TO muted_threads"_s);
        QCOMPARE(log.count(u"Muted threads not loaded (table may not exist yet): "_s, QtCriticalMsg), 1);
        // The failed load leaves the set as it was: t1 from the first load and t3 from the mute,
        // still without t2.
        QVERIFY(manager.isMuted(u"t1"_s) && manager.isMuted(u"t3"_s) && !manager.isMuted(u"t2"_s));
        awaitTask(manager.loadMutedThreads());
        QVERIFY(manager.isMuted(u"t2"_s));
    }
};

ORVANE_TEST_CLASS(AliasAndMuteTests)
#include "AliasAndMuteTests.moc"
