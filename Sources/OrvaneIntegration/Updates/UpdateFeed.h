#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>

#include <functional>
#include <optional>
#include <utility>

namespace orvane {

// One release a feed announces.
struct UpdateFeedItem {
    QVersionNumber version;
    QUrl link;
    // What the version text holds after its numbers when the release is a
    // pre-release ("-beta.2" of "2.0-beta.2"); empty for a release.
    QString preRelease;
    bool operator==(const UpdateFeedItem &) const = default;

    // The version as the feed wrote it.
    QString versionText() const { return version.toString() + preRelease; }
};

// A version text split into its numbers and the pre-release tag after them
// (a "+build" part names no other release and is dropped); a null version
// when the text does not start with a number.
std::pair<QVersionNumber, QString> splitVersionText(const QString &text);
// Orders two versions: the numbers without their trailing zeros (1.2 is
// 1.2.0), then a pre-release before the release of the same numbers, and
// pre-releases by their tags, runs of digits as numbers ("beta.2" before
// "beta.10", "alpha" before "beta" before "rc"). Negative, 0 or positive.
int compareVersions(const QVersionNumber &a, const QString &preReleaseA, const QVersionNumber &b,
                    const QString &preReleaseB);

// The namespace of the version element of a feed item.
QString updateFeedNamespace();
// The RSS 2.0 items of a feed that carry a version of our namespace and an
// https link; other items are left out. Throws GenericError when the text is
// not an RSS document.
QList<UpdateFeedItem> parseUpdateFeed(const QByteArray &xml);

// What a check came to.
struct UpdateCheckOutcome {
    enum class Kind { updateAvailable, upToDate, failed };
    Kind kind = Kind::failed;
    // The newer release, for updateAvailable.
    std::optional<UpdateFeedItem> update;
    // The sentence of the failure, for failed.
    QString errorDescription;
};

// Our update framework: it reads the feed the delegate names and tells
// whether a newer release than the running one is out. Nothing is
// downloaded or run: the program comes from the system's packages. Started,
// it checks in the background at its interval when automatic checks are on.
// Main thread.
class UpdateFeedUpdater : public QObject {
    Q_OBJECT
public:
    // The feed address to read; none: no feed for the channel.
    using FeedURLProvider = std::function<std::optional<QString>()>;
    // Shows the outcome of a user-initiated check.
    using Presenter = std::function<void(const UpdateCheckOutcome &outcome)>;

    explicit UpdateFeedUpdater(FeedURLProvider feedURL, QObject *parent = nullptr);

    void setAutomaticallyChecksForUpdates(bool on);
    bool automaticallyChecksForUpdates() const { return m_autoCheck; }
    void setAutomaticallyDownloadsUpdates(bool on) { m_autoDownload = on; }
    bool automaticallyDownloadsUpdates() const { return m_autoDownload; }
    void setUpdateCheckInterval(double seconds);
    double updateCheckInterval() const { return m_interval; }

    // Starting twice is no failure; answers an error sentence when it fails.
    std::optional<QString> start();
    bool isStarted() const { return m_started; }
    // True unless a check is running.
    bool canCheckForUpdates() const { return !m_checking; }
    bool sessionInProgress() const { return m_checking; }
    std::optional<QDateTime> lastUpdateCheckDate() const { return m_lastCheck; }

    // A check whose outcome goes to the presenter.
    void checkForUpdates();
    // A check whose outcome is only logged.
    void checkForUpdatesInBackground();

    // What the user-initiated check shows its outcome with; tests and the
    // desktop program set it.
    static void setPresenter(Presenter presenter);
    // The running program's version, from the application object.
    void setCurrentVersionForTesting(QVersionNumber version, QString preRelease = {})
    {
        m_currentVersion = std::move(version);
        m_currentPreRelease = std::move(preRelease);
    }
    void setTLSConfigurationForTesting(QSslConfiguration tls) { m_tls = std::move(tls); }
    // The period of the background timer and how many of its periods make
    // one check interval; none while no background checks are scheduled.
    std::optional<std::pair<qint64, int>> backgroundScheduleForTesting() const;

    // One reading of the feed: a GET of an https address, no redirect, at
    // most 1 MiB, 30 seconds.
    orvane::Task<UpdateCheckOutcome> check();

Q_SIGNALS:
    void checkFinished(const orvane::UpdateCheckOutcome &outcome);
    // A check began or ended: what `canCheckForUpdates` answers changed.
    void checkingChanged();

private:
    void run(bool userInitiated);
    void rescheduleBackgroundChecks();

    FeedURLProvider m_feedURL;
    bool m_autoCheck = false;
    bool m_autoDownload = false;
    double m_interval = 86400;
    bool m_started = false;
    bool m_checking = false;
    std::optional<QDateTime> m_lastCheck;
    QVersionNumber m_currentVersion;
    QString m_currentPreRelease;
    QSslConfiguration m_tls;
    QTimer m_backgroundTimer;
    // An interval longer than a timer can hold is counted out in periods.
    int m_periodsPerCheck = 1;
    int m_periodsElapsed = 0;
};

} // namespace orvane
