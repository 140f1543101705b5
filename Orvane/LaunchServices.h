#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/App/AppState.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class BigQueryExporter;
class DatabaseManager;
class LoginItemService;
class MessageRepository;
class OutboxCounts;
class OutboxManager;

namespace net {
class ContinuousClock;
}

// The daily usage export the window and headless start-ups run when it is
// due.
class DailyStatsExport {
public:
    virtual ~DailyStatsExport() = default;
    virtual bool shouldExport() = 0;
    // Never throws: a failure is in the result.
    virtual orvane::Task<BigQueryExportResult> exportDailyStats() = 0;
};

// The program's form, over an exporter of its own made on first use with
// the providers' TLS set-up (only a test's endpoints file names an extra
// authority). Dropped with the launch services, before the application
// object: its network objects must not outlive it.
class BigQueryDailyStatsExport final : public DailyStatsExport {
public:
    BigQueryDailyStatsExport();
    ~BigQueryDailyStatsExport() override;
    bool shouldExport() override;
    orvane::Task<BigQueryExportResult> exportDailyStats() override;

private:
    BigQueryExporter &exporter();
    std::unique_ptr<BigQueryExporter> m_exporter;
};

// What the launch sequence and the start-up triggers reach outside the
// process. The defaults are the program's; tests replace single members.
struct LaunchServices {
    std::shared_ptr<LoginItemService> loginItem;
    std::shared_ptr<DailyStatsExport> dailyExport;
    // Shows the count on the launcher (below 1: no badge).
    std::function<void(qint64 count)> dockBadge;
    // The code-directory hash of the running program; none for an unsigned
    // build, which every Linux build is.
    std::function<std::optional<QByteArray>()> signingCDHash;
    // Installs the user-notification dispatcher; false when there is nothing
    // to deliver notifications to.
    std::function<bool()> installNotificationDispatcher;
    // A modal warning with its message and informative text; returns once
    // it is dismissed.
    std::function<void(const QString &message, const QString &informative)> showWarning;
    // The outgoing-mail queue, handed to the state when it is made: its
    // counts give the state's outbox badge, and start-up and a backup
    // restore start and stop it. None: the state runs without an outbox.
    OutboxCounts *outboxCounts = nullptr;
    std::shared_ptr<OutboxLifecycle> outbox;
    // The store the launch opens early and the quit closes, the query areas
    // a tracked link's click is recorded in, and the queue the quit drains
    // before the store closes. Each left empty is skipped.
    DatabaseManager *database = nullptr;
    MessageRepository *repository = nullptr;
    OutboxManager *outboxQueue = nullptr;
    // What the start-up timer and the tray refresher sleep on.
    std::shared_ptr<net::ContinuousClock> clock;
    // Shows the message a desktop-search result names; answers whether it
    // was taken.
    std::function<bool(const QString &messageID)> openSearchResult;
    // What the state's undo offer, server mirror and background loops wait
    // on. None: the state's own boot-time clock.
    std::shared_ptr<net::ContinuousClock> stateClock;
};

} // namespace orvane
