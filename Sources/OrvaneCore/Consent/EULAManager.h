#pragma once

#include <QString>

namespace orvane {

// Which version of the terms the user accepted and whether usage analytics
// are allowed, kept in the standard user defaults. A record of consent; it
// unlocks nothing. Every call reads or writes the defaults at that moment,
// so any number of these agree; the program's composition root makes the one
// its views record the consent with.
class EULAManager {
public:
    EULAManager() = default;

    static const QString &currentVersion();

    // The stored version equals currentVersion() exactly.
    bool hasAccepted() const;
    void markAccepted(bool analyticsEnabled);
    // False while nothing is stored.
    bool isAnalyticsEnabled() const;

    EULAManager(const EULAManager &) = delete;
    EULAManager &operator=(const EULAManager &) = delete;
};

} // namespace orvane
