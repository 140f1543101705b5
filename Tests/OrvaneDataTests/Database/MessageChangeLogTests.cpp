#include "MigrationTestSupport.h"
#include "TestRegistry.h"

#include "OrvaneData/Database/DatabasePool.h"
#include "OrvaneData/Migrations/Migrations.h"

#include <QTest>

using namespace orvane;
using orvane::test::SchemaFixture;

namespace {

// One entry of the log as the tests compare it: the row, what happened to
// it, the columns an update wrote and whether the pool wrote it.
struct Entry {
    QString messageID;
    qint64 kind = 0;
    QStringList columns;
    QString writer;

    bool operator==(const Entry &) const = default;
};

char *toString(const Entry &entry)
{
    return qstrdup(qPrintable(QStringLiteral("%1 kind %2 [%3] by %4")
                                  .arg(entry.messageID)
                                  .arg(entry.kind)
                                  .arg(entry.columns.join(QLatin1Char(',')), entry.writer)));
}

QStringList namesOf(qint64 mask)
{
    QStringList names;
    const QStringList &columns = Migrations::changeLogColumns();
    for (qsizetype bit = 0; bit < columns.size(); ++bit) {
        if (mask & (qint64(1) << bit))
            names.append(columns.at(bit));
    }
    return names;
}

void insertMessage(DatabaseConnection &db, const QString &id)
{
    db.execute(QStringLiteral("INSERT INTO messages (id, accountID, fromAddress, subject, date, createdAt, updatedAt) "
                              "VALUES (?, 'A', 'sender@example.com', 'hello', '2025-01-01 00:00:00.000', "
                              "'2025-01-01 00:00:00.000', '2025-01-01 00:00:00.000')"),
                {id});
}

} // namespace

// The log of the rows of messages each commit stored, changed or deleted,
// kept by the triggers for every writer: what it names, and that it stays
// small.
class MessageChangeLogTests : public QObject {
    Q_OBJECT

    QList<Entry> entriesAfter(SchemaFixture &f, qint64 seq, qint64 poolOrigin)
    {
        QList<Entry> entries;
        f.db->forEachRow(QStringLiteral("SELECT messageID, kind, columns, origin FROM message_change_log "
                                        "WHERE seq > ? ORDER BY seq"),
                         {seq}, [&](const Row &row) {
                             const std::optional<qint64> origin = row.optionalInteger(QStringLiteral("origin"));
                             entries.append({row.text(QStringLiteral("messageID")), row.integer(QStringLiteral("kind")),
                                             namesOf(row.integer(QStringLiteral("columns"))),
                                             !origin ? QStringLiteral("other")
                                                     : *origin == poolOrigin ? QStringLiteral("pool")
                                                                             : QStringLiteral("unknown")});
                         });
        return entries;
    }

    qint64 newest(SchemaFixture &f)
    {
        return f.count(QStringLiteral("SELECT coalesce(max(seq), 0) FROM message_change_log"));
    }

private Q_SLOTS:
    void eachRowWrittenIsLoggedWithItsWriter()
    {
        SchemaFixture f;
        f.migrateAll();
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        insertMessage(*f.db, QStringLiteral("alpha"));
        insertMessage(*f.db, QStringLiteral("bravo"));
        insertMessage(*f.db, QStringLiteral("charlie"));
        const std::shared_ptr<DatabasePool> pool = DatabasePool::open(f.db->path(), ConnectionConfiguration{});
        const qint64 start = newest(f);

        pool->writeSync([](DatabaseConnection &db) {
            insertMessage(db, QStringLiteral("delta"));
            db.execute(QStringLiteral("UPDATE messages SET isRead = 1, labels = '[\"x\"]' WHERE id = 'alpha'"));
            // Written with the values it holds: nothing changed.
            db.execute(QStringLiteral("UPDATE messages SET isRead = 0, subject = 'hello' WHERE id = 'bravo'"));
            db.execute(QStringLiteral("DELETE FROM messages WHERE id = 'charlie'"));
            db.execute(QStringLiteral("UPDATE messages SET id = 'echo' WHERE id = 'delta'"));
        });
        // The fixture's own connection writes as any other client would.
        f.db->execute(QStringLiteral("UPDATE messages SET isStarred = 1 WHERE id = 'bravo'"));

        const QList<Entry> expected{
            {QStringLiteral("delta"), 0, {}, QStringLiteral("pool")},
            {QStringLiteral("alpha"), 1, {QStringLiteral("isRead"), QStringLiteral("labels")}, QStringLiteral("pool")},
            {QStringLiteral("charlie"), 2, {}, QStringLiteral("pool")},
            {QStringLiteral("delta"), 2, {}, QStringLiteral("pool")},
            {QStringLiteral("echo"), 0, {QStringLiteral("id")}, QStringLiteral("pool")},
            {QStringLiteral("bravo"), 1, {QStringLiteral("isStarred")}, QStringLiteral("other")},
        };
        QCOMPARE(entriesAfter(f, start, pool->writeOrigin()), expected);

        // A pool whose process hears its own writes leaves them out; other
        // writers are still logged.
        pool->setLogsOwnChanges(false);
        const qint64 beforeUnlogged = newest(f);
        pool->writeSync([](DatabaseConnection &db) {
            db.execute(QStringLiteral("UPDATE messages SET isRead = 1 WHERE id = 'bravo'"));
            insertMessage(db, QStringLiteral("foxtrot"));
        });
        QCOMPARE(newest(f), beforeUnlogged);
        f.db->execute(QStringLiteral("DELETE FROM messages WHERE id = 'foxtrot'"));
        QCOMPARE(entriesAfter(f, beforeUnlogged, pool->writeOrigin()),
                 (QList<Entry>{{QStringLiteral("foxtrot"), 2, {}, QStringLiteral("other")}}));
        pool->setLogsOwnChanges(true);

        // A rolled-back transaction leaves no entry behind.
        const qint64 beforeRollback = newest(f);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, pool->writeSync([](DatabaseConnection &db) {
            db.execute(QStringLiteral("UPDATE messages SET isRead = 1 WHERE id = 'bravo'"));
            throw std::runtime_error("given up");
        }));
        QCOMPARE(newest(f), beforeRollback);
    }

    // However much is written, the log holds its newest entries only.
    void theLogKeepsItsNewestEntries()
    {
        SchemaFixture f;
        f.migrateAll();
        constexpr qint64 written = 40000;
        f.db->execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                                     "INSERT INTO message_change_log (messageID, kind) SELECT 'm' || i, 1 FROM n"),
                      {written});
        const qint64 kept = f.count(QStringLiteral("SELECT COUNT(*) FROM message_change_log"));
        QVERIFY2(kept >= 16384 && kept < 16384 + 1024, qPrintable(QString::number(kept)));
        QCOMPARE(newest(f), written);
        QCOMPARE(f.count(QStringLiteral("SELECT min(seq) FROM message_change_log")), written - kept + 1);
    }
};

ORVANE_TEST_CLASS(MessageChangeLogTests)
#include "MessageChangeLogTests.moc"
