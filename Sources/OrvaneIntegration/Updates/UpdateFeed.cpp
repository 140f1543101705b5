#include "OrvaneIntegration/Updates/UpdateFeed.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"
#include "OrvaneNetwork/HTTP/RestSession.h"

#include <QCoreApplication>
#include <QPointer>
#include <QXmlStreamReader>

#include <chrono>
#include <cmath>

namespace orvane {

namespace {

using namespace std::chrono_literals;

ORVANE_LOG_CATEGORY(lcUpdateFeed, "UpdateFeed")

constexpr qsizetype maximumFeedBytes = 1024 * 1024;

// The interval comes from the settings file, which an import may fill with
// anything: no background check runs more often than hourly, and a timer
// period stays within the int of milliseconds that QTimer holds.
constexpr double shortestCheckInterval = 3600.0;
constexpr double longestTimerPeriod = 86400.0 * 20;

UpdateFeedUpdater::Presenter &presenter()
{
    static UpdateFeedUpdater::Presenter instance;
    return instance;
}

UpdateCheckOutcome failed(QString sentence)
{
    return {UpdateCheckOutcome::Kind::failed, std::nullopt, std::move(sentence)};
}

} // namespace

QString updateFeedNamespace()
{
    return QStringLiteral("https://orvane.app/xml-namespaces/update-feed");
}

QList<UpdateFeedItem> parseUpdateFeed(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    QList<UpdateFeedItem> items;
    bool sawRSS = false;
    bool inItem = false;
    QString version;
    QString link;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (!sawRSS) {
                if (reader.name() != QLatin1String("rss") || !reader.namespaceUri().isEmpty())
                    throw GenericError(QStringLiteral("The update feed is not an RSS document."));
                sawRSS = true;
            } else if (reader.name() == QLatin1String("item") && reader.namespaceUri().isEmpty()) {
                inItem = true;
                version.clear();
                link.clear();
            } else if (inItem && reader.name() == QLatin1String("version")
                       && reader.namespaceUri() == updateFeedNamespace()) {
                version = reader.readElementText().trimmed();
            } else if (inItem && reader.name() == QLatin1String("link") && reader.namespaceUri().isEmpty()) {
                link = reader.readElementText().trimmed();
            }
        } else if (token == QXmlStreamReader::EndElement && inItem && reader.name() == QLatin1String("item")) {
            inItem = false;
            const QVersionNumber number = QVersionNumber::fromString(version);
            const QUrl url(link, QUrl::StrictMode);
            if (!number.isNull() && url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
                items.append({number, url});
        }
    }
    if (reader.hasError() || !sawRSS)
        throw GenericError(QStringLiteral("The update feed is not an RSS document."));
    return items;
}

UpdateFeedUpdater::UpdateFeedUpdater(FeedURLProvider feedURL, QObject *parent)
    : QObject(parent), m_feedURL(std::move(feedURL)),
      m_currentVersion(QVersionNumber::fromString(QCoreApplication::applicationVersion())),
      m_tls(net::RestSession::providerConfiguration())
{
    m_backgroundTimer.setSingleShot(false);
    connect(&m_backgroundTimer, &QTimer::timeout, this, [this] {
        if (++m_periodsElapsed < m_periodsPerCheck)
            return;
        m_periodsElapsed = 0;
        if (canCheckForUpdates())
            run(false);
    });
}

void UpdateFeedUpdater::setAutomaticallyChecksForUpdates(bool on)
{
    m_autoCheck = on;
    rescheduleBackgroundChecks();
}

void UpdateFeedUpdater::setUpdateCheckInterval(double seconds)
{
    m_interval = seconds;
    rescheduleBackgroundChecks();
}

void UpdateFeedUpdater::rescheduleBackgroundChecks()
{
    if (!m_started || !m_autoCheck || !(m_interval > 0)) {
        m_backgroundTimer.stop();
        return;
    }
    // Beyond a million timer periods (tens of thousands of years) is never.
    const double interval = std::min(std::max(m_interval, shortestCheckInterval), longestTimerPeriod * 1e6);
    m_periodsPerCheck = int(std::ceil(interval / longestTimerPeriod));
    m_periodsElapsed = 0;
    const double period = interval / m_periodsPerCheck;
    m_backgroundTimer.start(std::chrono::milliseconds(qint64(period * 1000.0)));
}

std::optional<std::pair<qint64, int>> UpdateFeedUpdater::backgroundScheduleForTesting() const
{
    if (!m_backgroundTimer.isActive())
        return std::nullopt;
    return std::pair{qint64(m_backgroundTimer.interval()), m_periodsPerCheck};
}

std::optional<QString> UpdateFeedUpdater::start()
{
    if (!m_feedURL)
        return QStringLiteral("The updater has no feed.");
    m_started = true;
    rescheduleBackgroundChecks();
    return std::nullopt;
}

void UpdateFeedUpdater::setPresenter(Presenter presenter)
{
    orvane::presenter() = std::move(presenter);
}

void UpdateFeedUpdater::checkForUpdates()
{
    run(true);
}

void UpdateFeedUpdater::checkForUpdatesInBackground()
{
    run(false);
}

void UpdateFeedUpdater::run(bool userInitiated)
{
    if (m_checking)
        return;
    m_checking = true;
    orvane::detach(
        [](QPointer<UpdateFeedUpdater> self, bool userInitiated) -> orvane::Task<> {
            const UpdateCheckOutcome outcome = co_await self->check();
            if (!self)
                co_return;
            self->m_checking = false;
            self->m_lastCheck = QDateTime::currentDateTimeUtc();
            switch (outcome.kind) {
            case UpdateCheckOutcome::Kind::updateAvailable:
                qCInfo(lcUpdateFeed, "Update available: %s", qUtf8Printable(outcome.update->version.toString()));
                break;
            case UpdateCheckOutcome::Kind::upToDate:
                qCInfo(lcUpdateFeed, "No update available");
                break;
            case UpdateCheckOutcome::Kind::failed:
                qCWarning(lcUpdateFeed, "Update check failed: %s", qUtf8Printable(outcome.errorDescription));
                break;
            }
            if (userInitiated && presenter())
                presenter()(outcome);
            Q_EMIT self->checkFinished(outcome);
        }(QPointer<UpdateFeedUpdater>(this), userInitiated),
        QStringLiteral("update check"));
}

orvane::Task<UpdateCheckOutcome> UpdateFeedUpdater::check()
{
    const std::optional<QString> address = m_feedURL ? m_feedURL() : std::nullopt;
    if (!address)
        co_return failed(QStringLiteral("No update feed is set for this channel."));
    const QUrl url(*address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        co_return failed(QStringLiteral("The update feed address is not an https address."));
    const QVersionNumber current = m_currentVersion;
    net::EphemeralHTTPSession session(net::EphemeralHTTPSession::Timeouts{30s, 30s}, m_tls);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/rss+xml, application/xml, text/xml");
    net::HTTPResponse response;
    try {
        response = co_await session.send(QByteArrayLiteral("GET"), request);
    } catch (...) {
        co_return failed(errorDescription(std::current_exception()));
    }
    // A redirect is not followed: the feed is read from its own site only.
    if (response.statusCode != 200)
        co_return failed(QStringLiteral("The update feed answered HTTP %1.").arg(response.statusCode.value_or(0)));
    if (response.body.size() > maximumFeedBytes)
        co_return failed(QStringLiteral("The update feed is larger than 1 MiB."));
    QList<UpdateFeedItem> items;
    try {
        items = parseUpdateFeed(response.body);
    } catch (...) {
        co_return failed(errorDescription(std::current_exception()));
    }
    std::optional<UpdateFeedItem> newest;
    for (const UpdateFeedItem &item : items) {
        if (!newest || item.version > newest->version)
            newest = item;
    }
    if (newest && newest->version > current)
        co_return UpdateCheckOutcome{UpdateCheckOutcome::Kind::updateAvailable, newest, {}};
    co_return UpdateCheckOutcome{UpdateCheckOutcome::Kind::upToDate, std::nullopt, {}};
}

} // namespace orvane
