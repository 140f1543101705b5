#include "OrvaneIntegration/Updates/AppUpdater.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcAppUpdater, "AppUpdater")

const char *boolText(bool value)
{
    return value ? "true" : "false";
}

QString registeredMarker()
{
    return prefkeys::updaterDefaultsRegistered;
}

constexpr double defaultInterval = 86400.0;
constexpr double shortestInterval = 3600.0;

} // namespace

QString toString(UpdateChannel channel)
{
    return channel == UpdateChannel::beta ? QStringLiteral("beta") : QStringLiteral("stable");
}

std::optional<UpdateChannel> updateChannelFromString(const QString &text)
{
    for (const UpdateChannel channel : allUpdateChannels()) {
        if (toString(channel) == text)
            return channel;
    }
    return std::nullopt;
}

QString displayName(UpdateChannel channel)
{
    return channel == UpdateChannel::beta ? QStringLiteral("Beta") : QStringLiteral("Stable");
}

std::optional<QUrl> appcastURL(UpdateChannel channel)
{
    // The feed's path is the site's; the site itself is the one the
    // endpoints name, so a test can serve it.
    const QUrl constant(channel == UpdateChannel::beta ? AppConstants::URLs::updateFeedBeta()
                                                       : AppConstants::URLs::updateFeed(),
                        QUrl::StrictMode);
    const QUrl site(ProviderEndpoints::current().updateFeed, QUrl::StrictMode);
    if (!constant.isValid() || !site.isValid() || site.host().isEmpty())
        return std::nullopt;
    QUrl url = site;
    url.setPath(constant.path());
    if (!url.isValid())
        return std::nullopt;
    return url;
}

AppUpdater::AppUpdater()
    : m_updater(std::make_unique<UpdateFeedUpdater>([this]() { return feedURLString(); }))
{
    configureUpdater();
    qCInfo(lcAppUpdater, "%s updater initialized", qUtf8Printable(AppConstants::appShortName()));
}

AppUpdater::~AppUpdater() = default;

bool AppUpdater::canCheckForUpdates() const
{
    return m_updater->canCheckForUpdates();
}

bool AppUpdater::isCheckingForUpdates() const
{
    return m_updater->sessionInProgress();
}

std::optional<QDateTime> AppUpdater::lastCheckDate() const
{
    return m_updater->lastUpdateCheckDate();
}

bool AppUpdater::isAutoCheckEnabled() const
{
    return UserDefaults::standard().boolValue(UpdateDefaultsKeys::autoCheckEnabled()).value_or(false);
}

void AppUpdater::setAutoCheckEnabled(bool on)
{
    UserDefaults::standard().set(UpdateDefaultsKeys::autoCheckEnabled(), on);
    m_updater->setAutomaticallyChecksForUpdates(on);
    qCInfo(lcAppUpdater, "Auto-check for updates: %s", boolText(on));
}

bool AppUpdater::isAutoDownloadEnabled() const
{
    return UserDefaults::standard().boolValue(UpdateDefaultsKeys::autoDownloadEnabled()).value_or(false);
}

void AppUpdater::setAutoDownloadEnabled(bool on)
{
    UserDefaults::standard().set(UpdateDefaultsKeys::autoDownloadEnabled(), on);
    m_updater->setAutomaticallyDownloadsUpdates(on);
    qCInfo(lcAppUpdater, "Auto-download updates: %s", boolText(on));
}

UpdateChannel AppUpdater::updateChannel() const
{
    const std::optional<QString> stored = UserDefaults::standard().stringValue(UpdateDefaultsKeys::updateChannel());
    return updateChannelFromString(stored.value_or(QString())).value_or(UpdateChannel::stable);
}

void AppUpdater::setUpdateChannel(UpdateChannel channel)
{
    UserDefaults::standard().set(UpdateDefaultsKeys::updateChannel(), toString(channel));
    applyChannel(channel);
    qCInfo(lcAppUpdater, "Update channel set to: %s", qUtf8Printable(displayName(channel)));
}

double AppUpdater::checkIntervalSeconds() const
{
    const double stored = UserDefaults::standard().doubleValue(UpdateDefaultsKeys::checkInterval()).value_or(0);
    return stored > 0 ? stored : defaultInterval;
}

void AppUpdater::setCheckIntervalSeconds(double seconds)
{
    const double raised = std::max(seconds, shortestInterval);
    UserDefaults::standard().set(UpdateDefaultsKeys::checkInterval(), raised);
    m_updater->setUpdateCheckInterval(raised);
    qCInfo(lcAppUpdater, "Update check interval set to %fs", raised);
}

void AppUpdater::startUpdater()
{
    if (const std::optional<QString> failure = m_updater->start()) {
        qCCritical(lcAppUpdater, "Failed to start updater: %s", qUtf8Printable(*failure));
        m_lastError = failure;
        return;
    }
    qCInfo(lcAppUpdater, "Updater started (auto-check: %s, channel: %s)", boolText(isAutoCheckEnabled()),
           qUtf8Printable(displayName(updateChannel())));
}

void AppUpdater::checkForUpdates()
{
    if (!canCheckForUpdates()) {
        qCCritical(lcAppUpdater,
                   "Cannot check for updates at this time (check already in progress or updater not started)");
        return;
    }
    qCInfo(lcAppUpdater, "User-initiated update check");
    m_updater->checkForUpdates();
}

void AppUpdater::checkForUpdatesInBackground()
{
    m_updater->checkForUpdatesInBackground();
    qCInfo(lcAppUpdater, "Background update check initiated");
}

void AppUpdater::enableBetaChannel()
{
    setUpdateChannel(UpdateChannel::beta);
}

void AppUpdater::disableBetaChannel()
{
    setUpdateChannel(UpdateChannel::stable);
}

void AppUpdater::toggleBetaChannel()
{
    setUpdateChannel(updateChannel() == UpdateChannel::stable ? UpdateChannel::beta : UpdateChannel::stable);
}

std::optional<QString> AppUpdater::feedURLString() const
{
    const std::optional<QUrl> url = appcastURL(updateChannel());
    if (!url)
        return std::nullopt;
    return url->toString(QUrl::FullyEncoded);
}

void AppUpdater::configureUpdater()
{
    applyChannel(updateChannel());
    m_updater->setAutomaticallyChecksForUpdates(isAutoCheckEnabled());
    m_updater->setAutomaticallyDownloadsUpdates(isAutoDownloadEnabled());
    m_updater->setUpdateCheckInterval(checkIntervalSeconds());
    UserDefaults &defaults = UserDefaults::standard();
    if (!defaults.boolValue(registeredMarker()).value_or(false)) {
        // Stored values, not registered fallbacks; they reach the updater at
        // the next start of the program.
        defaults.set(UpdateDefaultsKeys::autoCheckEnabled(), true);
        defaults.set(UpdateDefaultsKeys::autoDownloadEnabled(), false);
        defaults.set(UpdateDefaultsKeys::updateChannel(), toString(UpdateChannel::stable));
        defaults.set(UpdateDefaultsKeys::checkInterval(), defaultInterval);
        defaults.set(registeredMarker(), true);
        qCInfo(lcAppUpdater, "Registered default update preferences");
    }
}

void AppUpdater::applyChannel(UpdateChannel channel)
{
    if (!appcastURL(channel)) {
        const QString text = QStringLiteral("Invalid appcast URL for update channel: ") + toString(channel);
        m_lastError = text;
        qCCritical(lcAppUpdater, "%s", qUtf8Printable(text));
        return;
    }
    qCInfo(lcAppUpdater, "Appcast channel set to: %s", qUtf8Printable(displayName(channel)));
}

} // namespace orvane
