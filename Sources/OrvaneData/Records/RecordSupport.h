#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QDateTime>
#include <QString>

namespace orvane {

class DateProvider;

// A fresh record identifier: a random (version 4) UUID as 36 characters,
// upper-case hexadecimal digits in groups of 8, 4, 4, 4 and 12.
QString newRecordID();

// The clock that record defaults read (creation, update and event times).
// It is the system clock unless a test installs another one.
class RecordClock {
public:
    static QDateTime now();
    // Installs `provider` (kept by the caller) as the records' clock; nullptr
    // goes back to the system clock.
    static void setProvider(const DateProvider *provider);
};

// A row (or JSON object) that does not make a whole record: a required
// column missing or NULL, or a value that does not read as its field's kind.
// Nothing of the record is produced.
class RecordDecodingError : public OrvaneError {
public:
    RecordDecodingError(QString table, QString column, QString reason);

    QString table() const { return m_table; }
    QString column() const { return m_column; }
    QString reason() const { return m_reason; }

    QString description() const override;
    QString domain() const override { return QStringLiteral("OrvaneData.RecordDecodingError"); }

private:
    QString m_table;
    QString m_column;
    QString m_reason;
};

// An update of a record whose id is in no row: nothing was written.
class RecordNotFoundError : public OrvaneError {
public:
    RecordNotFoundError(QString table, QString id);

    QString table() const { return m_table; }
    QString id() const { return m_id; }

    // Names the table only: ids come from mail and stay out of log lines.
    QString description() const override;
    QString domain() const override { return QStringLiteral("OrvaneData.RecordNotFoundError"); }

private:
    QString m_table;
    QString m_id;
};

} // namespace orvane
