#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace orvane {

class UserDefaults;

// Whether a message's remote images may load: never in spam, junk, trash or
// deleted folders; otherwise always when the user turned blocking off, else
// only for senders whose domain the user trusts.
class RemoteImagePolicy {
public:
    // How a per-message "images allowed" flag reaches the database.
    using Persist = std::function<orvane::Task<>(QString messageID)>;

    explicit RemoteImagePolicy(UserDefaults &defaults, Persist persist = {});

    static bool isUnsafeFolder(const QString &folderPath, const QStringList &labels);

    // "privacy.blockRemoteImages"; true when no Boolean is stored.
    bool blockByDefault() const;
    QStringList trustedDomains() const;
    bool shouldLoadImages(const QString &messageID, const QString &senderEmail, const QString &folderPath,
                          const QStringList &labels) const;
    // Records that images were allowed for the message; a failure is logged.
    orvane::Task<> allowImagesForMessage(QString messageID);
    // Adds the address's domain to the trusted image domains.
    void trustSender(const QString &email);

    static QString domainOf(const QString &email);

private:
    UserDefaults &m_defaults;
    Persist m_persist;
};

} // namespace orvane
