#pragma once

#include <QList>

#include <optional>

namespace orvane {

// How often the user asked for mail to be fetched. The raw value is the
// interval in seconds; manual is -1, since 0 is realtime.
enum class SyncFrequency : int {
    realtime = 0,
    everyMinute = 60,
    every5Minutes = 300,
    every15Minutes = 900,
    every30Minutes = 1800,
    hourly = 3600,
    manual = -1,
};

inline int rawValue(SyncFrequency frequency) { return int(frequency); }

inline QList<SyncFrequency> allSyncFrequencies()
{
    return {SyncFrequency::realtime,       SyncFrequency::everyMinute, SyncFrequency::every5Minutes,
            SyncFrequency::every15Minutes, SyncFrequency::every30Minutes, SyncFrequency::hourly,
            SyncFrequency::manual};
}

// The case whose raw value is `seconds`, else none.
inline std::optional<SyncFrequency> syncFrequencyFromRawValue(qint64 seconds)
{
    for (SyncFrequency frequency : allSyncFrequencies()) {
        if (rawValue(frequency) == seconds)
            return frequency;
    }
    return std::nullopt;
}

} // namespace orvane
