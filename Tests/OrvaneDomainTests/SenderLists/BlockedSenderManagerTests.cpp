/*
 * Drives BlockedSenderManager over the real blocked_senders table and compares three views of it:
 * the stored rows, the list in blockedEntries() and the answer of isBlocked(). The lookup works
 * from loaded entries, so rows written by SQL count only after loadBlockedSenders(), while the
 * manager's own calls update table and list together. A value is held in lower case and has at
 * most one row, whatever its type, which is why blocking and allowing the same value compete for
 * that row. Triggers and a renamed table provoke the failures.
 */
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/SenderLists/BlockedSenderManager.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

using EntryType = BlockedSenderManager::EntryType;

// Gives the entries as "value type" in the manager's own order, which the tests rely on to check
// that the newest entry comes first.
QStringList listed(const BlockedSenderManager &manager)
{
    QStringList values;
    for (const BlockedSenderManager::BlockedEntry &entry : manager.blockedEntries())
        values.append(entry.value + u' ' + BlockedSenderManager::rawValue(entry.entryType));
    return values;
}

} // namespace

// Blocked and allowed senders over the real table: what is stored, what the
// list shows and what the lookup answers.
class BlockedSenderManagerTests : public RepositoryTestCase {
    Q_OBJECT

    QStringList storedRows()
    {
        // Sorted by value, so a comparison does not depend on insertion order; the order of the
        // list is checked through listed() instead.
        QStringList rows;
        for (const Row &row : db->rows(u"SELECT value, entryType FROM blocked_senders ORDER BY value"_s))
            rows.append(row.text(u"value"_s) + u' ' + row.text(u"entryType"_s));
        return rows;
    }

protected:
    // storedRows() and the list sizes are compared as a whole, so a row already in the table would
    // upset them.
    void seed() override { db->execute(u"DELETE FROM blocked_senders"_s); }

private Q_SLOTS:
    // Each row gives the table's contents, an address to look up and the expected answer. Allowing
    // entries outrank blocking ones, and a domain entry covers exactly the domain after the last
    // @.
    void lookup_data()
    {
        QTest::addColumn<QStringList>("rows"); // "value type"
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("blocked");

        const QStringList domain{u"example.com domain"_s};
        QTest::newRow("domain blocks its address") << domain << u"x@example.com"_s << true;
        QTest::newRow("in any case") << domain << u"X@EXAMPLE.Com"_s << true;
        // Text without an @ is looked up as a domain, so the domain itself is blocked too.
        QTest::newRow("the bare domain") << domain << u"example.com"_s << true;
        QTest::newRow("not a subdomain") << domain << u"x@sub.example.com"_s << false;
        QTest::newRow("not another domain") << domain << u"x@example.org"_s << false;
        QTest::newRow("last @ gives the domain") << QStringList{u"c.com domain"_s} << u"a@b@c.com"_s << true;
        // Nothing follows the @ in "x@", so x is taken as the domain and meets the entry "x".
        QTest::newRow("trailing @ looks up what precedes") << QStringList{u"x domain"_s} << u"x@"_s << true;
        QTest::newRow("allowed address beats its blocked domain")
            << QStringList{u"example.com domain"_s, u"boss@example.com whitelistAddress"_s} << u"Boss@example.com"_s
            << false;
        QTest::newRow("the domain's other addresses stay blocked")
            << QStringList{u"example.com domain"_s, u"boss@example.com whitelistAddress"_s} << u"x@example.com"_s
            << true;
        // Rank goes by allow before block, not by how exact the entry is: the allowed domain wins
        // even over a block of the full address.
        QTest::newRow("allowed domain beats a blocked address")
            << QStringList{u"pest@example.com address"_s, u"example.com whitelistDomain"_s} << u"pest@example.com"_s
            << false;
        QTest::newRow("an address block") << QStringList{u"pest@example.com address"_s} << u"PEST@example.com"_s
                                          << true;
        // A type the manager does not know is not dropped at the load; it falls back to an address
        // block, so the sender stays blocked.
        QTest::newRow("an unknown type loads as an address block") << QStringList{u"pest@example.com bogus"_s}
                                                                   << u"pest@example.com"_s << true;
        // Stored values are compared as they are, without trimming: " example.com" never equals
        // "example.com".
        QTest::newRow("a stored leading space matches nothing")
            << QStringList{u" example.com domain"_s} << u"x@example.com"_s << false;
    }

    void lookup()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, address);
        QFETCH(bool, blocked);
        int n = 0;
        for (const QString &row : rows) {
            // Splitting at the last space keeps a leading space in the value: " example.com
            // domain" gives " example.com" and "domain".
            const qsizetype space = row.lastIndexOf(u' ');
            // Plain SQL gets round the manager's own handling of values and types, so the odd rows
            // reach the table unchanged.
            db->execute(u"INSERT INTO blocked_senders (id, value, blockedAt, entryType) VALUES (?, ?, ?, ?)"_s,
                        {QString::number(++n), row.left(space), baseTime(), row.mid(space + 1)});
        }
        BlockedSenderManager manager(DatabaseManager::shared());
        QVERIFY(!manager.isBlocked(address)); // nothing before the load
        awaitTask(manager.loadBlockedSenders());
        QCOMPARE(manager.isBlocked(address), blocked);
    }

    // An entry passes if it holds a dot and no @ after trimming; nothing checks that it is a real
    // domain. An empty error column stands for no error.
    void validateDomainEntry_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("error");

        const QString askForDomain = u"Enter a valid domain name, e.g. example.com"_s;
        // The blanks include a tab and a no-break space, not just ordinary spaces.
        QTest::newRow("blanks and capitals") << u" \tExample.COM\u00a0"_s << true << QString();
        QTest::newRow("a dot at the end") << u"a."_s << true << QString();
        QTest::newRow("any dotted text") << u"x.y"_s << true << QString();
        // This text has a dot as well, so the message shows that the @ is what gets reported.
        QTest::newRow("a full address") << u"bob@x.org"_s << false
                                        << u"Domain entries must not contain '@'. Enter just the domain, e.g. example.com"_s;
        QTest::newRow("no dot") << u"localhost"_s << false << askForDomain;
        QTest::newRow("empty") << QString() << false << askForDomain;
        QTest::newRow("a line break is no blank") << u"example.com\n"_s << true << QString();
    }

    void validateDomainEntry()
    {
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        QFETCH(QString, error);
        const BlockedSenderManager::DomainValidationResult result = BlockedSenderManager::validateDomainEntry(typed);
        QCOMPARE(result.isValid, valid);
        // QTest columns hold a plain QString here, so the empty string is turned into the nullopt
        // that a valid entry returns.
        QCOMPARE(result.error, error.isEmpty() ? std::nullopt : std::optional(error));
    }

    void addsStoreLowerCaseAndAnExistingValueKeepsItsRow()
    {
        BlockedSenderManager manager(DatabaseManager::shared());
        awaitTask(manager.loadBlockedSenders());
        QSignalSpy entriesChanged(&manager, &BlockedSenderManager::blockedEntriesChanged);
        awaitTask(manager.blockDomain(u"Example.COM"_s));
        QCOMPARE(storedRows(), QStringList{u"example.com domain"_s});
        QCOMPARE(manager.blockedEntries().front().reason, std::nullopt);
        QVERIFY(manager.isBlocked(u"x@example.com"_s));

        // A second block of a blocked value keeps the stored row.
        awaitTask(manager.block(u"EXAMPLE.com"_s, EntryType::address, u"again"_s));
        QCOMPARE(storedRows(), QStringList{u"example.com domain"_s});
        QCOMPARE(listed(manager), QStringList{u"example.com domain"_s});

        awaitTask(manager.allowAddress(u"Boss@Example.com"_s));
        awaitTask(manager.block(u"pest@other.org"_s, EntryType::address, u"spam"_s));
        // Newest first: the last add heads the list, while the domain blocked at the start comes
        // last.
        QCOMPARE(listed(manager), (QStringList{u"pest@other.org address"_s, u"boss@example.com whitelistAddress"_s,
                                               u"example.com domain"_s}));
        QCOMPARE(db->row(u"SELECT reason FROM blocked_senders WHERE value = 'pest@other.org'"_s)->text(u"reason"_s),
                 u"spam"_s);
        QVERIFY(!manager.isBlocked(u"boss@example.com"_s));
        // Four adds but three signals, since the repeated block of example.com changed nothing.
        QCOMPARE(entriesChanged.count(), 3);

        // Blocking a value already allowed leaves the allow.
        awaitTask(manager.blockDomain(u"Boss@Example.com"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM blocked_senders WHERE value = 'boss@example.com'"_s), 1);
        QCOMPARE(listed(manager).count(u"boss@example.com whitelistAddress"_s), 1);
        QCOMPARE(manager.blockedEntries().size(), 3);
        QVERIFY(!manager.isBlocked(u"boss@example.com"_s));
        QCOMPARE(entriesChanged.count(), 3);

        // A fresh manager reads the same entries.
        BlockedSenderManager reloaded(DatabaseManager::shared());
        awaitTask(reloaded.loadBlockedSenders());
        // Both lists are sorted first, so this pins the entries a load brings back but not their
        // order.
        QStringList before = listed(manager), after = listed(reloaded);
        before.sort();
        after.sort();
        QCOMPARE(after, before);
        QCOMPARE(reloaded.blockedEntries().size(), 3);
    }

    // Always Allow for a blocked address or domain is how a block is taken
    // back: the allow replaces the block in the table, the list and the lookup.
    void anAllowReplacesABlockOfTheSameValue_data()
    {
        QTest::addColumn<QString>("blocked"); // "value type"
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("kept");
        QTest::newRow("a screener's address block") << u"pest@example.com address"_s << u"Pest@Example.com"_s
                                                   << u"pest@example.com"_s << u"pest@example.com whitelistAddress"_s;
        QTest::newRow("a domain block") << u"example.com domain"_s << u"EXAMPLE.com"_s << u"x@example.com"_s
                                        << u"example.com whitelistDomain"_s;
    }

    // Blocks a value, allows it in other capitals, and expects one row left with the allowing
    // type. A second manager then shows that the block is gone from the table too, not just from
    // memory.
    void anAllowReplacesABlockOfTheSameValue()
    {
        QFETCH(QString, blocked);
        QFETCH(QString, allowed);
        QFETCH(QString, address);
        QFETCH(QString, kept);
        const QStringList parts = blocked.split(u' ');
        BlockedSenderManager manager(DatabaseManager::shared());
        awaitTask(manager.block(parts[0], BlockedSenderManager::entryTypeFromRaw(parts[1]), std::nullopt));
        // Added after the block under test, so the allow reaches the head of the list only if it
        // counts as new and does not take over the old block's place. It also shows that other
        // blocks survive.
        awaitTask(manager.block(u"other@example.org"_s, EntryType::address, std::nullopt));
        QVERIFY(manager.isBlocked(address));
        // The expected row tells which call to make, so the data needs no separate column for it.
        if (kept.endsWith(u"whitelistDomain"_s))
            awaitTask(manager.allowDomain(allowed));
        else
            awaitTask(manager.allowAddress(allowed));
        QStringList expected{kept, u"other@example.org address"_s};
        expected.sort();
        QCOMPARE(storedRows(), expected);
        // The allow heads the list as the newest entry.
        QCOMPARE(listed(manager), (QStringList{kept, u"other@example.org address"_s}));
        QVERIFY(!manager.isBlocked(address));
        QVERIFY(manager.isBlocked(u"other@example.org"_s));
        BlockedSenderManager reloaded(DatabaseManager::shared());
        awaitTask(reloaded.loadBlockedSenders());
        QVERIFY(!reloaded.isBlocked(address));
    }

    // unblock() lowers the case and removes block and allow alike; a value that was never stored
    // is no error.
    void unblockRemovesTheValueWhateverItsType()
    {
        BlockedSenderManager manager(DatabaseManager::shared());
        awaitTask(manager.blockDomain(u"example.com"_s));
        awaitTask(manager.allowAddress(u"friend@example.org"_s));
        awaitTask(manager.unblock(u"EXAMPLE.com"_s));
        awaitTask(manager.unblock(u"Friend@Example.org"_s));
        awaitTask(manager.unblock(u"never.stored"_s));
        QCOMPARE(storedRows(), QStringList());
        QCOMPARE(manager.blockedEntries().size(), 0);
        QVERIFY(!manager.isBlocked(u"x@example.com"_s));
        QCOMPARE(manager.lastError(), std::nullopt);
    }

    void failuresKeepTheListAndLeaveTheirDescription()
    {
        BlockedSenderManager manager(DatabaseManager::shared());
        awaitTask(manager.blockDomain(u"example.com"_s));
        // One trigger refuses inserts and the other deletes, with different texts, so lastError()
        // shows which of the two operations failed last.
        db->execute(u"CREATE TRIGGER refuse BEFORE INSERT ON blocked_senders "
                    "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"_s);
        db->execute(u"CREATE TRIGGER keep BEFORE DELETE ON blocked_senders "
                    "BEGIN SELECT RAISE(ABORT, 'kept by the test'); END"_s);
        LogRecorder log;
        awaitTask(manager.allowAddress(u"a@example.com"_s));
        QVERIFY(manager.lastError() && manager.lastError()->contains(u"refused by the test"_s));
        QCOMPARE(log.count(u"Failed to add entry: "_s, QtCriticalMsg), 1);
        awaitTask(manager.unblock(u"example.com"_s));
        // The newer failure replaces the text of the refused insert.
        QVERIFY(manager.lastError()->contains(u"kept by the test"_s));
        QCOMPARE(log.count(u"Failed to remove entry: "_s, QtCriticalMsg), 1);
        QCOMPARE(listed(manager), QStringList{u"example.com domain"_s});
        QVERIFY(manager.isBlocked(u"x@example.com"_s));
        // Both triggers have to go before the next add, which must succeed.
        db->execute(u"DROP TRIGGER refuse"_s);
        db->execute(u"DROP TRIGGER keep"_s);

        // A later success leaves the text; a failed load leaves the list.
        awaitTask(manager.allowAddress(u"a@example.com"_s));
        QVERIFY(manager.lastError()->contains(u"kept by the test"_s));
        db->execute(u"ALTER TABLE blocked_senders RENAME TO blocked_senders_aside"_s);
        awaitTask(manager.loadBlockedSenders());
        db->execute(u"ALTER TABLE blocked_senders_aside RENAME TO blocked_senders"_s);
        QCOMPARE(log.count(u"Blocked senders not loaded: "_s, QtCriticalMsg), 1);
        QCOMPARE(manager.blockedEntries().size(), 2);
        QVERIFY(!manager.isBlocked(u"a@example.com"_s));
    }
};

ORVANE_TEST_CLASS(BlockedSenderManagerTests)
#include "BlockedSenderManagerTests.moc"
