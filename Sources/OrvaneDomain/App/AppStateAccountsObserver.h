#pragma once

#include "OrvaneDomain/Accounts/AccountManagerObserver.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/SyncReports.h"

#include <QPointer>

#include <memory>

namespace orvane {

// The state's one observer of the account manager. It holds the state
// weakly: the account manager must never keep it alive, and a call after it
// is gone does nothing. Each part stays silent until the bootstrap (or a
// test) switches it on; where a pass's end is reported is read at the call,
// so switching it meanwhile leaves a report under way as it was.
class AppState::AccountsObserver : public AccountManagerObserver {
public:
    explicit AccountsObserver(AppState *state);

    // New mail to the pipeline.
    bool forwardsNewMail = false;
    // Unread counts, the viewed account, and fetched bodies to subscription
    // tracking.
    bool answers = false;
    // Where each account's end of pass is reported: nowhere, to a sync-all
    // run's progress, or to the permanent report.
    std::shared_ptr<SyncRun> run;
    bool reportsPermanently = false;

    orvane::Task<> newMessagesSynced(QString accountID, QList<MessageEnvelope> envelopes) override;
    orvane::Task<> accountSynced(QString accountID) override;
    orvane::Task<> bodyFetched(QString messageID, QString accountID, MessageBody body) override;
    orvane::Task<QHash<QString, int>> unreadCounts() override;
    orvane::Task<std::optional<QString>> currentViewedAccount() override;

private:
    QPointer<AppState> m_state;
};

} // namespace orvane
