/*
 * Damages the full-text index of a small seeded mailbox, compacts the database and checks that no
 * row is lost and that search finds every remaining message again. Rows are arranged and counted
 * through direct SQL, while searching and compacting go through the process's shared repository,
 * so both must see the same open database.
 */
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {
RepositoryMaintenance &maintenance()
{
    return test::processRepository().maintenance();
}
MessageSearch &search()
{
    return test::processRepository().search();
}
} // namespace

// Compaction, seen through the full-text search it must leave working.
class RepositoryMaintenanceTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        db->addAccount(u"a"_s);
    }

private Q_SLOTS:
    void compactionKeepsRowsAndRepairsTheFullTextIndex()
    {
        QList<Message> messages;
        for (int i = 0; i < 50; ++i) {
            Message m = makeMessage(u"m%1"_s.arg(i), u"a"_s);
            m.subject = u"walrus %1"_s.arg(i);
            messages.append(m);
        }
        db->insertAll(messages);
        // Leaves 50 - 3 = 47 messages; m10 must not be among those deleted, since its row supplies
        // the values for the next statement.
        db->execute(u"DELETE FROM messages WHERE id IN ('m1', 'm2', 'm3')"_s);
        // Break the index the way renumbered rowids would: it no longer
        // matches its content.
        db->execute(u"INSERT INTO messages_fts(messages_fts, rowid, subject, snippet, bodyText, fromName, "
                    "fromAddress) SELECT 'delete', rowid, subject, snippet, bodyText, fromName, fromAddress "
                    "FROM messages WHERE id = 'm10'"_s);
        // 47 rows less the unindexed m10 gives 46, which proves the damage took hold before
        // compaction; the limit of 100 exceeds all 50 messages, so it can't cut the count.
        QCOMPARE(awaitTask(search().searchFTS(u"walrus"_s, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, 100))
                     .size(),
                 46);
        awaitTask(maintenance().compactDatabase());
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), qint64(47));
        // m10 is found again because its row never left the table.
        QCOMPARE(awaitTask(search().searchFTS(u"walrus"_s, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, 100))
                     .size(),
                 47);
        // Runs once more on an already compacted database, with no comparison after it.
        awaitTask(maintenance().compactDatabase());
    }
};

ORVANE_TEST_CLASS(RepositoryMaintenanceTests)
#include "RepositoryMaintenanceTests.moc"
