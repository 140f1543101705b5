#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvane {

class DatabaseManager;
class MessageChanges;
class UserDefaults;

// Whether a message's remote images may load: never in spam, junk, trash or
// deleted folders; otherwise always when the user turned blocking off, else
// only for senders whose domain the user trusts. Keeps nothing in memory: the
// switch and the trusted domains live in the settings, the domains mirrored
// to a file in the data folder that brings them back when the setting is
// lost. Main thread only.
class RemoteImagePolicy {
public:
    // How the per-message "images allowed" flag reaches the database; throws
    // on failure.
    using Persist = std::function<orvane::Task<>(QString messageID)>;

    // The one a program's root makes: the standard settings (read afresh at
    // each call), the flag written to `database` (messages.remoteImagesLoaded
    // = 1, nothing else) and told on `changes`, the feed of the repository
    // over it; both outlive the policy.
    RemoteImagePolicy(DatabaseManager &database, MessageChanges &changes);
    // Over `defaults`; the flag goes through `persist` (none: it is not kept).
    explicit RemoteImagePolicy(UserDefaults &defaults, Persist persist = {});

    static bool isUnsafeFolder(const QString &folderPath, const QStringList &labels = {});

    // "privacy.blockRemoteImages"; true unless a Boolean false is stored.
    bool blockByDefault() const;
    void setBlockByDefault(bool block);

    // The domains of "privacy.trustedImageDomains"; empty when the stored
    // text is not a JSON array of strings. Restores a lost setting from the
    // backup file.
    QSet<QString> trustedDomains() const;

    bool shouldLoadImages(const QString &messageID, const QString &senderEmail, const QString &folderPath = {},
                          const QStringList &labels = {}) const;
    QString cspDirective(const QString &messageID, const QString &senderEmail, const QString &folderPath = {},
                         const QStringList &labels = {}) const;

    // Records that images were allowed for the message; a failure is logged,
    // never passed on.
    orvane::Task<> allowImagesForMessage(QString messageID);

    // Adds the address's domain to the trusted domains.
    void trustSender(const QString &email);
    // Removes a domain (taken whole, lower-cased) from the trusted domains.
    void untrustSender(const QString &domain);

    // The text after the last "@", lower-cased; the whole text without one.
    static QString domainOf(const QString &email);
    // <data home>/Orv/Preferences/trusted-image-domains.json.
    static std::optional<QString> backupFilePath();

private:
    UserDefaults &defaults() const;
    QString storedDomainsText() const;
    void saveDomains(const QSet<QString> &domains);

    UserDefaults *m_defaults = nullptr; // none: the standard settings
    Persist m_persist;
};

} // namespace orvane
