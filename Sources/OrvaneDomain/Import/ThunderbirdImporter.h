#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/Import/ImportSource.h"

#include <QHash>
#include <QString>

#include <optional>

namespace orvane {

// Finds the IMAP and POP accounts of the default Thunderbird profile under a
// home folder, with a count of the messages each keeps locally. Reads only:
// no password, no message, nothing written into the profile.
class ThunderbirdImporter : public ImportSource {
public:
    class ThunderbirdImporterError : public OrvaneError {
    public:
        enum class Case { accountsNotFound };
        ThunderbirdImporterError() = default;
        Case errorCase() const { return Case::accountsNotFound; }
        QString description() const override;
        QString domain() const override { return QStringLiteral("OrvaneDomain.ThunderbirdImporterError"); }
        bool operator==(const ThunderbirdImporterError &) const { return true; }
    };

    // `homeDirectory` holds ".thunderbird" (or the Snap or Flatpak package's
    // folder of it); default the user's home folder.
    explicit ThunderbirdImporter(QString homeDirectory = {});

    // Throws ThunderbirdImporterError when there is no profiles.ini, no
    // profile in it, or no prefs.js in the chosen profile, and
    // FileSystemError when one of those files cannot be read.
    orvane::Task<QList<ImportableAccount>> discover() const override;

    // The folder of the default profile: the one an [Install…] section names,
    // else the one marked Default=1, else the first; none when profiles.ini
    // names none (a relative path that climbs out of the Thunderbird folder
    // counts as none). Throws FileSystemError when the file cannot be read.
    static std::optional<QString> defaultProfileFolder(const QString &thunderbirdFolder);

    // The accounts that `prefs` (the values of a prefs.js) describe, their
    // counts taken beneath `profileFolder`, sorted by address.
    static QList<ImportableAccount> accountsFromPrefs(const QHash<QString, QString> &prefs,
                                                      const QString &profileFolder);

private:
    QList<ImportableAccount> discoverNow() const;

    QString m_homeDirectory;
};

} // namespace orvane
