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
#include <tuple>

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

QString tooLargeText()
{
    return QStringLiteral("The update feed is larger than 1 MiB.");
}

UpdateCheckOutcome failed(QString sentence)
{
    return {UpdateCheckOutcome::Kind::failed, std::nullopt, std::move(sentence)};
}

// The runs of letters and of digits of a pre-release tag; whatever else it
// holds only separates them.
QStringList tagRuns(const QString &tag)
{
    QStringList runs;
    QString run;
    for (const QChar c : tag) {
        const bool digit = c.isDigit();
        if (!digit && !c.isLetter()) {
            if (!run.isEmpty())
                runs.append(std::exchange(run, QString()));
            continue;
        }
        if (!run.isEmpty() && run.back().isDigit() != digit)
            runs.append(std::exchange(run, QString()));
        run.append(c);
    }
    if (!run.isEmpty())
        runs.append(run);
    return runs;
}

int compareRuns(const QString &a, const QString &b)
{
    const bool numberA = a.front().isDigit();
    const bool numberB = b.front().isDigit();
    if (numberA != numberB)
        return numberA ? -1 : 1;
    if (!numberA)
        return a.compare(b, Qt::CaseInsensitive);
    // Compared as digit strings, so a run too long for any integer still
    // orders by its value.
    const auto significant = [](const QString &digits) {
        qsizetype first = 0;
        while (first + 1 < digits.size() && digits.at(first) == u'0')
            ++first;
        return QStringView(digits).sliced(first);
    };
    const QStringView digitsA = significant(a);
    const QStringView digitsB = significant(b);
    if (digitsA.size() != digitsB.size())
        return digitsA.size() < digitsB.size() ? -1 : 1;
    return digitsA.compare(digitsB);
}

} // namespace

QString updateFeedNamespace()
{
    return QStringLiteral("https://orvane.app/xml-namespaces/update-feed");
}

std::pair<QVersionNumber, QString> splitVersionText(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype suffixIndex = 0;
    const QVersionNumber number = QVersionNumber::fromString(trimmed, &suffixIndex);
    if (number.isNull())
        return {};
    QString tag = trimmed.mid(suffixIndex);
    if (const qsizetype build = tag.indexOf(u'+'); build >= 0)
        tag.truncate(build);
    if (tagRuns(tag).isEmpty())
        tag.clear();
    return {number, tag};
}

int compareVersions(const QVersionNumber &a, const QString &preReleaseA, const QVersionNumber &b,
                    const QString &preReleaseB)
{
    if (const int numbers = QVersionNumber::compare(a.normalized(), b.normalized()); numbers != 0)
        return numbers;
    const QStringList runsA = tagRuns(preReleaseA);
    const QStringList runsB = tagRuns(preReleaseB);
    if (runsA.isEmpty() || runsB.isEmpty())
        return runsA.isEmpty() == runsB.isEmpty() ? 0 : (runsA.isEmpty() ? 1 : -1);
    for (qsizetype i = 0; i < std::min(runsA.size(), runsB.size()); ++i) {
        if (const int runs = compareRuns(runsA.at(i), runsB.at(i)); runs != 0)
            return runs;
    }
    return runsA.size() == runsB.size() ? 0 : (runsA.size() < runsB.size() ? -1 : 1);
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
            const auto [number, preRelease] = splitVersionText(version);
            const QUrl url(link, QUrl::StrictMode);
            if (!number.isNull() && url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
                items.append({number, url, preRelease});
        }
    }
    if (reader.hasError() || !sawRSS)
        throw GenericError(QStringLiteral("The update feed is not an RSS document."));
    return items;
}

UpdateFeedUpdater::UpdateFeedUpdater(FeedURLProvider feedURL, QObject *parent)
    : QObject(parent), m_feedURL(std::move(feedURL)),
      m_tls(net::RestSession::providerConfiguration())
{
    std::tie(m_currentVersion, m_currentPreRelease) = splitVersionText(QCoreApplication::applicationVersion());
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
    Q_EMIT checkingChanged();
    orvane::detach(
        [](QPointer<UpdateFeedUpdater> self, bool userInitiated) -> orvane::Task<> {
            const UpdateCheckOutcome outcome = co_await self->check();
            if (!self)
                co_return;
            self->m_checking = false;
            self->m_lastCheck = QDateTime::currentDateTimeUtc();
            Q_EMIT self->checkingChanged();
            if (!self)
                co_return;
            switch (outcome.kind) {
            case UpdateCheckOutcome::Kind::updateAvailable:
                qCInfo(lcUpdateFeed, "Update available: %s", qUtf8Printable(outcome.update->versionText()));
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
    const QString currentPreRelease = m_currentPreRelease;
    net::EphemeralHTTPSession session(net::EphemeralHTTPSession::Timeouts{30s, 30s}, m_tls);
    session.setMaximumBodyBytes(maximumFeedBytes);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/rss+xml, application/xml, text/xml");
    net::HTTPResponse response;
    try {
        response = co_await session.send(QByteArrayLiteral("GET"), request);
    } catch (const net::HTTPBodyTooLargeError &) {
        co_return failed(tooLargeText());
    } catch (...) {
        co_return failed(errorDescription(std::current_exception()));
    }
    // A redirect is not followed: the feed is read from its own site only.
    if (response.statusCode != 200)
        co_return failed(QStringLiteral("The update feed answered HTTP %1.").arg(response.statusCode.value_or(0)));
    if (response.body.size() > maximumFeedBytes)
        co_return failed(tooLargeText());
    QList<UpdateFeedItem> items;
    try {
        items = parseUpdateFeed(response.body);
    } catch (...) {
        co_return failed(errorDescription(std::current_exception()));
    }
    std::optional<UpdateFeedItem> newest;
    for (const UpdateFeedItem &item : items) {
        if (!newest || compareVersions(item.version, item.preRelease, newest->version, newest->preRelease) > 0)
            newest = item;
    }
    if (newest && compareVersions(newest->version, newest->preRelease, current, currentPreRelease) > 0)
        co_return UpdateCheckOutcome{UpdateCheckOutcome::Kind::updateAvailable, newest, {}};
    co_return UpdateCheckOutcome{UpdateCheckOutcome::Kind::upToDate, std::nullopt, {}};
}

} // namespace orvane
