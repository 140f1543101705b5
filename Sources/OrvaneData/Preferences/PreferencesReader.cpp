/*
 * Reads single preferences straight from the settings store on each call, caching nothing. Key
 * texts come from PreferencesManager::keyString(), so both classes address the same entries.
 * Switches go through truthOf(), while the two numbers are converted first and then checked.
 */
#include "OrvaneData/Preferences/PreferencesReader.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Settings/StoredTruthValue.h"
#include "OrvaneData/Preferences/PreferencesManager.h"
#include "OrvaneData/Preferences/SyncFrequency.h"

namespace orvane {

using Key = PreferencesManager::Key;

bool PreferencesReader::truthOf(const QString &key, bool fallback) const
{
    // The fall-back covers an absent key only; a stored value that converts to false wins over a
    // fall-back of true.
    const std::optional<QVariant> stored = store().object(key);
    return stored ? storedTruthValue(*stored) : fallback;
}

qint64 PreferencesReader::syncFrequencySeconds() const
{
    const std::optional<QVariant> stored = store().object(PreferencesManager::keyString(Key::syncFrequency));
    const qint64 seconds = stored ? storedIntegerValue(*stored) : 0;
    // Zero passes as realtime, so an absent key gives 0, not 300. A stored -1 passes as manual; 61
    // names no case and gives 300.
    if (syncFrequencyFromRawValue(seconds))
        return seconds;
    return rawValue(SyncFrequency::every5Minutes);
}

bool PreferencesReader::aiEnabled() const
{
    return truthOf(PreferencesManager::keyString(Key::aiEnabled), true);
}

bool PreferencesReader::aiTriageEnabled() const
{
    return truthOf(PreferencesManager::keyString(Key::aiTriageEnabled), true);
}

bool PreferencesReader::loadRemoteImages() const
{
    return truthOf(PreferencesManager::keyString(Key::loadRemoteImages), false);
}

qint64 PreferencesReader::undoSendDelay() const
{
    const std::optional<QVariant> stored = store().object(PreferencesManager::keyString(Key::undoSendDelay));
    const qint64 seconds = stored ? storedIntegerValue(*stored) : 0;
    return seconds < 1 ? AppConstants::Limits::undoSendWindowSeconds : seconds;
}

} // namespace orvane
