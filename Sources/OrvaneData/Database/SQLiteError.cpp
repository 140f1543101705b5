#include "OrvaneData/Database/SQLiteError.h"

#include <sqlite3.h>

namespace orvane {

SQLiteError::SQLiteError(int extendedResultCode, QString message, QString sql)
    : m_extendedCode(extendedResultCode), m_message(std::move(message)), m_sql(std::move(sql))
{
    if (m_message.isEmpty())
        m_message = QString::fromUtf8(sqlite3_errstr(extendedResultCode));
}

SQLiteError SQLiteError::fromConnection(sqlite3 *db, int resultCode, const QString &sql)
{
    if (db == nullptr)
        return SQLiteError(resultCode, QString::fromUtf8(sqlite3_errstr(resultCode)), sql);
    int extended = sqlite3_extended_errcode(db);
    // The connection's last error can be stale when the failing call did not
    // set it (sqlite3_key, a misuse): trust the code the call answered.
    if ((extended & 0xff) != (resultCode & 0xff))
        extended = resultCode;
    return SQLiteError(extended, QString::fromUtf8(sqlite3_errmsg(db)), sql);
}

QString SQLiteError::description() const
{
    QString text = QStringLiteral("SQLite error %1: %2").arg(resultCode()).arg(m_message);
    if (!m_sql.isEmpty())
        text += QStringLiteral(" - while executing `%1`").arg(m_sql);
    return text;
}

QString SQLiteError::domain() const
{
    return QStringLiteral("OrvaneData.SQLiteError");
}

bool SQLiteError::isUnreadableDatabase() const
{
    return resultCode() == SQLITE_NOTADB || resultCode() == SQLITE_CORRUPT;
}

bool SQLiteError::isUniquenessViolation() const
{
    return m_extendedCode == SQLITE_CONSTRAINT_UNIQUE || m_extendedCode == SQLITE_CONSTRAINT_PRIMARYKEY;
}

bool SQLiteError::isConstraintViolation() const
{
    return resultCode() == SQLITE_CONSTRAINT;
}

} // namespace orvane
