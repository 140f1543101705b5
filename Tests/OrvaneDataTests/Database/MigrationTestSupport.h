#pragma once

#include "TestEnvironment.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Migrations/Migrations.h"

#include <QStringList>

#include <memory>

namespace orvane::test {

// A plaintext file opened the way the pool opens its writer (WAL, foreign
// keys on), for schema tests that need no encryption.
struct SchemaFixture {
    TestEnvironment env;
    std::unique_ptr<DatabaseConnection> db =
        DatabaseConnection::open(env.root() + QStringLiteral("/schema.sqlite"), ConnectionConfiguration{});

    void migrateAll() { Migrations::migrator().migrate(*db); }
    void migrateTo(const QString &identifier) { Migrations::migrator().migrate(*db, identifier); }

    QStringList names(const QString &type)
    {
        QStringList result;
        db->forEachRow(QStringLiteral("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' "
                                      "ORDER BY name"),
                       {type}, [&](const Row &row) { result.append(row.text(QStringLiteral("name"))); });
        return result;
    }

    QStringList columns(const QString &table)
    {
        QStringList result;
        db->forEachRow(QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"), {table},
                       [&](const Row &row) { result.append(row.text(QStringLiteral("name"))); });
        return result;
    }

    qint64 count(const QString &sql, const StatementArguments &arguments = {})
    {
        return db->fetchInteger(sql, arguments).value_or(-1);
    }

    void insertAccount(const QString &id, const QString &email, const QString &provider = QStringLiteral("imap"))
    {
        db->execute(QStringLiteral("INSERT INTO accounts (id, email, displayName, provider, imapHost, imapPort, "
                                   "smtpHost, smtpPort, createdAt, updatedAt) VALUES (?, ?, 'Name', ?, 'h', 993, "
                                   "'h', 587, '2025-01-01 00:00:00.000', '2025-01-01 00:00:00.000')"),
                    {id, email, provider});
    }

    // A message with the columns of the base table only, so it can be
    // inserted at any schema version.
    void insertMessage(const QString &id, const QString &accountID, const StatementArguments &extra = {},
                       const QString &extraColumns = {})
    {
        StatementArguments arguments{id, accountID};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        QString columnList = QStringLiteral("id, accountID, fromAddress, date, createdAt, updatedAt");
        QString values = QStringLiteral("?, ?, 'sender@example.com', '2025-01-01 00:00:00.000', "
                                        "'2025-01-01 00:00:00.000', '2025-01-01 00:00:00.000'");
        if (!extraColumns.isEmpty()) {
            columnList += QStringLiteral(", ") + extraColumns;
            values += QStringLiteral(", ") + placeholders(int(extra.size()));
        }
        db->execute(QStringLiteral("INSERT INTO messages (%1) VALUES (%2)").arg(columnList, values), arguments);
    }

    void insertAttachment(const QString &id, const QString &messageID)
    {
        db->execute(QStringLiteral("INSERT INTO attachments (id, messageID, filename, mimeType, createdAt, updatedAt) "
                                   "VALUES (?, ?, 'a.pdf', 'application/pdf', '2025-01-01', '2025-01-01')"),
                    {id, messageID});
    }
};

} // namespace orvane::test
