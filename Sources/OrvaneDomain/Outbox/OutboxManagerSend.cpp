// Sending one message, and settling deliveries whose outcome is unknown:
// rows an interrupted run left "delivering", and sends whose answer never
// came after the whole message was handed over.

#include "OrvaneDomain/Outbox/OutboxManager.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Attachment.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Repository/OutboxRows.h"

#include <QFile>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <tuple>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

std::function<int(DatabaseConnection &)> markSentWrite(const QString &id, const QDateTime &at)
{
    return [id, at](DatabaseConnection &db) { return OutboxRows::markSent(db, id, at); };
}

std::function<int(DatabaseConnection &)> markFailedWrite(const QString &id, const QString &reason, const QDateTime &at)
{
    return [id, reason, at](DatabaseConnection &db) { return OutboxRows::markFailed(db, id, reason, at); };
}

bool isDeliveryUncertain(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MailProviderError &mail) {
        return mail.deliveryUncertain();
    } catch (...) {
        return false;
    }
}

// Marks row `id`, while it is still queued, as handed over under
// `messageID`; `taken` keeps the answer, and `told` runs once it changed.
orvane::Task<bool> markHandedOver(DatabaseManager &database, QString id, QString messageID, QDateTime stamp,
                                  std::shared_ptr<std::optional<bool>> taken, std::function<void()> told)
{
    const int changed = co_await database.write([id, messageID, stamp](DatabaseConnection &db) {
        return OutboxRows::markDelivering(db, id, messageID, stamp);
    });
    *taken = changed == 1;
    if (changed > 0)
        told();
    co_return changed == 1;
}

bool isFinal(const std::exception_ptr &error)
{
    if (AccountManager::isAuthenticationFailure(error))
        return true;
    try {
        std::rethrow_exception(error);
    } catch (const MailProviderError &mail) {
        return mail.kind() == MailProviderError::Kind::sendFailed;
    } catch (...) {
        return false;
    }
}

} // namespace

std::shared_ptr<net::ContinuousClock> OutboxManager::clock() const
{
    return m_clock ? m_clock : net::ContinuousClock::system();
}

orvane::Task<bool> OutboxManager::pause(std::shared_ptr<net::ContinuousClock> clock, double seconds,
                                        CancellationToken token)
{
    try {
        co_await clock->sleep(std::chrono::duration_cast<net::ContinuousClock::Duration>(
                                  std::chrono::duration<double>(seconds)),
                              token);
    } catch (const CancellationError &) {
        co_return false;
    }
    co_return true;
}

orvane::Task<OutboxManager::Settlement> OutboxManager::settleDelivery(DatabaseManager &database, Message row,
                                                                      std::shared_ptr<MailProvider> provider,
                                                                      bool serverFilesSent)
{
    if (!row.messageIDRfc5322 || row.messageIDRfc5322->isEmpty())
        co_return Settlement::missingMessageID;
    const QString messageID = *row.messageIDRfc5322;
    const qint64 copies = co_await database.read([messageID, id = row.id](DatabaseConnection &db) {
        return db
            .fetchInteger(u"SELECT COUNT(*) FROM messages\nWHERE messageIDRfc5322 = ? AND outboxStatus IS NULL AND id != ?"_s,
                          {DatabaseValue(messageID), DatabaseValue(id)})
            .value_or(0);
    });
    if (copies > 0)
        co_return Settlement::delivered;
    if (!provider)
        co_return Settlement::inconclusive;
    SentLookupResult answer = SentLookupResult::inconclusive;
    try {
        answer = co_await provider->findSentMessage(messageID);
    } catch (...) {
        answer = SentLookupResult::inconclusive;
    }
    if (answer == SentLookupResult::found)
        co_return Settlement::delivered;
    if (answer == SentLookupResult::notFound && serverFilesSent)
        co_return Settlement::resend;
    co_return Settlement::inconclusive;
}

QString OutboxManager::settlementReason(Settlement settlement)
{
    return uncertainRetryReasonPrefix()
           + (settlement == Settlement::missingMessageID ? u"missing message-id (pre-upgrade row)"_s
                                                         : u"remote Sent-folder lookup inconclusive"_s);
}

orvane::Task<> OutboxManager::recoverDeliveringMessages(AccountManager &accountManager)
{
    QPointer<AccountManager> manager(&accountManager);
    co_await recoverDeliveringMessages(
        [manager](const QString &accountID) { return manager ? manager->providerFor(accountID) : nullptr; });
}

orvane::Task<> OutboxManager::recoverDeliveringMessages(ProviderLookup providerLookup)
{
    QPointer<OutboxManager> guard(this);
    struct Found {
        std::vector<Message> rows;
        QHash<QString, EmailProvider> providers;
    };
    QStringList resend, delivered;
    QList<std::pair<QString, QString>> parked;
    std::exception_ptr error;
    try {
        Found found = co_await m_database.read([](DatabaseConnection &db) {
            Found result;
            result.rows = records::fetchSQL<Message>(db, u"SELECT * FROM messages WHERE outboxStatus = 'delivering'"_s, {});
            for (const Account &account : records::fetchAll<Account>(db))
                result.providers.insert(account.id, account.provider);
            return result;
        });
        if (!guard)
            co_return;
        // A send still running (begun before a stop) settles its own row.
        std::erase_if(found.rows, [this](const Message &row) { return m_sendsInFlight.contains(row.id); });
        if (found.rows.empty())
            co_return;
        for (const Message &row : found.rows) {
            const std::shared_ptr<MailProvider> provider =
                row.messageIDRfc5322 && !row.messageIDRfc5322->isEmpty() ? providerLookup(row.accountID) : nullptr;
            const bool filesSent =
                found.providers.contains(row.accountID) && serverFilesSentMail(found.providers.value(row.accountID));
            const Settlement settlement = co_await settleDelivery(m_database, row, provider, filesSent);
            if (settlement == Settlement::resend)
                resend.append(row.id);
            else if (settlement == Settlement::delivered)
                delivered.append(row.id);
            else
                parked.append({row.id, settlementReason(settlement)});
        }
        if (!guard)
            co_return;
        // The rows were read before the lookups: a send of this run may
        // have taken one meanwhile (it settles its own row), or taken it and
        // ended, leaving it waiting for a retry or sent. Only rows still
        // "delivering" and in no send are settled here.
        const auto inFlight = [this](const QString &id) { return m_sendsInFlight.contains(id); };
        resend.removeIf(inFlight);
        delivered.removeIf(inFlight);
        parked.removeIf([&inFlight](const std::pair<QString, QString> &row) { return inFlight(row.first); });
        const QDateTime stamp = now();
        std::tie(resend, delivered, parked) =
            co_await m_database.write([resend, delivered, parked, stamp](DatabaseConnection &db) {
                QList<std::pair<QString, QString>> failed;
                for (const auto &[id, reason] : parked)
                    if (OutboxRows::parkDelivering(db, id, reason, stamp) > 0)
                        failed.append({id, reason});
                return std::tuple{OutboxRows::markAllSending(db, resend, stamp),
                                  OutboxRows::markAllSent(db, delivered, stamp), failed};
            });
        if (guard) {
            QStringList settled = resend + delivered;
            for (const auto &[id, reason] : parked)
                settled.append(id);
            guard->tell(settled);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        const QString sentence = errorDescription(error);
        qCCritical(logger()).noquote() << u"Failed to recover delivering messages: %1"_s.arg(sentence);
        if (guard)
            guard->m_lastError = sentence;
        co_return;
    }
    if (!resend.isEmpty())
        qCCritical(logger(), "Recovered %lld message(s) — confirmed not at remote, will retry", qlonglong(resend.size()));
    if (!delivered.isEmpty())
        qCCritical(logger(), "Skipped retry for %lld message(s) — already at remote (idempotency check)",
                   qlonglong(delivered.size()));
    if (!parked.isEmpty())
        qCCritical(logger(), "uncertain-retry: %lld message(s) parked in failed state — user must confirm retry",
                   qlonglong(parked.size()));
    if (guard)
        co_await guard->refreshCounts();
}

orvane::Task<> OutboxManager::sendMessage(Message row, ProviderLookup providers, CancellationToken token)
{
    QPointer<OutboxManager> guard(this);
    const std::shared_ptr<net::ContinuousClock> waits = clock();
    const QString id = row.id;
    const qint64 attempt = row.sendAttempts + 1;
    qCInfo(logger()).noquote() << u"Sending message %1 from %2"_s.arg(privateValue(id), privateValue(row.fromAddress));

    // The draft, the same for every try.
    OutgoingParts parts;
    try {
        parts = co_await m_database.read(
            [row](DatabaseConnection &db) { return readOutgoingParts(db, row); });
    } catch (const std::exception &error) {
        qCCritical(logger()).noquote() << u"Failed to load attachments for %1: %2"_s.arg(privateValue(id),
                                                                                         errorDescription(error));
    }
    if (!guard)
        co_return;
    const QString messageID = row.messageIDRfc5322 && !row.messageIDRfc5322->isEmpty()
                                  ? *row.messageIDRfc5322
                                  : makeRfc5322MessageID(row.fromAddress);
    std::optional<QString> unreadable;
    const ComposeDraft draft = outgoingDraft(row, parts, messageID, &unreadable);
    // Sending without a file the user attached would report a message as
    // sent that is not the one they wrote.
    if (unreadable) {
        co_await failFinally(id, 0,
                             errorDescription(std::make_exception_ptr(MailProviderError::sendFailed(
                                 u"attachment '%1' could not be read"_s.arg(*unreadable)))));
        co_return;
    }

    std::exception_ptr failure;
    bool unconnected = false;
    try {
        const Account account = co_await loadAccount(row.accountID);
        if (!guard)
            co_return;
        co_await enforcePHIPAPolicy(account, draft);
        if (!guard)
            co_return;
        const std::shared_ptr<MailProvider> provider = providers(row.accountID);
        if (!provider) {
            unconnected = true;
            throw MailProviderError::notConnected();
        }
        // The row is marked "delivering" at the last moment before the
        // message leaves (over SMTP: connected, signed in, the recipients
        // taken, before DATA). A stop or a crash before then leaves it
        // queued, to be sent by the next run, where "delivering" would park
        // it for the user as possibly delivered. Only a row still queued is
        // handed over: one cancelled, replaced or settled meanwhile must not
        // go out, and its submission is called off.
        const auto taken = std::make_shared<std::optional<bool>>();
        const MailProvider::HandOver handOver = [database = &m_database, guard, id, messageID, taken]() {
            return markHandedOver(*database, id, messageID,
                                  guard ? guard->now() : QDateTime::currentDateTimeUtc(), taken,
                                  [guard, id] {
                                      if (guard)
                                          guard->tell({id});
                                  });
        };
        std::exception_ptr submitError;
        try {
            co_await provider->sendMessage(draft, handOver);
        } catch (...) {
            submitError = std::current_exception();
        }
        if (!guard)
            co_return;
        if (taken->has_value() && !**taken) {
            qCInfo(logger()).noquote() << u"Message %1 left the queue before it was sent"_s.arg(privateValue(id));
            co_return;
        }
        if (submitError && isDeliveryUncertain(submitError)) {
            // The whole message went out and its answer never came: the
            // server may hold it. Submission has no way to ask, and sending
            // again could deliver it twice, so it is never sent again by
            // itself: the Sent folder is looked at, and without proof either
            // way the user decides.
            qCCritical(logger()).noquote() << u"Send of %1 ended without an answer: %2"_s.arg(
                privateValue(id), errorDescription(submitError));
            Message delivering = row;
            delivering.messageIDRfc5322 = messageID;
            // Even where the server files sent mail itself, it may not
            // have done so yet: "not found" right after the send proves
            // nothing, so the row is parked rather than sent twice.
            const Settlement settlement = co_await settleDelivery(m_database, delivering, provider, false);
            if (!guard)
                co_return;
            if (settlement == Settlement::delivered) {
                const std::optional<int> marked =
                    co_await writeStatement(markSentWrite(id, now()), u"Failed to mark %1 sent: %2"_s, id, true, {id});
                qCCritical(logger(), "Skipped retry for 1 message(s) — already at remote (idempotency check)");
                if (guard && marked)
                    Q_EMIT messageSent(id);
            } else {
                co_await writeStatement(markFailedWrite(id, settlementReason(settlement), now()),
                                        u"Failed to park %1: %2"_s, id, true, {id});
                qCCritical(logger(), "uncertain-retry: 1 message(s) parked in failed state — user must confirm retry");
            }
            co_return;
        }
        if (submitError)
            std::rethrow_exception(submitError);

        // Accepted: from here only the bookkeeping may be retried, never
        // the submission. A row that cannot be marked stays "delivering"
        // for the recovery pass, which finds it by its Message-ID.
        constexpr int sentWriteAttempts = 3;
        for (int write = 1;; ++write) {
            if (co_await writeStatement(markSentWrite(id, now()), u"Failed to mark %1 sent: %2"_s, id,
                                        write == sentWriteAttempts, {id}))
                break;
            if (!guard)
                co_return;
            if (write == sentWriteAttempts || !co_await pause(waits, retryBaseDelay, token)) {
                qCCritical(logger()).noquote()
                    << u"Message %1 was accepted but not marked sent — left delivering for recovery"_s.arg(
                           privateValue(id));
                co_return;
            }
        }
        qCInfo(logger()).noquote() << u"Message %1 sent successfully on attempt %2 (Message-ID: %3)"_s.arg(
            privateValue(id), QString::number(attempt), privateValue(messageID));
        if (guard)
            Q_EMIT messageSent(id);
        if (!serverFilesSentMail(account.provider))
            co_await fileSentCopy(id, provider, draft);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (isFinal(failure)) {
        co_await failFinally(id, attempt, errorDescription(failure));
        co_return;
    }
    // Without a connection nothing was tried: the message waits for its
    // account to connect (at start, a moment away), which sends it at once.
    if (unconnected) {
        const qint64 tries = row.sendAttempts;
        co_await retryLater(std::move(row), tries, failure, false);
        co_return;
    }
    co_await retryLater(std::move(row), attempt, failure);
}

orvane::Task<> OutboxManager::retryLater(Message row, qint64 attempt, std::exception_ptr failure, bool tried)
{
    QPointer<OutboxManager> guard(this);
    const QString id = row.id;
    // A look that found no connection says less than the try before it:
    // the server's last reply stays the reason, the one the message fails
    // with when the window closes.
    const bool keepsReason = !tried && row.lastSendError && !row.lastSendError->isEmpty();
    const QString reason = keepsReason ? *row.lastSendError : errorDescription(failure);
    const QDateTime at = now();
    const QDateTime firstFailure = row.firstSendFailureAt.value_or(at);
    if (firstFailure.secsTo(at) >= retryWindowSeconds) {
        qCCritical(logger()).noquote() << u"Send of %1 still failing %2 h after its first failure; giving up"_s.arg(
            privateValue(id), QString::number(retryWindowSeconds / 3600));
        co_await failFinally(id, attempt, reason);
        co_return;
    }
    // Each try doubles the wait. Looks for a connection space out the same
    // way, so a long outage costs few of them, without counting as tries.
    const qint64 lastWait =
        row.nextSendAttemptAt ? std::max<qint64>(0, row.updatedAt.secsTo(*row.nextSendAttemptAt)) : 0;
    const double wait =
        tried ? std::min(retryBaseDelay * std::pow(2.0, double(std::min<qint64>(attempt - 1, 30))), maxRetryWait)
              : std::clamp(2.0 * double(lastWait), retryBaseDelay, maxRetryWait);
    const QDateTime next = at.addMSecs(qint64(wait * 1000));
    const std::optional<int> written = co_await writeStatement(
        [id, attempt, firstFailure, next, reason, at](DatabaseConnection &db) {
            return OutboxRows::scheduleRetry(db, id, attempt, firstFailure, next, reason, at);
        },
        u"Failed to reset outboxStatus to 'sending' for %1 before retry: %2 — aborting retry loop to avoid "
        "stale-state resend"_s,
        id, true, {id});
    if (!guard)
        co_return;
    if (!written) {
        co_await failFinally(id, attempt, reason);
        co_return;
    }
    if (!tried) {
        qCInfo(logger()).noquote() << u"Message %1 waits for its account to connect — looked at again in %2s"_s.arg(
            privateValue(id), QString::number(qint64(wait)));
        co_return;
    }
    qCCritical(logger()).noquote() << u"Send attempt %1 failed for %2: %3 — retrying in %4s"_s.arg(
        QString::number(attempt), privateValue(id), privateValue(reason), QString::number(qint64(wait)));
}

orvane::Task<> OutboxManager::failFinally(QString id, qint64 attempts, QString reason)
{
    if (reason.isEmpty())
        reason = u"Unknown error"_s;
    qCCritical(logger()).noquote() << u"Send permanently failed for %1 after %2 attempt(s): %3"_s.arg(
        privateValue(id), QString::number(attempts), privateValue(reason));
    co_await writeStatement(markFailedWrite(id, reason, now()), u"Failed to update failure status: %1"_s, std::nullopt,
                            true, {id});
}

orvane::Task<> OutboxManager::retryWaitingNow(QString accountID)
{
    QPointer<OutboxManager> guard(this);
    std::optional<QStringList> released;
    try {
        released = co_await m_database.write(
            [accountID, at = now()](DatabaseConnection &db) { return OutboxRows::releaseWaiting(db, accountID, at); });
    } catch (...) {
        qCCritical(logger()).noquote() << u"Failed to release the waiting messages of %1: %2"_s.arg(
            privateValue(accountID), errorDescription(std::current_exception()));
    }
    if (!guard || !released || released->isEmpty())
        co_return;
    qCInfo(logger()).noquote() << u"Account %1 is connected again: %2 waiting message(s) go now"_s.arg(
        privateValue(accountID), QString::number(released->size()));
    guard->tell(*released);
    co_await guard->refreshCounts();
}

} // namespace orvane
