#include "OrvaneDomain/Enrichment/ContactEnrichmentService.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Text/Trim.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"

#include <QChar>
#include <QCryptographicHash>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcContactEnrichment, "ContactEnrichment")

} // namespace

ContactEnrichmentService::ContactEnrichmentService(DatabaseManager &database, const DateProvider &clock)
    : m_database(database), m_clock(clock)
{
}

QString ContactEnrichmentService::normalizedEmail(const QString &email)
{
    // Spaces of every kind and tabs, but never a line break: an address
    // with one is not the same address.
    return text::trimmedBy(email.toLower(), [](char32_t c) {
        return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
    });
}

bool ContactEnrichmentService::isGravatarLookupEnabled(const UserDefaults &defaults)
{
    return defaults.boolValue(gravatarLookupDefaultsKey()).value_or(false);
}

bool ContactEnrichmentService::isGravatarLookupEnabled()
{
    return isGravatarLookupEnabled(UserDefaults::standard());
}

QString ContactEnrichmentService::gravatarHash(const QString &email)
{
    // The avatar service names avatars by this digest; MD5 is its choice.
    return QString::fromLatin1(
        QCryptographicHash::hash(normalizedEmail(email).toUtf8(), QCryptographicHash::Md5).toHex());
}

std::optional<QUrl> ContactEnrichmentService::gravatarAvatarURL(const QString &email)
{
    QString host = UserDefaults::standard().stringForKey(gravatarHostKey()).trimmed();
    if (host.isEmpty())
        host = defaultGravatarHost();
    const QUrl url(u"https://"_s + host + u"/avatar/"_s + gravatarHash(email) + u"?d=404"_s, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString ContactEnrichmentService::extractDomain(const QString &email)
{
    const QStringList pieces = email.split(u'@');
    return pieces.isEmpty() ? QString() : pieces.last().toLower();
}

std::optional<EnrichedContact> ContactEnrichmentService::cachedEnrichment(const QString &email) const
{
    const auto found = m_cache.constFind(normalizedEmail(email));
    if (found == m_cache.cend())
        return std::nullopt;
    return *found;
}

orvane::Task<std::optional<EnrichedContact>> ContactEnrichmentService::enrich(QString email)
{
    const QString normalized = normalizedEmail(email);
    if (!normalized.contains(u'@'))
        co_return std::nullopt;
    // Held across the write, for an instance owned by a shared_ptr.
    const std::shared_ptr<ContactEnrichmentService> keepAlive = weak_from_this().lock();
    // One reading of the switch decides both whether the cached record fits
    // and what a new one holds.
    const bool lookupEnabled = isGravatarLookupEnabled();
    const QDateTime now = m_clock.now();

    const auto cached = m_cache.constFind(normalized);
    if (cached != m_cache.cend() && double(cached->enrichedAt.msecsTo(now)) / 1000.0 < cacheMaxAgeSeconds &&
        cached->photoURL.has_value() == lookupEnabled)
        co_return *cached;

    EnrichedContact record{.email = normalized, .domain = extractDomain(normalized), .enrichedAt = now};
    if (lookupEnabled) {
        if (const std::optional<QUrl> url = gravatarAvatarURL(normalized))
            record.photoURL = url->toString(QUrl::FullyEncoded);
        qCInfo(lcContactEnrichment, "Prepared opt-in Gravatar avatar URL for %s", qUtf8Printable(privateValue(normalized)));
    } else {
        qCDebug(lcContactEnrichment, "Gravatar lookup disabled; returning local-only enrichment for %s",
                qUtf8Printable(privateValue(normalized)));
    }
    // Cached before the write, so a call for the same address while this
    // one waits is served from the cache instead of writing again.
    m_cache.insert(normalized, record);
    co_await persistEnrichment(record);
    co_return m_cache.value(normalized);
}

orvane::Task<> ContactEnrichmentService::enrichTopContacts(qint64 limit)
{
    if (!isGravatarLookupEnabled()) {
        qCDebug(lcContactEnrichment, "Skipping batch contact enrichment because Gravatar lookup is disabled");
        co_return;
    }
    const std::shared_ptr<ContactEnrichmentService> keepAlive = weak_from_this().lock();
    qCInfo(lcContactEnrichment, "Starting batch enrichment for top %lld contacts", qlonglong(limit));
    QStringList emails;
    try {
        emails = co_await m_database.read([limit](DatabaseConnection &db) {
            QStringList selected;
            for (const Row &row : db.fetchAll(u"SELECT email FROM contacts\n"
                                              "WHERE enrichmentData IS NULL\n"
                                              "ORDER BY messageCount DESC\n"
                                              "LIMIT ?"_s,
                                              {limit}))
                selected.append(row.text(u"email"_s));
            return selected;
        });
    } catch (...) {
        qCCritical(lcContactEnrichment, "Batch enrichment failed: %s",
                   qUtf8Printable(errorDescription(std::current_exception())));
        co_return;
    }
    // One address after the other. An address whose write failed still
    // counts: its record was built and is cached.
    qint64 enriched = 0;
    for (const QString &email : emails) {
        if (co_await enrich(email))
            ++enriched;
    }
    qCInfo(lcContactEnrichment, "Batch enrichment complete: %lld/%lld contacts enriched", qlonglong(enriched),
           qlonglong(emails.size()));
}

orvane::Task<> ContactEnrichmentService::persistEnrichment(EnrichedContact record)
{
    try {
        const QString data = QString::fromUtf8(json::encode(record));
        const QDateTime updatedAt = m_clock.now();
        co_await m_database.write([data, record, updatedAt](DatabaseConnection &db) {
            // A stored avatar, company or title is never overwritten, and an
            // absent one in the record never clears it.
            db.execute(u"UPDATE contacts\n"
                       "SET enrichmentData = ?,\n"
                       "    avatarURL = COALESCE(avatarURL, ?),\n"
                       "    companyName = COALESCE(companyName, ?),\n"
                       "    title = COALESCE(title, ?),\n"
                       "    updatedAt = ?\n"
                       "WHERE email = ?"_s,
                       {data, record.photoURL, record.company, record.title, updatedAt, record.email});
        });
    } catch (...) {
        // Not retried: the cache keeps the record, so the address is not
        // written again until its record is rebuilt.
        qCCritical(lcContactEnrichment, "Failed to persist enrichment for %s: %s",
                   qUtf8Printable(privateValue(record.email)),
                   qUtf8Printable(errorDescription(std::current_exception())));
    }
}

} // namespace orvane
