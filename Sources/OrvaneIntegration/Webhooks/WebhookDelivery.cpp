// The sending side of the webhook dispatcher: targets, the signed request,
// the retries.
#include "OrvaneIntegration/Webhooks/WebhookDispatcher.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"

#include <QNetworkRequest>
#include <QUuid>

#include <cmath>

namespace orvane {

namespace {

QByteArray loggableDelivery(const QString &value)
{
    return privateValue(value).toUtf8();
}

} // namespace

void WebhookDispatcher::dispatch(const QString &event, const QMap<QString, QString> &data)
{
    QMetaObject::invokeMethod(
        this, [this, event, data] { dispatchInternal(event, data); }, Qt::QueuedConnection);
}

void WebhookDispatcher::dispatchInternal(const QString &event, const QMap<QString, QString> &data)
{
    QList<WebhookRegistration> targets;
    for (const WebhookRegistration &registration : std::as_const(m_registrations)) {
        if (registration.isEnabled && registration.events.contains(event))
            targets.append(registration);
    }
    if (targets.isEmpty())
        return;
    const WebhookPayload payload{event, data,
                                 QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                                 QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()};
    qCInfo(logger(), "Dispatching '%s' to %lld webhook(s), delivery: %s", qUtf8Printable(event),
           qint64(targets.size()), qUtf8Printable(payload.deliveryID));
    for (const WebhookRegistration &target : std::as_const(targets))
        detach(deliverWithRetry(QPointer<WebhookDispatcher>(this), m_clock, payload, target),
               QStringLiteral("Webhook delivery"));
}

orvane::Task<> WebhookDispatcher::deliverWithRetry(QPointer<WebhookDispatcher> dispatcher,
                                                   std::shared_ptr<net::ContinuousClock> clock,
                                                   WebhookPayload payload, WebhookRegistration target)
{
    for (qint64 attempt = 1; attempt <= maxRetries && dispatcher; ++attempt) {
        const DeliveryResult result = co_await dispatcher->attemptDelivery(payload, target, attempt);
        if (result.success) {
            qCInfo(logger(), "Webhook delivered: %s delivery=%s status=%lld attempt=%lld",
                   loggableDelivery(target.id).constData(), qUtf8Printable(payload.deliveryID), result.statusCode, attempt);
            co_return;
        }
        if (result.attempt >= maxRetries) {
            qCCritical(logger(), "Webhook delivery permanently failed: %s delivery=%s error=%s",
                       loggableDelivery(target.id).constData(), qUtf8Printable(payload.deliveryID),
                       loggableDelivery(result.error).constData());
            co_return;
        }
        const double delay = std::pow(4.0, double(result.attempt - 1));
        qCCritical(logger(), "Webhook delivery failed (attempt %lld/%lld): %s. Retrying in %fs", result.attempt,
                   maxRetries, loggableDelivery(result.error).constData(), delay);
        try {
            co_await clock->sleep(std::chrono::duration_cast<net::ContinuousClock::Duration>(
                std::chrono::duration<double>(delay)));
        } catch (const CancellationError &) {
        }
    }
}

orvane::Task<WebhookDispatcher::DeliveryResult> WebhookDispatcher::attemptDelivery(WebhookPayload payload,
                                                                                   WebhookRegistration target,
                                                                                   qint64 attempt)
{
    const QByteArray body = payload.body();
    QNetworkRequest request(target.url);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("User-Agent", AppConstants::appShortName().toUtf8());
    request.setRawHeader("X-Delivery-ID", payload.deliveryID.toUtf8());
    request.setRawHeader("X-Event-Type", payload.event.toUtf8());
    request.setRawHeader("X-Signature-256", "sha256=" + webhooks::computeHMAC(body, target.secret).toLatin1());
    net::HTTPResponse response;
    try {
        // The session follows no redirect: a 3xx is answered as it came.
        // The answer's body means nothing here, whatever its size.
        response = co_await m_urlSession->send("POST", request, body, net::EphemeralHTTPSession::AnswerBody::discard);
    } catch (const OrvaneError &error) {
        qCCritical(logger(), "Unhandled error in WebhookDispatcher: %s", loggableDelivery(error.description()).constData());
        co_return DeliveryResult{false, 0, attempt, error.description()};
    }
    if (!response.statusCode)
        co_return DeliveryResult{false, 0, attempt, QStringLiteral("Invalid HTTP response")};
    const int status = *response.statusCode;
    if (status >= 200 && status <= 299)
        co_return DeliveryResult{true, status, attempt, {}};
    co_return DeliveryResult{false, status, attempt, QStringLiteral("HTTP %1").arg(status)};
}

} // namespace orvane
