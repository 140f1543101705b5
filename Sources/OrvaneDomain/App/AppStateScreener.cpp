#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/AppStateLog.h"

#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QDateTime>

namespace orvane {

namespace {

struct DecisionTexts {
    const char *verb;      // log line before the write
    const char *decision;  // screener_queue.decision and messages.screenerStatus
    const char *failureLog;
    const char *failureText;
};

DecisionTexts textsFor(ScreenerEntry::ScreenerDecision decision)
{
    if (decision == ScreenerEntry::ScreenerDecision::reject)
        return {"rejecting", "rejected", "Screener reject failed: %1", "Could not reject sender — "};
    return {"approving", "approved", "Screener approve failed: %1", "Could not approve sender — "};
}

// Records the decision for the sender on every account, trashes the held
// mail of a rejected one and hands the decision to the rules engine. The
// repository and the actions outlive the state; a state gone meanwhile ends
// it after the step under way.
orvane::Task<> decideScreenerSender(QPointer<AppState> state, MessageRepository &repository,
                                    std::shared_ptr<MessageActions> actions,
                                    AppState::ScreenerDecisionHandler handler, QString email,
                                    ScreenerEntry::ScreenerDecision decision)
{
    const QString normalized = foldedAddress(email);
    const DecisionTexts texts = textsFor(decision);
    qCInfo(lcAppState).noquote() << QStringLiteral("Screener: %1 sender %2")
                                        .arg(QString::fromUtf8(texts.verb), privateValue(normalized));
    std::exception_ptr failure;
    QSet<QString> rejected;
    try {
        rejected = co_await repository.state().decideScreenedSender(
            normalized, QString::fromUtf8(texts.decision), QDateTime::currentDateTimeUtc().toString(Qt::ISODate),
            decision == ScreenerEntry::ScreenerDecision::reject);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!state)
        co_return;
    if (failure) {
        const QString description = errorDescription(failure);
        qCCritical(lcAppState).noquote() << QString::fromUtf8(texts.failureLog).arg(description);
        state->setTransientError(QString::fromUtf8(texts.failureText) + description);
        co_return;
    }
    // A rejected sender's held mail goes to the trash as the Delete action
    // sends it, so the server's copy moves too and the move can be undone.
    if (!rejected.isEmpty()) {
        qCInfo(lcAppState).noquote() << QStringLiteral("Deleting %1 message(s)").arg(rejected.size());
        try {
            co_await actions->trash(std::move(rejected), {.offerUndo = true});
        } catch (...) {
            const QString description = errorDescription(std::current_exception());
            qCCritical(lcAppState).noquote() << QStringLiteral("Delete failed: %1").arg(description);
            if (state)
                state->setTransientError(QStringLiteral("Could not delete — ") + description);
        }
        if (!state)
            co_return;
    }
    // The decision and the trash move told their rows (MessageChanges), so
    // the list and the counts show them without a reload.
    if (handler)
        co_await handler(normalized, decision);
}

} // namespace

orvane::Task<> AppState::approveScreenerSender(QString email)
{
    co_await decideScreenerSender(this, m_repository, m_actions, m_screenerDecisionHandler, std::move(email),
                                  ScreenerEntry::ScreenerDecision::approve);
}

orvane::Task<> AppState::rejectScreenerSender(QString email)
{
    co_await decideScreenerSender(this, m_repository, m_actions, m_screenerDecisionHandler, std::move(email),
                                  ScreenerEntry::ScreenerDecision::reject);
}

orvane::Task<qint64> AppState::screenerPendingCount()
{
    try {
        co_return co_await m_database.read([](DatabaseConnection &db) {
            return db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM screener_queue WHERE decision = 'pending'"))
                .value_or(0);
        });
    } catch (...) {
        qCCritical(lcAppState).noquote()
            << QStringLiteral("Screener count failed: %1").arg(errorDescription(std::current_exception()));
    }
    co_return 0;
}

} // namespace orvane
