#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace orvane {

// The desktop applications installed on this machine, by their desktop IDs
// ("us.zoom.Zoom.desktop"). The desktop program installs the real form at
// start-up; until then nothing counts as installed.
class InstalledApplications {
public:
    virtual ~InstalledApplications() = default;
    // The first of the IDs whose application is installed, in list order.
    virtual std::optional<QString> firstInstalled(const QStringList &desktopIDs) const = 0;
    // Asks the application to open the addresses; true when it could be
    // started. Its own outcome is not waited for.
    virtual bool openURLs(const QString &desktopID, const QList<QUrl> &urls) = 0;
    // The desktop ID of the user's default application for a content type
    // ("text/vcard"); none when there is none.
    virtual std::optional<QString> defaultForContentType(const QString &contentType) const
    {
        (void)contentType;
        return std::nullopt;
    }

    static std::shared_ptr<InstalledApplications> shared();
    static void install(std::shared_ptr<InstalledApplications> applications);
};

} // namespace orvane
