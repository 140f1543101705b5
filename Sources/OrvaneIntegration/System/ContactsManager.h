#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/App/NewSender.h"
#include "OrvaneIntegration/System/ContactResult.h"

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace orvane {

class ContactStore;
struct StoredContact;

// The address-book applications a contact can be shown in.
enum class ExternalContactApp { appleContacts, busyContacts, cardhop };

namespace externalcontactapp {
QList<ExternalContactApp> allCases();
// "apple_contacts", "busy_contacts", "cardhop".
QString rawValue(ExternalContactApp app);
// Exactly one of the raw values, letter case included.
std::optional<ExternalContactApp> fromRawValue(const QString &text);
QString displayName(ExternalContactApp app);
// The desktop entry that stands for the app; none where Linux has no such
// application.
std::optional<QString> desktopID(ExternalContactApp app);
} // namespace externalcontactapp

// The gateway to the desktop's address book (the installed ContactStore):
// whether it may be read, the one access request, searches, lookups, new
// entries, sender pictures and the outside address-book applications. Reads
// never prompt: without access they answer empty and log nothing. Main
// thread; the store's blocking calls run on the pool.
class ContactsManager {
public:
    ContactsManager();
    virtual ~ContactsManager() = default;
    ContactsManager(const ContactsManager &) = delete;
    ContactsManager &operator=(const ContactsManager &) = delete;

    // PersonalDataAccess's status numbers for the contacts store.
    int authorizationStatus() const;
    // True only when access is granted; a failed request sets lastError().
    orvane::Task<bool> requestAccess();
    std::optional<QString> lastError() const { return m_lastError; }

    // Entries whose names or addresses contain the query (case folded), at
    // most one per first address, in given-name order.
    orvane::Task<QList<ContactResult>> searchContacts(QString query);
    // The first entry that holds the address.
    orvane::Task<std::optional<ContactResult>> contactForEmail(QString email);
    // Every entry that has an address; with `withPhones`, their phone
    // numbers and job titles too (the contacts panel shows them).
    orvane::Task<QList<ContactResult>> fetchAllContacts(bool withPhones = false);
    // Adds one entry to the default address book; throws the store's error.
    orvane::Task<> createContact(QString givenName, QString familyName, QString email,
                                 std::optional<QString> company);
    // Writes a contact made or changed in the contacts panel into the
    // address book (ContactStore::saveContact), the display name split into
    // given and family name. Answers the entry's identifier, or none without
    // access (it never asks); throws the store's error.
    orvane::Task<std::optional<QString>> saveContact(std::optional<QString> identifier, QString previousEmail,
                                                     QString displayName, QString email,
                                                     std::optional<QString> phone, std::optional<QString> company,
                                                     std::optional<QString> jobTitle);

    // Removes the address-book entry named `identifier` (a contact deleted
    // in the contacts panel). Without access it does nothing (it never
    // asks); throws the store's error.
    orvane::Task<> removeContact(QString identifier);

    // Adds the first-seen senders (at most 20 a call) that the address book
    // does not hold yet. Never prompts and never throws; without access it
    // does nothing.
    virtual orvane::Task<> syncSendersToContacts(QList<NewSender> senders);

    // The sender picture of an address: the cache, the address-book
    // thumbnail, then, with the user's opt-in, the avatar service. Never
    // throws.
    orvane::Task<std::optional<QByteArray>> avatarData(QString email);
    static std::optional<QByteArray> cachedAvatarData(const QString &email);
    static void storeAvatarData(const QByteArray &data, const QString &email);
    static void resetAvatarCacheForTesting();
    // The TLS set-up of the avatar requests (tests trust their own server).
    static void setAvatarTLSConfigurationForTesting(std::optional<QSslConfiguration> configuration);

    QList<ExternalContactApp> installedExternalApps() const;
    void openInExternalApp(ExternalContactApp app, std::optional<QString> contactID = std::nullopt);

    struct NameParts {
        QString given;
        QString family;
    };
    // Display name to given and family name at the last plain space.
    static NameParts splitName(const QString &name);
    static ContactResult mapContact(const StoredContact &contact);

private:
    struct ContactCandidate {
        QString givenName;
        QString familyName;
        QString email;
    };

    std::shared_ptr<ContactStore> store() const;

    std::optional<QString> m_lastError;
};

} // namespace orvane
