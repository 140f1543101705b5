#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneDomain/Enrichment/ContactEnrichment.h"
#include "OrvaneDomain/Enrichment/EnrichedContact.h"

#include <QHash>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace orvane {

class DatabaseManager;
class UserDefaults;

// Builds an EnrichedContact for an address from what can be derived
// locally (its mail domain and, while the user allows avatar lookups, its
// avatar address at the avatar service), keeps it in memory for seven days
// and stores each new record in the address's contacts row. It never
// connects anywhere: fetching the image is the contacts integration's
// business.
//
// Addresses are normalised (lower case, then spaces and tabs trimmed at
// both ends, never line breaks) and rows are found by that exact text, the
// form the pipeline stores contacts in.
//
// Main thread only. enrich suspends only while its record is written, and a
// call for the same address meanwhile finds the record already cached.
class ContactEnrichmentService final : public ContactEnrichment,
                                       public std::enable_shared_from_this<ContactEnrichmentService> {
public:
    // Below this age a cached record is served again.
    static constexpr double cacheMaxAgeSeconds = 604800;

    static QString gravatarLookupDefaultsKey() { return prefkeys::privacyGravatarLookupEnabled; }
    // The message list's own sender-logo switch; never read here.
    static QString senderLogosDefaultsKey() { return prefkeys::privacySenderLogosEnabled; }
    // The avatar service's host (and port), the public service when unset.
    static QString gravatarHostKey() { return QStringLiteral("privacy.gravatarServiceHost"); }
    static QString defaultGravatarHost() { return QStringLiteral("www.gravatar.com"); }

    // `database`: the contacts rows the records are stored in.
    explicit ContactEnrichmentService(DatabaseManager &database,
                                      const DateProvider &clock = SystemDateProvider::shared());
    ContactEnrichmentService(const ContactEnrichmentService &) = delete;
    ContactEnrichmentService &operator=(const ContactEnrichmentService &) = delete;

    // The record of `email`, cached while fresh and built for the current
    // switch, otherwise built now and stored. None for text without "@".
    // Never throws: a failed write is logged and the record still returned.
    orvane::Task<std::optional<EnrichedContact>> enrich(QString email);
    // Enriches, one after the other, up to `limit` contacts that have no
    // stored enrichment yet, most messages first; only while avatar lookups
    // are on. Never throws.
    orvane::Task<> enrichTopContacts(qint64 limit = 50) override;
    // The cached record whatever its age or switch; nothing else is touched.
    std::optional<EnrichedContact> cachedEnrichment(const QString &email) const;

    // Whether the user allows avatar lookups, read anew on every call; off
    // while the key is unset.
    static bool isGravatarLookupEnabled(const UserDefaults &defaults);
    static bool isGravatarLookupEnabled();
    // 32 lower-case hex digits: MD5 of the normalised address's UTF-8 bytes.
    static QString gravatarHash(const QString &email);
    // https://<avatar host>/avatar/<hash>?d=404, so the service answers 404
    // for an address that has no avatar.
    static std::optional<QUrl> gravatarAvatarURL(const QString &email);

    static QString normalizedEmail(const QString &email);

private:
    orvane::Task<> persistEnrichment(EnrichedContact record);
    static QString extractDomain(const QString &email);

    DatabaseManager &m_database;
    const DateProvider &m_clock;
    QHash<QString, EnrichedContact> m_cache;
};

} // namespace orvane
