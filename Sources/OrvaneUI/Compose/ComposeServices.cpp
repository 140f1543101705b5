#include "OrvaneUI/Compose/ComposeServices.h"

#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Scheduling/WatchForReplyManager.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QDir>
#include <QStandardPaths>

namespace orvane::ui {

namespace {

orvane::Task<EnqueueOutcome> enqueueOnOutbox(OutgoingMessage message, std::optional<QString> replacing)
{
    EnqueueOutcome outcome;
    if (replacing) {
        const auto result = co_await OutboxManager::shared().enqueueReplacing(*replacing, std::move(message));
        if (result.result == OutboxManager::ReplaceResult::alreadySent)
            outcome.kind = EnqueueOutcome::Kind::alreadySent;
        else if (result.result == OutboxManager::ReplaceResult::replaced)
            outcome = EnqueueOutcome{EnqueueOutcome::Kind::stored, result.rowID};
        co_return outcome;
    }
    std::optional<QString> rowID = co_await OutboxManager::shared().enqueue(std::move(message));
    if (rowID)
        outcome = EnqueueOutcome{EnqueueOutcome::Kind::stored, std::move(rowID)};
    co_return outcome;
}

// The manager is held for the whole write: the window may go meanwhile.
orvane::Task<> composeWatchWith(std::shared_ptr<WatchForReplyManager> watches, QString messageID,
                                std::optional<QString> threadID, QString accountID, QDateTime deadline)
{
    co_await watches->watch(std::move(messageID), std::move(threadID), std::move(accountID), std::move(deadline));
}

QString privateInlineFolder()
{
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
    services.drafts = &MessageRepository::shared().composition();
    services.identities = [](QString accountID) { return MessageRepository::shared().accounts().identities(accountID); };
    services.preflight = [](QString accountID, ComposeDraft draft) {
        return OutboxManager::shared().preflightPHIPAPolicy(std::move(accountID), std::move(draft));
    };
    services.enqueue = enqueueOnOutbox;
    if (std::shared_ptr<WatchForReplyManager> watches = engines.watchForReply)
        services.watchForReply = [watches](QString messageID, std::optional<QString> threadID, QString accountID,
                                           QDateTime deadline) {
            return composeWatchWith(watches, std::move(messageID), std::move(threadID), std::move(accountID),
                                    std::move(deadline));
        };
    services.contactsAccessDetermined = [] {
        return ContactsManager::shared()->authorizationStatus() != PersonalDataAccess::notDetermined;
    };
    services.requestContactsAccess = [] { return ContactsManager::shared()->requestAccess(); };
    services.inlineImageFolder = privateInlineFolder();
    services.help = ComposeHelpServices::standard(engines.aiClient);
    return services;
}

} // namespace orvane::ui
