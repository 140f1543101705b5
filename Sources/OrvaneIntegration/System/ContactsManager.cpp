/*
 * Reads contacts from the installed address-book store and passes new, changed and removed entries
 * to it, with the store's blocking calls run on the pool. Reads check the access status first and
 * answer empty without it; their store errors are logged, while those of a create, save or removal
 * reach the caller. Avatars come from a cache shared by the whole program, then from the contact's
 * thumbnail, then from Gravatar if that lookup is switched on. The last part maps the outside
 * contact applications to desktop entries and opens them.
 */
#include "OrvaneIntegration/System/ContactsManager.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/InstalledApplications.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/PersonalData/ContactStore.h"
#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneDomain/Enrichment/ContactEnrichmentService.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"

#include <QHash>
#include <QMutex>
#include <QNetworkRequest>
#include <QSet>

#include <chrono>

namespace orvane {

ORVANE_LOG_CATEGORY(lcContacts, "Contacts")

namespace {

constexpr qsizetype maxSendersPerSync = 20;
constexpr auto avatarTimeout = std::chrono::seconds(15);

// The properties each read asks for, built afresh on every use.
namespace ContactKeys {
// mapContact fills the optional fields only from properties that were fetched, so a key removed
// here leaves its field empty in search and lookup results.
QList<ContactKey> full()
{
    return {ContactKey::givenName,    ContactKey::familyName,         ContactKey::emailAddresses,
            ContactKey::phoneNumbers, ContactKey::organizationName,   ContactKey::jobTitle,
            ContactKey::imageDataAvailable, ContactKey::imageData, ContactKey::thumbnailImageData,
            ContactKey::identifier};
}
QList<ContactKey> lookup()
{
    return full();
}
// Leaves out phone numbers, job titles and full-size pictures, which keeps a read of the whole
// address book light. fetchAllContacts adds the first two on request.
QList<ContactKey> minimal()
{
    return {ContactKey::givenName,        ContactKey::familyName,         ContactKey::emailAddresses,
            ContactKey::organizationName, ContactKey::thumbnailImageData, ContactKey::identifier};
}
} // namespace ContactKeys

// Shared by every manager through avatarCache(). The mutex guards both fields and must be held for
// each access. Pictures are keyed by lower-case address; tls, when set, replaces the default
// configuration for avatar downloads.
struct AvatarCache {
    QMutex mutex;
    QHash<QString, QByteArray> pictures;
    std::optional<QSslConfiguration> tls;
};

AvatarCache &avatarCache()
{
    // A local static is built on first use, and the language guarantees that this happens once
    // even when several threads arrive together.
    static AvatarCache cache;
    return cache;
}

// Every status other than authorized counts as no access.
bool isAuthorized(int status)
{
    return status == PersonalDataAccess::authorized;
}

} // namespace

QString ContactResult::fullName() const
{
    // Joining only the parts that are present avoids stray spaces: "Ann" with no family name gives
    // "Ann", not "Ann " with a space after it. With both empty the result is an empty string.
    QStringList parts;
    if (!givenName.isEmpty())
        parts.append(givenName);
    if (!familyName.isEmpty())
        parts.append(familyName);
    return parts.join(QLatin1Char(' '));
}

std::optional<QString> ContactResult::primaryEmail() const
{
    if (emails.isEmpty())
        return std::nullopt;
    return emails.first();
}

ContactsManager::ContactsManager() = default;

std::shared_ptr<ContactStore> ContactsManager::store() const
{
    // Read on every call: the platform installs its store at start-up, and
    // a test may install another while a manager is alive.
    return ContactStore::shared();
}

int ContactsManager::authorizationStatus() const
{
    return PersonalDataAccess::authorizationStatus(PersonalDataStore::contacts, store()->isAvailable());
}

orvane::Task<bool> ContactsManager::requestAccess()
{
    // A thrown error becomes false plus a message in m_lastError. A plain refusal also answers
    // false but leaves m_lastError as it was.
    try {
        const bool granted = co_await PersonalDataAccess::requestAccess(PersonalDataStore::contacts);
        qCInfo(lcContacts, "Contacts access %s", granted ? "granted" : "denied");
        co_return granted;
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        qCCritical(lcContacts, "Contacts access request failed: %s", qUtf8Printable(description));
        m_lastError = description;
    }
    co_return false;
}

// Names, addresses and the identifier are read without asking whether they were fetched, so every
// key list whose contacts come through here must contain them. The other properties are read only
// when available. An empty company or job title becomes no value, so callers need not test for
// empty strings.
ContactResult ContactsManager::mapContact(const StoredContact &contact)
{
    ContactResult result;
    result.id = contact.identifier;
    result.givenName = contact.givenName;
    result.familyName = contact.familyName;
    result.emails = contact.emailAddresses;
    if (contact.isKeyAvailable(ContactKey::phoneNumbers))
        result.phoneNumbers = contact.phoneNumbers;
    if (contact.isKeyAvailable(ContactKey::organizationName) && !contact.organizationName.isEmpty())
        result.company = contact.organizationName;
    if (contact.isKeyAvailable(ContactKey::jobTitle) && !contact.jobTitle.isEmpty())
        result.jobTitle = contact.jobTitle;
    // Two conditions are needed: the picture was asked for, and the entry says that it has one.
    if (contact.isKeyAvailable(ContactKey::imageData) && contact.imageDataAvailable)
        result.imageData = contact.imageData;
    if (contact.isKeyAvailable(ContactKey::thumbnailImageData))
        result.thumbnailData = contact.thumbnailImageData;
    return result;
}

orvane::Task<QList<ContactResult>> ContactsManager::searchContacts(QString query)
{
    if (!isAuthorized(authorizationStatus()))
        co_return QList<ContactResult>();
    // Trimmed and lowered once for all the comparisons below. A blank query is turned away because
    // every string contains the empty string, so it would match everyone.
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty())
        co_return QList<ContactResult>();
    // The captured shared pointer keeps this store alive until the work ends, even if another one
    // is installed in the meantime.
    co_return co_await runOnPool([source = store(), needle] {
        QList<ContactResult> results;
        QSet<QString> taken;
        try {
            source->enumerateContactsContaining(needle, ContactKeys::full(), [&](const StoredContact &stored) {
                ContactResult contact = mapContact(stored);
                // The store's hits are checked again against names and addresses, so one it found
                // through some other property is dropped. The full name is tested as well because
                // "ann l" matches "Ann Lee" although neither part contains it.
                bool matches = contact.givenName.toLower().contains(needle)
                               || contact.familyName.toLower().contains(needle)
                               || contact.fullName().toLower().contains(needle);
                for (qsizetype i = 0; !matches && i < contact.emails.size(); ++i)
                    matches = contact.emails.at(i).toLower().contains(needle);
                if (!matches)
                    return;
                const std::optional<QString> primary = contact.primaryEmail();
                // Entries with the same first address, ignoring case, are shown once, and the
                // first one met wins. An entry without an address is keyed by its identifier, so
                // it is not merged with others that lack one.
                const QString key = primary ? primary->toLower() : contact.id;
                if (taken.contains(key))
                    return;
                taken.insert(key);
                results.append(std::move(contact));
            });
        } catch (...) {
            // Caught inside the pool work, so contacts gathered before the failure are still
            // returned.
            qCCritical(lcContacts, "Contact search failed: %s",
                       qUtf8Printable(errorDescription(std::current_exception())));
        }
        return results;
    });
}

// No access, no match and a failed lookup all give no value; only the failure is logged. When
// several entries hold the address, the store's first one is used.
orvane::Task<std::optional<ContactResult>> ContactsManager::contactForEmail(QString email)
{
    if (!isAuthorized(authorizationStatus()))
        co_return std::nullopt;
    co_return co_await runOnPool([source = store(), email]() -> std::optional<ContactResult> {
        try {
            const QList<StoredContact> matches = source->contactsMatchingEmail(email, ContactKeys::lookup());
            if (matches.isEmpty())
                return std::nullopt;
            return mapContact(matches.first());
        } catch (...) {
            qCCritical(lcContacts, "Contact lookup failed for %s: %s", qUtf8Printable(privateValue(email)),
                       qUtf8Printable(errorDescription(std::current_exception())));
        }
        return std::nullopt;
    });
}

orvane::Task<QList<ContactResult>> ContactsManager::fetchAllContacts(bool withPhones)
{
    if (!isAuthorized(authorizationStatus()))
        co_return QList<ContactResult>();
    // Without withPhones the phone numbers and job titles of the results stay empty, because
    // mapContact skips properties that were not fetched.
    QList<ContactKey> keys = ContactKeys::minimal();
    if (withPhones)
        keys << ContactKey::phoneNumbers << ContactKey::jobTitle;
    co_return co_await runOnPool([source = store(), keys] {
        QList<ContactResult> results;
        try {
            source->enumerateContacts(keys, [&](const StoredContact &stored) {
                ContactResult contact = mapContact(stored);
                // Entries without an address are left out, also when phone numbers were asked for.
                if (!contact.emails.isEmpty())
                    results.append(std::move(contact));
            });
        } catch (...) {
            qCCritical(lcContacts, "Contact fetch failed: %s",
                       qUtf8Printable(errorDescription(std::current_exception())));
        }
        return results;
    });
}

orvane::Task<> ContactsManager::createContact(QString givenName, QString familyName, QString email,
                                              std::optional<QString> company)
{
    // The names and the address are copied because the log line after the await still needs them;
    // the company is not used again and can be moved.
    NewContactEntry entry{givenName, familyName, email, std::move(company)};
    // An error from the store leaves through this await, so the log line below is reached only
    // after the entry was added.
    co_await runOnPool([source = store(), entry] { source->addContact(entry); });
    qCInfo(lcContacts, "Created contact: %s %s <%s>", qUtf8Printable(privateValue(givenName)),
           qUtf8Printable(privateValue(familyName)), qUtf8Printable(privateValue(email)));
}

orvane::Task<std::optional<QString>> ContactsManager::saveContact(std::optional<QString> identifier,
                                                                 QString previousEmail, QString displayName,
                                                                 QString email, std::optional<QString> phone,
                                                                 std::optional<QString> company,
                                                                 std::optional<QString> jobTitle)
{
    // No value means no access. A store that fails throws instead, so the two can be told apart.
    if (!isAuthorized(authorizationStatus()))
        co_return std::nullopt;
    const NameParts parts = splitName(displayName);
    NewContactEntry entry{parts.given, parts.family, email, std::move(company), std::move(phone), std::move(jobTitle)};
    // The identifier and the previous address are handed on unchanged; finding the entry they
    // stand for is the store's work.
    const QString saved = co_await runOnPool([source = store(), identifier, previousEmail, entry] {
        return source->saveContact(identifier, previousEmail, entry);
    });
    qCInfo(lcContacts, "Saved contact: %s <%s>", qUtf8Printable(privateValue(displayName)),
           qUtf8Printable(privateValue(email)));
    co_return saved;
}

orvane::Task<> ContactsManager::removeContact(QString identifier)
{
    // Without access or with an empty identifier the call ends quietly, and the caller sees the
    // same as after a removal. An error from the store is thrown.
    if (!isAuthorized(authorizationStatus()) || identifier.isEmpty())
        co_return;
    co_await runOnPool([source = store(), identifier] { source->removeContact(identifier); });
    qCInfo(lcContacts, "Deleted contact %s from the address book", qUtf8Printable(privateValue(identifier)));
}

// Splits at the last space, so "Mary Ann Smith" gives "Mary Ann" and "Smith", while a single word
// becomes the given name alone. Trimming first means the last space is never at the end, so the
// family name is empty only when there is no space at all.
ContactsManager::NameParts ContactsManager::splitName(const QString &name)
{
    const QString trimmed = name.trimmed();
    const qsizetype space = trimmed.lastIndexOf(QLatin1Char(' '));
    if (space < 0)
        return {trimmed, QString()};
    return {trimmed.left(space).trimmed(), trimmed.mid(space + 1).trimmed()};
}

// Works in three steps: choose valid, distinct senders, drop those the address book already knows
// in a single pool job, then add the rest one after another.
orvane::Task<> ContactsManager::syncSendersToContacts(QList<NewSender> senders)
{
    if (!isAuthorized(authorizationStatus()) || senders.isEmpty())
        co_return;

    QSet<QString> taken;
    QList<ContactCandidate> candidates;
    for (const NewSender &sender : std::as_const(senders)) {
        const QString name = sender.name.trimmed();
        const QString email = sender.email.trimmed();
        // Senders skipped here do not count towards the limit below.
        if (email.isEmpty() || !email.contains(QLatin1Char('@')) || name.isEmpty())
            continue;
        // The same address in another letter case is the same sender, and the name met first is
        // kept.
        const QString key = email.toLower();
        if (taken.contains(key))
            continue;
        taken.insert(key);
        const NameParts parts = splitName(name);
        candidates.append({parts.given, parts.family, email});
        // The limit counts candidates and not contacts created: if 5 of the 20 are already known,
        // at most 15 are added.
        if (candidates.size() == maxSendersPerSync)
            break;
    }
    if (candidates.isEmpty())
        co_return;

    const QList<ContactCandidate> fresh = co_await runOnPool([source = store(), candidates] {
        QList<ContactCandidate> kept;
        for (const ContactCandidate &candidate : candidates) {
            // The try stands inside the loop so that one failed check costs only its own
            // candidate. That candidate is not added, since it may already be in the address book.
            // The identifier alone is fetched because only the existence of a match matters.
            try {
                if (source->contactsMatchingEmail(candidate.email, {ContactKey::identifier}).isEmpty())
                    kept.append(candidate);
            } catch (...) {
                qCCritical(lcContacts, "Contact existence check failed for %s: %s",
                           qUtf8Printable(privateValue(candidate.email)),
                           qUtf8Printable(errorDescription(std::current_exception())));
            }
        }
        return kept;
    });

    // Each contact is awaited before the next, and a failure is logged without stopping those that
    // follow.
    for (const ContactCandidate &candidate : fresh) {
        try {
            co_await createContact(candidate.givenName, candidate.familyName, candidate.email, std::nullopt);
        } catch (...) {
            qCCritical(lcContacts, "syncSendersToContacts failed for %s: %s",
                       qUtf8Printable(privateValue(candidate.email)),
                       qUtf8Printable(errorDescription(std::current_exception())));
        }
    }
}

// No value means that nothing is cached for the address. Letter case does not matter, since both
// this and storeAvatarData lower the key. The picture is copied out while the lock is held, so the
// caller keeps no reference into the table.
std::optional<QByteArray> ContactsManager::cachedAvatarData(const QString &email)
{
    AvatarCache &cache = avatarCache();
    QMutexLocker lock(&cache.mutex);
    const auto found = cache.pictures.constFind(email.toLower());
    if (found == cache.pictures.cend())
        return std::nullopt;
    return *found;
}

// Replaces an earlier picture for the same address. Entries stay until they are replaced or the
// cache is reset.
void ContactsManager::storeAvatarData(const QByteArray &data, const QString &email)
{
    AvatarCache &cache = avatarCache();
    QMutexLocker lock(&cache.mutex);
    cache.pictures.insert(email.toLower(), data);
}

// Clears the pictures only; a TLS configuration set for tests stays in force.
void ContactsManager::resetAvatarCacheForTesting()
{
    AvatarCache &cache = avatarCache();
    QMutexLocker lock(&cache.mutex);
    cache.pictures = QHash<QString, QByteArray>();
}

// Passing no value brings the default configuration back for later downloads.
void ContactsManager::setAvatarTLSConfigurationForTesting(std::optional<QSslConfiguration> configuration)
{
    AvatarCache &cache = avatarCache();
    QMutexLocker lock(&cache.mutex);
    cache.tls = std::move(configuration);
}

// Tries the sources in order of cost: memory, address book, network. Only a picture that was found
// is cached, so an address without one goes through the later steps again on the next call.
orvane::Task<std::optional<QByteArray>> ContactsManager::avatarData(QString email)
{
    const QString key = email.toLower();
    if (std::optional<QByteArray> cached = cachedAvatarData(key))
        co_return cached;

    // Without access to the contacts this gives no value, and the search goes on to Gravatar just
    // as for an unknown address.
    const std::optional<ContactResult> contact = co_await contactForEmail(email);
    if (contact && contact->thumbnailData) {
        storeAvatarData(*contact->thumbnailData, key);
        co_return contact->thumbnailData;
    }

    // Tested before the request is made, so with the lookup switched off nothing about the address
    // leaves the machine from here.
    if (!ContactEnrichmentService::isGravatarLookupEnabled())
        co_return std::nullopt;
    const std::optional<QUrl> url = ContactEnrichmentService::gravatarAvatarURL(key);
    if (!url)
        co_return std::nullopt;

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    {
        // The inner block releases the lock before the await below. A mutex held across a
        // suspension would block every other user of the cache for the length of the download.
        AvatarCache &cache = avatarCache();
        QMutexLocker lock(&cache.mutex);
        if (cache.tls)
            tls = *cache.tls;
    }
    // Declared outside the try block so that it outlives the session, which exists only for this
    // one request.
    net::HTTPResponse response;
    try {
        net::EphemeralHTTPSession session({avatarTimeout, avatarTimeout}, tls);
        response = co_await session.get(QNetworkRequest(*url));
    } catch (...) {
        qCDebug(lcContacts, "Gravatar avatar fetch failed for %s: %s", qUtf8Printable(privateValue(key)),
                qUtf8Printable(errorDescription(std::current_exception())));
        co_return std::nullopt;
    }
    // Any status other than 200, or an empty body, means no picture. Nothing is stored, so a
    // passing failure is not remembered.
    if (response.statusCode != 200 || response.body.isEmpty())
        co_return std::nullopt;
    storeAvatarData(response.body, key);
    co_return response.body;
}

// --- Outside address-book applications.

namespace externalcontactapp {

// fromRawValue and installedExternalApps go through this list, so a new application must be added
// here as well as to the switches below.
QList<ExternalContactApp> allCases()
{
    return {ExternalContactApp::appleContacts, ExternalContactApp::busyContacts, ExternalContactApp::cardhop};
}

QString rawValue(ExternalContactApp app)
{
    switch (app) {
    case ExternalContactApp::appleContacts:
        return QStringLiteral("apple_contacts");
    case ExternalContactApp::busyContacts:
        return QStringLiteral("busy_contacts");
    case ExternalContactApp::cardhop:
        return QStringLiteral("cardhop");
    }
    return {};
}

// Letter case counts, and unknown text gives no value instead of a default application.
std::optional<ExternalContactApp> fromRawValue(const QString &text)
{
    for (ExternalContactApp app : allCases()) {
        if (rawValue(app) == text)
            return app;
    }
    return std::nullopt;
}

QString displayName(ExternalContactApp app)
{
    switch (app) {
    case ExternalContactApp::appleContacts:
        return QStringLiteral("System Contacts");
    case ExternalContactApp::busyContacts:
        return QStringLiteral("BusyContacts");
    case ExternalContactApp::cardhop:
        return QStringLiteral("Cardhop");
    }
    return {};
}

// Having a value is what counts as installed, both for installedExternalApps and for
// openInExternalApp.
std::optional<QString> desktopID(ExternalContactApp app)
{
    // The system's address book is whatever the user opens vCards with; the
    // other two have no Linux application.
    if (app == ExternalContactApp::appleContacts)
        return InstalledApplications::shared()->defaultForContentType(QStringLiteral("text/vcard"));
    return std::nullopt;
}

} // namespace externalcontactapp

// The system's address book is the only one that can appear, and it does so when some application
// is the default for vCards.
QList<ExternalContactApp> ContactsManager::installedExternalApps() const
{
    QList<ExternalContactApp> installed;
    for (ExternalContactApp app : externalcontactapp::allCases()) {
        if (externalcontactapp::desktopID(app))
            installed.append(app);
    }
    return installed;
}

void ContactsManager::openInExternalApp(ExternalContactApp app, std::optional<QString> contactID)
{
    // The applications take no address of one entry, so the contact is not
    // passed on: the application opens on its own list.
    (void)contactID;
    // Looked up again at the moment of opening, because the default application may have changed
    // since the list was shown.
    const std::optional<QString> id = externalcontactapp::desktopID(app);
    if (!id) {
        qCCritical(lcContacts, "%s not installed", qUtf8Printable(externalcontactapp::displayName(app)));
        return;
    }
    // The empty list starts the application with nothing to open. A failure is only logged, so the
    // caller does not learn of it.
    if (!InstalledApplications::shared()->openURLs(*id, {}))
        qCCritical(lcContacts, "Could not open %s", qUtf8Printable(externalcontactapp::displayName(app)));
}

} // namespace orvane
