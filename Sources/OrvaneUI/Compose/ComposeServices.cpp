#include "OrvaneUI/Compose/ComposeServices.h"

#include "OrvaneData/Database/DatabaseManager.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Scheduling/WatchForReplyManager.h"

#include <QDir>
#include <QStandardPaths>

namespace orvane::ui {

namespace {

// The outbox answers only whether it stored the message; the row it wrote
// is the newest outgoing row of the account with this subject.
orvane::Task<std::optional<QString>> storedRowID(QString accountID, QString subject)
{
    co_return co_await DatabaseManager::shared().read([accountID, subject](DatabaseConnection &db) {
        const auto row = db.fetchOne(QStringLiteral("SELECT id FROM messages WHERE accountID = ? AND folderPath = "
                                                    "'Outbox' AND subject = ? ORDER BY createdAt DESC, rowid DESC "
                                                    "LIMIT 1"),
                                     {accountID, subject});
        return row ? std::optional(row->text(QStringLiteral("id"))) : std::nullopt;
    });
}

orvane::Task<EnqueueOutcome> enqueueOnOutbox(OutgoingMessage message, std::optional<QString> replacing)
{
    const QString accountID = message.accountID;
    const QString subject = message.subject;
    EnqueueOutcome outcome;
    if (replacing) {
        const auto result = co_await OutboxManager::shared().enqueueReplacing(*replacing, std::move(message));
        if (result == OutboxManager::ReplaceResult::alreadySent) {
            outcome.kind = EnqueueOutcome::Kind::alreadySent;
            co_return outcome;
        }
        if (result == OutboxManager::ReplaceResult::failed)
            co_return outcome;
    } else if (!co_await OutboxManager::shared().enqueue(std::move(message))) {
        co_return outcome;
    }
    outcome.kind = EnqueueOutcome::Kind::stored;
    try {
        outcome.rowID = co_await storedRowID(accountID, subject);
    } catch (const std::exception &) {
        // The message is stored; only the reply watch goes without its row.
    }
    co_return outcome;
}

QString privateInlineFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QStringLiteral("/orvane-inline");
}

} // namespace

ComposeServices ComposeServices::standard()
{
    ComposeServices services;
    services.clock = net::ContinuousClock::system();
    services.now = [] { return QDateTime::currentDateTimeUtc(); };
    services.drafts = &MessageRepository::shared();
    services.identities = [](QString accountID) { return MessageRepository::shared().identities(accountID); };
    services.preflight = [](QString accountID, ComposeDraft draft) {
        return OutboxManager::shared().preflightPHIPAPolicy(std::move(accountID), std::move(draft));
    };
    services.enqueue = enqueueOnOutbox;
    services.watchForReply = [](QString messageID, std::optional<QString> threadID, QString accountID,
                                QDateTime deadline) {
        return WatchForReplyManager::shared().watch(std::move(messageID), std::move(threadID), std::move(accountID),
                                                    std::move(deadline));
    };
    services.inlineImageFolder = privateInlineFolder();
    services.help = ComposeHelpServices::standard();
    return services;
}

} // namespace orvane::ui
