#pragma once

#include "OrvaneIntegration/Webhooks/WebhookRegistration.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

#include <memory>
#include <optional>

namespace orvane {

class KeychainManager;

namespace net {
class EphemeralHTTPSession;
}

// Keeps the outgoing webhook registrations (the registry file
// "webhook_registrations.json" in the data folder's "Orv", each secret a
// secret-store item "webhook.secret.<id>") and delivers events to them as
// signed HTTPS POSTs, up to three attempts with waits of 1 s and 4 s on
// `clock`. Lives on the thread that made it; only dispatch() may be called
// from elsewhere. The owner awaits loadRegistrations() once before the rest.
// The secrets are read and written off the event loop, so each change is a
// task that ends once the registry file is written.
//
// A registry file that fails to load is copied once to
// "webhook_registrations.json.unreadable" before the next save replaces it,
// so its registrations are not lost with it; a loaded registration whose
// secret is neither in the file nor in the secret store (missing, or the
// store locked) loads disabled, and until it is removed a save leaves its
// secret item alone and keeps the enabled flag the file gave it (or the one
// set since), so it comes back as it was once the store answers.
class WebhookDispatcher : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxRetries = 3;
    static constexpr std::chrono::seconds requestTimeout{15};
    static constexpr std::chrono::seconds resourceTimeout{30};

    // The registrations' secrets are kept in `keychain`, which outlives the
    // dispatcher.
    explicit WebhookDispatcher(KeychainManager &keychain,
                               std::shared_ptr<net::ContinuousClock> clock = net::ContinuousClock::system(),
                               QSslConfiguration tls = QSslConfiguration::defaultConfiguration(),
                               QObject *parent = nullptr);
    ~WebhookDispatcher() override;

    orvane::Task<> loadRegistrations();
    // Absent when the URL is refused (not https, or a private host).
    orvane::Task<std::optional<WebhookRegistration>> registerWebhook(QUrl url, QStringList events, QString secret);
    orvane::Task<bool> unregister(QString id);
    // Oldest first.
    QList<WebhookRegistration> listRegistrations() const;
    orvane::Task<bool> setEnabled(QString id, bool enabled);
    // The latest failed load or save; a later success leaves it.
    std::optional<QString> lastError() const { return m_lastError; }

    // Delivers `event` to every enabled registration that lists it, in the
    // background; returns at once, from any thread.
    void dispatch(const QString &event, const QMap<QString, QString> &data);

    static QString secretKey(const QString &id) { return QStringLiteral("webhook.secret.") + id; }
    // Throws WebhookDispatcherError when there is no data folder.
    QString resolveRegistryURL();

    static const QLoggingCategory &logger();

private:
    struct DeliveryResult {
        bool success = false;
        qint64 statusCode = 0;
        qint64 attempt = 0;
        QString error;
    };

    orvane::Task<> saveRegistrations();
    void recordFailure(const char *what, const QString &description);
    void dispatchInternal(const QString &event, const QMap<QString, QString> &data);
    static orvane::Task<> deliverWithRetry(QPointer<WebhookDispatcher> dispatcher,
                                           std::shared_ptr<net::ContinuousClock> clock, WebhookPayload payload,
                                           WebhookRegistration target);
    orvane::Task<DeliveryResult> attemptDelivery(WebhookPayload payload, WebhookRegistration target, qint64 attempt);

    KeychainManager &m_keychain;
    const std::shared_ptr<net::ContinuousClock> m_clock;
    std::unique_ptr<net::EphemeralHTTPSession> m_urlSession;
    QHash<QString, WebhookRegistration> m_registrations;
    std::optional<QString> m_lastError;
    std::optional<QString> m_registryURL;
    // Set when a load found the file but could not read it: the next save
    // keeps a copy first.
    bool m_keepUnreadableCopy = false;
    // Registrations loaded without their secret: the enabled flag to write
    // for each.
    QHash<QString, bool> m_secretNotRead;
};

} // namespace orvane
