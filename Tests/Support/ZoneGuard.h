#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane::test {

// Sets the process's time zone (a TZ value: a zone name or a POSIX rule) for
// its life and puts the old one back afterwards.
class ZoneGuard {
public:
    explicit ZoneGuard(const QByteArray &zone);
    ~ZoneGuard();
    ZoneGuard(const ZoneGuard &) = delete;
    ZoneGuard &operator=(const ZoneGuard &) = delete;

private:
    std::optional<QByteArray> m_old;
};

// A wall-clock moment ("2026-01-14 10:00") in the process's current zone.
QDateTime wallClock(const QString &text);

} // namespace orvane::test
