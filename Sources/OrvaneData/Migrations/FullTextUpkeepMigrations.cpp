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

// The full-text index kept per transaction (DeferredFullText): inside a
// pool's write transaction, messages_fts_deferred() is true and the insert
// and update triggers only note the row in messages_fts_pending, an updated
// row with the entries the index holds for it unless it was noted before;
// the commit writes the noted rows' entries in one statement. Anywhere else
// the triggers index the row at once, as before. A deleted row's entries go
// at once either way: from its note when it has one (a row the transaction
// inserted has none in the index; an updated one has its old ones there),
// else from the row itself.
void v74FullTextPerTransaction(DatabaseConnection &db)
{
    const QString columns = QStringLiteral("\"subject\", \"snippet\", \"bodyText\", \"fromName\", \"fromAddress\"");
    const QString indexedColumns =
        QStringLiteral("AFTER UPDATE OF \"subject\", \"snippet\", \"bodyText\", \"fromName\", \"fromAddress\" ");
    // No declared types: a note holds the old values exactly as they were
    // stored, which is what FTS5 needs to take their entries out.
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"messages_fts_pending\" ("
                              "\"messageRowid\" INTEGER PRIMARY KEY NOT NULL, \"wasIndexed\" INTEGER NOT NULL, ")
               + columns + QStringLiteral(")"));
    for (const char *name : {"__messages_fts_ai", "__messages_fts_ad", "__messages_fts_au"})
        db.execute(QStringLiteral("DROP TRIGGER IF EXISTS \"%1\"").arg(QLatin1String(name)));

    // Guarded by NOT EXISTS rather than OR IGNORE: a conflict clause of the
    // statement that fires a trigger overrides those inside it.
    const QString unnoted =
        QStringLiteral("NOT EXISTS (SELECT 1 FROM \"messages_fts_pending\" WHERE \"messageRowid\" = %1.\"rowid\")");
    db.execute(QStringLiteral("CREATE TRIGGER \"__messages_fts_ai\" AFTER INSERT ON \"messages\" "
                              "WHEN NOT messages_fts_deferred() BEGIN\n"
                              "    INSERT INTO \"messages_fts\"(\"rowid\", %1)\n"
                              "    VALUES (new.\"rowid\", %2);\n"
                              "END")
                   .arg(columns, fullTextColumnsOf(QStringLiteral("new"))));
    db.execute(QStringLiteral("CREATE TRIGGER \"__messages_fts_ai_deferred\" AFTER INSERT ON \"messages\" "
                              "WHEN messages_fts_deferred() BEGIN\n"
                              "    INSERT INTO \"messages_fts_pending\"(\"messageRowid\", \"wasIndexed\")\n"
                              "    SELECT new.\"rowid\", 0 WHERE %1;\n"
                              "END")
                   .arg(unnoted.arg(QStringLiteral("new"))));
    db.execute(QStringLiteral("CREATE TRIGGER \"__messages_fts_au\" ") + indexedColumns
               + QStringLiteral("ON \"messages\" WHEN NOT messages_fts_deferred() BEGIN\n")
               + fullTextReindexStatements() + QStringLiteral("END"));
    db.execute(QStringLiteral("CREATE TRIGGER \"__messages_fts_au_deferred\" ") + indexedColumns
               + QStringLiteral("ON \"messages\" WHEN messages_fts_deferred() BEGIN\n"
                                "    INSERT INTO \"messages_fts_pending\"(\"messageRowid\", \"wasIndexed\", %1)\n"
                                "    SELECT old.\"rowid\", 1, %2 WHERE %3;\n"
                                "    INSERT INTO \"messages_fts_pending\"(\"messageRowid\", \"wasIndexed\")\n"
                                "    SELECT new.\"rowid\", 0 WHERE new.\"rowid\" <> old.\"rowid\" AND %4;\n"
                                "END")
                     .arg(columns, fullTextColumnsOf(QStringLiteral("old")), unnoted.arg(QStringLiteral("old")),
                          unnoted.arg(QStringLiteral("new"))));
    db.execute(QStringLiteral("CREATE TRIGGER \"__messages_fts_ad\" AFTER DELETE ON \"messages\" BEGIN\n"
                              "    INSERT INTO \"messages_fts\"(\"messages_fts\", \"rowid\", %1)\n"
                              "    SELECT 'delete', old.\"rowid\", %2 WHERE %3;\n"
                              "    INSERT INTO \"messages_fts\"(\"messages_fts\", \"rowid\", %1)\n"
                              "    SELECT 'delete', \"messageRowid\", %1 FROM \"messages_fts_pending\"\n"
                              "    WHERE \"messageRowid\" = old.\"rowid\" AND \"wasIndexed\" = 1;\n"
                              "    DELETE FROM \"messages_fts_pending\" WHERE \"messageRowid\" = old.\"rowid\";\n"
                              "END")
                   .arg(columns, fullTextColumnsOf(QStringLiteral("old")), unnoted.arg(QStringLiteral("old"))));
}

} // namespace

void registerFullTextUpkeepMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v74_fullTextPerTransaction"), v74FullTextPerTransaction);
}

} // namespace orvane::Migrations::detail
