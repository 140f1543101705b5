#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>

namespace orvane {

class AppState;
class BundleCatchUp;

// The bookkeeping one sync-all run shares with its progressive callback.
struct SyncRun {
    qint64 total = 0;
    qint64 completed = 0;
    // Only the accounts enabled at the start count toward the progress, so
    // a report for any other account cannot push it past the whole.
    QSet<QString> expected;
    QSet<QString> seen;
};

// An account's end of pass during a sync-all run: its status, the run's
// progress, then (without holding the pass) the bundles' catch-up and the
// counts. Nothing once the state is gone.
orvane::Task<> reportRunProgress(QPointer<AppState> state, std::shared_ptr<SyncRun> run, QString accountID,
                                 std::weak_ptr<BundleCatchUp> catchUp);
// The same outside runs: the account's status, and a run's failure cleared
// by a later success.
orvane::Task<> reportAccountSynced(QPointer<AppState> state, QString accountID, std::weak_ptr<BundleCatchUp> catchUp);

} // namespace orvane
