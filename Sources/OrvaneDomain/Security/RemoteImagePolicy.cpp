/*
 * Decides whether a mail's remote images may load and words the answer as a content security
 * policy. cspDirective() asks shouldLoadImages(), which weighs folder and labels, then the
 * blocking switch, then the sender's domain. Trusted domains are JSON text in the settings,
 * mirrored to a file; reads go through storedDomainsText(), which converts, mirrors or restores on
 * the way, so even const calls may write. Changes read the whole set, alter it and store it
 * through saveDomains(). The per-message flag stands apart: allowImagesForMessage() records it,
 * and no decision here reads it back.
 */
#include "OrvaneDomain/Security/RemoteImagePolicy.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {
ORVANE_LOG_CATEGORY(lcRemoteImagePolicy, "RemoteImagePolicy")

const QString kBlockKey = u"privacy.blockRemoteImages"_s;
const QString kTrustedKey = u"privacy.trustedImageDomains"_s;
// The same text encodeDomains() gives for no domains, so a plain text comparison recognises an
// emptied list.
const QString kEmptyList = u"[]"_s;

// The domains of a JSON array of strings; none for anything else.
std::optional<QStringList> decodeDomains(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QStringList domains;
    for (const QJsonValue &value : document.array()) {
        // One entry of another type rejects the whole array, so a damaged list is not taken for a
        // shorter one.
        if (!value.isString())
            return std::nullopt;
        domains.append(value.toString());
    }
    return domains;
}

QString encodeDomains(QStringList domains)
{
    // A QSet has no stable order. Sorting gives equal sets equal text, which lets writeBackup()
    // see that nothing changed: b.com and a.com become ["a.com","b.com"] either way round.
    std::sort(domains.begin(), domains.end());
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(domains)).toJson(QJsonDocument::Compact));
}

// The backup's text, unchanged, when it holds a non-empty JSON array of
// strings; an empty list is never a reason to restore.
std::optional<QString> readBackup()
{
    const std::optional<QString> path = RemoteImagePolicy::backupFilePath();
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    const std::optional<QStringList> domains = decodeDomains(bytes);
    if (!domains || domains->isEmpty())
        return std::nullopt;
    // The text goes into the settings as it stands, so bytes that are not valid UTF-8 are turned
    // down instead of being stored with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void writeBackup(const QString &json)
{
    const std::optional<QString> path = RemoteImagePolicy::backupFilePath();
    // Text that does not decode must not replace a good backup. An empty array does decode and is
    // written, which is how removing the last domain reaches the file.
    if (!path || !decodeDomains(json.toUtf8()))
        return;
    const QByteArray bytes = json.toUtf8();
    // Every read of a non-empty list mirrors it; the file is rewritten (and
    // flushed to disk) only when it says something else.
    QFile current(*path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == bytes)
        return;
    try {
        // A failed write is logged and goes no further; the setting keeps its value, and the next
        // read of a non-empty list tries again.
        AppPaths::writeFileAtomically(*path, bytes);
    } catch (const FileSystemError &error) {
        qCCritical(lcRemoteImagePolicy, "Failed to persist trusted domains backup: %s",
                   qUtf8Printable(error.loggableDescription()));
    }
}

// The flag alone: the temporary store lives through the await.
orvane::Task<> storeRemoteImagesAllowed(DatabaseManager *database, MessageChanges *changes, QString messageID)
{
    co_await MessageStateStore(*database, *changes).markRemoteImagesLoaded(messageID);
}

} // namespace

RemoteImagePolicy::RemoteImagePolicy(DatabaseManager &database, MessageChanges &changes)
    : m_persist([database = &database, changes = &changes](QString messageID) {
          // The lambda is no coroutine itself: it passes its captures as arguments to one, whose
          // frame keeps its own copies, so the task does not lean on the lambda staying alive.
          return storeRemoteImagesAllowed(database, changes, std::move(messageID));
      })
{
}

RemoteImagePolicy::RemoteImagePolicy(UserDefaults &defaults, Persist persist)
    : m_defaults(&defaults), m_persist(std::move(persist))
{
}

UserDefaults &RemoteImagePolicy::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

std::optional<QString> RemoteImagePolicy::backupFilePath()
{
    const std::optional<QString> support = AppPaths::applicationSupportDirectory();
    if (!support)
        return std::nullopt;
    return *support + u'/' + AppConstants::appShortName() + u"/Preferences/trusted-image-domains.json"_s;
}

bool RemoteImagePolicy::isUnsafeFolder(const QString &folderPath, const QStringList &labels)
{
    // Labels must equal one of the three words, in any letter case: "Spam" counts, "spam-reports"
    // does not.
    for (const QString &label : labels) {
        const QString upper = label.toUpper();
        if (upper == "SPAM"_L1 || upper == "TRASH"_L1 || upper == "JUNK"_L1)
            return true;
    }
    static const QStringList alwaysBlockFolders{
        u"SPAM"_s,          u"JUNK"_s, u"TRASH"_s,         u"ALL_SPAM"_s,        u"ALL_TRASH"_s,    u"[Gmail]/Spam"_s,
        u"[Gmail]/Trash"_s, u"Junk Email"_s, u"Junk"_s, u"Deleted Items"_s, u"Deleted Messages"_s};
    if (alwaysBlockFolders.contains(folderPath))
        return true;
    // Folder paths are searched for the word anywhere and in any case, so "Archive/Old Junk" is
    // unsafe too. An empty path passes.
    for (const auto word : {"spam"_L1, "junk"_L1, "trash"_L1, "deleted"_L1}) {
        if (folderPath.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool RemoteImagePolicy::blockByDefault() const
{
    return defaults().boolValue(kBlockKey).value_or(true);
}

void RemoteImagePolicy::setBlockByDefault(bool block)
{
    defaults().set(kBlockKey, block);
}

QString RemoteImagePolicy::domainOf(const QString &email)
{
    // An address ending in "@" gives an empty domain, which trustSender() refuses to store.
    const qsizetype at = email.lastIndexOf(u'@');
    return (at < 0 ? email : email.mid(at + 1)).toLower();
}

QString RemoteImagePolicy::storedDomainsText() const
{
    UserDefaults &settings = defaults();
    std::optional<QString> stored = settings.stringValue(kTrustedKey);
    // Earlier versions stored a list; it is written back as its JSON text.
    if (!stored) {
        if (const std::optional<QStringList> list = settings.stringArrayValue(kTrustedKey)) {
            // Going through a set drops duplicates before the list becomes text.
            stored = encodeDomains(QSet<QString>(list->cbegin(), list->cend()).values());
            settings.set(kTrustedKey, *stored);
        }
    }
    if (stored && *stored != kEmptyList) {
        writeBackup(*stored);
        return *stored;
    }
    // Reached when the setting is missing or is the empty list. A list the user emptied stays
    // empty, because saveDomains() wrote the empty array to the file as well and readBackup()
    // ignores that.
    if (const std::optional<QString> backup = readBackup()) {
        settings.set(kTrustedKey, *backup);
        return *backup;
    }
    return stored.value_or(kEmptyList);
}

QSet<QString> RemoteImagePolicy::trustedDomains() const
{
    const std::optional<QStringList> domains = decodeDomains(storedDomainsText().toUtf8());
    return domains ? QSet<QString>(domains->cbegin(), domains->cend()) : QSet<QString>();
}

void RemoteImagePolicy::saveDomains(const QSet<QString> &domains)
{
    const QString json = encodeDomains(domains.values());
    // Setting and file change together. Were only the setting emptied, the next read would find
    // the old domains in the backup and bring them back.
    defaults().set(kTrustedKey, json);
    writeBackup(json);
}

bool RemoteImagePolicy::shouldLoadImages(const QString &, const QString &senderEmail, const QString &folderPath,
                                         const QStringList &labels) const
{
    // Comes first so that nothing outranks it: a trusted sender's mail in Junk stays blocked, even
    // with blocking switched off.
    if (isUnsafeFolder(folderPath, labels))
        return false;
    if (!blockByDefault())
        return true;
    // Domains are compared whole: trusting example.com does not cover mail.example.com.
    return trustedDomains().contains(domainOf(senderEmail));
}

QString RemoteImagePolicy::cspDirective(const QString &messageID, const QString &senderEmail,
                                        const QString &folderPath, const QStringList &labels) const
{
    // The two policies differ only in the "*". Images carried in the message (cid:) or inline
    // (data:) show in both, and data: has to be named because "*" does not cover it.
    if (shouldLoadImages(messageID, senderEmail, folderPath, labels))
        return u"default-src 'none'; img-src * data: cid:; style-src 'unsafe-inline';"_s;
    return u"default-src 'none'; img-src data: cid:; style-src 'unsafe-inline';"_s;
}

orvane::Task<> RemoteImagePolicy::allowImagesForMessage(QString messageID)
{
    // A copy: the policy may be one the caller lets go of meanwhile.
    const Persist persist = m_persist;
    if (!persist)
        co_return;
    try {
        // Awaited inside the try, so a failure that surfaces only after a suspension is caught as
        // well.
        co_await persist(messageID);
    } catch (const std::exception &error) {
        qCCritical(lcRemoteImagePolicy, "Failed to persist image load preference: %s",
                   qUtf8Printable(errorDescription(error)));
    }
}

void RemoteImagePolicy::trustSender(const QString &email)
{
    const QString domain = domainOf(email);
    if (domain.isEmpty())
        return;
    // Reading the stored set first keeps the domains already trusted, since saveDomains() replaces
    // the whole list.
    QSet<QString> domains = trustedDomains();
    domains.insert(domain);
    saveDomains(domains);
    qCInfo(lcRemoteImagePolicy, "Trusted domain added: %s", qUtf8Printable(privateValue(domain)));
}

void RemoteImagePolicy::untrustSender(const QString &domain)
{
    QSet<QString> domains = trustedDomains();
    // A full address would match nothing here, as stored entries are bare domains. Removing an
    // unknown domain leaves the set as it was.
    domains.remove(domain.toLower());
    saveDomains(domains);
}

} // namespace orvane
