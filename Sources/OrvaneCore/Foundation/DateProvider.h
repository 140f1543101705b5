#pragma once

#include <QDateTime>
#include <QString>

namespace orvane {

// An injectable clock: code that needs "now" takes a DateProvider so tests can
// freeze time.
class DateProvider {
public:
    virtual ~DateProvider() = default;
    virtual QDateTime now() const = 0;
};

// The system clock.
class SystemDateProvider final : public DateProvider {
public:
    static const SystemDateProvider &shared();
    QDateTime now() const override;
};

// A clock frozen at one instant.
class FixedDateProvider final : public DateProvider {
public:
    explicit FixedDateProvider(const QDateTime &fixedDate);
    // An internet date-time with a zone designator ("2026-01-15T09:30:00Z",
    // "2026-01-15T10:30:00+01:00"). Text that does not parse freezes the clock
    // at the moment of construction; no error is reported.
    explicit FixedDateProvider(const QString &iso8601);

    QDateTime now() const override { return fixedDate; }

    const QDateTime fixedDate;
};

// Whole days from `from` to `to` in the local calendar, counted toward zero:
// 6 days and 23 hours is 6, and a date in the future gives 0 or less.
// Counting midnights (QDate::daysTo alone) would call 6 days 23 hours 7.
qint64 wholeDaysElapsed(const QDateTime &from, const QDateTime &to);

} // namespace orvane
