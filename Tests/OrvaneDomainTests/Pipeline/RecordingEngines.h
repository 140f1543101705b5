/*
 * Fakes for the services of the new-message pipeline, so that a test can set each answer
 * beforehand and read afterwards what was handed over. RecordingEngines owns one of each and
 * install() points a PipelineServices at them; test and pipeline then share the same objects, so
 * an answer changed later still counts. The fakes look answers up in public containers or append
 * to public lists in call order. FakeHeaderSource stands apart: install() does not set it, so a
 * test passes on its lookup() itself. Nothing here locks, so the fakes must not be called from
 * several threads at once.
 */
#pragma once

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Detection/ReceiptDetector.h"
#include "OrvaneDomain/Detection/SubscriptionTracker.h"
#include "OrvaneDomain/Pipeline/PipelineServices.h"
#include "OrvaneDomain/Triage/TriageEngine.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace orvane::test {

// Keeps order and duplicates, so comparing the result with an expected list checks the order of
// the messages too.
inline QStringList idsOf(const QList<MessageEnvelope> &messages)
{
    QStringList ids;
    for (const MessageEnvelope &message : messages)
        ids.append(message.id);
    return ids;
}

// Spam scores by sender address.
struct FakeSpamScorer final : SpamScorer {
    QHash<QString, float> scores;
    float score(const QString &fromAddress, const std::optional<QString> &, const std::optional<QString> &,
                const std::optional<QString> &, const QStringList &) const override
    {
        // The lookup is exact and case-sensitive; an address without an entry scores 0.0.
        return scores.value(fromAddress, 0.0f);
    }
};

// Bundle patterns by exact sender address, rule actions by message id.
struct RecordingAutomationEngine final : AutomationEngine {
    using AutomationEngine::assignBundle;
    QHash<QString, QString> bundles;
    QHash<QString, QList<RuleAction>> actions;
    // One entry per batch, not per message: a batch of a and b followed by one of c reads {{a, b},
    // {c}}, and an empty batch leaves an empty entry.
    QList<QStringList> evaluated;
    QList<RuleMatchResult> evaluateBatch(const QList<MessageEnvelope> &messages) override
    {
        evaluated.append(idsOf(messages));
        QList<RuleMatchResult> results;
        // Each message gets a result, in input order; one without an entry in `actions` gets an
        // empty action list instead of being left out.
        for (const MessageEnvelope &message : messages)
            results.append({message, {}, actions.value(message.id)});
        return results;
    }
    // Declaring this name would hide any other assignBundle overloads of the base; the
    // using-declaration at the top of the struct keeps them callable.
    std::optional<QString> assignBundle(const QString &senderAddress) override
    {
        // Asking contains() first keeps an address mapped to an empty bundle apart from one with
        // no entry, which gives nullopt.
        if (bundles.contains(senderAddress))
            return bundles.value(senderAddress);
        return std::nullopt;
    }
};

// Threats by message id, given by their descriptions.
struct FakeSentinel final : IncomingMailScanner {
    QHash<QString, QStringList> threats;
    orvane::Task<QList<SecurityThreat>> scanIncoming(MessageEnvelope envelope, std::optional<MessageBody>) override
    {
        QList<SecurityThreat> found;
        // One threat per description, in list order; an unknown id finds none. Type and severity
        // are fixed, so tests can tell threats apart only by message id and description.
        for (const QString &description : threats.value(envelope.id))
            found.append({QString(), envelope.id, SecurityThreat::ThreatType::phishing,
                          SecurityThreat::Severity::warning, description, std::nullopt, QDateTime()});
        co_return found;
    }
};

// "receipts" for a subject that mentions an invoice.
struct FakeCategorizer final : BundleCategorizer {
    std::optional<QString> categorizeBundleID(const QString &, const std::optional<QString> &subject,
                                              const std::optional<QString> &) const override
    {
        // Matches anywhere in the subject and in any case, so "Your INVOICE 7" counts; an absent
        // subject never does.
        if (subject && subject->contains(QStringLiteral("invoice"), Qt::CaseInsensitive))
            return QStringLiteral("receipts");
        return std::nullopt;
    }
};

// The messages handed over, with the read state and account they came with.
struct RecordingSubscriptionTracker final : SubscriptionTracker {
    // The base class needs a database and gets the process-wide one; neither override below uses
    // it.
    RecordingSubscriptionTracker() : SubscriptionTracker(DatabaseManager::shared()) {}
    struct Call {
        QString messageID;
        bool hadBody;
        bool wasRead;
        QString accountID;
    };
    QList<Call> calls;
    orvane::Task<> processMessage(MessageEnvelope envelope, std::optional<MessageBody> body, bool wasRead,
                                  QString accountID) override
    {
        calls.append({envelope.id, body.has_value(), wasRead, accountID});
        co_return;
    }
    orvane::Task<> processMessages(QList<MessageEnvelope> envelopes, QString accountID) override
    {
        // Adds to the same list as processMessage(), one Call per envelope. There is no body here,
        // so hadBody is false, and the read state comes from the envelope itself. An empty batch
        // leaves no trace.
        for (const MessageEnvelope &envelope : envelopes)
            calls.append({envelope.id, false, envelope.isRead, accountID});
        co_return;
    }
};

// A receipt for every subject that starts with "Receipt"; submissions are
// recorded, and refused for an endpoint that is not http(s) or that the
// test marks as failing.
struct FakeReceiptDetector final : ReceiptDetector {
    // Ids are noted before the decision, so messages that yield no receipt are listed as well.
    QStringList checked;
    QList<QPair<QString, QString>> submitted; // (message id, endpoint)
    QString failingEndpoint;
    orvane::Task<std::optional<DetectedReceipt>> detectReceipt(MessageEnvelope envelope,
                                                               std::optional<MessageBody> body) override
    {
        checked.append(envelope.id);
        // A message passed with its body yields nothing, whatever its subject. The prefix is
        // case-sensitive: "Receipt 12" matches, "receipt 12" and "Your Receipt" do not.
        if (body || !envelope.subject || !envelope.subject->startsWith(QStringLiteral("Receipt")))
            co_return std::nullopt;
        co_return DetectedReceipt{envelope.id, QStringLiteral("Acme"), *Decimal::parse(u"12.50"), QStringLiteral("EUR"),
                                  envelope.date, QStringLiteral("shopping"), std::nullopt, std::nullopt};
    }
    orvane::Task<> submitToCoinrill(DetectedReceipt receipt, QString endpointURL) override
    {
        // An endpoint without a scheme, such as a bare host name, has an empty one here and is
        // refused too.
        const QString scheme = QUrl(endpointURL).scheme().toLower();
        if (scheme != QStringLiteral("https") && scheme != QStringLiteral("http"))
            throw std::runtime_error(("Invalid Coinrill endpoint URL: " + endpointURL).toStdString());
        if (endpointURL == failingEndpoint)
            throw std::runtime_error("Coinrill endpoint returned HTTP 500");
        // Reached only when neither check threw, so `submitted` lists accepted receipts only.
        submitted.append({receipt.messageID, endpointURL});
        co_return;
    }
};

// Keeps every message handed to it; answers `accepts`.
struct RecordingOutbox final : OutgoingMailQueue {
    QList<OutgoingMessage> enqueued;
    bool accepts = true;
    orvane::Task<bool> enqueue(OutgoingMessage message) override
    {
        // Recorded before answering, so a refused message is listed too: the list counts attempts,
        // not acceptances.
        enqueued.append(message);
        co_return accepts;
    }
};

// The notification hand-off's calls: the account address and the ids.
struct NotificationRecorder {
    struct Call {
        QString accountID;
        std::optional<QString> accountEmail;
        QStringList ids;
    };
    // Shared with each function handOff() returns. Clear the list through the pointer; assigning a
    // new list would leave functions already handed out writing to the old one.
    std::shared_ptr<QList<Call>> calls = std::make_shared<QList<Call>>();
    PipelineServices::NotificationHandOff handOff() const
    {
        // The captured pointer lives in the closure, not in the coroutine's frame, so the stored
        // function must stay alive until its task has finished.
        return [calls = calls](QString accountID, std::optional<QString> email,
                               QList<MessageEnvelope> messages) -> orvane::Task<> {
            calls->append({accountID, email, idsOf(messages)});
            co_return;
        };
    }
};

// Every engine a recording fake, installed on `services`.
// The header fields a message's server would give, by message id; a
// message it does not know reads as a personal one with no fields, one in
// `unreadable` cannot be read. The ids asked for are recorded.
struct FakeHeaderSource {
    std::shared_ptr<QHash<QString, QMap<QString, QString>>> headers = std::make_shared<QHash<QString, QMap<QString, QString>>>();
    std::shared_ptr<QStringList> unreadable = std::make_shared<QStringList>();
    std::shared_ptr<QStringList> asked = std::make_shared<QStringList>();

    PipelineServices::HeaderLookup lookup() const
    {
        return [headers = headers, unreadable = unreadable, asked = asked](
                   QString, MessageEnvelope message) -> orvane::Task<std::optional<QMap<QString, QString>>> {
            // Noted before the outcome is known, so unreadable messages are listed, and one asked
            // for twice appears twice.
            asked->append(message.id);
            // Checked first, so it wins over an entry in `headers`. Nullopt means the fields could
            // not be read, which differs from the empty map an unknown id gets below.
            if (unreadable->contains(message.id))
                co_return std::nullopt;
            co_return headers->value(message.id);
        };
    }
};

// Copies share the same engines; a clean set of records takes a newly constructed
// RecordingEngines. The blocked senders, muted threads and triage engine are plain instances of
// the types the services use, not fakes.
struct RecordingEngines {
    std::shared_ptr<BlockedSenderSets> blocked = std::make_shared<BlockedSenderSets>();
    std::shared_ptr<MutedThreadSet> muted = std::make_shared<MutedThreadSet>();
    std::shared_ptr<FakeSpamScorer> spam = std::make_shared<FakeSpamScorer>();
    std::shared_ptr<TriageEngine> triage = std::make_shared<TriageEngine>();
    std::shared_ptr<RecordingAutomationEngine> automation = std::make_shared<RecordingAutomationEngine>();
    std::shared_ptr<FakeSentinel> sentinel = std::make_shared<FakeSentinel>();
    std::shared_ptr<FakeCategorizer> categorizer = std::make_shared<FakeCategorizer>();
    std::shared_ptr<RecordingSubscriptionTracker> subscriptions = std::make_shared<RecordingSubscriptionTracker>();
    std::shared_ptr<FakeReceiptDetector> receipts = std::make_shared<FakeReceiptDetector>();
    std::shared_ptr<RecordingOutbox> outbox = std::make_shared<RecordingOutbox>();
    NotificationRecorder notifications;

    // Overwrites just the services named here and leaves the others as they are. A test that wants
    // its own version of one of these must set it after this call.
    void install(PipelineServices &services) const
    {
        services.subscriptionTracker = subscriptions;
        services.receiptDetector = receipts;
        services.outbox = outbox;
        services.blockedSenders = blocked;
        services.mutedThreads = muted;
        services.spamScorer = spam;
        services.triageEngine = triage;
        services.automationEngine = automation;
        services.securitySentinel = sentinel;
        services.bundleCategorizer = categorizer;
        services.notify = notifications.handOff();
    }
};

} // namespace orvane::test
