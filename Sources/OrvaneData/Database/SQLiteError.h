#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QString>

struct sqlite3;

namespace orvane {

// An error reported by SQLite (or SQLCipher) through the access layer: the
// extended result code, SQLite's own message and, when there was one, the
// statement that failed. Bound values are never part of it, so it is safe to
// log.
class SQLiteError : public OrvaneError {
public:
    SQLiteError(int extendedResultCode, QString message, QString sql = {});

    // The error of `db` right after a call answered `resultCode`.
    static SQLiteError fromConnection(sqlite3 *db, int resultCode, const QString &sql = {});

    // The primary result code (SQLITE_NOTADB, SQLITE_BUSY, ...).
    int resultCode() const { return m_extendedCode & 0xff; }
    int extendedResultCode() const { return m_extendedCode; }
    QString message() const { return m_message; }
    QString sql() const { return m_sql; }

    // "SQLite error 26: file is not a database", followed by
    // " - while executing `<sql>`" when the statement is known.
    QString description() const override;
    QString domain() const override;
    int code() const override { return resultCode(); }

    // The file under the key is not a database or is damaged: what a wrong
    // key or a broken file produces at the first page read.
    bool isUnreadableDatabase() const;
    // A UNIQUE constraint refused the write: another row has the value.
    bool isUniquenessViolation() const;
    // Any constraint (UNIQUE, NOT NULL, CHECK, a trigger's RAISE, ...).
    bool isConstraintViolation() const;

private:
    int m_extendedCode;
    QString m_message;
    QString m_sql;
};

} // namespace orvane
