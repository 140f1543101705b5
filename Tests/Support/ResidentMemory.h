#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace orvane::test {

// A size line of /proc/self/status ("VmRSS:" now, "VmHWM:" the peak), in kB;
// -1 when it cannot be read.
inline qint64 residentKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the peak resident size the kernel keeps for this process to what is
// resident now (Linux 4.0 and later), so a later "VmHWM:" is the peak of
// what came after. False when it could not.
inline bool resetResidentPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace orvane::test
