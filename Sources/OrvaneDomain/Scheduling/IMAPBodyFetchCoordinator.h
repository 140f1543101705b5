#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace orvane {

// One account as the body-fetch order sees it. An account that never
// synchronised carries the earliest representable time.
struct AccountPriority {
    QString id;
    qint64 unreadCount = 0;
    QDateTime lastSyncedAt;
};

// Decides in which order the accounts get the bodies their INBOX is missing
// and runs one INBOX pass per account, all at once; the passes themselves
// are the caller's. A coordinator keeps nothing from one run to the next.
//
// Main thread only; the passes run concurrently as separate tasks.
class IMAPBodyFetchCoordinator {
public:
    // Runs an account's INBOX pass; 0 means nothing is left without a body.
    using FetchBlock = std::function<orvane::Task<qint64>(QString accountID)>;
    // The follow-up for an account whose INBOX is complete.
    using InboxDone = std::function<orvane::Task<>(QString accountID)>;

    // Never fails; returns when every pass has ended.
    orvane::Task<> run(QList<AccountPriority> accounts, std::optional<QString> currentViewedID, FetchBlock fetchBlock,
                       InboxDone inboxDone);

    // Service order: the viewed account, then more unread mail, then the more
    // recently synchronised; ties keep their input order.
    static QList<AccountPriority> sort(QList<AccountPriority> accounts, const std::optional<QString> &currentlyViewed);
};

} // namespace orvane
