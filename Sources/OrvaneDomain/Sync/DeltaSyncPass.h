#pragma once

#include "OrvaneDomain/Accounts/AccountSyncPass.h"

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/SyncDelta.h"
#include "OrvaneDomain/Repository/BackfillPositions.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <memory>

namespace orvane {

class AccountManager;
class DatabaseManager;
class MailProvider;

// The sync pass of one account: readies its provider (reconnecting a missing
// or unhealthy one), asks for the delta since the account's token (a full
// sync without one, or when the token's history is gone), stores every page
// as it streams in, removes what the server no longer holds, and then saves
// the token and tells the owner. Its outcome shows only in the account's
// status, lastError, the pool's entry and the observers' accountSynced,
// which every way out awaits.
//
// Within one pass each new message reaches the observers once, whether
// it came page by page or in the final result. Only mail that arrives
// reaches them: an envelope the store finds a row for already (a message
// moved, copied or trashed into another folder, here or by another client)
// is stored and never announced. When a page could not be
// stored the pass keeps the token it started from, so those messages come
// again next time.
class DeltaSyncPass : public AccountSyncPass {
public:
    Task<void> syncAccount(AccountManager &manager, QString accountID) override;

    // What one pass remembers across its pages.
    struct PassState {
        QSet<QString> hookedMessageIDs;
        // Envelopes (new or changed) of the pages this pass stored.
        QSet<QString> storedMessageIDs;
        // The conversation id the store gave each new envelope, by envelope id.
        QHash<QString, QString> threadIDs;
        // The row of each new envelope whose message is stored under
        // another id, by envelope id.
        QHash<QString, QString> rowIDs;
        // The new envelopes whose message no row held before this pass
        // stored it: the mail that arrived, as against copies of stored
        // mail that turned up in another folder.
        QSet<QString> arrivedMessageIDs;
        bool pageFailed = false;
    };

    // Stores one delta of the account in one transaction, with the backfill
    // position a batch reached when it gives one; throws the database's
    // error having stored nothing.
    static orvane::Task<> persist(AccountManager &manager, SyncDelta delta, QString accountID,
                                  std::optional<BackfillPosition> position = std::nullopt);
    // A delta of older mail (a backfill batch) and its position: stored like
    // a pass's, then the body fetch follows it (BodyFetching::followNewMail).
    static orvane::Task<> persistOlderMail(AccountManager &manager, SyncDelta delta, QString accountID,
                                           std::optional<BackfillPosition> position = std::nullopt);
    // One streamed page: stored, then its new mail to the observers and
    // a list refresh. A page that cannot be stored is logged and skipped
    // (and marked in `state`); it never throws.
    static orvane::Task<> handleSyncPage(AccountManager &manager, SyncDelta page, QString accountID,
                                         std::shared_ptr<PassState> state);

    // The messages an IMAP server holds in a folder of `serverUIDs`, under
    // a copy the account recorded, whose row is gone: read in again and
    // stored as new mail, so no row stays lost once a pass has seen the
    // message. A failure is logged and leaves them for the next pass.
    static orvane::Task<> readInRowsLost(AccountManager &manager, std::shared_ptr<MailProvider> provider,
                                         QString accountID, QMap<QString, QSet<QString>> serverUIDs);

    static DatabaseManager &database(const AccountManager &manager);

    // Gives `manager` the coordinator that pages in older mail once a pass
    // reports some left, writing each batch the way a pass stores its delta.
    // Its owner calls this once, right after creating it.
    static void installBackfillCoordinator(AccountManager &manager);
};

} // namespace orvane
