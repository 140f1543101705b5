// Ending a subscription without the user's help: the one-click request of
// RFC 8058 to the header's https targets, else a visit of the body's link.
// A request goes only to a public host: the text rule, the address an IP
// literal names and every address a name resolves to are checked, the
// connection goes to the checked address, and no redirect is followed, so a
// sender's header cannot reach into the user's own network.

#include "OrvaneDomain/Detection/SubscriptionTracker.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"
#include "OrvaneNetwork/HTTP/PublicHost.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

using Method = UnsubscribeResult::UnsubscribeMethod;

UnsubscribeResult failed(const QString &id, Method method, const QString &error)
{
    return UnsubscribeResult{id, method, false, error};
}

// White space that is not a line break.
bool isBlank(QChar c)
{
    static const QString lineBreaks = u"\n\r\x0B\x0C\x85\u2028\u2029"_s;
    return c.isSpace() && !lineBreaks.contains(c);
}

// Blanks but not line breaks, then the angle brackets, from both ends.
QString headerTarget(const QString &entry)
{
    qsizetype start = 0;
    qsizetype end = entry.size();
    while (start < end && isBlank(entry[start]))
        ++start;
    while (end > start && isBlank(entry[end - 1]))
        --end;
    while (start < end && (entry[start] == u'<' || entry[start] == u'>'))
        ++start;
    while (end > start && (entry[end - 1] == u'<' || entry[end - 1] == u'>'))
        --end;
    return entry.mid(start, end - start);
}

QNetworkRequest unsubscribeRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", (AppConstants::appName() + u"/1.0"_s).toUtf8());
    // A 3xx is the answer: following it would let the sender pick a second
    // host after the check of the first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

bool succeeded(const net::HTTPResponse &response)
{
    return response.statusCode && *response.statusCode >= 200 && *response.statusCode <= 399;
}

} // namespace

orvane::Task<UnsubscribeResult> SubscriptionTracker::unsubscribe(QString subscriptionID)
{
    const std::shared_ptr<SubscriptionTracker> guard = weak_from_this().lock();
    std::optional<DetectedSubscription> record;
    for (const DetectedSubscription &candidate : std::as_const(m_subscriptions)) {
        if (candidate.id == subscriptionID) {
            record = candidate;
            break;
        }
    }
    if (!record)
        co_return failed(subscriptionID, Method::manual, u"Subscription not found"_s);

    // Marked on the record as it is after the requests (a message, a mute
    // or a cost may have changed it meanwhile), and saved at once.
    const auto markUnsubscribed = [this, key = record->senderEmail]() -> orvane::Task<> {
        co_await editRecord(key, [](DetectedSubscription &r) { r.status = SubscriptionStatus::unsubscribed; });
    };
    if (record->listUnsubscribeHeader) {
        UnsubscribeResult result = co_await attemptListUnsubscribe(*record->listUnsubscribeHeader, subscriptionID);
        if (result.success) {
            co_await markUnsubscribed();
            co_return result;
        }
    }
    if (record->unsubscribeLink) {
        UnsubscribeResult result = co_await attemptLinkUnsubscribe(*record->unsubscribeLink, subscriptionID);
        if (result.success) {
            co_await markUnsubscribed();
            co_return result;
        }
        co_return failed(subscriptionID, Method::manual,
                         u"Automatic unsubscribe failed. Visit: "_s + *record->unsubscribeLink);
    }
    co_return failed(subscriptionID, Method::manual, u"No unsubscribe mechanism found"_s);
}

orvane::Task<UnsubscribeResult> SubscriptionTracker::attemptListUnsubscribe(QString header, QString subscriptionID)
{
    const std::shared_ptr<SubscriptionTracker> guard = weak_from_this().lock();
    // Mail addresses and plain http targets are skipped: the one-click
    // request goes out whether or not the sender announced it.
    for (const QString &entry : header.split(u',')) {
        const QString target = headerTarget(entry);
        if (!target.startsWith("https://"_L1))
            continue;
        const QUrl url(target, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() || net::isPrivateHost(url.host()))
            continue;
        const std::optional<QHostAddress> address = co_await net::resolvePublicAddress(url.host());
        if (!address)
            continue;
        QNetworkRequest request = net::pinnedToAddress(unsubscribeRequest(url), *address);
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
        try {
            const net::HTTPResponse response =
                co_await session().send("POST", request, QByteArrayLiteral("List-Unsubscribe=One-Click"));
            if (succeeded(response))
                co_return UnsubscribeResult{subscriptionID, Method::listUnsubscribeHeader, true, std::nullopt};
        } catch (...) {
            qCCritical(logger(), "List-Unsubscribe POST failed: %s",
                       qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        }
    }
    co_return failed(subscriptionID, Method::listUnsubscribeHeader, u"List-Unsubscribe request failed"_s);
}

orvane::Task<UnsubscribeResult> SubscriptionTracker::attemptLinkUnsubscribe(QString link, QString subscriptionID)
{
    const std::shared_ptr<SubscriptionTracker> guard = weak_from_this().lock();
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        co_return failed(subscriptionID, Method::unsubscribeLink, u"Invalid unsubscribe URL"_s);
    const QString host = url.host().toLower();
    const QString refused = u"Unsubscribe URL must be HTTPS with a public host"_s;
    if (url.scheme().toLower() != "https"_L1 || host.isEmpty() || net::isPrivateHost(host))
        co_return failed(subscriptionID, Method::unsubscribeLink, refused);
    const std::optional<QHostAddress> address = co_await net::resolvePublicAddress(host);
    if (!address)
        co_return failed(subscriptionID, Method::unsubscribeLink, refused);
    try {
        const net::HTTPResponse response =
            co_await session().send("GET", net::pinnedToAddress(unsubscribeRequest(url), *address));
        if (succeeded(response))
            co_return UnsubscribeResult{subscriptionID, Method::unsubscribeLink, true, std::nullopt};
    } catch (...) {
        qCCritical(logger(), "Unsubscribe link visit failed: %s",
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
    }
    co_return failed(subscriptionID, Method::unsubscribeLink, u"Could not complete unsubscribe automatically"_s);
}

} // namespace orvane
