#pragma once

#include "OrvaneDomain/Accounts/AccountBodyFetch.h"
#include "OrvaneDomain/Repository/BodyStore.h"

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MailFolder.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace orvane {

class AccountManager;
class MailProvider;

// Filling in the bodies the envelope sync leaves empty, as operations on the
// account manager's state: the newest inbox mail of every account after each
// successful pass (the viewed account first, the rows on screen first), the
// rest of an account's mail in later batches once its inbox is complete, and
// at once when the user opens a message without one.
//
// For an IMAP account the bodies of a batch travel many to a command on each
// lent fetch connection and are stored one by one as they arrive; every
// message still has its own outcome, and the lease priorities (on-demand over
// inbox over history) hold as for single fetches.
class BodyFetching : public AccountBodyFetch {
public:
    // Where a message is fetched from, read from its row.
    using Location = BodyStore::Location;

    // The coordinated fetch, as the manager's periodic cycle starts it.
    void catchUp(AccountManager &manager) override { triggerCoordinatedBodyFetch(manager); }

    // Cancels the running coordinated fetch and starts one over all enabled
    // accounts; returns at once.
    static void triggerCoordinatedBodyFetch(AccountManager &manager);
    // Starts the coordinated fetch for mail stored outside a sync pass (the
    // backfill's older mail) unless one is running: a running one reads the
    // inbox again after each batch, and the history fetch it leads to reads
    // until nothing is left.
    static void followNewMail(AccountManager &manager);
    // Cancels the account's running history fetch and starts a fresh one.
    static void scheduleHistoryFetch(AccountManager &manager, const QString &accountID);

    // The bodies of those of `messageIDs` still missing, the ones on screen
    // first; answers how many were stored. Cancelling `token` adds no more
    // fetches (those started run to their end).
    static orvane::Task<int> fetchMissingBodies(AccountManager &manager, QString accountID, QStringList messageIDs,
                                                CancellationToken token = {});
    // One history batch at the lowest priority; IMAP accounts only.
    static orvane::Task<int> fetchMissingBodiesHistory(AccountManager &manager, QString accountID,
                                                       QStringList messageIDs, CancellationToken token = {});
    // One message's body through `provider`, stored with its snippet and
    // attachment rows; false (logged) when the fetch or the store failed.
    static orvane::Task<bool> fetchOneBody(AccountManager &manager, QString msgID, QString accountID,
                                           std::shared_ptr<MailProvider> provider,
                                           std::optional<Location> prefetchedMeta = std::nullopt);
    // Fetches and stores the body of the message the user opened: none when
    // it is stored (or the caller cancelled `token` while this waited for a
    // fetch of the same body under way), else a sentence to show.
    static orvane::Task<std::optional<QString>> fetchBodyOnDemand(AccountManager &manager, QString messageID,
                                                                  QString accountID, CancellationToken token = {});
    // The account's server path for the folder of `role`, or a fixed name.
    static orvane::Task<QString> resolveFolder(AccountManager &manager, MailFolder::FolderRole role,
                                               QString accountID);

    // Inbox candidates per account and pass, and history batch size.
    static constexpr int batchLimit = 2000;
    // A message whose body the server failed to give this many times is set
    // aside for `setAsideInterval`, then tried again: it no longer keeps its
    // account's inbox from counting as complete, nor a history batch from
    // ending the history fetch.
    static constexpr int fetchAttemptLimit = 3;
    static constexpr std::chrono::hours setAsideInterval{6};
};

} // namespace orvane
