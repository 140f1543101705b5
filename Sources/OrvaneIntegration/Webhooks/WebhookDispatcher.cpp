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

WebhookDispatcher::WebhookDispatcher(std::shared_ptr<net::ContinuousClock> clock, QSslConfiguration tls,
                                     QObject *parent)
    : QObject(parent), m_clock(std::move(clock)),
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

void WebhookDispatcher::loadRegistrations()
{
    QString path;
    try {
        path = resolveRegistryURL();
    } catch (const OrvaneError &error) {
        recordFailure("load", error.description());
        return;
    }
    if (!QFileInfo::exists(path)) {
        qCInfo(lcWebhookDispatcher, "No webhook registrations file found — starting empty");
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_keepUnreadableCopy = true;
        recordFailure("load", file.errorString());
        return;
    }
    QList<webhooks::StoredRegistration> stored;
    try {
        stored = webhooks::decodeRegistry(file.readAll());
    } catch (const OrvaneError &error) {
        m_keepUnreadableCopy = true;
        recordFailure("load", error.description());
        return;
    }
    KeychainManager &keychain = KeychainManager::shared();
    for (webhooks::StoredRegistration &entry : stored) {
        WebhookRegistration &registration = entry.registration;
        if (!entry.hasSecret) {
            if (const std::optional<QString> secret = keychain.loadStringSync(secretKey(registration.id))) {
                registration.secret = *secret;
            } else {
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

void WebhookDispatcher::saveRegistrations()
{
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
        KeychainManager &keychain = KeychainManager::shared();
        for (const WebhookRegistration &registration : std::as_const(m_registrations))
            keychain.saveStringSync(secretKey(registration.id), registration.secret);
        AppPaths::writeFileAtomically(path, webhooks::encodeRegistry(m_registrations.values()));
    } catch (const OrvaneError &error) {
        recordFailure("save", error.description());
    }
}

std::optional<WebhookRegistration> WebhookDispatcher::registerWebhook(const QUrl &url, const QStringList &events,
                                                                      const QString &secret)
{
    QString host;
    switch (webhooks::judgeURL(url, &host)) {
    case webhooks::URLVerdict::notHTTPS:
        qCCritical(lcWebhookDispatcher, "Rejected webhook registration to non-HTTPS URL: %s",
                   loggableDispatch(url.toString()).constData());
        return std::nullopt;
    case webhooks::URLVerdict::privateHost:
        qCCritical(lcWebhookDispatcher, "Rejected webhook registration to private/loopback host: %s",
                   loggableDispatch(host).constData());
        return std::nullopt;
    case webhooks::URLVerdict::accepted:
        break;
    }
    const WebhookRegistration registration = WebhookRegistration::make(url, events, secret);
    m_registrations.insert(registration.id, registration);
    saveRegistrations();
    qCInfo(lcWebhookDispatcher, "Registered webhook %s -> %s for events: %s", loggableDispatch(registration.id).constData(),
           loggableDispatch(url.toString()).constData(), qUtf8Printable(bracketedList(events)));
    return registration;
}

bool WebhookDispatcher::unregister(const QString &id)
{
    if (!m_registrations.remove(id))
        return false;
    KeychainManager::shared().deleteSync(secretKey(id));
    saveRegistrations();
    qCInfo(lcWebhookDispatcher, "Unregistered webhook %s", loggableDispatch(id).constData());
    return true;
}

QList<WebhookRegistration> WebhookDispatcher::listRegistrations() const
{
    QList<WebhookRegistration> list = m_registrations.values();
    std::stable_sort(list.begin(), list.end(),
                     [](const auto &a, const auto &b) { return a.createdAt < b.createdAt; });
    return list;
}

bool WebhookDispatcher::setEnabled(const QString &id, bool enabled)
{
    const auto found = m_registrations.find(id);
    if (found == m_registrations.end())
        return false;
    WebhookRegistration changed = found.value();
    changed.isEnabled = enabled;
    found.value() = changed;
    saveRegistrations();
    qCInfo(lcWebhookDispatcher, "Webhook %s %s", loggableDispatch(id).constData(), enabled ? "enabled" : "disabled");
    return true;
}

} // namespace orvane
