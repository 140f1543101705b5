#pragma once

#include "OrvaneCore/Settings/UserDefaults.h"

namespace orvane {

// The few preferences the engines read (the new-message pipeline, the rules
// engine, the assistant), straight from a settings store with fall-backs of
// their own: it registers nothing, and works in a process that never made a
// PreferencesManager, the agent included. Copies read the same store.
class PreferencesReader {
public:
    // Over the standard store as it is at each read.
    PreferencesReader() = default;
    // Over the given store, which must outlive the reader.
    explicit PreferencesReader(const UserDefaults &defaults) : m_defaults(&defaults) {}

    static PreferencesReader shared() { return {}; }

    // "orvane.pref.syncFrequency": a stored number that names a frequency,
    // 300 for any other number, 0 while nothing is stored or registered.
    qint64 syncFrequencySeconds() const;
    // True while nothing is stored.
    bool aiEnabled() const;
    bool aiTriageEnabled() const;
    // False while nothing is stored.
    bool loadRemoteImages() const;
    // Whole seconds; anything under 1, nothing stored included, reads as the
    // undo-send window (30).
    qint64 undoSendDelay() const;

private:
    const UserDefaults &store() const { return m_defaults ? *m_defaults : UserDefaults::standard(); }
    bool truthOf(const QString &key, bool fallback) const;

    const UserDefaults *m_defaults = nullptr; // none: the standard store
};

} // namespace orvane
