#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"

#include "OrvaneCore/Async/AsyncResult.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QTimer>

namespace orvane::net {

namespace {

// Neither keeps nor hands out a cookie.
class DiscardingCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
    bool insertCookie(const QNetworkCookie &) override { return false; }
    bool updateCookie(const QNetworkCookie &) override { return false; }
};

// Errors at or above 200 and outside the protocol range are HTTP answers
// with an error status (404, 500, ...), which the caller judges itself.
bool isTransportError(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return code != QNetworkReply::NoError && (code < 200 || (code >= 300 && code < 400));
}

const QString timedOutText = QStringLiteral("The request timed out.");

} // namespace

std::optional<QByteArray> HTTPResponse::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

EphemeralHTTPSession::EphemeralHTTPSession(Timeouts timeouts, QSslConfiguration tls)
    : m_manager(std::make_unique<QNetworkAccessManager>()), m_timeouts(timeouts), m_tls(std::move(tls))
{
    m_manager->setCookieJar(new DiscardingCookieJar(m_manager.get()));
    m_manager->setCache(nullptr);
    m_manager->setAutoDeleteReplies(false);
    // No handler is connected to authenticationRequired or
    // proxyAuthenticationRequired: a request for credentials goes unanswered.
}

EphemeralHTTPSession::~EphemeralHTTPSession() = default;

orvane::Task<HTTPResponse> EphemeralHTTPSession::get(QNetworkRequest request)
{
    return perform(std::move(request), [this](const QNetworkRequest &r) { return m_manager->get(r); });
}

orvane::Task<HTTPResponse> EphemeralHTTPSession::send(QByteArray method, QNetworkRequest request, QByteArray body,
                                                      AnswerBody answerBody)
{
    // A body sent on to wherever a redirect points could carry a secret
    // (a token, a password) to a host the caller never chose.
    if (!request.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid())
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return perform(std::move(request), [this, method = std::move(method), body = std::move(body)](
                                           const QNetworkRequest &r) {
        return m_manager->sendCustomRequest(r, method, body);
    }, answerBody);
}

orvane::Task<HTTPResponse> EphemeralHTTPSession::perform(QNetworkRequest request,
                                                         std::function<QNetworkReply *(const QNetworkRequest &)> start,
                                                         AnswerBody answerBody)
{
    request.setSslConfiguration(m_tls);
    request.setTransferTimeout(int(m_timeouts.request.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

    QPointer<QNetworkReply> reply = start(request);
    if (answerBody == AnswerBody::discard) {
        // Qt keeps every byte of the body until it is read: drop each part
        // as it comes, or a peer that streams for the whole time limit fills
        // the memory. (Qt's HTTP reply ignores a read buffer limit, so
        // draining is the only bound.)
        QObject::connect(reply, &QIODevice::readyRead, reply,
                         [r = reply.data()]() { (void)r->skip(r->bytesAvailable()); });
    }
    AsyncResult<void> done;
    QObject::connect(reply, &QNetworkReply::finished, [done]() { done.setValue(); });
    if (reply->isFinished())
        done.setValue();
    // The session went away with the request in flight.
    QObject::connect(reply, &QObject::destroyed, [done]() {
        done.setError(std::make_exception_ptr(
            HTTPTransportError(HTTPTransportError::Kind::cancelled, QStringLiteral("The request was cancelled."))));
    });
    bool resourceTimedOut = false;
    QTimer resourceTimer;
    resourceTimer.setSingleShot(true);
    QObject::connect(&resourceTimer, &QTimer::timeout, reply, [&resourceTimedOut, reply]() {
        resourceTimedOut = true;
        reply->abort();
    });
    resourceTimer.start(m_timeouts.resource);
    bool tooLarge = false;
    if (const std::optional<qint64> limit = m_maximumBodyBytes) {
        // Judged on the header and on what has arrived, not on
        // downloadProgress, which Qt holds back for its first tenth of a
        // second: a body sent at once and then left open would pass unseen.
        const auto judge = [&tooLarge, reply, limit = *limit]() {
            if (tooLarge || !reply)
                return;
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            if (reply->bytesAvailable() <= limit && !(announced.isValid() && announced.toLongLong() > limit))
                return;
            tooLarge = true;
            // Not from inside the reply's own signal.
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, judge);
        QObject::connect(reply, &QNetworkReply::readyRead, reply, judge);
    }

    co_await done;
    resourceTimer.stop();

    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply.data(),
                                                                        [](QNetworkReply *r) { r->deleteLater(); });
    const QNetworkReply::NetworkError error = reply->error();
    if (tooLarge)
        throw HTTPBodyTooLargeError(*m_maximumBodyBytes);
    if (resourceTimedOut)
        throw HTTPTransportError(HTTPTransportError::Kind::timedOut, timedOutText);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt files some statuses under its protocol errors (400 is
    // ProtocolInvalidOperationError): an answer with a status is an answer,
    // unless the transfer was cut short.
    const bool answered = status.isValid() && error != QNetworkReply::OperationCanceledError
        && error != QNetworkReply::TimeoutError;
    if (!answered && isTransportError(error)) {
        // The transfer time-out aborts the reply; nothing else cancels it
        // but a refused certificate, which marks the reply.
        if (error == QNetworkReply::OperationCanceledError && !reply->property("orvane.pinRefused").toBool())
            throw HTTPTransportError(HTTPTransportError::Kind::timedOut, timedOutText);
        if (error == QNetworkReply::TimeoutError)
            throw HTTPTransportError(HTTPTransportError::Kind::timedOut, timedOutText);
        throw HTTPTransportError(HTTPTransportError::Kind::failed, reply->errorString());
    }

    HTTPResponse response;
    if (status.isValid())
        response.statusCode = status.toInt();
    response.headers = reply->rawHeaderPairs();
    if (answerBody == AnswerBody::keep)
        response.body = reply->readAll();
    co_return response;
}

} // namespace orvane::net
