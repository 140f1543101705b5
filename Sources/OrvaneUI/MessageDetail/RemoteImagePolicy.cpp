/*
 * Decides whether a message's remote images load, from its folder and labels, the stored blocking
 * switch and the sender's domain. shouldLoadImages runs these checks in a fixed order and the
 * first one that settles the matter wins, so a trusted sender gains nothing in a spam folder. The
 * switch and the trusted domains are read from the UserDefaults on each call, so a change takes
 * effect at the next question. trustSender adds to the same list that shouldLoadImages looks in,
 * while allowImagesForMessage only passes a message's ID to the persist function and plays no part
 * in the decision.
 */
#include "OrvaneUI/MessageDetail/RemoteImagePolicy.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {
ORVANE_LOG_CATEGORY(lcRemoteImagePolicy, "RemoteImagePolicy")
const QString kBlockKey = u"privacy.blockRemoteImages"_s;
const QString kTrustedKey = u"privacy.trustedImageDomains"_s;
} // namespace

RemoteImagePolicy::RemoteImagePolicy(UserDefaults &defaults, Persist persist)
    : m_defaults(defaults), m_persist(std::move(persist))
{
    if (!m_persist) {
        m_persist = [](QString id) -> orvane::Task<> { co_await MessageRepository::shared().messages().setRemoteImagesLoaded(id); };
    }
}

// Labels must equal one of the three words once uppercased ("Spam" counts, "Spam reports" does
// not), while the folder path is also searched for words inside it.
bool RemoteImagePolicy::isUnsafeFolder(const QString &folderPath, const QStringList &labels)
{
    for (const QString &label : labels) {
        const QString upper = label.toUpper();
        if (upper == "SPAM"_L1 || upper == "TRASH"_L1 || upper == "JUNK"_L1)
            return true;
    }
    static const QStringList exact{u"SPAM"_s,         u"JUNK"_s,          u"TRASH"_s,          u"ALL_SPAM"_s,
                                   u"ALL_TRASH"_s,    u"[Gmail]/Spam"_s,  u"[Gmail]/Trash"_s,  u"Junk Email"_s,
                                   u"Junk"_s,         u"Deleted Items"_s, u"Deleted Messages"_s};
    if (exact.contains(folderPath))
        return true;
    // A substring match in any case, so nested or renamed folders count too: "INBOX/Old Spam" is
    // caught by "spam".
    for (const auto word : {"spam"_L1, "junk"_L1, "trash"_L1, "deleted"_L1}) {
        if (folderPath.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool RemoteImagePolicy::blockByDefault() const
{
    return m_defaults.boolValue(kBlockKey).value_or(true);
}

QStringList RemoteImagePolicy::trustedDomains() const
{
    return m_defaults.stringArrayValue(kTrustedKey).value_or(QStringList());
}

QString RemoteImagePolicy::domainOf(const QString &email)
{
    const qsizetype at = email.lastIndexOf(u'@');
    return (at < 0 ? email : email.mid(at + 1)).toLower();
}

bool RemoteImagePolicy::shouldLoadImages(const QString &, const QString &senderEmail, const QString &folderPath,
                                         const QStringList &labels) const
{
    if (isUnsafeFolder(folderPath, labels))
        return false;
    if (!blockByDefault())
        return true;
    const qsizetype at = senderEmail.lastIndexOf(u'@');
    if (at < 0)
        return false;
    return trustedDomains().contains(senderEmail.mid(at + 1).toLower());
}

orvane::Task<> RemoteImagePolicy::allowImagesForMessage(QString messageID)
{
    // A std::exception from the persist function ends here, so a caller that awaits this task
    // cannot tell a failed write from a good one.
    try {
        co_await m_persist(messageID);
    } catch (const std::exception &error) {
        qCCritical(lcRemoteImagePolicy, "Failed to persist image load preference: %s", error.what());
    }
}

void RemoteImagePolicy::trustSender(const QString &email)
{
    const QString domain = domainOf(email);
    if (domain.isEmpty())
        return;
    QStringList domains = trustedDomains();
    if (!domains.contains(domain))
        domains.append(domain);
    m_defaults.set(kTrustedKey, domains);
    // The setting is already updated at this point, so a failure to write the JSON copy beside the
    // defaults file is logged and the domain stays trusted.
    try {
        const QString folder = QFileInfo(m_defaults.filePath()).absolutePath();
        AppPaths::writeFileAtomically(folder + u"/trusted-image-domains.json"_s,
                                      QJsonDocument(QJsonArray::fromStringList(domains)).toJson());
    } catch (const std::exception &error) {
        qCWarning(lcRemoteImagePolicy, "Failed to save trusted image domains: %s", error.what());
    }
    qCInfo(lcRemoteImagePolicy, "Trusted domain added: %s", qUtf8Printable(privateValue(domain)));
}

} // namespace orvane
