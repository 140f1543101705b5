#include "OrvaneIntegration/Webhooks/WebhookDispatcher.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace orvane {

ORVANE_LOG_CATEGORY(lcWebhookDispatcher, "WebhookDispatcher")

namespace {

QString bracketedList(const QStringList &names)
{
    QStringList quoted;
    for (const QString &name : names)
        quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QByteArray loggableDispatch(const QString &value)
{
    return privateValue(value).toUtf8();
}

} // namespace

const QLoggingCategory &WebhookDispatcher::logger()
{
    return lcWebhookDispatcher();
}

WebhookDispatcher::WebhookDispatcher(KeychainManager &keychain, std::shared_ptr<net::ContinuousClock> clock,
                                     QSslConfiguration tls, QObject *parent)
    : QObject(parent), m_keychain(keychain), m_clock(std::move(clock)),
      m_urlSession(std::make_unique<net::EphemeralHTTPSession>(
          net::EphemeralHTTPSession::Timeouts{requestTimeout, resourceTimeout}, std::move(tls)))
{
}

WebhookDispatcher::~WebhookDispatcher() = default;

QString WebhookDispatcher::resolveRegistryURL()
{
    if (m_registryURL)
        return *m_registryURL;
    const std::optional<QString> support = AppPaths::applicationSupportDirectory();
    if (!support)
        throw WebhookDispatcherError(WebhookDispatcherError::Kind::applicationSupportNotFound);
    m_registryURL = *support + QLatin1Char('/') + AppConstants::appShortName()
        + QStringLiteral("/webhook_registrations.json");
    return *m_registryURL;
}

void WebhookDispatcher::recordFailure(const char *what, const QString &description)
{
    qCCritical(lcWebhookDispatcher, "Failed to %s webhook registrations: %s", what, loggableDispatch(description).constData());
    m_lastError = description;
}

orvane::Task<> WebhookDispatcher::loadRegistrations()
{
    QString path;
    try {
        path = resolveRegistryURL();
    } catch (const OrvaneError &error) {
        recordFailure("load", error.description());
        co_return;
    }
    if (!QFileInfo::exists(path)) {
        qCInfo(lcWebhookDispatcher, "No webhook registrations file found — starting empty");
        co_return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_keepUnreadableCopy = true;
        recordFailure("load", file.errorString());
        co_return;
    }
    QList<webhooks::StoredRegistration> stored;
    try {
        stored = webhooks::decodeRegistry(file.readAll());
    } catch (const OrvaneError &error) {
        m_keepUnreadableCopy = true;
        recordFailure("load", error.description());
        co_return;
    }
    QPointer<WebhookDispatcher> self(this);
    for (webhooks::StoredRegistration &entry : stored) {
        WebhookRegistration &registration = entry.registration;
        if (entry.hasSecret) {
            m_secretNotRead.remove(registration.id);
        } else {
            std::optional<QString> secret;
            try {
                secret = co_await m_keychain.loadString(secretKey(registration.id));
            } catch (const KeychainError &) {
                // Missing or unreadable: handled below as no secret.
            }
            if (!self)
                co_return;
            if (secret) {
                registration.secret = *secret;
                m_secretNotRead.remove(registration.id);
            } else {
                m_secretNotRead.insert(registration.id, registration.isEnabled);
                // Signing with an empty key nobody chose would pass for a
                // real signature.
                registration.isEnabled = false;
                qCCritical(lcWebhookDispatcher, "Webhook %s has no stored secret — loaded disabled",
                           loggableDispatch(registration.id).constData());
            }
        }
        m_registrations.insert(registration.id, registration);
    }
    qCInfo(lcWebhookDispatcher, "Loaded %lld webhook registration(s)", qint64(stored.size()));
}

orvane::Task<> WebhookDispatcher::saveRegistrations()
{
    QPointer<WebhookDispatcher> self(this);
    try {
        const QString path = resolveRegistryURL();
        AppPaths::ensurePrivateDirectory(QFileInfo(path).path());
        if (m_keepUnreadableCopy && QFileInfo::exists(path)) {
            QFile damaged(path);
            if (!damaged.open(QIODevice::ReadOnly))
                throw FileSystemError(path, damaged.errorString());
            AppPaths::writeFileAtomically(path + QStringLiteral(".unreadable"), damaged.readAll());
        }
        m_keepUnreadableCopy = false;
        const QList<WebhookRegistration> saved = m_registrations.values();
        for (const WebhookRegistration &registration : saved) {
            // Removed by a change that ran while this save waited on the
            // store. The store takes calls in the order made, so its delete
            // is already done and this secret would be stored for good.
            if (!m_registrations.contains(registration.id))
                continue;
            // Never read, so never known: an empty text stored now would
            // replace the real secret a locked store still holds.
            if (m_secretNotRead.contains(registration.id))
                continue;
            try {
                co_await m_keychain.save(secretKey(registration.id), registration.secret);
            } catch (const KeychainError &) {
                // The store has logged it; the registry file is written all the same.
            }
            if (!self)
                co_return;
        }
        QList<WebhookRegistration> written = m_registrations.values();
        for (WebhookRegistration &registration : written)
            registration.isEnabled = m_secretNotRead.value(registration.id, registration.isEnabled);
        AppPaths::writeFileAtomically(path, webhooks::encodeRegistry(written));
    } catch (const OrvaneError &error) {
        recordFailure("save", error.description());
    }
}

orvane::Task<std::optional<WebhookRegistration>> WebhookDispatcher::registerWebhook(QUrl url, QStringList events,
                                                                                    QString secret)
{
    QString host;
    switch (webhooks::judgeURL(url, &host)) {
    case webhooks::URLVerdict::notHTTPS:
        qCCritical(lcWebhookDispatcher, "Rejected webhook registration to non-HTTPS URL: %s",
                   loggableDispatch(url.toString()).constData());
        co_return std::nullopt;
    case webhooks::URLVerdict::invalid:
        qCCritical(lcWebhookDispatcher, "Rejected webhook registration to invalid URL: %s",
                   loggableDispatch(url.errorString()).constData());
        co_return std::nullopt;
    case webhooks::URLVerdict::privateHost:
        qCCritical(lcWebhookDispatcher, "Rejected webhook registration to private/loopback host: %s",
                   loggableDispatch(host).constData());
        co_return std::nullopt;
    case webhooks::URLVerdict::accepted:
        break;
    }
    const WebhookRegistration registration = WebhookRegistration::make(url, events, secret);
    m_registrations.insert(registration.id, registration);
    co_await saveRegistrations();
    qCInfo(lcWebhookDispatcher, "Registered webhook %s -> %s for events: %s", loggableDispatch(registration.id).constData(),
           loggableDispatch(url.toString()).constData(), qUtf8Printable(bracketedList(events)));
    co_return registration;
}

orvane::Task<bool> WebhookDispatcher::unregister(QString id)
{
    if (!m_registrations.remove(id))
        co_return false;
    m_secretNotRead.remove(id);
    QPointer<WebhookDispatcher> self(this);
    try {
        co_await m_keychain.deleteItem(secretKey(id));
    } catch (const KeychainError &) {
        // A secret left behind is never read again: its registration is gone.
    }
    if (!self)
        co_return true;
    co_await saveRegistrations();
    qCInfo(lcWebhookDispatcher, "Unregistered webhook %s", loggableDispatch(id).constData());
    co_return true;
}

QList<WebhookRegistration> WebhookDispatcher::listRegistrations() const
{
    QList<WebhookRegistration> list = m_registrations.values();
    std::stable_sort(list.begin(), list.end(),
                     [](const auto &a, const auto &b) { return a.createdAt < b.createdAt; });
    return list;
}

orvane::Task<bool> WebhookDispatcher::setEnabled(QString id, bool enabled)
{
    const auto found = m_registrations.find(id);
    if (found == m_registrations.end())
        co_return false;
    if (m_secretNotRead.contains(id)) {
        // Its secret is not known in this run: the choice goes to the file,
        // and the webhook stays off here rather than sign with an empty key.
        m_secretNotRead.insert(id, enabled);
    } else {
        WebhookRegistration changed = found.value();
        changed.isEnabled = enabled;
        found.value() = changed;
    }
    co_await saveRegistrations();
    qCInfo(lcWebhookDispatcher, "Webhook %s %s", loggableDispatch(id).constData(), enabled ? "enabled" : "disabled");
    co_return true;
}

} // namespace orvane
