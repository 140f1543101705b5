#include "OrvaneData/Migrations/MigrationSteps.h"

namespace orvane::Migrations::detail {

namespace {

// The five indexed columns of a row, as `prefix`."column", in the order of
// messages_fts.
QString fullTextColumnsOf(const QString &prefix)
{
    QStringList columns;
    for (const char *name : {"subject", "snippet", "bodyText", "fromName", "fromAddress"})
        columns.append(prefix + QStringLiteral(".\"") + QLatin1String(name) + QLatin1Char('"'));
    return columns.join(QStringLiteral(", "));
}

// The insert, update and delete triggers of messages_fts: while `deferring`
// holds, the insert and update triggers note the row in
// messages_fts_pending, an updated row with the entries the index holds for
// it unless it was noted before, and the commit writes the noted rows'
// entries in one statement; otherwise they index the row at once. A deleted
// row's entries go at once either way: from its note when it has one (a row
// the transaction inserted has none in the index; an updated one has its old
// ones there), else from the row itself.
void createDeferredFullTextTriggers(DatabaseConnection &db, const QString &deferring)
{
    const QString columns = QStringLiteral("\"subject\", \"snippet\", \"bodyText\", \"fromName\", \"fromAddress\"");
    const QString indexedColumns =
        QStringLiteral("AFTER UPDATE OF \"subject\", \"snippet\", \"bodyText\", \"fromName\", \"fromAddress\" ");
    const auto run = [&db, &deferring](QString statement) {
        db.execute(statement.replace(QStringLiteral("%DEFER%"), deferring));
    };
    // Guarded by NOT EXISTS rather than OR IGNORE: a conflict clause of the
    // statement that fires a trigger overrides those inside it.
    const QString unnoted =
        QStringLiteral("NOT EXISTS (SELECT 1 FROM \"messages_fts_pending\" WHERE \"messageRowid\" = %1.\"rowid\")");
    run(QStringLiteral("CREATE TRIGGER \"__messages_fts_ai\" AFTER INSERT ON \"messages\" "
                       "WHEN NOT %DEFER% BEGIN\n"
                       "    INSERT INTO \"messages_fts\"(\"rowid\", %1)\n"
                       "    VALUES (new.\"rowid\", %2);\n"
                       "END")
            .arg(columns, fullTextColumnsOf(QStringLiteral("new"))));
    run(QStringLiteral("CREATE TRIGGER \"__messages_fts_ai_deferred\" AFTER INSERT ON \"messages\" "
                       "WHEN %DEFER% BEGIN\n"
                       "    INSERT INTO \"messages_fts_pending\"(\"messageRowid\", \"wasIndexed\")\n"
                       "    SELECT new.\"rowid\", 0 WHERE %1;\n"
                       "END")
            .arg(unnoted.arg(QStringLiteral("new"))));
    run(QStringLiteral("CREATE TRIGGER \"__messages_fts_au\" ") + indexedColumns
        + QStringLiteral("ON \"messages\" WHEN NOT %DEFER% BEGIN\n") + fullTextReindexStatements()
        + QStringLiteral("END"));
    run(QStringLiteral("CREATE TRIGGER \"__messages_fts_au_deferred\" ") + indexedColumns
        + QStringLiteral("ON \"messages\" WHEN %DEFER% BEGIN\n"
                         "    INSERT INTO \"messages_fts_pending\"(\"messageRowid\", \"wasIndexed\", %1)\n"
                         "    SELECT old.\"rowid\", 1, %2 WHERE %3;\n"
                         "    INSERT INTO \"messages_fts_pending\"(\"messageRowid\", \"wasIndexed\")\n"
                         "    SELECT new.\"rowid\", 0 WHERE new.\"rowid\" <> old.\"rowid\" AND %4;\n"
                         "END")
              .arg(columns, fullTextColumnsOf(QStringLiteral("old")), unnoted.arg(QStringLiteral("old")),
                   unnoted.arg(QStringLiteral("new"))));
    run(QStringLiteral("CREATE TRIGGER \"__messages_fts_ad\" AFTER DELETE ON \"messages\" BEGIN\n"
                       "    INSERT INTO \"messages_fts\"(\"messages_fts\", \"rowid\", %1)\n"
                       "    SELECT 'delete', old.\"rowid\", %2 WHERE %3;\n"
                       "    INSERT INTO \"messages_fts\"(\"messages_fts\", \"rowid\", %1)\n"
                       "    SELECT 'delete', \"messageRowid\", %1 FROM \"messages_fts_pending\"\n"
                       "    WHERE \"messageRowid\" = old.\"rowid\" AND \"wasIndexed\" = 1;\n"
                       "    DELETE FROM \"messages_fts_pending\" WHERE \"messageRowid\" = old.\"rowid\";\n"
                       "END")
            .arg(columns, fullTextColumnsOf(QStringLiteral("old")), unnoted.arg(QStringLiteral("old"))));
}

// The triggers of v74 in plain SQL: they asked messages_fts_deferred(), a
// function only the programs' own connections have, so every other writer of
// messages (an older build of the other program, the sqlcipher tool, any
// SQLite client) failed. Whether a deferral is open is now a row in
// current_writer, which a pool's write transaction puts there first and takes
// out again before its commit (DeferredFullText): no other connection ever
// sees it, so every other writer's triggers index its rows at once. Its
// "logged" tells the change log of messages (v78) whether to log the
// transaction's rows.
void v79PlainFullTextTriggers(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"current_writer\" (\"origin\" INTEGER NOT NULL, "
                              "\"logged\" INTEGER NOT NULL DEFAULT 1)"));
    for (const char *name : {"__messages_fts_ai", "__messages_fts_ai_deferred", "__messages_fts_au",
                             "__messages_fts_au_deferred", "__messages_fts_ad"})
        db.execute(QStringLiteral("DROP TRIGGER IF EXISTS \"%1\"").arg(QLatin1String(name)));
    createDeferredFullTextTriggers(db, QStringLiteral("EXISTS (SELECT 1 FROM \"current_writer\")"));
}

// The full-text index kept per transaction (DeferredFullText): inside a
// pool's write transaction, messages_fts_deferred() was true.
void v74FullTextPerTransaction(DatabaseConnection &db)
{
    const QString columns = QStringLiteral("\"subject\", \"snippet\", \"bodyText\", \"fromName\", \"fromAddress\"");
    // No declared types: a note holds the old values exactly as they were
    // stored, which is what FTS5 needs to take their entries out.
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"messages_fts_pending\" ("
                              "\"messageRowid\" INTEGER PRIMARY KEY NOT NULL, \"wasIndexed\" INTEGER NOT NULL, ")
               + columns + QStringLiteral(")"));
    for (const char *name : {"__messages_fts_ai", "__messages_fts_ad", "__messages_fts_au"})
        db.execute(QStringLiteral("DROP TRIGGER IF EXISTS \"%1\"").arg(QLatin1String(name)));
    createDeferredFullTextTriggers(db, QStringLiteral("messages_fts_deferred()"));
}

// How wide the full-text index's merges are. FTS5 writes each transaction's
// entries as a new segment and, a little at each commit, merges the segments
// of a level into one of the next once the level holds `automerge` of them
// (4 unless told). A first sync commits hundreds of groups of bodies, and
// each entry was written again at every level that four-wide merges make;
// sixteen-wide merges make about half as many. The agent's first sync of
// 20,000 messages of about 15 KB took a tenth less time, and 20,000 bodies of
// 1,500 words indexed alone in groups of 50, a third less. The crisis merge,
// which merges a whole level in one commit once it holds `crisismerge`
// segments (16 unless told), would then start as soon as the gradual one and
// hold the writer for a whole level's merge (0.8 s in that index, more with
// more mail): it waits for 64. A search reads up to about twice the
// segments, a tenth of a millisecond more a word.
void v83FullTextMergeWidth(DatabaseConnection &db)
{
    db.execute(QStringLiteral("INSERT INTO \"messages_fts\"(\"messages_fts\", \"rank\") VALUES ('automerge', 16)"));
    db.execute(QStringLiteral("INSERT INTO \"messages_fts\"(\"messages_fts\", \"rank\") VALUES ('crisismerge', 64)"));
}

// How many segments of one level the writer's idle merge takes together
// (FullTextMerge.h): two, so once the writer is idle each level holds at
// most one, and a search looks each word up in a handful of segments. The
// gradual merge inside commits keeps its width.
void v88FullTextIdleMergeWidth(DatabaseConnection &db)
{
    db.execute(QStringLiteral("INSERT INTO \"messages_fts\"(\"messages_fts\", \"rank\") VALUES ('usermerge', 2)"));
}

} // namespace

void registerFullTextMergeMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v83_fullTextMergeWidth"), v83FullTextMergeWidth);
}

void registerFullTextIdleMergeMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v88_fullTextIdleMergeWidth"), v88FullTextIdleMergeWidth);
}

void registerFullTextUpkeepMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v74_fullTextPerTransaction"), v74FullTextPerTransaction);
}

void registerPlainFullTextMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v79_plainFullTextTriggers"), v79PlainFullTextTriggers);
}

} // namespace orvane::Migrations::detail
