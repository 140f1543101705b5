#pragma once

#include "TestWaits.h"

#include "OrvaneUI/Settings/AdvancedSettingsModel.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

namespace orvane::test {

// Waits for the Advanced tab's next finished operation, counting one that
// ended before the wait began.
struct AdvancedTabFinished {
    explicit AdvancedTabFinished(AdvancedSettingsModel *tab) : spy(tab, &AdvancedSettingsModel::operationFinished) {}
    bool next()
    {
        const bool ended = QTest::qWaitFor([this] { return spy.count() > seen; }, 2 * kWaitMs);
        seen = spy.count();
        return ended;
    }
    QSignalSpy spy;
    qsizetype seen = 0;
};

// The permission bits of a file; -1 when it is not there.
inline int fileMode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

} // namespace orvane::test
