// How the program is entered from outside: URLs, search results and the
// launcher's actions.
#include "Orvane/AppDelegate.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"

#include <QDateTime>
#include <QRegularExpression>

#include <utility>

namespace orvane {

ORVANE_LOG_CATEGORY(lcAppDelegate, "AppDelegate")

namespace {

struct QueryItem {
    QString name;
    std::optional<QString> value;
};

// The query's items in order, percent escapes resolved once. An item without
// "=" has no value, which tells it from one with an empty value.
QList<QueryItem> queryItems(const QUrl &url)
{
    QList<QueryItem> items;
    if (!url.hasQuery())
        return items;
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString &piece : query.split(QLatin1Char('&'))) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals < 0) {
            items.append({QUrl::fromPercentEncoding(piece.toUtf8()), std::nullopt});
            continue;
        }
        items.append({QUrl::fromPercentEncoding(piece.left(equals).toUtf8()),
                      QUrl::fromPercentEncoding(piece.mid(equals + 1).toUtf8())});
    }
    return items;
}

// The value of the first item of that name, when it has one.
std::optional<QString> firstValue(const QList<QueryItem> &items, const QString &name)
{
    for (const QueryItem &item : items) {
        if (item.name == name)
            return item.value;
    }
    return std::nullopt;
}

// The user's link-tracking switch, off unless turned on.
bool linkTrackingEnabled()
{
    return UserFeatureFlags::standard().isEnabled(UserFeatureFlag::linkTracking);
}

void post(const QString &name, const QVariantMap &userInfo = {})
{
    NotificationCenter::defaultCenter().post(name, {}, userInfo);
}

} // namespace

void AppDelegate::postRequest(const QString &name, const QVariantMap &userInfo)
{
    if (!m_holdsRequests || m_stateObservesRequests) {
        post(name, userInfo);
        return;
    }
    if (m_heldRequests.isEmpty())
        qCInfo(lcAppDelegate, "Holding requests until the state observes them");
    m_heldRequests.append({name, userInfo});
}

void AppDelegate::releaseHeldRequests()
{
    m_stateObservesRequests = true;
    const auto held = std::exchange(m_heldRequests, {});
    if (m_terminationStarted)
        return;
    for (const auto &[name, userInfo] : held)
        post(name, userInfo);
}

const QLoggingCategory &AppDelegate::logger()
{
    return lcAppDelegate();
}

void AppDelegate::openURLs(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls)
        handleOpenURL(url);
}

void AppDelegate::openURLTexts(const QStringList &texts)
{
    // QUrl lowers a host's letters, while our hosts match only as written:
    // "orvane://Compose" names no host of ours.
    static const QRegularExpression authority(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*)"));
    for (const QString &text : texts) {
        const QUrl url(text);
        if (url.scheme() == QLatin1String("orvane")) {
            const QString written = QUrl::fromPercentEncoding(authority.match(text).captured(1).toUtf8());
            if (!written.isEmpty() && written != url.host(QUrl::FullyDecoded)) {
                qCInfo(lcAppDelegate, "Handling orvane:// URL");
                qCCritical(lcAppDelegate, "Unknown orvane:// host: %s", qUtf8Printable(written));
                continue;
            }
        }
        handleOpenURL(url);
    }
}

void AppDelegate::handleOpenURL(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme.isEmpty())
        return;
    // A provider's redirect back from a browser sign-in; the router drops
    // the ones no pending sign-in asked for.
    if (WebAuthCallbackRouter::shared().offer(url))
        return;
    if (scheme == QLatin1String("mailto")) {
        qCInfo(lcAppDelegate, "Handling mailto: URL");
        postRequest(orvComposeRequested, {{QStringLiteral("mailto"), url}});
    } else if (scheme == QLatin1String("orvane")) {
        qCInfo(lcAppDelegate, "Handling orvane:// URL");
        handleOrvaneURL(url);
    } else {
        qCCritical(lcAppDelegate, "Unhandled URL scheme: %s", qUtf8Printable(scheme));
    }
}

void AppDelegate::handleOrvaneURL(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty())
        return;
    if (host == QLatin1String("compose"))
        postRequest(orvComposeRequested);
    else if (host == QLatin1String("account"))
        qCInfo(lcAppDelegate, "Account deep link: %s", qUtf8Printable(privateValue(url.path(QUrl::FullyDecoded))));
    else if (host == QLatin1String("message"))
        handleMessageURL(url);
    else if (host == QLatin1String("track"))
        handleTrackURL(url);
    else
        qCCritical(lcAppDelegate, "Unknown orvane:// host: %s", qUtf8Printable(host));
}

void AppDelegate::handleMessageURL(const QUrl &url)
{
    const QString messageID = url.path(QUrl::FullyDecoded).mid(1);
    if (messageID.isEmpty()) {
        qCCritical(lcAppDelegate, "orvane://message/ called with empty message ID");
        return;
    }
    qCInfo(lcAppDelegate, "Opening message: %s", qUtf8Printable(privateValue(messageID)));
    QVariantMap userInfo{{QStringLiteral("messageId"), messageID}};
    for (const QueryItem &item : queryItems(url)) {
        if (item.value)
            userInfo.insert(item.name, *item.value);
    }
    postRequest(orvOpenMessageRequested, userInfo);
    // As with a search result: the user asked to see this message, so the
    // window comes forward, also from the tray, to show it.
    applicationShouldHandleReopen(hasVisibleWindows());
}

void AppDelegate::handleTrackURL(const QUrl &url)
{
    const QList<QueryItem> items = queryItems(url);
    const std::optional<QString> linkID = firstValue(items, QStringLiteral("id"));
    const std::optional<QString> target = firstValue(items, QStringLiteral("url"));
    // The target is decoded once, by the query parser: decoding it again
    // would turn an escape of the target's own ("%26" in its query) into the
    // character it stands for and change the address.
    const QUrl targetURL = target ? QUrl(*target, QUrl::StrictMode) : QUrl();
    if (!linkTrackingEnabled() || items.isEmpty() || !linkID || !target || !targetURL.isValid()
        || targetURL.isEmpty()) {
        qCCritical(lcAppDelegate, "Invalid orvane://track URL");
        return;
    }
    orvane::detach(trackLinkClick(m_launch.repository, *linkID, *target), QStringLiteral("recording a link click"));
}

orvane::Task<> AppDelegate::trackLinkClick(MessageRepository *repository, QString linkID, QString target)
{
    try {
        if (repository)
            co_await repository->workflow().recordLinkClick(linkID, target, QDateTime::currentDateTimeUtc());
    } catch (...) {
        qCCritical(lcAppDelegate, "Failed to record link click: %s",
                   qUtf8Printable(errorDescription(std::current_exception())));
    }
    LinkHandler::openSafe(QUrl(target, QUrl::StrictMode), {QStringLiteral("https"), QStringLiteral("http")});
}

bool AppDelegate::continueUserActivity(const UserActivity &activity)
{
    return handleSpotlightContinuation(activity);
}

bool AppDelegate::handleSpotlightContinuation(const UserActivity &activity)
{
    if (activity.activityType != searchableItemActivityType() || !activity.userInfo)
        return false;
    const QVariant identifier = activity.userInfo->value(searchableItemIdentifierKey());
    if (identifier.typeId() != QMetaType::QString)
        return false;
    qCInfo(lcAppDelegate, "Spotlight continuation: navigating to message %s",
           qUtf8Printable(privateValue(identifier.toString())));
    // A result chosen while the program is still starting waits for the
    // state's observers, as the other requests from outside do.
    postRequest(orvSpotlightMessageSelected, {{QStringLiteral("messageID"), identifier.toString()}});
    // The user asked for this message: the window comes forward with it.
    applicationShouldHandleReopen(hasVisibleWindows());
    return true;
}

void AppDelegate::dockComposeMessage()
{
    postRequest(orvComposeRequested);
}

void AppDelegate::dockGetAllMail()
{
    postRequest(orvSyncAllRequested);
}

} // namespace orvane
