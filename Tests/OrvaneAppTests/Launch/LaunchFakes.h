#pragma once

#include "TestEnvironment.h"
#include "ProcessStores.h"

#include "Orvane/AppDelegate.h"
#include "Orvane/LaunchServices.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "PlatformDesktop/LoginItem/LoginItemService.h"

#include <QStringList>
#include <QTest>

#include <memory>

namespace orvane::test {

// One list of what the launch called out to, in order.
struct LaunchRecord {
    QStringList calls;
    int count(const QString &call) const { return int(calls.count(call)); }
};

struct RecordingBackup final : SettingsBackup {
    explicit RecordingBackup(std::shared_ptr<LaunchRecord> record) : record(std::move(record)) {}
    void restoreIfNeeded() override { record->calls.append(QStringLiteral("restore")); }
    void backupNow() override { record->calls.append(QStringLiteral("backup")); }
    std::shared_ptr<LaunchRecord> record;
};

struct RecordingLoginItem final : LoginItemService {
    explicit RecordingLoginItem(std::shared_ptr<LaunchRecord> record) : record(std::move(record)) {}
    void registerLoginItem() override
    {
        record->calls.append(QStringLiteral("login:register"));
        if (fails)
            throw FileSystemError(QStringLiteral("/autostart"), QStringLiteral("read-only folder"));
    }
    void unregisterLoginItem() override { record->calls.append(QStringLiteral("login:unregister")); }
    std::shared_ptr<LaunchRecord> record;
    bool fails = false;
};

struct RecordingExport final : DailyStatsExport {
    explicit RecordingExport(std::shared_ptr<LaunchRecord> record) : record(std::move(record)) {}
    bool shouldExport() override
    {
        record->calls.append(QStringLiteral("export:check"));
        return due;
    }
    orvane::Task<BigQueryExportResult> exportDailyStats() override
    {
        record->calls.append(QStringLiteral("export:run"));
        co_return BigQueryExportResult{true, 3, std::nullopt};
    }
    std::shared_ptr<LaunchRecord> record;
    bool due = true;
};

// Every outside service recorded, the clock moved by hand, no window
// system or bus reached.
inline LaunchServices recordingLaunchServices(const std::shared_ptr<LaunchRecord> &record,
                                              const std::shared_ptr<net::ManualContinuousClock> &clock)
{
    LaunchServices services;
    services.loginItem = std::make_shared<RecordingLoginItem>(record);
    services.dailyExport = std::make_shared<RecordingExport>(record);
    services.dockBadge = [record](qint64 count) { record->calls.append(QStringLiteral("badge:%1").arg(count)); };
    services.signingCDHash = [record]() -> std::optional<QByteArray> {
        record->calls.append(QStringLiteral("signing"));
        return std::nullopt;
    };
    services.installNotificationDispatcher = [record]() {
        record->calls.append(QStringLiteral("dispatcher"));
        return true;
    };
    services.showWarning = [record](const QString &message, const QString &informative) {
        record->calls.append(QStringLiteral("alert:") + message + QStringLiteral("|") + informative);
    };
    services.clock = clock;
    // The process's store and outbox, which the fixture points at its home.
    services.database = &DatabaseManager::shared();
    services.repository = &test::processRepository();
    services.outboxQueue = &test::processOutbox();
    return services;
}

// A private home with an encrypted database of its own, the record and
// the clock, and the delegate under test.
class LaunchFixture {
public:
    std::unique_ptr<TestEnvironment> env;
    std::shared_ptr<LaunchRecord> record;
    std::shared_ptr<net::ManualContinuousClock> clock;
    std::unique_ptr<AppDelegate> delegate;

    void setUp()
    {
        env = std::make_unique<TestEnvironment>();
        UserDefaults::resetSharedForTesting();
        KeychainManager::resetFallbackStorageForTesting();
        test::resetProcessOutbox();
        DatabaseManager::shared().close();
        DatabaseManager::shared().configureForTesting(
            env->root() + QStringLiteral("/launch.sqlite"),
            QByteArrayLiteral("x'5A1C9E0B8D7F6E5D4C3B2A190817263544536271809FAEBDCCDBEAF908172635'"));
        record = std::make_shared<LaunchRecord>();
        clock = std::make_shared<net::ManualContinuousClock>();
    }

    // False when the detached work did not end in time.
    bool tearDown()
    {
        delegate.reset();
        const bool settled = QTest::qWaitFor([] { return runningDetachedTasks() == 0; }, 30000);
        test::resetProcessOutbox();
        AppLifecycle::shared().resetForTesting();
        DatabaseManager::shared().close();
        env.reset();
        return settled;
    }

    AppDelegate &launched(LaunchServices services)
    {
        delegate = std::make_unique<AppDelegate>(std::make_shared<RecordingBackup>(record), std::move(services));
        delegate->applicationDidFinishLaunching();
        return *delegate;
    }
    AppDelegate &launched() { return launched(recordingLaunchServices(record, clock)); }
};

} // namespace orvane::test
