#pragma once

#include "OrvaneCore/Desktop/InstalledApplications.h"

namespace orvane {

// Installed applications as GIO sees them: a desktop ID counts when
// GDesktopAppInfo finds its entry in the XDG data folders (Flatpak exports
// included), and addresses go to the entry's Exec line.
class GioInstalledApplications final : public InstalledApplications {
public:
    std::optional<QString> firstInstalled(const QStringList &desktopIDs) const override;
    bool openURLs(const QString &desktopID, const QList<QUrl> &urls) override;
    std::optional<QString> defaultForContentType(const QString &contentType) const override;
};

// The desktop program calls it once at start-up, beside the link opener.
void installDesktopApplications();

} // namespace orvane
