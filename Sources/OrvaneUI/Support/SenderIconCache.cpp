/*
 * Finds a logo for a mail sender by the domain of the address and remembers both images and
 * misses. senderIcon() answers from those records, joins a lookup already under way for the
 * domain, or starts one; fetchSenderIcon() then tries the URLs of requestURLs() in turn until
 * fetchImage() yields an image. The coroutines share the maps without a lock, so they have to run
 * on one thread. The cache may be destroyed while one is suspended, so m_alive is checked before
 * members are used again.
 */
#include "OrvaneUI/Support/SenderIconCache.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <libpsl.h>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

ORVANE_LOG_CATEGORY(lcMessageListRow, "MessageListRow")

const QString defaultLogoHost = u"logo.clearbit.com"_s;
const QString defaultFaviconHost = u"www.google.com"_s;
const QString defaultIconHost = u"icons.duckduckgo.com"_s;

// A label of a host name: letters, digits and inner hyphens, 1 to 63 long.
bool isHostLabel(QStringView label)
{
    if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
        return false;
    for (const QChar c : label) {
        const char16_t u = c.unicode();
        // Capitals fail here, so the caller lowers the name first.
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

// The list is loaded on first use and kept for the rest of the program's run.
const psl_ctx_t *publicSuffixes()
{
    // The newest of the built-in list and the system's file; psl_latest
    // falls back to the built-in one by itself.
    static const psl_ctx_t *context = psl_latest(nullptr);
    return context;
}

} // namespace

const QLoggingCategory &SenderIconCache::logger()
{
    return lcMessageListRow();
}

SenderIconCache::SenderIconCache() = default;

SenderIconCache::~SenderIconCache()
{
    cancelAll();
    // Callers still queued behind a lookup are released as well; otherwise their coroutines would
    // stay suspended for good.
    for (const QList<AsyncResult<void>> &waiters : std::as_const(m_waiters))
        for (const AsyncResult<void> &waiter : waiters)
            waiter.setValue();
}

// --- Domains -------------------------------------------------------------------

std::optional<QString> SenderIconCache::senderDomain(const QString &address)
{
    QStringList pieces = address.toLower().split(u'@', Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    const QString domain = pieces.at(1);
    // Anything outside a plain host name ("/", "?", "#", ":", spaces) would
    // change the request built from it; such addresses are not looked up.
    const QByteArray ace = QUrl::toAce(domain, QUrl::AceTransitionalProcessing);
    // An empty result means the name could not be encoded. International names continue in their
    // xn-- form, which also becomes the cache key.
    if (ace.isEmpty() || ace.size() > 253)
        return std::nullopt;
    const QString host = QString::fromLatin1(ace).toLower();
    const QStringList labels = host.split(u'.');
    if (labels.size() < 2)
        return std::nullopt;
    for (const QString &label : labels)
        if (!isHostLabel(label))
            return std::nullopt;
    // An address literal is not a domain that has a logo.
    bool numeric = true;
    // Only the last label counts: "123.example" passes, a dotted number does not.
    for (const QChar c : labels.last())
        numeric = numeric && c.isDigit();
    if (numeric)
        return std::nullopt;
    return host;
}

std::optional<QString> SenderIconCache::baseDomain(const QString &domain)
{
    const QByteArray bytes = domain.toLower().toUtf8();
    // The result points into bytes, which therefore has to live until the copy below is made.
    const char *registrable = psl_registrable_domain(publicSuffixes(), bytes.constData());
    if (!registrable)
        return std::nullopt;
    const QString base = QString::fromUtf8(registrable);
    // A base as long as the domain is the domain itself: "mail.example.com" gives "example.com",
    // while "example.com" gives nothing, so requestURLs() does not ask for it twice.
    if (base.isEmpty() || base.size() >= domain.size())
        return std::nullopt;
    return base;
}

bool SenderIconCache::isFreeMailDomain(const QString &domain)
{
    static const QSet<QString> freeMail{
        u"gmail.com"_s,   u"yahoo.com"_s, u"outlook.com"_s, u"hotmail.com"_s,  u"live.com"_s,       u"icloud.com"_s,
        u"me.com"_s,      u"mac.com"_s,   u"aol.com"_s,     u"proton.me"_s,    u"protonmail.com"_s,
    };
    // The whole domain is compared, so a subdomain of a listed name is still looked up.
    return freeMail.contains(domain);
}

QString SenderIconCache::hostSetting(const QString &key, const QString &fallback) const
{
    const UserDefaults &defaults = m_defaults ? *m_defaults : UserDefaults::standard();
    const QString value = defaults.stringForKey(key).trimmed();
    // A setting that is blank after trimming counts as not set.
    return value.isEmpty() ? fallback : value;
}

QList<QUrl> SenderIconCache::requestURLs(const QString &domain) const
{
    const QString logoHost = hostSetting(logoHostKey(), defaultLogoHost);
    const QString faviconHost = hostSetting(faviconHostKey(), defaultFaviconHost);
    const QString iconHost = hostSetting(iconHostKey(), defaultIconHost);
    auto make = [](const QString &authority, const QString &path, const QList<std::pair<QString, QString>> &query) {
        QUrl url;
        url.setScheme(u"https"_s);
        // Strict parsing makes the URL invalid when the configured host is malformed, and the
        // filter at the end of requestURLs() then drops it.
        url.setAuthority(authority, QUrl::StrictMode);
        url.setPath(path, QUrl::DecodedMode);
        if (!query.isEmpty()) {
            QUrlQuery items;
            items.setQueryItems(query);
            url.setQuery(items);
        }
        return url;
    };

    QList<QUrl> urls;
    QStringList candidates{domain};
    const std::optional<QString> base = baseDomain(domain);
    if (base)
        candidates.append(*base);
    // The order is the order of the attempts. "mail.example.com" gives five URLs: logo and favicon
    // for the full domain, the same two for "example.com", then one icon for "example.com".
    // Without a shorter base there are three.
    for (const QString &candidate : std::as_const(candidates)) {
        urls.append(make(logoHost, u"/"_s + candidate, {{u"size"_s, u"128"_s}}));
        urls.append(make(faviconHost, u"/s2/favicons"_s, {{u"domain"_s, candidate}, {u"sz"_s, u"128"_s}}));
    }
    urls.append(make(iconHost, u"/ip3/"_s + base.value_or(domain) + u".ico"_s, {}));
    urls.removeIf([](const QUrl &url) { return !url.isValid() || url.host().isEmpty(); });
    return urls;
}

// --- Lookups -------------------------------------------------------------------

bool SenderIconCache::isEnabled() const
{
    const UserDefaults &defaults = m_defaults ? *m_defaults : UserDefaults::standard();
    return defaults.boolForKey(senderLogosDefaultsKey(), true);
}

void SenderIconCache::cancelAll()
{
    // The loop walks a copy, so a lookup that ends meanwhile can take its token out of the map.
    const QList<CancellationToken> tokens = m_lookupTokens.values();
    for (const CancellationToken &token : tokens)
        token.cancel();
}

void SenderIconCache::finishLookup(const QString &domain)
{
    // The domain is cleared before anyone is woken: a waiter that still found it in m_fetching
    // would queue again behind a lookup that has ended.
    m_fetching.remove(domain);
    m_lookupTokens.remove(domain);
    const QList<AsyncResult<void>> waiters = m_waiters.take(domain);
    for (const AsyncResult<void> &waiter : waiters)
        waiter.setValue();
}

orvane::Task<std::optional<QImage>> SenderIconCache::senderIcon(QString address, CancellationToken token)
{
    // Read on every call, so switching logos off also withholds the cached ones.
    if (!isEnabled())
        co_return std::nullopt;
    const std::optional<QString> found = senderDomain(address);
    if (!found || isFreeMailDomain(*found))
        co_return std::nullopt;
    const QString domain = *found;
    const std::weak_ptr<int> alive = m_alive;

    while (true) {
        if (const auto cached = m_cache.constFind(domain); cached != m_cache.cend())
            co_return *cached;
        const QDateTime now = m_now ? m_now() : QDateTime::currentDateTimeUtc();
        // A miss holds until its time plus negativeCacheLifetime; from that very moment on the
        // domain is asked for again.
        if (const auto miss = m_negativeCache.constFind(domain);
            miss != m_negativeCache.cend() && now < miss->addSecs(negativeCacheLifetime.count()))
            co_return std::nullopt;
        // Tested after both records, so even a cancelled caller gets an image that is already
        // cached.
        if (token.isCancelled())
            co_return std::nullopt;

        if (m_fetching.contains(domain)) {
            // Wait for the lookup under way, then read what it left. A
            // cancelled caller stops waiting and takes what the cache holds.
            AsyncResult<void> done;
            m_waiters[domain].append(done);
            // finishLookup() may set the same result again later, so setValue() has to tolerate a
            // repeat.
            token.onCancel([done] { done.setValue(); });
            co_await done;
            if (alive.expired())
                co_return std::nullopt;
            if (token.isCancelled())
                co_return m_cache.contains(domain) ? std::optional<QImage>(m_cache.value(domain)) : std::nullopt;
            // Found, missed, or cancelled by its own caller (nothing stored):
            // the loop answers or starts a lookup of our own.
            continue;
        }

        // Nothing suspends between the test of m_fetching and this insert, so two callers cannot
        // both start a lookup for one domain.
        m_fetching.insert(domain);
        // The lookup has a token of its own, so that cancelAll() can end it as well as the caller
        // who started it.
        CancellationToken lookup;
        token.onCancel([lookup] { lookup.cancel(); });
        m_lookupTokens.insert(domain, lookup);
        std::optional<QImage> image;
        bool cancelled = false;
        try {
            image = co_await fetchSenderIcon(domain, lookup);
        } catch (const CancellationError &) {
            cancelled = true;
        }
        if (alive.expired())
            co_return std::nullopt;
        // A cancelled lookup says nothing about the domain, so it is not recorded as a miss.
        if (!cancelled) {
            if (image) {
                m_cache.insert(domain, *image);
                m_negativeCache.remove(domain);
            } else {
                m_negativeCache.insert(domain, m_now ? m_now() : QDateTime::currentDateTimeUtc());
            }
        }
        // This follows the writes to the caches, so the waiters it wakes find the answer there.
        finishLookup(domain);
        co_return image;
    }
}

orvane::Task<std::optional<QImage>> SenderIconCache::fetchSenderIcon(QString domain, CancellationToken token)
{
    const std::weak_ptr<int> alive = m_alive;
    const QList<QUrl> urls = requestURLs(domain);
    for (const QUrl &url : urls) {
        std::optional<QImage> image = co_await fetchImage(url, token);
        // Thrown rather than returned, because an empty result would mean that no URL had an
        // image.
        if (alive.expired())
            throw CancellationError();
        token.throwIfCancelled();
        if (image)
            co_return image;
    }
    co_return std::nullopt;
}

orvane::Task<std::optional<QImage>> SenderIconCache::fetchImage(QUrl url, CancellationToken token)
{
    token.throwIfCancelled();
    QNetworkRequest request(url);
    request.setSslConfiguration(m_tls);
    // The request bypasses the network cache and neither sends nor stores cookies.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(int(m_limits.timeout.count()));
    const qint64 maxBody = m_limits.maxBodyBytes;

    QPointer<QNetworkReply> reply = manager().get(request);
    AsyncResult<void> done;
    QObject::connect(reply, &QNetworkReply::finished, [done] { done.setValue(); });
    // A reply destroyed before it finishes must also wake the coroutine.
    QObject::connect(reply, &QObject::destroyed, [done] { done.setValue(); });
    auto tooLarge = std::make_shared<bool>(false);
    auto timedOut = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge, maxBody](qint64 received, qint64 total) {
        // The total is the announced size, or -1 when unknown; then only the bytes received count.
        if (received > maxBody || total > maxBody) {
            *tooLarge = true;
            reply->abort();
        }
    });
    // The transfer timeout starts afresh whenever data moves, so a slow trickle could outlast it;
    // this timer limits the request as a whole.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    deadline.start(m_limits.timeout);
    token.onCancel([reply] {
        // The token serves the later URLs too and can be cancelled after this reply is gone.
        if (reply)
            reply->abort();
    });

    co_await done;
    deadline.stop();
    // The reply goes early when its manager is destroyed, for instance, and that counts as a
    // cancellation, not a miss.
    if (!reply)
        throw CancellationError();
    // Frees the reply on every way out from here, and through deleteLater() because the coroutine
    // may be resuming inside the reply's own signal.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply.data(),
                                                                        [](QNetworkReply *r) { r->deleteLater(); });
    // An abort through the token also ends as a network error; checking the token first keeps it
    // from passing for a missing image.
    token.throwIfCancelled();
    if (*tooLarge)
        co_return std::nullopt;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = int(reply->error());
    // These are Qt's error codes, not HTTP statuses: the 200s concern content and those from 400
    // the server, so a server did answer. A 404 arrives as code 203, passes here and is dropped by
    // the status test below without a log line.
    const bool httpAnswer = status.isValid() && !*timedOut
                            && (code == QNetworkReply::NoError || (code >= 200 && code < 300) || code >= 400);
    if (!httpAnswer) {
        const QString description = *timedOut ? u"The request timed out."_s : reply->errorString();
        // Offline every sender's lookup fails this way; the row simply
        // shows its initials, so this is no error of the program's.
        qCDebug(lcMessageListRow).noquote() << u"Sender logo lookup failed: %1"_s.arg(description);
        co_return std::nullopt;
    }
    const int statusCode = status.toInt();
    if (statusCode < 200 || statusCode > 299)
        co_return std::nullopt;
    const QByteArray body = reply->readAll();
    // Up to 50 bytes counts as no image; 51 go on to the decoder. An empty result sends
    // fetchSenderIcon() to the next URL.
    if (body.size() <= 50)
        co_return std::nullopt;
    QImage image;
    if (!image.loadFromData(body) || image.isNull())
        co_return std::nullopt;
    co_return image;
}

QNetworkAccessManager &SenderIconCache::manager()
{
    if (!m_manager) {
        m_manager = std::make_unique<QNetworkAccessManager>();
        m_manager->setCache(nullptr);
        // fetchImage() still reads the reply after it has finished and releases it itself.
        m_manager->setAutoDeleteReplies(false);
    }
    return *m_manager;
}

} // namespace orvane
