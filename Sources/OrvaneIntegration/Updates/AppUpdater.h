#pragma once

#include "OrvaneIntegration/Updates/UpdateFeed.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace orvane {

enum class UpdateChannel { stable, beta };
QString toString(UpdateChannel channel);
// Exactly "stable" or "beta".
std::optional<UpdateChannel> updateChannelFromString(const QString &text);
QString displayName(UpdateChannel channel);
// The channel's feed on the update site; none when it does not parse.
std::optional<QUrl> appcastURL(UpdateChannel channel);
inline QList<UpdateChannel> allUpdateChannels() { return {UpdateChannel::stable, UpdateChannel::beta}; }

// The update preferences, in the standard settings.
struct UpdateDefaultsKeys {
    static QString autoCheckEnabled() { return QStringLiteral("UpdaterAutoCheckEnabled"); }
    static QString autoDownloadEnabled() { return QStringLiteral("UpdaterAutoDownloadEnabled"); }
    static QString updateChannel() { return QStringLiteral("UpdaterUpdateChannel"); }
    static QString checkInterval() { return QStringLiteral("UpdaterCheckInterval"); }
};

// The desktop program's one contact with the update framework: keeps the
// update preferences and hands them to the updater, answers its request for
// the feed with the chosen channel's, starts it and asks for checks. Main
// thread. The desktop program's composition root makes one when its views
// first ask for it.
class AppUpdater {
public:
    AppUpdater();
    ~AppUpdater();

    UpdateFeedUpdater &updater() const { return *m_updater; }
    bool canCheckForUpdates() const;
    bool isCheckingForUpdates() const;
    std::optional<QDateTime> lastCheckDate() const;
    std::optional<QString> lastError() const { return m_lastError; }

    bool isAutoCheckEnabled() const;
    void setAutoCheckEnabled(bool on);
    bool isAutoDownloadEnabled() const;
    void setAutoDownloadEnabled(bool on);
    UpdateChannel updateChannel() const;
    void setUpdateChannel(UpdateChannel channel);
    double checkIntervalSeconds() const;
    void setCheckIntervalSeconds(double seconds);

    void startUpdater();
    void checkForUpdates();
    void checkForUpdatesInBackground();
    void enableBetaChannel();
    void disableBetaChannel();
    void toggleBetaChannel();

    // The feed the updater reads now: the stored channel's.
    std::optional<QString> feedURLString() const;

private:
    void configureUpdater();
    void applyChannel(UpdateChannel channel);

    std::unique_ptr<UpdateFeedUpdater> m_updater;
    std::optional<QString> m_lastError;
};

} // namespace orvane
