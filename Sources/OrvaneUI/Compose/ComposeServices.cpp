/*
 * Gathers the program's stores and engines into the one set of callbacks and pointers that a
 * compose window works through. The callbacks capture single pointers by value, never the
 * `engines` reference, so they can be called after standard() has returned. The repository and the
 * outbox are captured as plain pointers and have to outlive the services; the reminder manager and
 * the address book are shared and kept alive by the callbacks themselves. The work is done by free
 * coroutines that take their arguments by value, so their frames own what they need across each
 * wait.
 */
#include "OrvaneUI/Compose/ComposeServices.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Scheduling/WatchForReplyManager.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QDir>
#include <QStandardPaths>

namespace orvane::ui {

namespace {

// Turns the outbox's two ways of storing into one EnqueueOutcome: a plain enqueue, or an exchange
// of the row named by `replacing`.
orvane::Task<EnqueueOutcome> enqueueOnOutbox(OutboxManager *outbox, OutgoingMessage message,
                                             std::optional<QString> replacing)
{
    // Starts out as refused, and only an explicit success or alreadySent changes that. A null
    // outbox, an enqueue without a row id and any other replace result therefore all read as
    // refused.
    EnqueueOutcome outcome;
    if (!outbox)
        co_return outcome;
    if (replacing) {
        const auto result = co_await outbox->enqueueReplacing(*replacing, std::move(message));
        if (result.result == OutboxManager::ReplaceResult::alreadySent)
            outcome.kind = EnqueueOutcome::Kind::alreadySent;
        else if (result.result == OutboxManager::ReplaceResult::replaced)
            outcome = EnqueueOutcome{EnqueueOutcome::Kind::stored, result.rowID};
        co_return outcome;
    }
    std::optional<QString> rowID = co_await outbox->enqueue(std::move(message));
    if (rowID)
        outcome = EnqueueOutcome{EnqueueOutcome::Kind::stored, std::move(rowID)};
    co_return outcome;
}

// An answer that holds no identities, as a task, so that a caller can await it the same way with
// or without a repository.
orvane::Task<QList<SendIdentity>> composeNoIdentities()
{
    co_return {};
}

// Stands in for the policy check when there is no outbox: no alert is reported.
orvane::Task<std::optional<PHIPAAlert>> composeNoPolicyAlert()
{
    co_return std::nullopt;
}

// The manager is held for the whole write: the window may go meanwhile.
orvane::Task<> composeWatchWith(std::shared_ptr<WatchForReplyManager> watches, QString messageID,
                                std::optional<QString> threadID, QString accountID, QDateTime deadline)
{
    co_await watches->watch(std::move(messageID), std::move(threadID), std::move(accountID), std::move(deadline));
}

// STORE \Deleted and an expunge (UID EXPUNGE of that UID alone where the
// server offers UIDPLUS), refused when the folder's UIDVALIDITY is no longer
// the one the UID was read under: its UIDs name other messages then.
orvane::Task<> removeServerDraftWith(QPointer<AccountManager> manager, ServerDraftCopy copy)
{
    // The QPointer turns null when the manager is destroyed, so a manager that is gone and an
    // account without a provider both end in notConnected.
    std::shared_ptr<MailProvider> provider = manager ? manager->providerFor(copy.accountID) : nullptr;
    if (!provider)
        throw MailProviderError::notConnected();
    // `imap` is borrowed from `provider`, whose shared pointer stays in the coroutine frame and
    // keeps the object alive until the delete has ended. For a provider of another kind the task
    // ends without an error and nothing is deleted.
    auto *imap = dynamic_cast<imap::IMAPProvider *>(provider.get());
    if (!imap)
        co_return;
    co_await imap->deleteMessage(copy.folder, copy.uid, copy.uidValidity);
}

QString privateInlineFolder()
{
    // writableLocation() gives an empty string where the platform has no runtime folder, hence the
    // fallback. Only the path is put together here; a base of "/run/user/1000" gives
    // "/run/user/1000/orvane-inline".
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QStringLiteral("/orvane-inline");
}

} // namespace

ComposeServices ComposeServices::standard(const ViewServices &engines)
{
    ComposeServices services;
    services.clock = net::ContinuousClock::system();
    services.now = [] { return QDateTime::currentDateTimeUtc(); };
    services.accounts = engines.accounts;
    services.statusBoard = engines.statusBoard;
    MessageRepository *repository = engines.repository;
    // `drafts` points into the repository and is not owned; without a repository it stays null.
    if (repository)
        services.drafts = &repository->composition();
    if (repository) {
        services.serverDraftCopy = [repository](QString draftID) {
            return repository->composition().serverCopyOfDraft(std::move(draftID));
        };
    }
    // Set even without an account manager: the call then fails with notConnected, rather than the
    // callback being empty.
    services.removeServerDraft = [manager = engines.accountManager](ServerDraftCopy copy) {
        return removeServerDraftWith(manager, std::move(copy));
    };
    // Set in every case, unlike serverDraftCopy: the null check sits inside, so callers need not
    // test the callback first.
    services.identities = [repository](QString accountID) {
        return repository ? repository->accounts().identities(accountID) : composeNoIdentities();
    };
    OutboxManager *outbox = engines.outbox;
    services.preflight = [outbox](QString accountID, ComposeDraft draft) {
        return outbox ? outbox->preflightPHIPAPolicy(std::move(accountID), std::move(draft)) : composeNoPolicyAlert();
    };
    services.enqueue = [outbox](OutgoingMessage message, std::optional<QString> replacing) {
        return enqueueOnOutbox(outbox, std::move(message), std::move(replacing));
    };
    // Assigned only when there is a manager, as an empty callback is how a caller learns that no
    // reminders are kept.
    if (std::shared_ptr<WatchForReplyManager> watches = engines.watchForReply)
        services.watchForReply = [watches](QString messageID, std::optional<QString> threadID, QString accountID,
                                           QDateTime deadline) {
            return composeWatchWith(watches, std::move(messageID), std::move(threadID), std::move(accountID),
                                    std::move(deadline));
        };
    if (std::shared_ptr<ContactsManager> contacts = engines.addressBook) {
        // Any status other than notDetermined counts as already asked, whichever way the user
        // answered.
        services.contactsAccessDetermined = [contacts] {
            return contacts->authorizationStatus() != PersonalDataAccess::notDetermined;
        };
        services.requestContactsAccess = [contacts] { return contacts->requestAccess(); };
    }
    services.encryption = engines.encryption;
    services.inlineImageFolder = privateInlineFolder();
    services.help = ComposeHelpServices::standard(engines);
    return services;
}

} // namespace orvane::ui
