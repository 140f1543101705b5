#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QLoggingCategory>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace orvane {

class UserDefaults;

// Finds a small logo for the domain of an e-mail address by asking three
// outside image services in a fixed order (a logo service, a favicon service,
// then an icon service), and remembers the answer for the life of the
// process: found logos for good, misses for 900 s. One lookup per domain is in
// flight at a time; other callers for that domain wait for it. Free-mail
// domains and anything that is not a plain host name are never looked up, and
// the switch "privacy.senderLogosEnabled" is read on every call.
//
// Main thread only. A lookup ends early when the token of the caller that
// started it is cancelled; a cancelled lookup caches nothing, and callers
// that waited for it start their own.
class SenderIconCache {
public:
    // The switch that turns the feature off (registered as true).
    static QString senderLogosDefaultsKey() { return prefkeys::privacySenderLogosEnabled; }
    // The services' hosts ("host" or "host:port"), settings so that a test or
    // a site policy can point them elsewhere.
    static QString logoHostKey() { return QStringLiteral("senderIcons.logoServiceHost"); }
    static QString faviconHostKey() { return QStringLiteral("senderIcons.faviconServiceHost"); }
    static QString iconHostKey() { return QStringLiteral("senderIcons.iconServiceHost"); }
    static constexpr std::chrono::seconds negativeCacheLifetime{900};

    struct Limits {
        // The longest one request may take, start to end.
        std::chrono::milliseconds timeout{15000};
        // Bodies larger than this are refused unread: nobody's logo is that big.
        qint64 maxBodyBytes = 512 * 1024;
    };

    SenderIconCache();
    ~SenderIconCache();
    SenderIconCache(const SenderIconCache &) = delete;
    SenderIconCache &operator=(const SenderIconCache &) = delete;

    // The logo for the address's domain, or none. Never throws.
    orvane::Task<std::optional<QImage>> senderIcon(QString address, CancellationToken token = {});

    // The host-name part of an address in lower-case ASCII (IDNA) form; none
    // unless the address has exactly one non-empty local part and domain and
    // the domain is a valid host name of at least two labels.
    static std::optional<QString> senderDomain(const QString &address);
    // The registrable domain (public suffix plus one label) when it is
    // shorter than `domain`; none otherwise.
    static std::optional<QString> baseDomain(const QString &domain);
    static bool isFreeMailDomain(const QString &domain);
    // The requests asked for `domain`, in order; the search stops at the
    // first image.
    QList<QUrl> requestURLs(const QString &domain) const;

    // Settings and seams.
    void setDefaults(UserDefaults *defaults) { m_defaults = defaults; }
    void setTlsConfiguration(QSslConfiguration tls) { m_tls = std::move(tls); }
    void setLimits(Limits limits) { m_limits = limits; }
    void setNow(std::function<QDateTime()> now) { m_now = std::move(now); }

    // Lookups of the network now under way.
    int lookupsInFlight() const { return int(m_fetching.size()); }
    // Ends every lookup under way (each caches nothing).
    void cancelAll();

    static const QLoggingCategory &logger();

private:
    orvane::Task<std::optional<QImage>> fetchSenderIcon(QString domain, CancellationToken token);
    orvane::Task<std::optional<QImage>> fetchImage(QUrl url, CancellationToken token);
    bool isEnabled() const;
    QString hostSetting(const QString &key, const QString &fallback) const;
    QNetworkAccessManager &manager();
    void finishLookup(const QString &domain);

    QHash<QString, QImage> m_cache;
    QHash<QString, QDateTime> m_negativeCache;
    QSet<QString> m_fetching;
    // Callers waiting for a domain's lookup to end.
    QHash<QString, QList<AsyncResult<void>>> m_waiters;
    // The tokens of the lookups in flight, for cancelAll().
    QHash<QString, CancellationToken> m_lookupTokens;

    UserDefaults *m_defaults = nullptr;
    QSslConfiguration m_tls = QSslConfiguration::defaultConfiguration();
    Limits m_limits;
    std::function<QDateTime()> m_now;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    // Lookups resumed after the cache is gone see this expire and stop.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace orvane
