/*
 * Finds the Thunderbird profile in use and turns its preferences into a sorted list of accounts.
 * discover runs discoverNow on a pool; that tries three folders under the home folder, asks
 * defaultProfileFolder for the profile in each, and picks the one whose prefs.js changed last.
 * That file goes through ThunderbirdPrefsReader in chunks, and the resulting table goes to
 * accountsFromPrefs, which follows keys from account to server and identity.
 */
#include "OrvaneDomain/Import/ThunderbirdImporter.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneDomain/Import/MailStoreCount.h"
#include "OrvaneDomain/Import/ThunderbirdPrefs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvane {

QString ThunderbirdImporter::ThunderbirdImporterError::description() const
{
    return u"Thunderbird accounts were not found on this computer."_s;
}

ThunderbirdImporter::ThunderbirdImporter(QString homeDirectory)
    : m_homeDirectory(homeDirectory.isEmpty() ? QDir::homePath() : std::move(homeDirectory))
{
}

namespace {

// The whole file, or none when it does not exist; FileSystemError when it
// exists and cannot be read.
std::optional<QByteArray> readIfPresent(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(path, u"Could not read %1: %2"_s.arg(path, file.errorString()));
    return file.readAll();
}

// `relative` under `root`, or none when it is empty, absolute or climbs out.
std::optional<QString> inside(const QString &root, const QString &relative)
{
    if (relative.isEmpty() || QDir::isAbsolutePath(relative))
        return std::nullopt;
    // Both paths are cleaned before they are compared, so that ".." is already resolved: under
    // /h/tb, "Profiles/../../x" becomes /h/x and is refused.
    const QString cleanRoot = QDir::cleanPath(root);
    const QString joined = QDir::cleanPath(cleanRoot + u'/' + relative);
    // The slash in the prefix keeps a sibling out: /h/tb2 starts with /h/tb but not with /h/tb/.
    // The root itself is accepted.
    if (joined != cleanRoot && !joined.startsWith(cleanRoot + u'/'))
        return std::nullopt;
    return joined;
}

struct IniSection {
    QString name;
    QHash<QString, QString> values;
};

// Sections stay in file order and those of the same name are not merged, since the caller's choice
// depends on which comes first.
QList<IniSection> parseIni(const QByteArray &bytes)
{
    QList<IniSection> sections;
    for (const QByteArray &rawLine : bytes.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            sections.append({line.mid(1, line.size() - 2).trimmed(), {}});
            continue;
        }
        // Splits at the first equals sign, so a value may hold more of them: "Path=a=b" gives Path
        // and "a=b". A line with no key, or one before the first section header, is dropped.
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0 || sections.isEmpty())
            continue;
        sections.last().values.insert(line.first(equals).trimmed(), line.sliced(equals + 1).trimmed());
    }
    return sections;
}

QStringList commaList(const QString &value)
{
    QStringList items;
    for (const QString &item : value.split(u','))
        if (!item.trimmed().isEmpty())
            items.append(item.trimmed());
    return items;
}

} // namespace

std::optional<QString> ThunderbirdImporter::defaultProfileFolder(const QString &thunderbirdFolder)
{
    const std::optional<QByteArray> ini = readIfPresent(thunderbirdFolder + u"/profiles.ini"_s);
    if (!ini)
        return std::nullopt;
    const QList<IniSection> sections = parseIni(*ini);

    auto located = [&](const QString &path, bool relative) -> std::optional<QString> {
        if (path.isEmpty())
            return std::nullopt;
        if (relative)
            return inside(thunderbirdFolder, path);
        return QDir::cleanPath(path);
    };
    // These point into sections, which is const and outlives them; changing that list while they
    // are in use would leave them dangling.
    QList<const IniSection *> profiles;
    for (const IniSection &section : sections)
        if (section.name.startsWith(u"Profile"))
            profiles.append(&section);
    // A missing IsRelative reads as an empty string and so counts as relative; only "0" makes the
    // path be taken as written.
    auto profileFolder = [&](const IniSection &profile) {
        return located(profile.values.value(u"Path"_s), profile.values.value(u"IsRelative"_s) != u"0");
    };

    // The first Install section with a non-empty Default settles the answer, even when its path is
    // then refused and the result is none; neither Default=1 nor the first profile is tried after
    // that.
    for (const IniSection &section : sections) {
        if (!section.name.startsWith(u"Install"))
            continue;
        const QString path = section.values.value(u"Default"_s);
        if (path.isEmpty())
            continue;
        const auto named = std::find_if(profiles.begin(), profiles.end(), [&](const IniSection *profile) {
            return profile->values.value(u"Path"_s) == path;
        });
        // The matching Profile section is preferred because its IsRelative says how to read the
        // path. Without a match, the form of the path itself decides.
        if (named != profiles.end())
            return profileFolder(**named);
        return located(path, !QDir::isAbsolutePath(path));
    }
    for (const IniSection *profile : profiles)
        if (profile->values.value(u"Default"_s) == u"1")
            return profileFolder(*profile);
    if (!profiles.isEmpty())
        return profileFolder(*profiles.first());
    return std::nullopt;
}

QList<ImportableAccount> ThunderbirdImporter::accountsFromPrefs(const QHash<QString, QString> &prefs,
                                                                const QString &profileFolder)
{
    QList<ImportableAccount> accounts;
    // Follows the keys by name: account1 in the list leads to mail.account.account1.server, whose
    // value, say server2, leads to mail.server.server2.type.
    for (const QString &account : commaList(prefs.value(u"mail.accountmanager.accounts"_s))) {
        const QString server = prefs.value(u"mail.account.%1.server"_s.arg(account));
        if (server.isEmpty())
            continue;
        const QString serverKey = u"mail.server.%1."_s.arg(server);
        const QString type = prefs.value(serverKey + u"type"_s).toLower();
        if (type != u"imap" && type != u"pop3")
            continue;

        const QStringList identities = commaList(prefs.value(u"mail.account.%1.identities"_s.arg(account)));
        const QString identityKey = identities.isEmpty() ? QString() : u"mail.identity.%1."_s.arg(identities.first());
        QString address = identityKey.isEmpty() ? QString() : prefs.value(identityKey + u"useremail"_s).trimmed();
        if (address.isEmpty()) {
            const QString userName = prefs.value(serverKey + u"userName"_s).trimmed();
            if (userName.contains(u'@'))
                address = userName;
        }
        if (!address.contains(u'@'))
            continue;

        QString name = identityKey.isEmpty() ? QString() : prefs.value(identityKey + u"fullName"_s).trimmed();
        if (name.isEmpty())
            name = address;

        std::optional<QString> host;
        if (const QString written = prefs.value(serverKey + u"hostname"_s); !written.isEmpty())
            host = written;

        // "[ProfD]ImapMail/host" names a folder of the profile; anything
        // else there, or a path that climbs out, is not used.
        std::optional<QString> folder;
        // Seven is the length of "[ProfD]". The relative form is tried first; the other key is
        // read when this one is missing or refused, and must hold an absolute path to count.
        const QString relative = prefs.value(serverKey + u"directory-rel"_s);
        if (relative.startsWith(u"[ProfD]"))
            folder = inside(profileFolder, relative.sliced(7));
        if (!folder) {
            const QString absolute = prefs.value(serverKey + u"directory"_s);
            if (QDir::isAbsolutePath(absolute))
                folder = QDir::cleanPath(absolute);
        }

        const QString lower = address.toLower();
        // Without a usable folder the path falls back to the profile and the count stays 0, so the
        // profile as a whole is not scanned for messages.
        accounts.append(ImportableAccount{
            .id = u"thunderbird:"_s + lower,
            .email = lower,
            .displayName = name,
            .provider = classifyImportProvider(address, host.value_or(QString())),
            .mailboxPath = folder.value_or(QDir::cleanPath(profileFolder)),
            .messageCount = folder ? countStoredMessages(*folder) : 0,
            .imapHost = host,
        });
    }
    // Stable, so accounts with equal addresses stay in the order of the accounts list.
    std::stable_sort(accounts.begin(), accounts.end(),
                     [](const ImportableAccount &a, const ImportableAccount &b) { return a.email < b.email; });
    return accounts;
}

QList<ImportableAccount> ThunderbirdImporter::discoverNow() const
{
    // Thunderbird from Debian's package, from the Snap Store and from
    // Flathub each keep their profiles in a folder of their own. Where more
    // than one holds a profile (a move from one package to another copies
    // it), the one written last is the one in use.
    std::optional<QString> prefsPath;
    QDateTime newest;
    for (const QString &folder : {u"/.thunderbird"_s, u"/snap/thunderbird/common/.thunderbird"_s,
                                  u"/.var/app/org.mozilla.Thunderbird/.thunderbird"_s}) {
        const std::optional<QString> candidate = defaultProfileFolder(m_homeDirectory + folder);
        if (!candidate)
            continue;
        const QFileInfo prefs(*candidate + u"/prefs.js"_s);
        if (!prefs.isFile())
            continue;
        // The strict comparison keeps the earlier folder on equal times. newest holds no valid
        // date until the first candidate is taken, which is why prefsPath is tested first.
        if (!prefsPath || prefs.lastModified() > newest) {
            prefsPath = prefs.filePath();
            newest = prefs.lastModified();
        }
    }
    if (!prefsPath)
        throw ThunderbirdImporterError();
    const QString profile = QFileInfo(*prefsPath).path();
    QFile file(*prefsPath);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(*prefsPath, u"Could not read %1: %2"_s.arg(*prefsPath, file.errorString()));
    ThunderbirdPrefsReader reader;
    while (!file.atEnd()) {
        // A chunk may end in the middle of a line; the reader carries that part over to the next
        // feed. An empty read stops the loop, which could otherwise spin.
        const QByteArray chunk = file.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        reader.feed(chunk);
    }
    return accountsFromPrefs(reader.finish(), profile);
}

orvane::Task<QList<ImportableAccount>> ThunderbirdImporter::discover() const
{
    // The lambda holds a copy of the importer, so the work on the pool does not depend on this
    // object still being alive.
    co_return co_await runOnPool([importer = *this] { return importer.discoverNow(); });
}

} // namespace orvane
